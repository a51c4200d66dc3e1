/*
 * Tests the shared string table by composing record streams in memory, or writing them from a
 * table, then reading them back and comparing texts, references, fonts and layout. Record, File
 * and SstBody build input by hand, while Walk takes written output apart without the table's own
 * reader, so a mistake shared by writer and reader still shows. Small trie subclasses replace
 * hashing and equality to force chains and to expose block sizes. The last tests need a corpus of
 * workbooks and, for the peer comparisons, python3 with xlrd. Fonts are declared ahead of the
 * tables using them, because runs point into the fonts.
 */
#include "engine/sst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "engine/xls_stream.h"
#include "tests/engine/sst_test_support.h"
#include "platform/crc32.h"
#include "tests/support/exception_messages.h"

namespace korvane {
namespace {

using test::ExpectMessage;

// Frames data as id, 16-bit length and bytes. The length is cut to 16 bits, so data must stay
// below 65536 bytes; nothing here splits it.
Bytes Record(uint16_t id, const Bytes& data) {
  Bytes r;
  AppendU16(r, id);
  AppendU16(r, static_cast<uint16_t>(data.size()));
  AppendBytes(r, data);
  return r;
}

const Bytes kBof4 = Record(0x0409, Bytes{0, 0, 0x10, 0, 0, 0});

// An in-memory plain record file: a BIFF4 BOF, then the given records.
Bytes File(const std::vector<Bytes>& records) {
  Bytes f = kBof4;
  for (const Bytes& r : records) AppendBytes(f, r);
  return f;
}

// Reads the SST record that follows the BOF of the file.
void ReadTable(TSST2& sst, const Bytes& file) {
  // A failed ASSERT leaves only this helper, so the calling test goes on with whatever the table
  // held before. ReadSST expects the stream right behind the SST record's header.
  ByteSpan span(file);
  TXLSStream s;
  TBiffRecordHeader h;
  OpenAtSecondRecord(s, span, h);
  ASSERT_EQ(h.Id, 0x00FC);
  sst.ReadSST(s, h.Length);
}

struct Rec {
  uint16_t id;
  size_t pos;  // of the header in the file
  Bytes data;
};

std::vector<Rec> Records(const Bytes& file) {
  std::vector<Rec> recs;
  size_t p = 0;
  // Needs a whole 4-byte header to go on. One to three stray bytes at the end stop the loop early
  // and are caught by the check on p below.
  while (p + 4 <= file.size()) {
    uint16_t id = GetU16(file, p), len = GetU16(file, p + 2);
    recs.push_back({id, p, Bytes(file.begin() + p + 4, file.begin() + p + 4 + len)});
    p += 4 + len;
  }
  EXPECT_EQ(p, file.size());
  return recs;
}

// An independent walk over a written SST that checks how it was cut into records.
struct Layout {
  std::vector<std::u16string> texts;
  // Has the same pair form as buckets, so an EXTSST bucket can be compared directly with the start
  // of the string it should point to.
  std::vector<std::pair<uint32_t, uint16_t>> starts;  // stream position, offset in record
  std::vector<std::pair<uint32_t, uint16_t>> buckets;
  uint16_t bucket_size = 0;
  uint32_t unique = 0;
  int text_splits = 0;
  int records = 0;
  // Counts records one byte short of the limit, which happens when a two-byte character no longer
  // fits into the single byte left.
  int records_with_unused_byte = 0;
};

// Follows the strings from the SST through its CONTINUE records and cuts each one up by the BIFF8
// rules. Mismatches are mostly recorded with EXPECT so the walk can go on; a missing record or
// header byte makes at() throw.
Layout Walk(const Bytes& file, size_t limit) {
  Layout out;
  std::vector<Rec> recs = Records(file);
  size_t r = 1;
  EXPECT_EQ(recs.at(r).id, 0x00FC);
  out.unique = GetU32(recs[r].data, 4);
  // Skips the total and unique counts, 4 bytes each, which stand only in the SST record and not in
  // its CONTINUE records.
  size_t off = 8;
  auto part = [&]() -> const Rec& { return recs.at(r); };
  // Moves to the next record, which has to be a CONTINUE. Whether that record opens with a flag
  // byte depends on what was cut, so only the text loop steps over one.
  auto next = [&]() {
    ++r;
    EXPECT_EQ(part().id, 0x003C);
    off = 0;
  };
  for (uint32_t k = 0; k < out.unique; ++k) {
    // A string that would start exactly at a record's end starts in the next record instead, and
    // there without a flag byte, because no text was cut.
    if (off == part().data.size()) next();
    // Both values count the 4-byte record header. The first string has off 8, so its offset in the
    // record is 12 and its stream position is 12 past the start of the record header.
    out.starts.push_back({static_cast<uint32_t>(part().pos + 4 + off), static_cast<uint16_t>(4 + off)});
    const uint16_t count = GetU16(part().data, off);
    const uint8_t type = part().data.at(off + 2);
    // Three bytes hold the character count and type; a rich string adds a 2-byte run count and a
    // phonetic one a 4-byte size. Type 0x0C therefore gives 3 + 2 + 4 = 9. The whole header must
    // lie in one record.
    size_t hdr = 3 + ((type & 8) ? 2 : 0) + ((type & 4) ? 4 : 0);
    EXPECT_LE(off + hdr, part().data.size()) << "string header split, string " << k;
    uint16_t runs = (type & 8) ? GetU16(part().data, off + 3) : 0;
    // The phonetic size follows the run count when both are present, so it sits at offset 5 of the
    // string then and at offset 3 otherwise.
    uint32_t phonetic = (type & 4) ? GetU32(part().data, off + 3 + ((type & 8) ? 2 : 0)) : 0;
    off += hdr;
    bool wide = type & 1;
    std::u16string text;
    for (;;) {
      size_t cs = wide ? 2 : 1;
      size_t room = part().data.size() - off;
      // Takes what the text still needs or what the record still holds, whichever is less. A
      // UTF-16 text of 20 characters with 7 read needs 26 bytes; with 10 left in the record it
      // takes 5 characters and goes on in the next.
      size_t take = std::min<size_t>((count - text.size()) * cs, room);
      if (wide) {
        EXPECT_EQ(take % 2, 0u) << "UTF-16 split at an odd byte count, string " << k;
      }
      for (size_t i = 0; i < take; i += cs)
        text.push_back(wide ? static_cast<char16_t>(GetU16(part().data, off + i)) : part().data[off + i]);
      off += take;
      // Must come before next(): a text ending exactly at the record's end has no flag byte to
      // step over. It also ends the loop at once for an empty text.
      if (text.size() == count) break;
      ++out.text_splits;
      next();
      // The flag byte sets the character width for this part only, so one text may change between
      // 8-bit and UTF-16 from record to record.
      wide = part().data.at(0) == 1;
      off = 1;
    }
    for (uint16_t i = 0; i < runs; ++i) {
      // A 4-byte run is never cut. With fewer than 4 bytes left the run must be in the next
      // record, at its very start, as only text parts get a flag byte.
      if (part().data.size() - off < 4) next();
      EXPECT_LE(off + 4, part().data.size()) << "run split";
      off += 4;
    }
    // Phonetic bytes may be cut anywhere and go on without a flag byte, so they are only counted
    // down across the records.
    while (phonetic > 0) {
      if (off == part().data.size()) next();
      size_t take = std::min<size_t>(phonetic, part().data.size() - off);
      off += take;
      phonetic -= static_cast<uint32_t>(take);
    }
    out.texts.push_back(text);
  }
  // Covers the SST and its CONTINUE records, leaving out the BOF at index 0. The limit applies to
  // the data alone, without the 4-byte header.
  for (size_t i = 1; i <= r; ++i) {
    EXPECT_LE(recs[i].data.size(), limit);
    if (recs[i].data.size() == limit - 1) ++out.records_with_unused_byte;
  }
  out.records = static_cast<int>(r);
  // The last string has to end its record exactly; leftover bytes would mean that a length was
  // written wrongly.
  EXPECT_EQ(off, part().data.size());
  // The EXTSST must follow the last string record directly. It holds the number of strings per
  // bucket, then 8 bytes for each bucket: stream position, offset in the record and two zero
  // bytes.
  const Rec& ext = recs.at(r + 1);
  EXPECT_EQ(ext.id, 0x00FF);
  out.bucket_size = GetU16(ext.data, 0);
  EXPECT_EQ((ext.data.size() - 2) % 8, 0u);
  for (size_t p = 2; p + 8 <= ext.data.size(); p += 8) {
    out.buckets.push_back({GetU32(ext.data, p), GetU16(ext.data, p + 4)});
    EXPECT_EQ(GetU16(ext.data, p + 6), 0);
  }
  // The BOF, r string records and the EXTSST make r + 2 records, so nothing may come after the
  // EXTSST.
  EXPECT_EQ(r + 2, recs.size());
  return out;
}

std::u16string NumberedText(int i, bool wide, size_t length) {
  std::u16string s = wide ? u"\u03A9" : u"\u00E9";  // 8-bit texts above 127 stay 8-bit
  std::string digits = std::to_string(i);
  s.append(digits.begin(), digits.end());
  while (s.size() < length) s.push_back(static_cast<char16_t>(u'a' + (s.size() + i) % 26));
  return s;
}

// count strings (every one UTF-16, or every third), of 20 characters or of 20 to 45.
void CheckRoundTrip(int count, bool all_wide, bool varied, uint16_t bucket_size, size_t buckets,
                    uint32_t limit) {
  TXFonts fonts;
  TSST2 sst(&fonts);
  // Has to be set before writing, as it decides where the writer cuts the table into records.
  sst.SetMaxRecordSize(limit);
  std::set<std::u16string> expected;
  for (int i = 0; i < count; ++i) {
    // The number in each text keeps all of them different, so no two share an entry and the unique
    // count must equal count. Varied lengths run from 20 to 45 characters.
    std::u16string t = NumberedText(i, all_wide || i % 3 == 0, varied ? 20 + i % 26 : 20);
    expected.insert(t);
    sst.AddString(t);
  }
  Bytes file = WriteTable(sst);
  Layout layout = Walk(file, limit);
  EXPECT_EQ(layout.unique, static_cast<uint32_t>(count));
  EXPECT_EQ(layout.bucket_size, bucket_size);
  // Asserted because the loop below indexes by bucket. Bucket b must point to string b *
  // bucket_size: with buckets of 8, bucket 2 holds the start of string 16, and 625 buckets cover
  // 5000 strings.
  ASSERT_EQ(layout.buckets.size(), buckets);
  for (size_t b = 0; b < buckets; ++b) EXPECT_EQ(layout.buckets[b], layout.starts[b * bucket_size]) << b;
  if (varied) {
    EXPECT_GT(layout.text_splits, 0);
    // Asked only when every text is UTF-16. The 3-byte string headers make offsets odd at times,
    // so that a single byte is left where a two-byte character does not fit.
    if (all_wide) {
      EXPECT_GT(layout.records_with_unused_byte, 0);
    }
  }
  EXPECT_EQ(std::set<std::u16string>(layout.texts.begin(), layout.texts.end()), expected);

  // The SST order is the write order: each entry's index is its place in the file.
  for (size_t k = 0; k < layout.texts.size(); ++k) {
    // Adding a text the table already holds returns the stored entry with one reference more, so
    // this serves as a lookup. The release gives the reference back and leaves the entry in place.
    TSSTEntry* e = sst.AddString(layout.texts[k]);
    EXPECT_EQ(e->Index, static_cast<int32_t>(k));
    sst.ReleaseString(e);
  }

  TSST2 back(&fonts);
  ReadTable(back, file);
  ASSERT_EQ(back.IndexCount(), count);
  EXPECT_EQ(back.CountItems(), static_cast<size_t>(count));
  EXPECT_EQ(back.TotalCount(), static_cast<uint32_t>(count));
  for (int k = 0; k < count; ++k) {
    EXPECT_EQ(back.StringText(*back.EntryAt(k)), layout.texts[k]);
    // Reading fills the table and its index list but counts no references; those come from the
    // cells that use a string.
    EXPECT_EQ(back.EntryAt(k)->RefCount, 0);
  }
}

TEST(SSTTest, RoundTripOf5000UnicodeStrings) { CheckRoundTrip(5000, true, false, 8, 625, 8224); }
TEST(SSTTest, RoundTripOf10000MixedStrings) { CheckRoundTrip(10000, false, false, 10, 1000, 8224); }
TEST(SSTTest, RoundTripSplittingTexts) {
  CheckRoundTrip(5000, true, true, 8, 625, 8224);
  CheckRoundTrip(4000, false, true, 8, 500, 8224);
  CheckRoundTrip(3000, true, true, 8, 375, 2080);  // the older versions' record limit
}

TEST(SSTTest, LongStringsSpanSeveralRecords) {
  TXFonts fonts;
  TSST2 sst(&fonts);
  std::u16string wide(20000, u'\u4E2D');
  // One character above 0xFF makes the whole string UTF-16, so the letters mixed in here also take
  // two bytes, giving 40000 bytes of text.
  for (size_t i = 0; i < wide.size(); i += 7) wide[i] = u'a';
  // 65535 is the largest count the 16-bit length field can hold; one character more has to be
  // refused when it is added, as the last check does.
  const std::u16string narrow(65535, u'x');
  sst.AddString(wide);
  sst.AddString(narrow);
  Bytes file = WriteTable(sst);
  Layout layout = Walk(file, 8224);
  // The count holds in either write order. Twelve full records carry 98688 bytes, too few for the
  // text, while thirteen carry 106912, which leaves ample room for counts, string headers and flag
  // bytes.
  EXPECT_EQ(layout.records, 13);  // 105535 text bytes in parts of at most 8224
  // Compared as sets because the strings are written in trie order, not in the order they were
  // added.
  EXPECT_EQ(std::set<std::u16string>(layout.texts.begin(), layout.texts.end()),
            (std::set<std::u16string>{wide, narrow}));
  TSST2 back(&fonts);
  ReadTable(back, file);
  ASSERT_EQ(back.IndexCount(), 2);
  EXPECT_EQ(back.StringText(*back.EntryAt(0)), layout.texts[0]);
  EXPECT_EQ(back.StringText(*back.EntryAt(1)), layout.texts[1]);
  EXPECT_EQ(ExpectMessage([&] { sst.AddString(std::u16string(65536, u'x')); }),
            "String too long for the shared string table (65536 characters)");
}

TEST(SSTTest, EmptyTable) {
  TXFonts fonts;
  TSST2 sst(&fonts);
  Bytes file = WriteTable(sst);
  std::vector<Rec> recs = Records(file);
  // Even an empty table writes both its records: an SST with two zero counts, and an EXTSST
  // holding the bucket size 8 and no buckets. The third record is the BOF.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].id, 0x00FC);
  EXPECT_EQ(recs[1].data, Bytes(8, 0));
  EXPECT_EQ(recs[2].id, 0x00FF);
  EXPECT_EQ(recs[2].data, (Bytes{8, 0}));
  TSST2 back(&fonts);
  ReadTable(back, file);
  EXPECT_EQ(back.IndexCount(), 0);
  EXPECT_EQ(back.CountItems(), 0u);
}

TEST(SSTTest, AddAndReleaseShareOneEntry) {
  TSST2 sst(nullptr);
  TSSTEntry* a = sst.AddString(u"hello");
  TSSTEntry* b = sst.AddString(u"hello");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->RefCount, 2);
  // A freshly added string has no place in any file yet and carries this value; writing or reading
  // sets the real index.
  EXPECT_EQ(a->Index, 0xFFFF);
  EXPECT_EQ(sst.TotalCount(), 2u);
  // ReleaseString returns true only when the last reference goes and the entry is freed. After the
  // second call a and b point to nothing and must not be used.
  EXPECT_FALSE(sst.ReleaseString(a));
  EXPECT_EQ(sst.CountItems(), 1u);
  EXPECT_TRUE(sst.ReleaseString(a));
  EXPECT_EQ(sst.CountItems(), 0u);
  EXPECT_EQ(sst.TotalCount(), 1u);  // the total falls when an entry leaves

  struct Case {
    std::u16string text;
    uint8_t type;
  };
  // The border between the two forms lies at 0xFF: a text up to there is stored with one byte per
  // character, while a single 0x100 makes the string type 1.
  const Case cases[] = {{u"", 0}, {u"plain", 0}, {u"caf\u00E9 \u00FF\u0080", 0}, {u"\u0100", 1}, {u"\u4E2D\u6587", 1}};
  for (const Case& c : cases) {
    TSSTEntry* e = sst.AddString(c.text);
    EXPECT_EQ(e->Type, c.type);
    EXPECT_EQ(e->CharCount, c.text.size());
    EXPECT_EQ(sst.StringText(*e), c.text);
    EXPECT_EQ(sst.RunCount(*e), 0);
  }
  // 8-bit texts of every length around the widths texts are widened in, with bytes above 0x7F;
  // the buffer given is reused from a longer text.
  std::u16string out = u"a longer text left in the buffer by an earlier call";
  for (size_t n = 0; n <= 40; ++n) {
    std::u16string text;
    // Values run from 0x41 to 0xFF and never beyond, so the text stays 8-bit. For i = 2 the result
    // is 0x41 + 74 = 0x8B, already above 0x7F.
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(0x41 + (i * 37) % 0xBF));
    TSSTEntry* e = sst.AddString(text);
    ASSERT_EQ(e->Type, 0) << n;
    // This overload fills the caller's buffer, so it has to shrink what an earlier, longer text
    // left there, down to nothing for n = 0.
    TSST2::StringText(*e, out);
    EXPECT_EQ(out, text) << n;
  }
  EXPECT_EQ(ExpectMessage([&] { sst.RunAt(*sst.AddString(u"plain"), 0); }), "String is not formatted");
  TXLSStream unopened;
  // The stream is not even open, yet the error names the fonts: their absence is found before
  // anything is written.
  EXPECT_EQ(ExpectMessage([&] { sst.WriteSST(unopened); }),
            "Can not write SST when FFonts = Nil");
  // The table holds strings at this point, but adding them does not fill the index list that
  // EntryAt uses; reading a table does.
  EXPECT_EQ(ExpectMessage([&] { sst.EntryAt(0); }), "SST index 0 out of range (0 strings)");
}

// Strings chosen so that their hashes share the low byte: they meet in one root slot.
std::vector<std::u16string> SameSlotTexts(size_t n) {
  // A root slot is picked by the low byte of the hash, so there are 256 of them. By the 2049th
  // text at the latest some slot has nine, which bounds the search for n = 9. n must be at least
  // 1, or the loop never ends.
  TSST2 probe(nullptr);
  std::map<uint8_t, std::vector<std::u16string>> by_slot;
  for (int i = 0;; ++i) {
    std::u16string t = u"t" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                       NumberedText(i, false, 6);
    // The hash has to be read before the release, which frees the entry. Releasing at once also
    // keeps the probe table from growing during the search.
    TSSTEntry* e = probe.AddString(t);
    auto& v = by_slot[static_cast<uint8_t>(e->Hash)];
    v.push_back(t);
    probe.ReleaseString(e);
    if (v.size() == n) return v;
  }
}

TEST(SSTTest, NineTextsSharingASlotSplitIt) {
  TSST2 sst(nullptr);
  std::vector<std::u16string> texts = SameSlotTexts(9);
  std::vector<TSSTEntry*> entries;
  for (size_t i = 0; i < 8; ++i) entries.push_back(sst.AddString(texts[i]));
  // Eight items fit into one slot without a sub-node; the ninth pushes them down a level.
  EXPECT_EQ(sst.Depth(), 0);
  entries.push_back(sst.AddString(texts[8]));
  EXPECT_EQ(sst.Depth(), 1);
  for (size_t i = 0; i < 9; ++i) {
    // Splitting moves items between nodes but not in memory: every entry keeps its address, and
    // adding its text again finds it with a second reference.
    EXPECT_EQ(sst.AddString(texts[i]), entries[i]);
    EXPECT_EQ(entries[i]->RefCount, 2);
  }
  size_t visited = 0;
  // Returning false stops the walk. The callback returns true four times and false the fifth time,
  // so visited ends at 5 although nine items are there.
  sst.ForEachItem([&](TSSTEntry&) { return ++visited < 5; });
  EXPECT_EQ(visited, 5u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_FALSE(sst.ReleaseString(entries[i]));
    EXPECT_TRUE(sst.ReleaseString(entries[i]));
  }
  EXPECT_EQ(sst.CountItems(), 0u);
  EXPECT_EQ(sst.Depth(), 0);  // the emptied sub-node is gone
}

// A trie whose items all have one hash: the last level has to chain.
class OneHashTrie : public THashTrie {
 public:
  // With a constant hash no level can separate the items, so they all sink to the last one, where
  // only ItemsEqual tells them apart.
  uint32_t ItemHash(const TSSTEntry&) const override { return 0x12345678; }
  bool ItemsEqual(const TSSTEntry& a, const TSSTEntry& b) const override { return a.Text()[0] == b.Text()[0]; }
};

TEST(SSTTest, EqualHashesChainAtTheLastLevel) {
  OneHashTrie trie;
  std::vector<TSSTEntry*> items;
  for (uint8_t i = 0; i < 40; ++i) {
    auto e = TSSTEntry::Create(1, 0);
    e->Text()[0] = i;
    // InsertItem takes the pointer by reference. When the item is new the trie becomes its owner
    // and e is left null; when an equal one exists, the stored item is returned and the caller's
    // pointer is untouched.
    items.push_back(trie.InsertItem(e, 0x12345678));
    EXPECT_EQ(e, nullptr);
  }
  EXPECT_EQ(trie.CountItems(), 40u);
  EXPECT_EQ(trie.Depth(), THashTrie::kLastLevel);
  for (uint8_t i = 0; i < 40; ++i) {
    auto probe = TSSTEntry::Create(1, 0);
    probe->Text()[0] = i;
    EXPECT_EQ(trie.FindItem(*probe, 0x12345678), items[i]);
    auto dup = TSSTEntry::Create(1, 0);
    dup->Text()[0] = i;
    EXPECT_EQ(trie.InsertItem(dup, 0x12345678), items[i]);
    EXPECT_NE(dup, nullptr);  // the caller keeps the duplicate
  }
  for (uint8_t i = 0; i < 40; ++i) {
    auto probe = TSSTEntry::Create(1, 0);
    probe->Text()[0] = i;
    EXPECT_TRUE(trie.RemoveItem(*probe, 0x12345678));
    // A second removal must find nothing, which shows that the chain lost this item and that no
    // equal one was stored twice.
    EXPECT_FALSE(trie.RemoveItem(*probe, 0x12345678));
  }
  EXPECT_EQ(trie.CountItems(), 0u);
  EXPECT_EQ(trie.Depth(), 0);
}

// The two counts are written as given and not checked against the strings, so tests can also make
// tables whose counts do not match their content.
Bytes SstBody(uint32_t total, uint32_t unique, const Bytes& strings) {
  Bytes b;
  AppendU32(b, total);
  AppendU32(b, unique);
  AppendBytes(b, strings);
  return b;
}

TEST(SSTTest, ContinuationSwitchesFromEightBitToUnicodeWithRunsAndPhonetic) {
  // A new font list has five fonts, 0 to 4. The two added ones make the indexes 5 and 6, which the
  // runs below use, valid.
  TXFonts fonts;
  fonts.AddFont();  // 5
  fonts.AddFont();  // 6
  // String 0: "abc" 8-bit, then "DEF" as UTF-16 in a CONTINUE; two runs and five phonetic
  // bytes, the second run and the phonetic data in a further CONTINUE.
  // String 1: its header ends the record; its text starts after a flag byte.
  Bytes s0 = {6, 0, 0x0C, 2, 0, 5, 0, 0, 0, 'a', 'b', 'c'};
  // Opens with flag 1 for UTF-16, then holds "DEF" and the first run: character 0, font 5. The run
  // follows the text directly.
  Bytes c1 = {1, 'D', 0, 'E', 0, 'F', 0, 0, 0, 5, 0};
  // Starts with the second run, character 3 and font 6, without a flag byte, since no text is
  // being continued. The five phonetic bytes and the header of string 1 (two characters, type 0)
  // follow.
  Bytes c2 = {3, 0, 6, 0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 2, 0, 0};
  Bytes c3 = {0, 'o', 'k'};
  Bytes file = File({Record(0x00FC, SstBody(2, 2, s0)), Record(0x003C, c1), Record(0x003C, c2),
                     Record(0x003C, c3), Record(0x000A, {})});
  TSST2 sst(&fonts);
  ReadTable(sst, file);
  ASSERT_EQ(sst.IndexCount(), 2);
  TSSTEntry* e = sst.EntryAt(0);
  // The file says type 0x0C, but one UTF-16 part makes the whole stored text UTF-16, which adds
  // bit 1.
  EXPECT_EQ(e->Type, 0x0D);
  EXPECT_EQ(sst.StringText(*e), u"abcDEF");
  ASSERT_EQ(sst.RunCount(*e), 2);
  EXPECT_EQ(sst.RunAt(*e, 0).CharIndex, 0);
  EXPECT_EQ(sst.RunAt(*e, 0).Font, &fonts.FontAt(5));
  EXPECT_EQ(sst.RunAt(*e, 1).CharIndex, 3);
  EXPECT_EQ(sst.RunAt(*e, 1).Font, &fonts.FontAt(6));
  EXPECT_EQ(ExpectMessage([&] { sst.RunAt(*e, 2); }), "FormatIndedx out of range");
  EXPECT_EQ(Bytes(e->Phonetic().begin(), e->Phonetic().end()), (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
  EXPECT_EQ(fonts.FontAt(5).UsageCount(), 1);
  EXPECT_EQ(sst.StringText(*sst.EntryAt(1)), u"ok");
  // Six UTF-16 characters take 12 bytes and the phonetic data 5. The 16 in the middle are for two
  // runs at 8 bytes each, twice what they take in the file.
  EXPECT_EQ(sst.DataLength(*e), 12u + 16u + 5u);

  // Written and read again, everything stays.
  Bytes again = WriteTable(sst);
  TSST2 back(&fonts);
  ReadTable(back, again);
  ASSERT_EQ(back.IndexCount(), 2);
  // Writing follows trie order, so either string may come first. The lengths, 6 and 2 characters,
  // tell them apart.
  const TSSTEntry* r = back.EntryAt(0)->CharCount == 6 ? back.EntryAt(0) : back.EntryAt(1);
  EXPECT_EQ(r->Type, 0x0D);
  EXPECT_EQ(back.StringText(*r), u"abcDEF");
  EXPECT_TRUE(std::ranges::equal(r->Phonetic(), e->Phonetic()));
  ASSERT_EQ(r->Runs().size(), 2u);
  EXPECT_EQ(r->Runs()[1].Font, &fonts.FontAt(6));
}

TEST(SSTTest, ReadingKeepsTypesApartAndSharesDuplicates) {
  // "AB" as UTF-16 and "A\0B\0" as 8-bit have the same data bytes; "x" appears twice.
  Bytes strings = {2, 0, 1, 'A', 0, 'B', 0, 4, 0, 0, 'A', 0, 'B', 0, 1, 0, 0, 'x', 1, 0, 0, 'x'};
  TSST2 sst(nullptr);
  // The total of 9 is taken from the file as it stands, though only four strings follow. The file
  // ends right after the table, which is enough when no string is left to read.
  ReadTable(sst, File({Record(0x00FC, SstBody(9, 4, strings))}));
  ASSERT_EQ(sst.IndexCount(), 4);
  // Four indexes lead to three entries: the type is part of a string's identity, so equal bytes of
  // different types stay apart, while the two plain "x" share one entry.
  EXPECT_EQ(sst.CountItems(), 3u);
  EXPECT_NE(sst.EntryAt(0), sst.EntryAt(1));
  EXPECT_EQ(sst.StringText(*sst.EntryAt(0)), u"AB");
  // The length is given because the text contains zero characters, at which the constructor for a
  // plain literal would stop.
  EXPECT_EQ(sst.StringText(*sst.EntryAt(1)), std::u16string(u"A\0B\0", 4));
  EXPECT_EQ(sst.EntryAt(2), sst.EntryAt(3));
  EXPECT_EQ(sst.EntryAt(2)->RefCount, 0);
  EXPECT_EQ(sst.TotalCount(), 9u);

  // A string cell's references; the last release frees it once and clears its index.
  TSSTEntry* x = sst.EntryAt(2);
  sst.AddReference(*x);
  sst.AddReference(*x);
  EXPECT_FALSE(sst.ReleaseString(x));
  EXPECT_TRUE(sst.ReleaseString(x));
  EXPECT_EQ(sst.CountItems(), 2u);
  // Indexes 2 and 3 shared the entry, so freeing it through the pointer taken from index 2 has to
  // clear slot 3 as well.
  EXPECT_EQ(ExpectMessage([&] { sst.EntryAt(3); }), "SST string 3 has been released");
  sst.ClearIndexList();
  EXPECT_EQ(sst.IndexCount(), 0);
  sst.Clear();
  EXPECT_EQ(sst.CountItems(), 0u);
}

TEST(SSTTest, MalformedTablesRaise) {
  TXFonts fonts;
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  // Each file breaks one rule, and the exact message shows which check caught it. The first
  // promises two strings and holds one, so the reader meets record 0x000A where it needs a
  // CONTINUE; the second announces 100 characters and holds two.
  const Case cases[] = {
      {"second string missing", File({Record(0x00FC, SstBody(2, 2, {1, 0, 0, 'a'})), Record(0x000A, {})}),
       "CONTINUE record is missing in SST"},
      {"text runs past the stream", File({Record(0x00FC, SstBody(1, 1, {100, 0, 0, 'a', 'b'}))}),
       "CONTINUE record is missing in SST"},
      {"unknown type", File({Record(0x00FC, SstBody(1, 1, {1, 0, 3, 'a'}))}),
       "STT: Unhandled string type in Read (03)"},
      {"odd flag in an 8-bit text",
       File({Record(0x00FC, SstBody(1, 1, {3, 0, 0, 'a'})), Record(0x003C, {5, 'b', 'c'})}),
       "SST split error: unicode part in compressed string."},
      {"run font out of range", File({Record(0x00FC, SstBody(1, 1, {1, 0, 8, 1, 0, 'a', 0, 0, 99, 0}))}),
       "SST string 0: font index 99 out of range"},
      {"phonetic size beyond the stream",
       File({Record(0x00FC, SstBody(1, 1, {1, 0, 4, 0xF0, 0xFF, 0xFF, 0xFF, 'a'}))}),
       "SST string 0: formatting data longer than the stream"},
      {"header crosses a record end",
       File({Record(0x00FC, SstBody(1, 1, {1, 0})), Record(0x003C, {0, 'a'})}),
       "SST string header crosses a record end"},
      {"record too short", File({Record(0x00FC, {1, 0, 0, 0})}), "SST record too short (4 bytes)"},
      {"huge unique count", File({Record(0x00FC, SstBody(1, 0xFFFFFFFF, {}))}),
       "CONTINUE record is missing in SST"},
      {"record longer than the stream", [] {
         // Put together by hand because Record would write the true length, and this case needs a
         // header announcing more than there is.
         Bytes f = kBof4;
         AppendBytes(f, Bytes{0xFC, 0x00, 20, 0});  // 20 bytes announced, 12 there
         AppendBytes(f, SstBody(1, 1, {3, 0, 0, 'a'}));
         return f;
       }(),
       "SST record ends too soon"},
  };
  for (const Case& c : cases) {
    // A fresh table for each case keeps entries left by one failed read away from the next.
    TSST2 sst(&fonts);
    EXPECT_EQ(ExpectMessage([&] { ReadTable(sst, c.file); }), c.message) << c.what;
  }
  EXPECT_EQ(fonts.FontAt(0).UsageCount(), 0);  // a failed read gives back its font usages
}

TEST(SSTTest, RichStringsFromPlatformFonts) {
  TXFonts fonts;
  TXFont& extra = fonts.AddFont();  // 5, held by someone else
  extra.SetName(u"Extra");
  extra.SetUsageCount(1);
  TFont courier;
  courier.Name = u"Courier";
  courier.Bold = true;
  // The default TFont resolves to font 0, so only Courier is added to the list. It becomes font 6,
  // behind extra at 5, and the count rises to 7.
  const TSST2::TPlatformRun runs[] = {{0, TFont{}}, {2, courier}};
  TSST2 sst(&fonts);
  TSSTEntry* e = sst.AddString(u"rich", runs);
  EXPECT_EQ(e->Type, 0x08);
  ASSERT_EQ(fonts.Count(), 7);
  TXFont& cf = fonts.FontAt(6);
  EXPECT_EQ(cf.Name(), u"Courier");
  EXPECT_EQ(sst.RunAt(*e, 0).Font, &fonts.FontAt(0));
  EXPECT_EQ(sst.RunAt(*e, 1).Font, &cf);
  EXPECT_EQ(cf.UsageCount(), 1);
  // This plain entry stays in the table, so the file written below holds two strings and the rich
  // one has to be searched for.
  EXPECT_NE(sst.AddString(u"rich"), e);  // the plain text is another string

  // Deleting a font before it renumbers the run but leaves its hash: it is still found.
  const uint32_t hash = e->Hash;
  // Its only usage goes, so the font is deleted and extra must not be used again. Courier moves
  // from 6 to 5 but stays at its address, which keeps cf and the run's pointer valid.
  EXPECT_TRUE(fonts.ReleaseFont(extra));
  EXPECT_EQ(cf.Position(), 5);
  EXPECT_EQ(sst.ItemHash(*e), hash);
  EXPECT_EQ(sst.AddString(u"rich", runs), e);
  EXPECT_EQ(e->RefCount, 2);
  EXPECT_EQ(cf.UsageCount(), 1);  // the dropped duplicate gave its usage back

  // The run is written with its font's present position, hence the 5 expected when it is read
  // back.
  Bytes file = WriteTable(sst);
  TSST2 back(&fonts);
  ReadTable(back, file);
  bool found = false;
  for (int i = 0; i < back.IndexCount(); ++i) {
    const TSSTEntry* r = back.EntryAt(i);
    if (r->IsRich()) {
      found = true;
      EXPECT_EQ(back.RunAt(*r, 1).FontIndex(), 5);
      EXPECT_EQ(back.RunAt(*r, 1).CharIndex, 2);
    }
  }
  EXPECT_TRUE(found);
  back.Clear();

  // Leaves exactly the one usage held by e's run, so the last release takes the count to zero and
  // deletes the font. cf must not be used after that.
  cf.SetUsageCount(1);
  EXPECT_FALSE(sst.ReleaseString(e));
  EXPECT_TRUE(sst.ReleaseString(e));
  EXPECT_EQ(fonts.Count(), 5);  // its last run gone, the added font is deleted

  // A run position is limited to 16 bits, so 70000 has to be refused rather than wrap to 4464.
  const TSST2::TPlatformRun bad[] = {{70000, TFont{}}};
  EXPECT_EQ(ExpectMessage([&] { sst.AddString(u"x", bad); }), "Run position 70000 out of range");
  TSST2 no_fonts(nullptr);
  EXPECT_EQ(ExpectMessage([&] { no_fonts.AddString(u"x", runs); }), "Can not add formatted strings without fonts");
}

TEST(SSTTest, WithoutFontsRunsKeepTheirFileIndexes) {
  Bytes strings = {1, 0, 8, 1, 0, 'a', 0, 0, 42, 0};
  TSST2 sst(nullptr);
  ReadTable(sst, File({Record(0x00FC, SstBody(1, 1, strings))}));
  const TSSTEntry* e = sst.EntryAt(0);
  ASSERT_EQ(sst.RunCount(*e), 1);
  // With no font list there is nothing to look the index up in, so the run keeps 42 as a number
  // and no pointer. With fonts, an index out of range raises instead, as the malformed tables
  // show.
  EXPECT_EQ(sst.RunAt(*e, 0).Font, nullptr);
  EXPECT_EQ(sst.RunAt(*e, 0).FontIndex(), 42);
}

}  // namespace
}  // namespace korvane

// ---- Against a peer: the shared strings of real workbooks as python3-xlrd reads them --------

#include "platform/codepage.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

// Prints a line with FILE, the name and the number of strings for each workbook it can open, then
// one line of UTF-16 hex per string; an empty string gives an empty line. The surrogatepass option
// lets unpaired surrogates through, which would otherwise stop the script.
const char kXlrdStrings[] = R"PY(
import sys, json, os, xlrd
corpus = sys.argv[1]
for line in open(os.path.join(corpus, 'classes.jsonl')):
    c = json.loads(line)
    if c.get('stream') != 'Workbook' or c.get('ver') != 'BIFF8':
        continue
    name = c['file']
    if name.startswith(('clusterfuzz-', 'crash-', 'poi-fuzz')):
        continue
    try:
        bk = xlrd.open_workbook(os.path.join(corpus, 'real', name), on_demand=True, logfile=open(os.devnull, 'w'))
        strings = list(bk._sharedstrings)
    except Exception:
        continue
    print('FILE', name, len(strings))
    for s in strings:
        print(s.encode('utf-16-le', 'surrogatepass').hex())
)PY";

// Reading takes the strings' bytes a record at a time; the stream is left right behind the
// last string read, as when the bytes were read one string at a time, whatever follows it in
// its record.
TEST(SSTTest, ReadingLeavesTheStreamBehindTheLastString) {
  struct Case {
    const char* what;
    std::vector<Bytes> records;  // the SST and its CONTINUE records
    size_t consumed;             // bytes of them taken, headers included
  };
  // consumed adds 4 bytes for each record header, 8 for the counts and the strings themselves: 4
  // for "a", 5 for "bc". The 0xEE bytes behind the last string are not in the sum.
  const Case cases[] = {
      {"table ends its record", {Record(0x00FC, SstBody(2, 2, {1, 0, 0, 'a', 2, 0, 0, 'b', 'c'}))}, 4 + 8 + 9},
      {"bytes after the last string", {Record(0x00FC, SstBody(1, 1, {1, 0, 0, 'a', 0xEE, 0xEE, 0xEE}))}, 4 + 8 + 4},
      {"last string in a CONTINUE with bytes after it",
       {Record(0x00FC, SstBody(2, 2, {1, 0, 0, 'a'})), Record(0x003C, {2, 0, 0, 'b', 'c', 0xEE, 0xEE})},
       4 + 8 + 4 + 4 + 5},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> records = c.records;
    records.push_back(Record(0x000A, {}));
    Bytes file = File(records);
    ByteSpan span(file);
    TXLSStream s;
    TBiffRecordHeader h;
    OpenAtSecondRecord(s, span, h);
    // The header has just been read, so its 4 bytes are taken off to count from where the record
    // begins.
    const uint64_t start = s.Position() - 4;  // where the SST header begins
    TSST2 sst(nullptr);
    sst.ReadSST(s, h.Length);
    EXPECT_EQ(s.Position(), start + c.consumed) << c.what;
    EXPECT_EQ(sst.StringText(*sst.EntryAt(0)), u"a") << c.what;
  }
}

// The writer hands out the strings a few ahead of writing them: tables shorter than, as long
// as and longer than that look-ahead are written in trie order, every string once.
TEST(SSTTest, SmallTablesAreWrittenInTrieOrder) {
  for (int count : {1, 2, 15, 16, 17, 33, 200}) {
    TXFonts fonts;
    TSST2 sst(&fonts);
    for (int i = 0; i < count; ++i) sst.AddString(NumberedText(i, i % 4 == 0, 3 + i % 7));
    // Taken before writing, so the expected order comes from the trie itself and not from the
    // file. The second walk then checks that writing numbered the entries in that same order.
    std::vector<std::u16string> order;
    sst.ForEachItem([&](TSSTEntry& e) {
      order.push_back(sst.StringText(e));
      return true;
    });
    Layout layout = Walk(WriteTable(sst), 8224);
    EXPECT_EQ(layout.texts, order) << count;
    int k = 0;
    sst.ForEachItem([&](TSSTEntry& e) {
      EXPECT_EQ(e.Index, k++) << count;
      return true;
    });
  }
}

// Entry blocks start small and double up to 2 MB; an entry never crosses a block end; after
// a clear the blocks start over.
class BlockProbeTrie : public THashTrie {
 public:
  uint32_t ItemHash(const TSSTEntry& e) const override { return e.CharCount; }
  // Equality by address means that two entries with the same text are never taken for one.
  bool ItemsEqual(const TSSTEntry& a, const TSSTEntry& b) const override { return &a == &b; }
  const TEntryBlocks& Blocks() const { return EntryBlocks(); }
};

TEST(SSTTest, EntryBlocksGrowToTheirLimitAndStartOverAfterAClear) {
  using Blocks = THashTrie::TEntryBlocks;
  BlockProbeTrie trie;
  // No memory is taken until the first entry is asked for.
  EXPECT_EQ(trie.Blocks().BlockCount(), 0u);
  auto first = trie.NewEntry(3, 0);
  ASSERT_EQ(trie.Blocks().BlockCount(), 1u);
  EXPECT_EQ(trie.Blocks().BlockSize(0), Blocks::kFirstBlockSize);
  EXPECT_EQ(trie.Blocks().BlockUsed(0), TSSTEntry::BlockSize(3, 0));
  EXPECT_EQ(first->Text().size(), 3u);
  EXPECT_TRUE(std::ranges::all_of(first->Text(), [](uint8_t b) { return b == 0; }));

  // The largest entry (65535 UTF-16 characters) again and again: blocks double, then stay.
  std::vector<std::unique_ptr<TSSTEntry>> kept;
  const size_t largest = TSSTEntry::BlockSize(0xFFFF, kSSTUnicode);
  // The first block was made for a 3-character entry, so the largest entries have to open new
  // ones. The loop runs until there are eight, enough to reach the size limit.
  while (trie.Blocks().BlockCount() < 8) {
    kept.push_back(trie.NewEntry(0xFFFF, kSSTUnicode));
    // Marks the first and last text byte of each entry. Entries that overlapped or ran past their
    // block would spoil a neighbour's mark, which the loop after the size checks would find.
    kept.back()->Text()[0] = 1;
    kept.back()->Text()[2 * 0xFFFF - 1] = 2;
  }
  size_t expect = Blocks::kFirstBlockSize;
  for (size_t i = 0; i < trie.Blocks().BlockCount(); ++i) {
    // A new block is twice the one before, up to the limit, and is doubled further if the entry
    // asked for would not fit. Block 1 therefore skips the sizes too small for 65535 UTF-16
    // characters.
    if (i > 0) {
      expect = std::min(2 * expect, Blocks::kBigBlockSize);
      while (expect < largest) expect *= 2;
    }
    EXPECT_EQ(trie.Blocks().BlockSize(i), expect) << i;
    EXPECT_LE(trie.Blocks().BlockUsed(i), trie.Blocks().BlockSize(i)) << i;
  }
  EXPECT_EQ(trie.Blocks().BlockSize(7), Blocks::kBigBlockSize);
  for (const auto& e : kept) {
    EXPECT_EQ(e->Text()[0], 1);
    EXPECT_EQ(e->Text()[2 * 0xFFFF - 1], 2);
  }
  // Both must be gone before ClearItems, which takes away the memory these pointers refer to.
  kept.clear();
  first.reset();

  trie.ClearItems();
  EXPECT_EQ(trie.Blocks().BlockCount(), 0u);
  // Refused sizes must leave no block behind, as the count after the loop checks. The const_cast
  // is needed because Blocks() gives only a const view; the trie itself is not const.
  for (size_t hostile : {size_t{0}, size_t{12}, Blocks::kBigBlockSize + 8})
    EXPECT_EQ(ExpectMessage([&] { const_cast<Blocks&>(trie.Blocks()).Allocate(hostile); }),
              "Invalid string block size " + std::to_string(hostile));
  EXPECT_EQ(trie.Blocks().BlockCount(), 0u);
  auto again = trie.NewEntry(0, 0);
  EXPECT_EQ(trie.Blocks().BlockCount(), 1u);
  EXPECT_EQ(trie.Blocks().BlockSize(0), Blocks::kFirstBlockSize);
  EXPECT_EQ(again->Text().size(), 0u);
}

// Formatting belongs only to rich and phonetic strings; the formatting of pooled entries is
// freed with the blocks, stored or not (the sanitizer build finds a leak).
TEST(SSTTest, OnlyRichAndPhoneticStringsHoldFormatting) {
  BlockProbeTrie trie;
  auto plain = trie.NewEntry(2, 0);
  EXPECT_EQ(ExpectMessage([&] { plain->MutableRuns(); }), "String is not formatted");
  EXPECT_EQ(ExpectMessage([&] { plain->MutablePhonetic(); }), "String has no phonetic data");
  auto heap = TSSTEntry::Create(2, kSSTUnicode);
  // The UTF-16 bit alone gives no room for formatting, and the rule is the same for an entry made
  // outside the blocks.
  EXPECT_EQ(ExpectMessage([&] { heap->MutableRuns(); }), "String is not formatted");

  auto rich = trie.NewEntry(2, kSSTRich | kSSTPhonetic);
  rich->MutableRuns().push_back({1, nullptr, 3});
  rich->MutablePhonetic().assign(100, 7);
  auto stored = trie.NewEntry(4, kSSTRich);
  stored->MutableRuns().assign(50, TSSTRun{});
  // The hash passed in has to match what ItemHash returns for the entry, which in this trie is the
  // character count.
  trie.InsertItem(stored, stored->CharCount);
  EXPECT_EQ(rich->Runs().size(), 1u);
  EXPECT_EQ(rich->Phonetic().size(), 100u);
  rich.release();  // left to the blocks
  plain.reset();   // pooled entries must not outlive the blocks
  trie.ClearItems();
  EXPECT_EQ(trie.CountItems(), 0u);
}

// Strings whose CRC registers are all one value, made by choosing each string's last four
// bytes: a crafted file can hold many of them.
class CollidingTexts {
 public:
  explicit CollidingTexts(uint32_t target) : target_(target) {
    const auto& t = Crc32Table();
    // A CRC step shifts the register right by 8, so the new top byte comes from the table entry
    // alone. Those top bytes are all different in this table, so each one leads back to its index.
    for (int i = 0; i < 256; ++i) by_top_[t[i] >> 24] = static_cast<uint8_t>(i);
  }
  // "c" + six digits of n + four chosen bytes, as an 8-bit string of type 0.
  std::string Text(int n) const {
    // Adding 1000000 and dropping the first digit pads with zeros: 42 gives "000042". n must lie
    // between 0 and 999999, and the finished string always has 1 + 6 + 4 = 11 characters.
    std::string s = "c" + std::to_string(1000000 + n).substr(1);
    const auto& t = Crc32Table();
    // The hash covers more than the text, so these three bytes, with the length 11 in the middle,
    // go through the register first. The length must already count the four bytes still to come.
    const uint8_t head[3] = {0, static_cast<uint8_t>(s.size() + 4), 0};
    uint32_t reg = CrcRegister32Update(CrcRegister32Update(kCrcRegisterStart, ByteSpan(head, 3)), s);
    // The table index of each of the four steps follows from the target alone.
    uint8_t index[4];
    uint32_t x = target_;
    // Goes back from the target. The top byte names the table entry used in step k; taking that
    // entry out and shifting left restores the register before it, except for an unknown low byte.
    // Four steps use up the four known bytes, so every index is certain.
    for (int k = 3; k >= 0; --k) {
      index[k] = by_top_[x >> 24];
      x = (x ^ t[index[k]]) << 8;
    }
    for (int k = 0; k < 4; ++k) {
      // Picks the byte that makes the step use the planned table index. After four steps all bits
      // of the earlier register are shifted out, and what remains is the target, whatever n was.
      s.push_back(static_cast<char>((reg ^ index[k]) & 0xFF));
      reg = t[index[k]] ^ (reg >> 8);
    }
    return s;
  }

 private:
  uint32_t target_;
  std::array<uint8_t, 256> by_top_{};
};

std::u16string Widened(const std::string& t) {
  std::u16string out;
  // unsigned char keeps bytes above 0x7F in the range 0x80 to 0xFF; a signed char would widen them
  // to 0xFF80 and up.
  for (unsigned char c : t) out.push_back(c);
  return out;
}

// An SST of strings of 11 characters (3 + 11 bytes each), whole strings per record.
Bytes SstOf(const std::vector<std::string>& texts) {
  constexpr size_t kStringBytes = 3 + 11;
  Bytes strings;
  for (const std::string& t : texts) {
    // ASSERT cannot be used in a function that returns a value, so the failure is only recorded.
    if (t.size() != 11) ADD_FAILURE() << "strings of 11 characters only";
    AppendU16(strings, static_cast<uint16_t>(t.size()));
    strings.push_back(0);
    strings.insert(strings.end(), t.begin(), t.end());
  }
  Bytes out;
  Bytes body = SstBody(static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(texts.size()), {});
  size_t at = 0;
  uint16_t id = 0x00FC;
  // An empty list never enters the loop and gives no record at all, not an empty SST.
  while (at < strings.size()) {
    // The first record already holds the 8 bytes of counts, so 8216 bytes are free: 586 strings of
    // 14 bytes, 8204 in all. A CONTINUE takes 587.
    size_t take = std::min<size_t>(8224 - body.size(), strings.size() - at);
    take -= take % kStringBytes;  // whole strings per record
    body.insert(body.end(), strings.begin() + static_cast<ptrdiff_t>(at), strings.begin() + static_cast<ptrdiff_t>(at + take));
    at += take;
    AppendBytes(out, Record(id, body));
    // The counts belong to the first record alone. As no string is cut, a CONTINUE begins with a
    // string header and needs no flag byte.
    body.clear();
    id = 0x003C;
  }
  return out;
}

// Many different strings of one CRC gather in one chain at the last level. A second table read
// into the filled one and strings added one by one find their equals there; removing and adding
// again keeps the chain right.
TEST(SSTTest, StringsOfOneCrcShareTheLastLevel) {
  const CollidingTexts crafted(0x5EED1234u);
  std::vector<std::string> first, second;
  for (int i = 0; i < 600; ++i) first.push_back(crafted.Text(i));
  for (int i = 300; i < 900; ++i) second.push_back(crafted.Text(i));  // half of them known
  second.push_back(crafted.Text(5));
  TSST2 check(nullptr);
  // Checks that the crafted bytes really give the wanted hash, as the rest of the test proves
  // nothing about long chains otherwise.
  for (const std::string& t : {first[0], first[599], second[599]})
    EXPECT_EQ(check.AddString(Widened(t))->Hash, 0x5EED1234u);

  TSST2 sst(nullptr);
  Bytes file = kBof4;
  AppendBytes(file, SstOf(first));
  AppendBytes(file, SstOf(second));
  AppendBytes(file, Record(0x000A, {}));
  ByteSpan span(file);
  TXLSStream s;
  s.SetSourceStream(&span);
  ASSERT_EQ(s.OpenRead({}), xvExcel40);
  TBiffRecordHeader h;
  ASSERT_EQ(s.ReadRecordHeader(h), 4u);
  Bytes skip(h.Length);
  s.ReadBytes(skip.data(), skip.size());
  // The second read adds to the same table: its indexes start at 600, and strings already known
  // are shared instead of stored again.
  for (int table = 0; table < 2; ++table) {
    ASSERT_EQ(s.ReadRecordHeader(h), 4u);
    ASSERT_EQ(h.Id, 0x00FC);
    sst.ReadSST(s, h.Length);
  }
  ASSERT_EQ(sst.IndexCount(), 600 + 601);
  EXPECT_EQ(sst.CountItems(), 900u);
  EXPECT_EQ(sst.Depth(), THashTrie::kLastLevel);
  // The second list starts at text 300, so its index 600 + i names the same text as index 300 + i
  // of the first. Its last string, index 1200, is text 5 again.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(sst.EntryAt(600 + i), sst.EntryAt(300 + i)) << i;
  EXPECT_EQ(sst.EntryAt(1200), sst.EntryAt(5));
  // Texts 600 to 899 first appear in the second table, so their entries carry the index they got
  // there.
  for (int i = 300; i < 600; ++i) EXPECT_EQ(sst.EntryAt(600 + i)->Index, 600 + i) << i;

  // The same strings added one by one give the same order.
  TSST2 added(nullptr);
  // Adds in the order of the file, because the order within a chain depends on the order of
  // insertion.
  for (const auto* list : {&first, &second})
    for (const std::string& t : *list) added.AddString(Widened(t));
  auto order = [](TSST2& table) {
    std::vector<std::u16string> texts;
    table.ForEachItem([&](TSSTEntry& e) {
      texts.push_back(table.StringText(e));
      return true;
    });
    return texts;
  };
  EXPECT_EQ(order(sst), order(added));

  // Every second string leaves; the others are still found; the leavers come back at the head.
  std::vector<TSSTEntry*> entries;
  for (int i = 0; i < 900; ++i) {
    const std::string t = crafted.Text(i);
    entries.push_back(added.AddString(Widened(t)));
    // Texts 300 to 599 and text 5 are in both lists and now have three references; the others have
    // two.
    EXPECT_EQ(entries.back()->RefCount, (i >= 300 && i < 600) || i == 5 ? 3 : 2) << i;
  }
  for (int i = 0; i < 900; i += 2) {
    // Copied first, since the last release frees the entry and its count can no longer be read.
    const int references = entries[i]->RefCount;
    for (int r = 1; r < references; ++r) EXPECT_FALSE(added.ReleaseString(entries[i])) << i;
    EXPECT_TRUE(added.ReleaseString(entries[i])) << i;
  }
  EXPECT_EQ(added.CountItems(), 450u);
  for (int i = 1; i < 900; i += 2) {
    const std::string t = crafted.Text(i);
    // Getting the same address shows that taking out neighbours did not cut the rest of the chain
    // off.
    EXPECT_EQ(added.AddString(Widened(t)), entries[i]) << i;
  }
  for (int i = 0; i < 900; i += 2) {
    const std::string t = crafted.Text(i);
    // A count of 1 shows a new entry, so the release above really removed the old one.
    EXPECT_EQ(added.AddString(Widened(t))->RefCount, 1) << i;
  }
  EXPECT_EQ(added.CountItems(), 900u);
  std::vector<std::u16string> texts = order(added);
  ASSERT_EQ(texts.size(), 900u);
  // 898 is the last even number and so the last text to come back; new items go to the head of the
  // chain, which makes it the first one visited.
  const std::string newest = crafted.Text(898);
  EXPECT_EQ(texts.front(), Widened(newest));
  EXPECT_EQ(std::set<std::u16string>(texts.begin(), texts.end()).size(), 900u);
}

// The SST of a workbook's globals read through the record stream; false when the file is
// encrypted or has no SST.
bool ReadCorpusSST(const Bytes& file, TSST2& sst) {
  ByteSpan span(file);
  TXLSStream s;
  s.SetSourceStream(&span);
  s.OpenRead({});
  TBiffRecordHeader h;
  Bytes skip;
  // Goes record by record, skipping the data of those it does not need. Fewer than 4 header bytes
  // means the stream has ended. Errors raised by the table pass on to the caller.
  while (s.ReadRecordHeader(h) == 4) {
    if (h.Id == 0x002F) return false;
    if (h.Id == 0x00FC) {
      sst.ReadSST(s, h.Length);
      return true;
    }
    if (h.Id == 0x000A) return false;
    skip.resize(h.Length);
    if (s.ReadBytes(skip.data(), skip.size()) != skip.size()) return false;
  }
  return false;
}

TEST(SSTPeerTest, RealWorkbooksReadAsXlrdReadsThem) {
  if (!test::HavePythonModule("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  const auto corpus = test::CorpusDir();
  test::TempDir tmp;
  const auto script = tmp / "strings.py";
  {
    // Drops the zero that ends the string literal, which must not get into the script file.
    Bytes text(std::begin(kXlrdStrings), std::end(kXlrdStrings) - 1);
    test::WriteFileBytes(script, text);
  }
  test::CommandResult r = test::RunCommand({"/usr/bin/python3", script.string(), corpus.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::istringstream lines(r.out);
  std::string line;
  int files = 0, compared = 0;
  std::getline(lines, line);
  // At this point line is either the next FILE line or empty at the end of the output. The inner
  // loop reads ahead to the next FILE line, so a continue further down does not lose its place.
  while (!line.empty() && line.rfind("FILE ", 0) == 0) {
    std::istringstream head(line.substr(5));
    std::string name;
    size_t count = 0;
    head >> name >> count;
    std::vector<std::u16string> expected;
    while (std::getline(lines, line) && line.rfind("FILE ", 0) != 0) {
      std::u16string s;
      // Four hex digits make one UTF-16 unit, low byte first: "2d4e" gives 0x4E2D.
      for (size_t i = 0; i + 3 < line.size(); i += 4) {
        unsigned lo = std::stoul(line.substr(i, 2), nullptr, 16), hi = std::stoul(line.substr(i + 2, 2), nullptr, 16);
        s.push_back(static_cast<char16_t>(lo | (hi << 8)));
      }
      expected.push_back(s);
    }
    if (lines.eof() && line.rfind("FILE ", 0) != 0) line.clear();
    // Guards the parsing of the script's output, so that a lost line is not taken for a difference
    // in the table.
    EXPECT_EQ(expected.size(), count) << name;
    ++files;
    TXFonts fonts;
    for (int i = 0; i < 600; ++i) fonts.AddFont();  // run font indexes of any real file fit
    TSST2 sst(&fonts);
    bool read = false;
    try {
      read = ReadCorpusSST(test::ReadFileBytes(corpus / "real" / name), sst);
    } catch (const Exception& e) {
      ADD_FAILURE() << name << ": " << e.Message();
      continue;
    }
    if (!read) continue;
    ASSERT_EQ(static_cast<size_t>(sst.IndexCount()), expected.size()) << name;
    for (size_t k = 0; k < expected.size(); ++k)
      ASSERT_EQ(sst.StringText(*sst.EntryAt(static_cast<int>(k))), expected[k]) << name << " #" << k;
    ++compared;
  }
  // Without these limits the test would also pass when the corpus is missing or no workbook could
  // be read.
  EXPECT_GT(files, 20);
  EXPECT_GT(compared, 20);
  std::cout << "compared the shared strings of " << compared << " workbooks\n";
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Damaged and fuzzed workbooks among them: the table reads or raises, nothing else.
TEST(SSTTest, EveryCorpusWorkbookReadsOrRaises) {
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::CorpusDir() / "real")) {
    TXFonts fonts;
    TSST2 sst(&fonts);
    // Only the library's own Exception counts as a proper refusal. An exception of another kind is
    // not caught here and fails the test.
    try {
      if (ReadCorpusSST(test::ReadFileBytes(entry.path()), sst)) ++read;
    } catch (const Exception&) {
    }
  }
  EXPECT_GT(read, 100);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// A minimal BIFF8 workbook around a written table: one sheet whose column A holds every
// string of the table, row k the string with SST index k.
Bytes WorkbookAround(TSST2& sst, std::vector<std::u16string>& by_row) {
  Bytes out;
  TXLSStream s;
  s.SetTargetStream(&out);
  s.OpenWrite({}, xvExcel97);
  Bytes bof = {0x00, 0x06, 0x05, 0x00, 0xAF, 0x18, 0xCD, 0x07, 0xC9, 0x80, 0, 0, 0x06, 0x01, 0, 0};
  s.WriteRecord(bof, 0x0809);
  s.WriteWordRecord(0x0042, 1200);
  // The sheet's position is not known yet, so the first four bytes of the entry's data are written
  // as zeros and filled in later.
  const uint64_t sheet_entry = s.Position();
  Bytes boundsheet = {0, 0, 0, 0, 0, 0, 1, 0, 'S'};
  s.WriteRecord(boundsheet, 0x0085);
  sst.WriteSST(s);
  s.WriteRecord(Bytes{}, 0x000A);

  const uint64_t sheet_pos = s.Position();
  // Steps over the 4-byte record header to the position field. The second Seek has to return to
  // the end, or the sheet's records would overwrite the globals.
  s.Seek(static_cast<int64_t>(sheet_entry + 4));
  s.WriteDWord(static_cast<uint32_t>(sheet_pos));
  s.Seek(static_cast<int64_t>(sheet_pos));
  // Reuses the same BOF with the type changed from workbook globals (5) to worksheet (0x10).
  bof[2] = 0x10;
  s.WriteRecord(bof, 0x0809);
  // Possible only after WriteSST, which gives each entry the index used as its row.
  by_row.assign(sst.CountItems(), u"");
  sst.ForEachItem([&](TSSTEntry& e) {
    by_row.at(static_cast<size_t>(e.Index)) = sst.StringText(e);
    return true;
  });
  Bytes dims;
  AppendU32(dims, 0);
  AppendU32(dims, static_cast<uint32_t>(by_row.size()));
  AppendU16(dims, 0);
  AppendU16(dims, 1);
  AppendU16(dims, 0);
  s.WriteRecord(dims, 0x0200);
  for (size_t row = 0; row < by_row.size(); ++row) {
    Bytes cell;
    // Rows are 16 bits wide, so a table of more than 65536 strings does not fit this layout. The
    // caller has 6002.
    AppendU16(cell, static_cast<uint16_t>(row));
    AppendU16(cell, 0);
    AppendU16(cell, 15);
    AppendU32(cell, static_cast<uint32_t>(row));
    s.WriteRecord(cell, 0x00FD);
  }
  s.WriteRecord(Bytes{}, 0x000A);
  s.Close();
  return out;
}

const char kXlrdColumnA[] = R"PY(
import sys, xlrd
bk = xlrd.open_workbook(sys.argv[1], logfile=open('/dev/null', 'w'))
sh = bk.sheet_by_index(0)
for r in range(sh.nrows):
    print(sh.cell_value(r, 0).encode('utf-16-le', 'surrogatepass').hex())
)PY";

TEST(SSTPeerTest, XlrdReadsTheWrittenTable) {
  if (!test::HavePythonModule("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  TXFonts fonts;
  TSST2 sst(&fonts);
  for (int i = 0; i < 6000; ++i) sst.AddString(NumberedText(i, i % 2 == 0, 5 + i % 61));
  std::u16string longest(20000, u'\u00E4');
  // The last character alone makes the string UTF-16, so 19999 characters that would fit in 8 bits
  // take two bytes each. The 40000 bytes spread over several records for xlrd to join.
  longest[19999] = u'\u4E2D';
  sst.AddString(longest);
  TFont bold;
  bold.Bold = true;
  const TSST2::TPlatformRun runs[] = {{0, TFont{}}, {4, bold}};
  sst.AddString(u"rich text", runs);

  std::vector<std::u16string> by_row;
  test::TempDir tmp;
  // This call also fills by_row, the texts expected for each row, so it has to come before the
  // comparison.
  test::WriteFileBytes(tmp / "strings.xls", WorkbookAround(sst, by_row));
  test::WriteFileBytes(tmp / "read.py", Bytes(std::begin(kXlrdColumnA), std::end(kXlrdColumnA) - 1));
  test::CommandResult r =
      test::RunCommand({"/usr/bin/python3", (tmp / "read.py").string(), (tmp / "strings.xls").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  size_t row = 0;
  while (std::getline(lines, line)) {
    std::u16string s;
    for (size_t i = 0; i + 3 < line.size(); i += 4)
      s.push_back(static_cast<char16_t>(std::stoul(line.substr(i, 2), nullptr, 16) |
                                        (std::stoul(line.substr(i + 2, 2), nullptr, 16) << 8)));
    // Stops before by_row is read past its end if xlrd reports too many rows; the check after the
    // loop finds too few.
    ASSERT_LT(row, by_row.size());
    ASSERT_EQ(s, by_row[row]) << "row " << row;
    ++row;
  }
  EXPECT_EQ(row, by_row.size());
}

}  // namespace
}  // namespace korvane
