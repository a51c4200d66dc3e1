/*
 * Fills the globals and sheet record stores in several ways and checks the list, the accessors and
 * the written bytes. A store starts with a template of default records and an empty list. Storing
 * a read record moves its template entry into the list together with the missing defaults placed
 * before it, while a store that was not read takes its list from the template by a reset. Typed
 * accessors follow a record from the template into the list, so a change made before or after the
 * move reaches the written bytes.
 */
#include "engine/record_storage.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/xls_stream.h"
#include "tests/support/exception_messages.h"

namespace korvane {
namespace {

// Gives two uppercase digits per byte, high half first, so 0x0A becomes "0A" and byte n of the
// output sits at character 2n.
std::string Hex(ByteSpan b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t v : b) {
    s.push_back(digits[v >> 4]);
    s.push_back(digits[v & 15]);
  }
  return s;
}

// The golden strings are spaced for reading, while Hex puts out no spaces, so they must be closed
// up before the two can be compared.
std::string Strip(std::string s) {
  std::erase(s, ' ');
  return s;
}

// What WriteAll puts into a record stream, taken from an in-memory plain record file.
Bytes Written(const TBaseRecordStorage& store) {
  Bytes out;
  TXLSStream stream;
  stream.SetTargetStream(&out);
  // With xvExcel40 the stream adds nothing around the records: in PlainListOperations the output
  // starts directly with the first record's id.
  stream.OpenWrite({}, xvExcel40);
  store.WriteAll(stream);
  stream.Close();
  return out;
}

// The writer's rule for a store that was never read.
Bytes WriteLikeTheWriter(TRecordStorageDefault& store) {
  // The reset runs just while the list is empty. A second call finds records there and writes them
  // as they are, which keeps changes made to the list since the first write.
  if (store.Count() == 0) store.ResetFromTemplate();
  return Written(store);
}

// A slot can be counted and still hold no record, because its entry was moved out, so such slots
// are skipped before RecordAt is asked for them.
std::vector<uint16_t> Ids(const TBaseRecordStorage& store) {
  std::vector<uint16_t> ids;
  for (int i = 0; i < store.Count(); ++i)
    if (store.IsPresent(i)) ids.push_back(store.RecordAt(i).Id);
  return ids;
}

std::vector<uint16_t> SetIds(std::span<const TDefaultRecordSpec> set) {
  std::vector<uint16_t> ids;
  for (const auto& s : set) ids.push_back(s.Id);
  return ids;
}

using test::ExpectMessage;

// Each record is a 16-bit id, a 16-bit length and the data, low byte first. "4200 0200 B004" is id
// 0x0042, length 2, value 0x04B0. Ids 0x8001 to 0x8005 are placeholders with length 0.
std::string GlobalsGolden() {
  std::string blanks;
  // Record 0x005C has length 0x70, which is 112 bytes: three zero bytes come first, and 112 - 3
  // leaves 109 blanks.
  for (int i = 0; i < 109; ++i) blanks += "20";
  return Strip(
      "0908 1000 0006 0500 AF18 CD07 C9800000 06010000"
      "5C00 7000 000000" + blanks +
      "4200 0200 B004"
      "6101 0200 0000"
      "3D01 0000"
      "9C00 0200 0E00"
      "1900 0200 0000"
      "1200 0200 0000"
      "1300 0200 0000"
      "AF01 0200 0000"
      "3D00 1200 6400 6400 1027 581B 3800 0000 0000 0100 5802"
      "4000 0200 0000"
      "8D00 0200 0000"
      "2200 0200 0000"
      "0E00 0200 0100"
      "B701 0200 0000"
      "DA00 0200 0000"
      "0180 0000"
      "0280 0000"
      "8C00 0400 0100 2E00"
      "C101 0800 C101 0000 FFFFFF00"
      "0380 0000"
      "0480 0000"
      "0580 0000"
      "0A00 0000");
}

// Laid out as in GlobalsGolden, with doubles low byte first: FCA9F1D24D62503F is 0.001, and the
// two 000000000000E03F in record 0x00A1 are 0.5 each. Ids 0x8101 to 0x8106 are the sheet's own
// placeholders.
std::string SheetGolden() {
  return Strip(
      "0908 1000 0006 1000 AF18 CD07 C9800000 06010000"
      "0D00 0200 0100"
      "0C00 0200 6400"
      "0F00 0200 0100"
      "1100 0200 0000"
      "1000 0800 FCA9F1D24D62503F"
      "5F00 0200 0100"
      "2B00 0200 0000"
      "2A00 0200 0000"
      "8200 0200 0100"
      "8000 0800 0000 0000 0000 0000"
      "2502 0400 0000 FF00"
      "8100 0200 C104"
      "0181 0000"
      "0281 0000"
      "0381 0000"
      "8300 0200 0000"
      "8400 0200 0000"
      "A100 2200 0000 6400 0100 0100 0100 B606 5802 5802 000000000000E03F 000000000000E03F 0000"
      "1200 0200 0000"
      "5500 0200 0800"
      "0002 0E00 00000000 00000000 0000 0000 0000"
      "0481 0000"
      "0581 0000"
      "3E02 1200 B604 0000 0000 4000 0000 0000 0000 00000000"
      "0681 0000"
      "1D00 0F00 03 0100 0100 0000 0100 0100 0100 01 01"
      "0A00 0000");
}

TEST(RecordStorageTest, GoldenBytesOfBothDefaultSets) {
  TRecordStorageGlobals globals;
  TRecordStorageSheet sheet;
  EXPECT_EQ(Hex(WriteLikeTheWriter(globals)), GlobalsGolden());
  EXPECT_EQ(Hex(WriteLikeTheWriter(sheet)), SheetGolden());
  EXPECT_EQ(globals.DefaultsKind(), 0);
  EXPECT_EQ(sheet.DefaultsKind(), -1);
  // The template itself is untouched by the reset.
  EXPECT_EQ(Ids(globals.Template()), SetIds(TRecordStorageGlobals::Set()));
  // TotalSize counts the four header bytes of each record as well as its data, so it equals the
  // length of the whole output. Two hex digits make one byte, hence the division.
  EXPECT_EQ(globals.TotalSize(), GlobalsGolden().size() / 2);
}

TEST(RecordStorageTest, NeverReadStoreWritesTheSameBytesTwiceWithAccessorChanges) {
  TRecordStorageSheet sheet;
  sheet.SetCalcCount(250);  // changes the template before the first write
  Bytes first = WriteLikeTheWriter(sheet);
  // The second call must not reset the store again, or it would write from the template instead of
  // from the list.
  EXPECT_EQ(first, WriteLikeTheWriter(sheet));
  sheet.SetPrintGridLines(true);  // now changes the list the writer writes
  // Byte 10 follows the ten bytes B604 0000 0000 4000 0000, so 75, which is 0x4B, must show up
  // right behind them in the search below.
  sheet.Window2Data()[10] = 75;
  Bytes second = WriteLikeTheWriter(sheet);
  EXPECT_EQ(second, WriteLikeTheWriter(sheet));
  EXPECT_NE(first, second);
  std::string hex = Hex(second);
  EXPECT_NE(hex.find("0C000200FA00"), std::string::npos);  // CALCCOUNT 250
  EXPECT_NE(hex.find("2B0002000100"), std::string::npos);  // PRINTGRIDLINES 1
  EXPECT_NE(hex.find("3E021200B6040000000040000000" "4B00"), std::string::npos);
}

TEST(RecordStorageTest, MergeFillsMissingDefaultsAtTheirTemplatePlaces) {
  TRecordStorageGlobals g;
  const uint8_t bof[16] = {0x00, 0x06, 0x05, 0x00};
  Bytes wa(112, 0x20);
  wa[0] = 3;
  // Byte 0 holds the length 3 and the text starts at byte 3. Bytes 1 and 2 stay blank here, and
  // the name must still read as Joe.
  wa[3] = 'J', wa[4] = 'o', wa[5] = 'e';
  g.StoreDefault(RecordHeaderValue(0x0809, 16), bof);
  g.StoreDefault(RecordHeaderValue(0x005C, 112), wa);
  g.AddRecord(RecordHeaderValue(0x1234, 2), Bytes{7, 7});  // a raw record between them
  // 0x000A is the last entry of the set, so storing it pulls in the defaults still missing between
  // 0x005C and the end.
  g.StoreDefault(RecordHeaderValue(0x000A, 0), {});
  std::vector<uint16_t> expected = SetIds(TRecordStorageGlobals::Set());
  // The raw record was added after the BOF and 0x005C, so it stands at index 2 and the filled-in
  // defaults come behind it.
  expected.insert(expected.begin() + 2, 0x1234);
  EXPECT_EQ(Ids(g), expected);
  EXPECT_EQ(Ids(g.Template()), std::vector<uint16_t>{});  // every entry moved
  EXPECT_EQ(g.WriteAccessName(), u"Joe");
  // The typed accessors now reach the list's blocks.
  g.SetBackup(true);
  EXPECT_EQ(Hex(g.RecordAt(g.IndexOfRecordId(0x0040)).Data), "0100");
  g.Window1Data()[0] = 0x42;
  // Window1Data gives a view of the record's own bytes, so a write through it is seen in the list
  // without another call.
  EXPECT_EQ(g.RecordAt(g.IndexOfRecordId(0x003D)).Data[0], 0x42);
}

TEST(RecordStorageTest, SecondReadOfARecordAndPlaceholders) {
  TRecordStorageSheet s;
  s.StoreDefault(RecordHeaderValue(0x000D, 2), Bytes{0, 0});
  s.StoreDefault(RecordHeaderValue(0x000D, 2), Bytes{0xFF, 0xFF});
  // The second read replaces the data of the first. The value must come back as 65535, not as -1
  // from a signed read.
  EXPECT_EQ(s.GetCalcMode(), 0xFFFF);
  // The default has two bytes and four are offered. Longer data is refused, whereas shorter data
  // is filled up from the template.
  EXPECT_EQ(ExpectMessage([&] { s.StoreDefault(RecordHeaderValue(0x000D, 4), Bytes(4, 0)); }),
            "Size missmatch on default record");

  s.StorePlaceholder(kPlaceholderColInfo);
  const int count = s.Count();
  // A placeholder stored a second time adds no record, so the count stays and the placeholder
  // remains the last entry.
  s.StorePlaceholder(kPlaceholderColInfo);
  EXPECT_EQ(s.Count(), count);
  EXPECT_EQ(s.RecordAt(count - 1).Id, kPlaceholderColInfo);
  EXPECT_EQ(s.RecordAt(count - 1).Length(), 0);
}

TEST(RecordStorageTest, FailuresAndTheOtherSetsRecords) {
  TRecordStorageSheet sheet;
  TRecordStorageGlobals globals;
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Each call is wrapped so that it runs inside ExpectMessage. The cases share one sheet and one
  // globals store and run in this order, so what an earlier call left behind is still there for
  // the later ones.
  const Case cases[] = {
      {[&] { sheet.StoreDefault(RecordHeaderValue(0x0000, 0), {}); }, "[int] Unknown default record 0000"},
      {[&] { globals.StoreDefault(RecordHeaderValue(0x0208, 0), {}); }, "[int] Unknown default record 0208"},
      {[&] { sheet.StoreDefault(RecordHeaderValue(0x0409, 6), Bytes(6, 0)); },
       "Excpected default record 0409 not found."},
      {[&] { sheet.StorePlaceholder(kPlaceholderFonts); }, "[int] Unknown int. default record 8001"},
      {[&] { globals.StorePlaceholder(0x8006); }, "[int] Unknown int. default record 8006"},
      {[&] {
         // The raw record goes to the end of the list, so Count() - 1 is its index. Its id belongs
         // to no default, and MoveDefault has to refuse it.
         globals.AddRecord(RecordHeaderValue(0x1234, 0), {});
         globals.MoveDefault(globals.Count() - 1);
       },
       "[int] Unknown move default record 1234"},
      {[&] { sheet.RecordAt(99); }, "Record index 99 out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpectMessage(c.call), c.message);

  // A default record of the other substream's set is kept as read.
  TRecordStorageSheet s2;
  // 0x0022 is in the globals set, not in the sheet set. It becomes a plain entry and pulls in no
  // defaults, hence the count of exactly 1 and the full template.
  s2.StoreDefault(RecordHeaderValue(0x0022, 2), Bytes{1, 0});  // DATEMODE
  ASSERT_EQ(s2.Count(), 1);
  EXPECT_EQ(s2.RecordAt(0).Id, 0x0022);
  EXPECT_EQ(s2.Template().Count(), static_cast<int>(TRecordStorageSheet::Set().size()));
  TRecordStorageGlobals g2;
  g2.StoreDefault(RecordHeaderValue(0x0225, 4), Bytes{0, 0, 0x20, 0x01});  // DEFAULTROWHEIGHT
  ASSERT_EQ(g2.Count(), 1);
  EXPECT_EQ(g2.RecordAt(0).Id, 0x0225);
}

TEST(RecordStorageTest, ShortRecordsArePaddedFromTheTemplateButTheBofKeepsItsLength) {
  TRecordStorageSheet s;
  const uint8_t bof5[8] = {0x00, 0x05, 0x10, 0x00};
  s.StoreDefault(RecordHeaderValue(0x0809, 8), bof5);
  // The default BOF has 16 bytes, yet the eight that were read are not padded, since the length
  // belongs to the version of the file.
  EXPECT_EQ(s.BofData().size(), 8u);
  EXPECT_EQ(s.RecordAt(0).Length(), 8);
  // Bytes 12 to 15 lie beyond the eight-byte record, so the read must raise. "(no exception)" is
  // what ExpectMessage returns when nothing was thrown, and the wording of the error is left open.
  EXPECT_NE(ExpectMessage([&] { GetU32(s.BofData(), 12); }), "(no exception)");

  // SETUP cut after the resolutions: the margins and copies come from the template.
  Bytes setup = {9, 0, 50, 0, 1, 0, 1, 0, 1, 0, 0xB6, 6, 0x2C, 1, 0x2C, 1};
  // The 16 bytes given cover offsets 0 to 15 and the template adds the other 18: the doubles at 16
  // and 24 and the word at 32, together 34.
  s.StoreDefault(RecordHeaderValue(0x00A1, static_cast<uint16_t>(setup.size())), setup);
  MutableByteSpan data = s.SetupData();
  ASSERT_EQ(data.size(), 34u);
  EXPECT_EQ(GetU16(data, 0), 9);
  EXPECT_EQ(GetU16(data, 2), 50);
  EXPECT_EQ(GetF64(data, 16), 0.5);
  EXPECT_EQ(GetF64(data, 24), 0.5);
  // The padded record takes the same short form a second time.
  s.StoreDefault(RecordHeaderValue(0x00A1, static_cast<uint16_t>(setup.size())), setup);

  // An empty DELTA: the accessor reads the default instead of running off the record.
  s.StoreDefault(RecordHeaderValue(0x0010, 0), {});
  EXPECT_EQ(s.GetDelta(), 0.001);
}

TEST(RecordStorageTest, TypedAccessorsReadAndWriteTheirRecords) {
  TRecordStorageSheet s;
  // The setter and getter hold the store by reference, so a case must not outlive it. The id lets
  // the loop look at the raw record besides the getter.
  struct BoolCase {
    uint16_t id;
    std::function<void(bool)> set;
    std::function<bool()> get;
  };
  const BoolCase sheet_cases[] = {
      {0x0011, [&](bool v) { s.SetIteration(v); }, [&] { return s.IsIteration(); }},
      {0x005F, [&](bool v) { s.SetSaveRecalc(v); }, [&] { return s.IsSaveRecalc(); }},
      {0x002A, [&](bool v) { s.SetPrintHeaders(v); }, [&] { return s.IsPrintHeaders(); }},
      {0x002B, [&](bool v) { s.SetPrintGridLines(v); }, [&] { return s.IsPrintGridLines(); }},
      {0x0083, [&](bool v) { s.SetHCenter(v); }, [&] { return s.IsHCenter(); }},
      {0x0084, [&](bool v) { s.SetVCenter(v); }, [&] { return s.IsVCenter(); }},
  };
  // Setting true and then false shows that the flag is also cleared, whatever the default was. The
  // raw word must be exactly 1 or 0. A failure prints the id in decimal, so 0x0011 shows as 17.
  for (const auto& c : sheet_cases) {
    c.set(true);
    EXPECT_TRUE(c.get()) << c.id;
    EXPECT_EQ(GetU16(s.RecordData(c.id), 0), 1) << c.id;
    c.set(false);
    EXPECT_FALSE(c.get()) << c.id;
    EXPECT_EQ(GetU16(s.RecordData(c.id), 0), 0) << c.id;
  }
  s.SetProtect(true);
  EXPECT_EQ(GetU16(s.RecordData(0x0012), 0), 1);
  s.SetDelta(0.25);
  EXPECT_EQ(GetF64(s.RecordData(0x0010), 0), 0.25);
  // The three values differ from the defaults 0x04C1, 8 and 1, so a setter without effect would be
  // noticed.
  s.SetWsBool(0x0CC1);
  s.SetDefColWidth(12);
  s.SetRefMode(0);
  EXPECT_EQ(s.GetWsBool(), 0x0CC1);
  EXPECT_EQ(s.GetDefColWidth(), 12);
  EXPECT_EQ(s.GetRefMode(), 0);
  EXPECT_EQ(s.DimensionsData().size(), 14u);
  EXPECT_EQ(s.SelectionData().size(), 15u);
  EXPECT_EQ(s.GutsData().size(), 8u);
  // The default data is 0000 FF00, so the second word, at offset 2, is 255.
  EXPECT_EQ(GetU16(s.DefaultRowHeightData(), 2), 255);

  TRecordStorageGlobals g;
  const BoolCase globals_cases[] = {
      {0x0040, [&](bool v) { g.SetBackup(v); }, [&] { return g.IsBackup(); }},
      {0x00DA, [&](bool v) { g.SetBookBool(v); }, [&] { return g.IsBookBool(); }},
      {0x000E, [&](bool v) { g.SetPrecision(v); }, [&] { return g.IsPrecision(); }},
      {0x01B7, [&](bool v) { g.SetRefreshAll(v); }, [&] { return g.IsRefreshAll(); }},
      {0x0019, [&](bool v) { g.SetWindowProtect(v); }, [&] { return g.IsWindowProtect(); }},
  };
  for (const auto& c : globals_cases) {
    c.set(true);
    EXPECT_TRUE(c.get()) << c.id;
    c.set(false);
    EXPECT_FALSE(c.get()) << c.id;
    EXPECT_EQ(GetU16(g.RecordData(c.id), 0), 0) << c.id;
  }
  // 0x82 & 0x7F is 2.
  g.SetHideObj(0x82);  // a byte setter keeps the low seven bits
  EXPECT_EQ(g.GetHideObj(), 2);
  EXPECT_TRUE(g.IsPrecision() == false);
  EXPECT_FALSE(g.IsDate1904());
  // A stored record takes the place of the template's value, so the accessor changes its answer
  // from false to true.
  g.StoreDefault(RecordHeaderValue(0x0022, 2), Bytes{1, 0});
  EXPECT_TRUE(g.IsDate1904());
}

TEST(RecordStorageTest, WriteAccessName) {
  TRecordStorageGlobals g;
  EXPECT_EQ(g.WriteAccessName(), u"");
  g.SetWriteAccessName(u"  Bob\tSmith ");
  ByteSpan wa = g.RecordData(0x005C);
  ASSERT_EQ(wa.size(), 112u);
  // Two blanks, Bob, a tab, Smith and one blank make 12 characters. The name is stored untrimmed
  // and the outer blanks go when it is read, while the inner tab stays.
  EXPECT_EQ(wa[0], 12);
  EXPECT_EQ(wa[1], 0);
  EXPECT_EQ(wa[2], 0);
  EXPECT_EQ(wa[3], ' ');
  // The text starts at byte 3 and has two leading blanks, which puts the B at byte 5.
  EXPECT_EQ(wa[5], 'B');
  EXPECT_EQ(wa[111], 0x20);
  EXPECT_EQ(g.WriteAccessName(), u"Bob\tSmith");

  g.SetWriteAccessName(std::u16string(200, u'x') );
  // 112 bytes less the three in front leave room for 109 characters, so the other 91 of the 200
  // are cut.
  EXPECT_EQ(g.RecordData(0x005C)[0], 109);
  EXPECT_EQ(g.WriteAccessName(), std::u16string(109, u'x'));

  g.SetWriteAccessName(u"Zoë 王");
  // The name is stored in a one-byte character set: ë has a place there and survives, the last
  // character has none and turns into a question mark.
  EXPECT_EQ(g.WriteAccessName(), u"Zoë ?");
}

TEST(RecordStorageTest, PlainListOperations) {
  TBaseRecordStorage a;
  a.AddRecord(RecordHeaderValue(0x0001, 3), Bytes{1, 2, 3});
  a.AddRecord(RecordHeaderValue(0x0002, 0), {});
  a.AddRecord(RecordHeaderValue(0x0001, 1), Bytes{9});
  // The data makes 4 bytes and three headers of four bytes make 12, so 16 in total.
  EXPECT_EQ(a.TotalSize(), 3u + 0 + 1 + 12);
  // Two records share id 0x0001, and the search returns the first of them.
  EXPECT_EQ(a.IndexOfRecordId(0x0001), 0);
  EXPECT_EQ(a.IndexOfRecordId(0x0002), 1);
  EXPECT_EQ(a.IndexOfRecordId(0x0003), -1);
  // The new data may differ in length from the old: three bytes become five, and the header
  // written later says 5.
  a.ReplaceData(0, 5, Bytes{5, 4, 3, 2, 1});
  EXPECT_EQ(a.RecordAt(0).Id, 0x0001);
  EXPECT_EQ(Hex(a.RecordAt(0).Data), "0504030201");
  TBaseRecordStorage b;
  a.CopyRecordsTo(b);
  EXPECT_EQ(Hex(Written(b)), "01000500050403020102000000010001" "0009");
  // The length in the header must match the data given, or the written record would run into the
  // next one.
  EXPECT_EQ(ExpectMessage([&] { a.AddRecord(RecordHeaderValue(0x0001, 4), Bytes{1}); }),
            "Record 0001: 1 data bytes given for a length of 4");
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
}

TEST(RecordStorageTest, HandlesNeverReachAnotherRecord) {
  // A store reset after part of it was read: the moved BOF is gone with the list, and its
  // handle reports that instead of reaching whatever record now sits at its old index.
  TRecordStorageSheet s;
  const uint8_t bof[16] = {0x00, 0x06, 0x10, 0x00};
  s.StoreDefault(RecordHeaderValue(0x0809, 16), bof);
  s.ResetFromTemplate();
  // The reset fills the list from what the template still holds. The BOF had been moved out, so
  // 0x000D is now first.
  EXPECT_EQ(s.RecordAt(0).Id, 0x000D);
  EXPECT_EQ(ExpectMessage([&] { s.BofData(); }), "Default record 0809 is missing");
  EXPECT_EQ(s.GetCalcMode(), 1);
  s.SetCalcMode(0);
  // The accessor of 0x000D follows its record to index 0 of the new list, so the change appears
  // there.
  EXPECT_EQ(GetU16(s.RecordAt(0).Data, 0), 0);
}

TEST(RecordStorageTest, ClearAndRebuild) {
  TRecordStorageGlobals g;
  g.Clear();
  // Clear empties the template too, which leaves the accessor without a record in either place.
  EXPECT_EQ(ExpectMessage([&] { g.IsBackup(); }), "Default record 0040 is missing");
  g.BuildDefaults();
  g.SetBackup(true);
  EXPECT_TRUE(g.IsBackup());
  // Building again replaces the template with fresh defaults, so the change made by SetBackup is
  // lost. The list stays empty, as building does not fill it.
  g.BuildDefaults();
  EXPECT_FALSE(g.IsBackup());
  EXPECT_EQ(g.Count(), 0);
}

}  // namespace
}  // namespace korvane
