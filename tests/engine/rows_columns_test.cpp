/*
 * Feeds hand-made ROW and COLINFO payloads to the row list and the column table and checks the
 * objects they create and the records they give back. RowPayload and ColInfo build the input as
 * well as the expected output. Both containers look up formats in the table handed to them, and an
 * index outside it falls back to XF 15. Rows are kept as a list that can be sorted and searched,
 * columns as up to 256 places that may be empty.
 */
#include "engine/rows_columns.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/cell_formats.h"
#include "engine/fonts.h"
#include "platform/errors.h"

namespace korvane {
namespace {

// Eight 16-bit words at even offsets. Those at 8 and 10 get nonzero values so that a writer which
// merely copies the input is found out.
Bytes RowPayload(uint16_t row, uint16_t first, uint16_t last, uint16_t height, uint16_t options, uint16_t xf) {
  Bytes b(16, 0);
  PutU16(b, 0, row);
  PutU16(b, 2, first);
  PutU16(b, 4, last);
  PutU16(b, 6, height);
  PutU16(b, 8, 0x1234);  // ignored on reading, 0 on writing
  PutU16(b, 10, 0x5678);
  PutU16(b, 12, options);
  PutU16(b, 14, xf);
  return b;
}

// Builds the full 12 bytes and then cuts them to size: 10 drops the last word, 9 cuts into the
// option word.
Bytes ColInfo(uint16_t first, uint16_t last, uint16_t width, uint16_t xf, uint16_t options, size_t size = 12) {
  Bytes b(12, 0);
  PutU16(b, 0, first);
  PutU16(b, 2, last);
  PutU16(b, 4, width);
  PutU16(b, 6, xf);
  PutU16(b, 8, options);
  b.resize(size);
  return b;
}

// The fonts must stand before the formats, because members are initialised in this order and the
// formats are built on the fonts.
struct Tables {
  TXFonts fonts;
  TCellFormats formats{fonts};  // 21 XFs
};

// ---------------------------------------------------------------------------------------------
// ROW records: the format index is the low 12 bits of the XF word, used only with option 0x80;
// the flag bits above the index and the other option bits go back out as read.

struct RowCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  uint16_t options;
  // For example, 0x3014 holds index 0x014, which is 20, and the flag bits 0x3000.
  uint16_t xf_word;
  int xf;                 // the row's XF after reading
  uint16_t out_options;   // written option word
  uint16_t out_xf_word;   // written XF word
};

class RowRecordRules : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowRecordRules, ReadAndWriteBack) {
  const RowCase& c = GetParam();
  Tables t;
  TXLSRows rows(t.formats);
  TXLSRow& row = rows.AddRowRecord(RowPayload(7, 2, 9, 300, c.options, c.xf_word));
  EXPECT_EQ(row.FormatIndex(), c.xf);
  // Reading keeps the option word untouched. The changes in out_options arise when the record is
  // written.
  EXPECT_EQ(row.Options(), c.options);

  // Filled with 0xEE so that a byte the writer leaves out shows up in the comparison.
  Bytes out(16, 0xEE);
  rows.FillRowRecord(0, out);
  Bytes expected = RowPayload(7, 2, 9, 300, c.out_options, c.out_xf_word);
  PutU16(expected, 8, 0);
  PutU16(expected, 10, 0);
  EXPECT_EQ(out, expected);
}

// In these cases the written options are those read with 0x80 removed, 0x0100 added, and 0x80 put
// back if the row's XF is not 15. For 0x00A3 with XF 15 that gives 0x0023, then 0x0123. For 0x0080
// with XF 4 it gives 0x0180. The XF word keeps its top four bits and takes the row's resulting
// index.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowRecordRules,
    ::testing::Values(
        RowCase{"NoFormatFlagGivesXF15", 0x0100, 20, 15, 0x0100, 15},
        RowCase{"FormatFlagTakesTheIndex", 0x0180, 20, 20, 0x0180, 20},
        RowCase{"IndexBeyondTheTableGivesXF15", 0x0180, 21, 15, 0x0100, 15},
        RowCase{"FlagBitsAboveTheIndexAreKept", 0x0180, 0x3014, 20, 0x0180, 0x3014},
        RowCase{"FlagBitsKeptWithDefaultFormat", 0x0180, 0x100F, 15, 0x0100, 0x100F},
        RowCase{"OtherOptionBitsAreWrittenAsRead", 0x0067, 3, 15, 0x0167, 15},
        RowCase{"FormatFlagClearedForXF15", 0x00A3, 15, 15, 0x0123, 15},
        RowCase{"AlwaysSetBitIsAdded", 0x0080, 4, 4, 0x0180, 4}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST(XLSRowsTest, ShortRecordAndBadPositionRaise) {
  Tables t;
  TXLSRows rows(t.formats);
  Bytes p = RowPayload(1, 0, 1, 255, 0, 15);
  // One byte short of the 16 a ROW record needs. It must be refused before a row is added, so the
  // count stays 0.
  p.resize(15);
  EXPECT_THROW(rows.AddRowRecord(p), Exception);
  EXPECT_EQ(rows.Count(), 0);
  EXPECT_THROW(rows.RowAt(0), Exception);
  Bytes out(16);
  EXPECT_THROW(rows.FillRowRecord(0, out), Exception);
}

TEST(XLSRowsTest, FindRowSearchesSortedRows) {
  Tables t;
  TXLSRows rows(t.formats);
  EXPECT_EQ(rows.FindRow(0), nullptr) << "empty list";
  for (uint16_t r : {900, 5, 65535, 2, 9}) rows.AddRowRecord(RowPayload(r, 0, 1, 255, 0x0100, 15));
  ASSERT_NE(rows.FindRow(2), nullptr) << "found before an explicit sort";
  rows.SortRows();
  std::vector<int> order;
  for (int i = 0; i < rows.Count(); ++i) order.push_back(rows.RowAt(i).Row());
  EXPECT_EQ(order, (std::vector<int>{2, 5, 9, 900, 65535}));
  for (int r : {2, 5, 9, 900, 65535}) {
    TXLSRow* row = rows.FindRow(r);
    ASSERT_NE(row, nullptr) << r;
    EXPECT_EQ(row->Row(), r);
  }
  // Besides gaps between the rows, this tries numbers outside 16 bits. Cut down to 16 bits, -1
  // would become 65535, which is in the list, so the search must compare the full number.
  for (int r : {-1, 0, 3, 901, 65536, 70000}) EXPECT_EQ(rows.FindRow(r), nullptr) << r;
}

// A row stays where it was made, however many rows come after it and however they are sorted,
// until the list is cleared; a row that cannot be made leaves the list as it was.
TEST(XLSRowsTest, RowsStayWhereTheyWereMade) {
  Tables t;
  TXLSRows rows(t.formats);
  std::vector<const TXLSRow*> made;
  // 3001 is prime and does not divide 7919, so the 3000 row numbers are distinct but scattered: 0,
  // 1917, 833 and so on. The height records the order in which the rows were made.
  for (int r = 0; r < 3000; ++r)
    made.push_back(&rows.AddRowRecord(RowPayload(static_cast<uint16_t>((r * 7919) % 3001), 0, 1,
                                                 static_cast<uint16_t>(r), 0x0100, 15)));
  rows.SortRows();
  ASSERT_EQ(rows.Count(), 3000);
  for (int r = 0; r < 3000; ++r) {
    const TXLSRow* row = made[static_cast<size_t>(r)];
    ASSERT_EQ(row->Height(), r) << "still the row made " << r << "th";
    // The same address must come back, not just an equal row, since other code may hold on to the
    // reference it got from AddRowRecord.
    ASSERT_EQ(rows.FindRow(row->Row()), row);
  }
  for (int i = 1; i < rows.Count(); ++i) ASSERT_LT(rows.RowAt(i - 1).Row(), rows.RowAt(i).Row());

  TXFonts fonts;
  TCellFormats none(fonts);
  none.Clear();  // not even XF 15: a row cannot be made
  TXLSRows failing(none);
  EXPECT_THROW(failing.AddRowRecord(RowPayload(1, 0, 1, 255, 0x0100, 15)), Exception);
  EXPECT_EQ(failing.Count(), 0);
  EXPECT_EQ(failing.FindRow(1), nullptr);

  // Copied before Clear, because the pointers in made are not valid afterwards.
  const int first = made[0]->Row();
  rows.Clear();
  EXPECT_EQ(rows.Count(), 0);
  // The search must not find a row through something remembered from before the list was cleared.
  EXPECT_EQ(rows.FindRow(first), nullptr);
  EXPECT_EQ(rows.AddRowRecord(RowPayload(5, 0, 1, 255, 0x0100, 15)).Row(), 5);
  EXPECT_EQ(rows.Count(), 1);
}

TEST(XLSRowsTest, SortingKeepsTheFileOrderOfEqualRows) {
  // (row, height) in file order; equal rows tell themselves apart by their height.
  using Rows = std::vector<std::pair<int, int>>;
  // In the second case row 3 occurs with heights 11 and 13. After sorting, 11 must still come
  // before 13, as the later record of a row is the one that counts.
  const std::pair<Rows, Rows> cases[] = {
      {{{1, 10}, {3, 11}, {3, 12}, {7, 13}}, {{1, 10}, {3, 11}, {3, 12}, {7, 13}}},  // in order
      {{{7, 10}, {3, 11}, {1, 12}, {3, 13}}, {{1, 12}, {3, 11}, {3, 13}, {7, 10}}},  // not in order
      {{{4, 10}, {4, 11}, {4, 12}}, {{4, 10}, {4, 11}, {4, 12}}},
      {{}, {}},
  };
  for (const auto& [given, expected] : cases) {
    Tables t;
    TXLSRows rows(t.formats);
    for (auto [r, h] : given)
      rows.AddRowRecord(RowPayload(static_cast<uint16_t>(r), 0, 1, static_cast<uint16_t>(h), 0x0100, 15));
    rows.SortRows();
    Rows order;
    for (int i = 0; i < rows.Count(); ++i) order.push_back({rows.RowAt(i).Row(), rows.RowAt(i).Height()});
    EXPECT_EQ(order, expected);
  }
}

TEST(XLSRowsTest, NewRowDefaultsAndFormatCallback) {
  Tables t;
  std::vector<std::pair<int, int>> calls;  // (xf, row)
  // Keeps the index and not the format itself, which is enough to see which XF the row ended up
  // with.
  TXLSRows rows(t.formats, [&](TCellFormat& f, int index) { calls.push_back({f.Index(), index}); });
  TXLSRow& row = rows.AddRowRecord(RowPayload(12, 0, 3, 255, 0x0100, 15));
  row.SetFillPattern(static_cast<TExcelFillPattern>(2));
  // One changed property makes one call, carrying the format the row now uses and the row's
  // number, 12.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, row.FormatIndex());
  EXPECT_EQ(calls[0].second, 12);
  row.SetFillPattern(static_cast<TExcelFillPattern>(2));
  EXPECT_EQ(calls.size(), 1u) << "an unchanged value makes no call";

  TXLSRow fresh(t.formats, {}, 3, 4);
  // A row made with an XF other than 15 starts with the format flag 0x80 set. With XF 15, as for
  // plain below, the flag stays off.
  EXPECT_EQ(fresh.Options(), 0x0080);
  EXPECT_EQ(fresh.Height(), 255);
  EXPECT_EQ(fresh.LastCol(), 255);
  TXLSRow plain(t.formats, {}, 15, 4);
  EXPECT_EQ(plain.Options(), 0);
}

// ---------------------------------------------------------------------------------------------
// COLINFO

TEST(XLSColumnsTest, ReadColInfoRanges) {
  struct Case {
    uint16_t first, last;
    int expect_first, expect_last;  // -1: nothing created
  };
  const Case cases[] = {
      {3, 300, 3, 255},   // clipped at the last column
      {300, 310, -1, -1}, // wholly beyond the sheet: ignored, not folded onto column 255
      {256, 256, -1, -1},
      {255, 255, 255, 255},
      {9, 4, -1, -1},     // last before first
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Tables t;
    TXLSColumns cols(t.formats);
    cols.ReadColInfo(ColInfo(c.first, c.last, 3000, 15, 0));
    for (int i = 0; i < 256; ++i) {
      // With expect_first at -1 this is false for each column, so the same loop also shows that a
      // refused range created nothing.
      bool want = c.expect_first >= 0 && i >= c.expect_first && i <= c.expect_last;
      EXPECT_EQ(cols.GetColumn(i) != nullptr, want) << c.first << ".." << c.last << " column " << i;
      if (want) {
        EXPECT_EQ(cols.GetColumn(i)->Column(), i);
      }
    }
  }
}

TEST(XLSColumnsTest, ReadColInfoFields) {
  Tables t;
  TXLSColumns cols(t.formats);
  // The options add up to 0x1503: 0x0001 is hidden, 0x0002 user width, 0x0500 outline level 5 in
  // the bits from 8 up, and 0x1000 collapsed.
  cols.ReadColInfo(ColInfo(1, 1, 4000, 20, 0x1000 | 0x0500 | 0x0002 | 0x0001));
  TXLSColumn* c = cols.GetColumn(1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Width(), 4000);
  EXPECT_EQ(c->FormatIndex(), 20);
  EXPECT_EQ(c->Hidden(), 1);
  EXPECT_EQ(c->UserWidth(), 1);
  EXPECT_EQ(c->OutlineLevel(), 5);
  EXPECT_EQ(c->Collapsed(), 1);

  cols.ReadColInfo(ColInfo(1, 2, 2500, 900, 0, 10));  // replaces; short form without reserved word
  c = cols.GetColumn(1);
  EXPECT_EQ(c->Width(), 2500);
  EXPECT_EQ(c->FormatIndex(), 15) << "index beyond the table";
  EXPECT_EQ(c->Hidden(), 0);
  // Nine bytes end in the middle of the option word, so the record is refused. Ten are enough.
  EXPECT_THROW(cols.ReadColInfo(ColInfo(1, 2, 2500, 15, 0, 9)), Exception);
  EXPECT_EQ(cols.GetColumn(-1), nullptr);
  EXPECT_EQ(cols.GetColumn(256), nullptr);
}

using Records = std::vector<std::array<uint8_t, kColInfoRecordSize>>;

// Gives the expected record in the array type ColInfoRecords returns, so that whole lists can be
// compared with one check.
std::array<uint8_t, kColInfoRecordSize> Rec(uint16_t first, uint16_t last, uint16_t width, uint16_t xf,
                                            uint16_t options) {
  std::array<uint8_t, kColInfoRecordSize> r{};
  Bytes b = ColInfo(first, last, width, xf, options);
  std::copy(b.begin(), b.end(), r.begin());
  return r;
}

TEST(XLSColumnsTest, WriteColInfoRunsAndGaps) {
  Tables t;
  TXLSColumns cols(t.formats);
  cols.ReadColInfo(ColInfo(0, 9, 3000, 15, 0));
  cols.ReadColInfo(ColInfo(10, 10, 2000, 15, 0));
  // Neighbours that agree in width, format and options share one record. The width 3000 is not the
  // default, so 0x0002 is written although it was read as 0.
  EXPECT_EQ(cols.ColInfoRecords(), (Records{Rec(0, 9, 3000, 15, 0x0002), Rec(10, 10, 2000, 15, 0x0002)}));

  // The gap splits 0 to 9 into 0 to 4 and 6 to 9. Column 10 still has a record of its own because
  // its width differs.
  cols.FreeColumns(5, 5);
  EXPECT_EQ(cols.ColInfoRecords(), (Records{Rec(0, 4, 3000, 15, 0x0002), Rec(6, 9, 3000, 15, 0x0002),
                                            Rec(10, 10, 2000, 15, 0x0002)}));

  // Default width, visible, level 0: options 0. The user-width flag does not split a run,
  // the run's first column decides the written flags.
  cols.ClearColumns();
  cols.ReadColInfo(ColInfo(20, 20, 2500, 15, 0));
  cols.ReadColInfo(ColInfo(21, 21, 2500, 15, 0x0002));
  cols.ReadColInfo(ColInfo(30, 31, 2500, 15, 0x1000 | 0x0300 | 0x0001));
  // Differs from columns 30 and 31 in the XF alone, and that is enough to start a new record.
  cols.ReadColInfo(ColInfo(32, 32, 2500, 17, 0x1000 | 0x0300 | 0x0001));
  EXPECT_EQ(cols.ColInfoRecords(),
            (Records{Rec(20, 21, 2500, 15, 0), Rec(30, 31, 2500, 15, 0x1301), Rec(32, 32, 2500, 17, 0x1301)}));

  cols.ClearColumns();
  EXPECT_TRUE(cols.ColInfoRecords().empty());
}

TEST(XLSColumnsTest, FreeColumnsChecksTheRange) {
  Tables t;
  TXLSColumns cols(t.formats);
  cols.ReadColInfo(ColInfo(0, 255, 2500, 15, 0));
  // Refused are a start below 0, an end beyond 255, a reversed range and a range wholly outside
  // the sheet.
  for (auto [first, last] : std::vector<std::pair<int, int>>{{-1, 5}, {0, 256}, {5, 4}, {256, 256}}) {
    try {
      cols.FreeColumns(first, last);
      ADD_FAILURE() << first << ".." << last;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid columns");
    }
  }
  EXPECT_NE(cols.GetColumn(0), nullptr) << "a refused range frees nothing";
  // Both ends are included: 3 and 4 go and 5 stays.
  cols.FreeColumns(3, 4);
  EXPECT_EQ(cols.GetColumn(3), nullptr);
  EXPECT_EQ(cols.GetColumn(4), nullptr);
  EXPECT_NE(cols.GetColumn(5), nullptr);
}

}  // namespace
}  // namespace korvane
