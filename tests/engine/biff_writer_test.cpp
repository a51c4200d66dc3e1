// The BIFF writer: record order of new and read workbooks, the generated records, sheet list
// offsets, encryption, version conversion and the BIFF4 file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drawing/chart_sheets.h"
#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "engine/cell_writer.h"
#include "engine/cell_areas.h"
#include "engine/cells.h"
#include "engine/number_formats.h"
#include "engine/component.h"
#include "engine/fonts.h"
#include "engine/print_settings.h"
#include "engine/record_generators.h"
#include "engine/record_storage.h"
#include "engine/rows_columns.h"
#include "engine/sheet.h"
#include "engine/xls_stream.h"
#include "platform/codepage.h"
#include "platform/compound_file.h"
#include "platform/errors.h"
#include "tests/support/exception_messages.h"

namespace korvane {
namespace {

// Data leaves out the four header bytes, while Offset is where that header starts in the stream.
// BOUNDSHEET stores the same kind of position, so the tests can compare the two directly.
struct Rec {
  uint16_t Id;
  Bytes Data;
  size_t Offset;
};

// Walks the stream header by header: two bytes of id, two of payload length, little-endian. A
// length that runs past the end records a non-fatal failure and the records found so far are
// returned. One to three stray bytes at the end stop the loop and then fail the size check below
// it.
std::vector<Rec> Parse(ByteSpan data) {
  std::vector<Rec> out;
  size_t p = 0;
  while (p + 4 <= data.size()) {
    const uint16_t id = GetU16(data, p), length = GetU16(data, p + 2);
    if (p + 4 + length > data.size()) {
      ADD_FAILURE() << "record past the end at " << p;
      break;
    }
    out.push_back({id, Bytes(data.begin() + p + 4, data.begin() + p + 4 + length), p});
    // An empty record still moves the position by its four header bytes, so the loop ends for any
    // input.
    p += 4 + length;
  }
  EXPECT_EQ(p, data.size());
  return out;
}

// Returns the whole file. For BIFF8 and BIFF5 that is a compound file, to be opened with
// WorkbookStream; for BIFF4 it is the bare record stream, which goes to Parse directly.
// Registration runs on each call, so it has to stand being repeated.
Bytes Write(TBrambell2& book) {
  RegisterBiffWriter();
  Bytes out;
  book.WriteWorkbookToStream(&out);
  return out;
}

// Hands back the stream by value, so the result outlives the compound file opened here. The
// default name is the BIFF8 one; a BIFF5 file needs u"Book".
Bytes WorkbookStream(const Bytes& file, std::u16string_view name = u"Workbook") {
  auto doc = TCompoundFile::OpenBytes(file);
  return doc->Root().OpenStream(name).Data();
}

// Record ids with runs of one id shown once.
std::vector<uint16_t> IdRuns(const std::vector<Rec>& records, size_t from, size_t to) {
  std::vector<uint16_t> ids;
  // Only neighbours are folded: an id that turns up again after another one is listed again. The
  // range is half open, so callers pass the index after the last record they want.
  for (size_t i = from; i < to; ++i)
    if (ids.empty() || ids.back() != records[i].Id) ids.push_back(records[i].Id);
  return ids;
}

// An absent id gives records.size(), which tests use as the sign of absence and must rule out
// before indexing. Many ids occur both in the globals and in a sheet, so a search for a sheet's
// record has to start at that sheet's BOF.
size_t IndexOf(const std::vector<Rec>& records, uint16_t id, size_t from = 0) {
  for (size_t i = from; i < records.size(); ++i)
    if (records[i].Id == id) return i;
  return records.size();
}

// The password is set before the read because the cells are decrypted while reading; the default
// empty one goes with files written without a password.
void ReadBack(TBrambell2& book, const Bytes& file, const std::u16string& password = u"") {
  RegisterBiffReader();
  book.SetPassword(password);
  ByteSpan span(file);
  book.ReadWorkbookFromStream(&span);
}

TEST(BiffWriterTest, NewWorkbookRecordOrder) {
  TBrambell2 book;
  // The cell arguments are column, row, value and XF index. This one is column 1, row 2, which the
  // DIMENSIONS check at the end of the test depends on.
  book.Sheets().GetSheet(0).StoreFloat(1, 2, 7, 15);
  const auto records = Parse(WorkbookStream(Write(book)));
  // The first EOF closes the globals, so the record right after it is the sheet's BOF.
  const size_t globals_end = IndexOf(records, 0x000A);
  ASSERT_LT(globals_end, records.size());
  EXPECT_EQ(IdRuns(records, 0, globals_end + 1),
            (std::vector<uint16_t>{0x0809, 0x005C, 0x0042, 0x0161, 0x013D, 0x009C, 0x0019, 0x0012,
                                   0x0013, 0x01AF, 0x003D, 0x0040, 0x008D, 0x0022, 0x000E, 0x01B7,
                                   0x00DA, 0x0031, 0x041E, 0x00E0, 0x0293, 0x0085, 0x008C, 0x01C1, 0x00FC,
                                   0x00FF, 0x000A}));
  EXPECT_EQ(records[IndexOf(records, 0x013D)].Data, (Bytes{1, 0}));
  // 1200 is the code page number for UTF-16, which BIFF8 text uses.
  EXPECT_EQ(GetU16(records[IndexOf(records, 0x0042)].Data, 0), 1200);
  // The run list above shows the XF records as a single id, so their number needs its own check.
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const Rec& r) { return r.Id == 0x00E0; }), 21);
  // The sheet: the default set in its order with the blocks expanded.
  EXPECT_EQ(IdRuns(records, globals_end + 1, records.size()),
            (std::vector<uint16_t>{0x0809, 0x000D, 0x000C, 0x000F, 0x0011, 0x0010, 0x005F, 0x002B,
                                   0x002A, 0x0082, 0x0080, 0x0225, 0x0081, 0x0014, 0x0015, 0x0026,
                                   0x0027, 0x0028, 0x0029, 0x0083, 0x0084, 0x00A1, 0x0012, 0x0055,
                                   0x0200, 0x027E, 0x023E, 0x001D, 0x000A}));
  // BOUNDSHEET points at the sheet's BOF.
  const Rec& bs = records[IndexOf(records, 0x0085)];
  EXPECT_EQ(GetU32(bs.Data, 0), records[globals_end + 1].Offset);
  // The first four bytes are copied from the record itself because the offset was compared just
  // before. The rest is spelled out: visible worksheet (0, 0), six characters, flag 1 for 16-bit
  // text, then the name.
  EXPECT_EQ(bs.Data, (Bytes{static_cast<uint8_t>(bs.Data[0]), bs.Data[1], bs.Data[2], bs.Data[3], 0, 0,
                            6, 1, 'S', 0, 'h', 0, 'e', 0, 'e', 0, 't', 0, '1', 0}));
  // DIMENSIONS of the cells written.
  const Rec& dim = records[IndexOf(records, 0x0200, globals_end)];
  // BIFF8 holds the rows in 32 bits and the columns in 16, each end being one past the last used.
  // The single cell at row 2, column 1 gives rows 2 to 3 and columns 1 to 2, then two reserved
  // bytes.
  EXPECT_EQ(dim.Data, (Bytes{2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 2, 0, 0, 0}));
}

TEST(BiffWriterTest, RowRecordsInRowOrderBeforeTheCells) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  // More ROW records than one 64 KiB block of the record buffer holds, added last row first.
  const int rows = 4000;
  // With its header each record takes 20 bytes, so 4000 of them need 80,000 bytes against the
  // 65,536 of a block. Adding them backwards means that ascending output can come only from the
  // row index, not from the order of insertion.
  for (int r = rows - 1; r >= 0; --r) {
    // Offset 0 is the row, 4 the end column, 6 the height, 12 the option flags and 14 the XF
    // index. The height runs from 300 to 306 with the row number, so a payload attached to the
    // wrong row usually shows.
    Bytes payload(16, 0);
    PutU16(payload, 0, static_cast<uint16_t>(r));
    PutU16(payload, 4, 1);
    PutU16(payload, 6, static_cast<uint16_t>(300 + r % 7));
    // Every third row formatted: with XF 16, or with one past the table.
    if (r % 3 == 0) {
      // Flag 0x0080 says that the row has a format of its own and that the XF field counts. The
      // other rows keep both fields at zero.
      PutU16(payload, 12, 0x0080);
      PutU16(payload, 14, r % 2 ? 16 : 0x0FFF);
    }
    sheet.Rows().AddRowRecord(payload);
  }
  // A single cell in the last row: if all ROW records precede the cells, it must follow directly
  // after the 4000th.
  sheet.StoreFloat(0, rows - 1, 1, 15);
  const auto records = Parse(WorkbookStream(Write(book)));
  const size_t first = IndexOf(records, 0x0208);
  // Also covers the read of records[first + rows] after the loop, not just the rows themselves.
  ASSERT_LT(first + rows, records.size());
  for (int r = 0; r < rows; ++r) {
    const Rec& row = records[first + static_cast<size_t>(r)];
    ASSERT_EQ(row.Id, 0x0208) << r;
    ASSERT_EQ(row.Data.size(), 16u) << r;
    EXPECT_EQ(GetU16(row.Data, 0), r);
    EXPECT_EQ(GetU16(row.Data, 6), 300 + r % 7);
    // The low 12 bits are the XF index. Row 1 is unformatted and gets 15 although its payload held
    // 0; row 3 keeps its 16; row 6 asked for 0x0FFF, which is past the table, and falls back to
    // 15.
    EXPECT_EQ(GetU16(row.Data, 14) & 0x0FFF, r % 3 != 0 ? 15 : r % 2 ? 16 : 15) << r;
  }
  EXPECT_EQ(records[first + rows].Id, kRkRecordId);
  EXPECT_EQ(GetU16(records[first + rows].Data, 0), rows - 1);
}

TEST(BiffWriterTest, FontsFormatsStylesAndPalette) {
  TBrambell2 book;
  TXFonts& fonts = book.Fonts();
  // The model has five fonts, indexes 0 to 4, but the file gets four records, so record i matches
  // font i only for 0 to 3.
  ASSERT_EQ(fonts.Count(), 5);
  fonts.FontAt(1).SetColor(static_cast<TExcelColor>(0));
  fonts.FontAt(2).SetStyle(FontStyleBit(xfsBold) | FontStyleBit(xfsItalic));
  fonts.FontAt(3).SetUnderline(xulDoubleAccount);
  book.Sheets().GetSheet(0).StoreFloat(0, 0, 1, 15);
  auto records = Parse(WorkbookStream(Write(book)));
  std::vector<Rec> font_records;
  for (const Rec& r : records)
    if (r.Id == 0x0031) font_records.push_back(r);
  ASSERT_EQ(font_records.size(), 4u);  // font 4 is never written
  EXPECT_EQ(GetU16(font_records[0].Data, 4), static_cast<uint16_t>(fonts.FontAt(0).Color() & 0xFF));
  // Colour value 0 is written as 0x7FFF, the index for the automatic font colour, and not as index
  // 0.
  EXPECT_EQ(GetU16(font_records[1].Data, 4), 0x7FFF);
  // Bold and italic go to different fields: italic is bit 0x0002 of the flags, while bold appears
  // as weight 700 and leaves the flags alone.
  EXPECT_EQ(GetU16(font_records[2].Data, 2), 0x0002);
  EXPECT_EQ(GetU16(font_records[2].Data, 6), 700);
  EXPECT_EQ(font_records[3].Data[10], 0x22);
  const std::u16string& name = fonts.FontAt(0).Name();
  // Fourteen fixed bytes, a count byte at 14 and a flag byte at 15 come before the name, which
  // takes two bytes per character. A 5-character name would make 26 bytes.
  EXPECT_EQ(font_records[0].Data.size(), 16 + 2 * name.size());
  EXPECT_EQ(font_records[0].Data[14], name.size());
  EXPECT_EQ(font_records[0].Data[15], 1);

  // The six built-in styles of a new workbook, in order.
  std::vector<Bytes> styles;
  for (const Rec& r : records)
    if (r.Id == 0x0293) styles.push_back(r.Data);
  // The first two bytes are the XF index with the top bit set for a built-in style: 0x10, 0x80 is
  // XF 16. The style number follows, and 0xFF stands where no outline level applies.
  EXPECT_EQ(styles, (std::vector<Bytes>{{0x10, 0x80, 3, 0xFF}, {0x11, 0x80, 6, 0xFF},
                                        {0x12, 0x80, 4, 0xFF}, {0x13, 0x80, 7, 0xFF},
                                        {0x00, 0x80, 0, 0xFF}, {0x14, 0x80, 5, 0xFF}}));

  // BIFF8 writes PALETTE only when a colour differs from the default.
  EXPECT_EQ(IndexOf(records, 0x0092), records.size());
  // The palette is shared state outside the workbook, so it is reset before the change and again
  // right after the write; otherwise the altered colour would reach later tests.
  ResetPalette();
  CurrentPalette()[10] = 0x00123456;
  records = Parse(WorkbookStream(Write(book)));
  ResetPalette();
  const size_t pal = IndexOf(records, 0x0092);
  ASSERT_LT(pal, records.size());
  EXPECT_EQ(records[pal].Data.size(), 226u);
  EXPECT_EQ(GetU16(records[pal].Data, 0), 56);
  // The record leaves out the first eight palette entries, so entry 10 is the third one written:
  // two count bytes plus 4 * 2 gives offset 10. With 56 colours the size is 2 + 56 * 4 = 226.
  EXPECT_EQ(GetU32(records[pal].Data, 2 + 4 * 2), 0x00123456u);
  // The palette comes right after the styles, once.
  EXPECT_EQ(records[pal - 1].Id, 0x0293);
  EXPECT_EQ(IndexOf(records, 0x0092, pal + 1), records.size());
}

TEST(BiffWriterTest, SheetListKindsAndTabIds) {
  TBrambell2 book;
  TSheet& module = book.Sheets().AddSheet(1);
  module.SetName(u"Mod");
  module.SetHidden(THiddenState::hsHidden);
  TKeptChartSheet chart;
  // Index 5 lies beyond the two other sheets; the chart simply comes last in the list.
  chart.SheetListIndex = 5;
  chart.Name = u"Chart";
  chart.Records.push_back({0x0809, Bytes{0, 6, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  chart.Records.push_back({0x000A, {}});
  book.SheetCharts().AddKeptSheet(std::move(chart));
  auto records = Parse(WorkbookStream(Write(book)));
  std::vector<Rec> bs;
  for (const Rec& r : records)
    if (r.Id == 0x0085) bs.push_back(r);
  ASSERT_EQ(bs.size(), 3u);
  // The low byte is the hidden state and the high byte the sheet kind: 1 for hidden, 6 for a VB
  // module.
  EXPECT_EQ(GetU16(bs[1].Data, 4), 0x0601);  // hidden VB module
  EXPECT_EQ(GetU16(bs[2].Data, 4), 0x0200);  // chart sheet
  // One TABID entry per BOUNDSHEET.
  EXPECT_EQ(records[IndexOf(records, 0x013D)].Data, (Bytes{1, 0, 2, 0, 3, 0}));
  // A read file's empty TABID beside the default one still gives a single TABID.
  TRecordStorageGlobals& globals = book.Globals();
  const int tabid = globals.IndexOfRecordId(0x013D);
  ASSERT_GE(tabid, 0);
  globals.AddRecord(RecordHeaderValue(0x013D, 0), {});
  // The globals now hold three TABID records: the default, an empty one and one whose ids match no
  // sheet. The write must fold them into one.
  globals.AddRecord(RecordHeaderValue(0x013D, 4), Bytes{9, 0, 9, 0});
  records = Parse(WorkbookStream(Write(book)));
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const Rec& r) { return r.Id == 0x013D; }), 1);
  // Every BOUNDSHEET points at a BOF of its kind.
  const uint16_t types[3] = {0x0010, 0x0010, 0x0020};
  for (size_t i = 0; i < bs.size(); ++i) {
    // These offsets come from the first write while records now holds the second. They agree only
    // as long as the added TABID records leave the stream layout as it was.
    const uint32_t offset = GetU32(bs[i].Data, 0);
    auto it = std::find_if(records.begin(), records.end(), [&](const Rec& r) { return r.Offset == offset; });
    ASSERT_NE(it, records.end());
    EXPECT_EQ(it->Id, 0x0809);
    EXPECT_EQ(GetU16(it->Data, 2), types[i]);
  }
}

TEST(BiffWriterTest, ChartSheetsKeepTheirPlaceBetweenSheets) {
  // Worksheets read at positions 0 and 2, a chart sheet at 1.
  TBrambell2 book;
  // The position set here and the chart's SheetListIndex share one numbering, and the writer
  // merges both kinds of sheet by it.
  book.Sheets().GetSheet(0).SetBofPosition(0);
  TSheet& second = book.Sheets().AddSheet(0);
  second.SetName(u"Two");
  second.SetBofPosition(2);
  TKeptChartSheet chart;
  chart.SheetListIndex = 1;
  chart.Name = u"Chart";
  chart.Records.push_back({0x0809, Bytes{0, 6, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  chart.Records.push_back({0x1001, Bytes{1, 2, 3}});
  chart.Records.push_back({0x000A, {}});
  book.SheetCharts().AddKeptSheet(std::move(chart));
  auto records = Parse(WorkbookStream(Write(book)));
  std::vector<uint32_t> offsets;
  for (const Rec& r : records)
    if (r.Id == 0x0085) offsets.push_back(GetU32(r.Data, 0));
  std::vector<size_t> bofs;
  // Starts at 1 because record 0 is the BOF of the globals.
  for (size_t i = 1; i < records.size(); ++i)
    if (records[i].Id == 0x0809) bofs.push_back(i);
  ASSERT_EQ(bofs.size(), 3u);
  ASSERT_EQ(offsets.size(), 3u);
  const uint16_t types[3] = {0x0010, 0x0020, 0x0010};
  for (size_t i = 0; i < 3; ++i) {
    // Entry i must point at the i-th substream, so the list and the substreams have to follow the
    // same merged order.
    EXPECT_EQ(offsets[i], records[bofs[i]].Offset);
    EXPECT_EQ(GetU16(records[bofs[i]].Data, 2), types[i]);
  }
  // The chart substream comes back as kept.
  EXPECT_EQ(records[bofs[1] + 1].Id, 0x1001);
  EXPECT_EQ(records[bofs[1] + 1].Data, (Bytes{1, 2, 3}));
}

TEST(BiffWriterTest, SheetViewRecords) {
  TBrambell2 book;
  TSheet& one = book.Sheets().GetSheet(0);
  TSheet& two = book.Sheets().AddSheet(0);
  two.SetName(u"Two");
  one.SetZoom(100);
  two.SetZoom(85);
  TPane& pane = two.Pane();
  pane.SetPaneType(TPaneType::ptFrozen);
  pane.SetSplitColX(2);
  pane.SetSplitRowY(3);
  pane.SetTopRow(3);
  pane.SetLeftCol(2);
  book.Workbook().SetSelectedTab(1);
  auto records = Parse(WorkbookStream(Write(book)));
  // Record 0 is the globals BOF, so the search for the first sheet begins at 1.
  const size_t first = IndexOf(records, 0x0809, 1);
  const size_t second = IndexOf(records, 0x0809, first + 1);
  ASSERT_LT(second, records.size());
  const Rec& w2a = records[IndexOf(records, 0x023E, first)];
  const size_t w2b_at = IndexOf(records, 0x023E, second);
  const Rec& w2b = records[w2b_at];
  // The mask joins three WINDOW2 bits: 0x0008 frozen, 0x0100 frozen without a split, 0x0200
  // selected tab. The first sheet has none of them; the second is frozen and selected, so it has
  // all three.
  EXPECT_EQ(GetU16(w2a.Data, 0) & 0x0308, 0);
  EXPECT_EQ(GetU16(w2b.Data, 0) & 0x0308, 0x0308);
  // The search starts at the first sheet, so a hit behind the second sheet's WINDOW2 also proves
  // that the first sheet, at 100, has no SCL.
  EXPECT_EQ(IndexOf(records, 0x00A0, first), w2b_at + 1);  // SCL only for the zoomed sheet
  EXPECT_EQ(records[w2b_at + 1].Data, (Bytes{85, 0, 100, 0}));
  // The pane and its four generated selections; no stored SELECTION.
  const size_t pane_at = IndexOf(records, 0x0041, second);
  ASSERT_LT(pane_at, records.size());
  // The fields are split column 2, split row 3, top row 3, left column 2 and active pane 0.
  EXPECT_EQ(records[pane_at].Data, (Bytes{2, 0, 3, 0, 3, 0, 2, 0, 0, 0}));
  // Each pane's selection starts at its own first cell. Pane 2 lies below the split and starts at
  // row 3, column 0; pane 1 lies right of it and starts at row 0, column 2; pane 0 lies beyond
  // both, at row 3, column 2.
  const uint8_t panes[4] = {3, 2, 1, 0};
  const uint16_t rows[4] = {0, 3, 0, 3}, cols[4] = {0, 0, 2, 2};
  for (int i = 0; i < 4; ++i) {
    const Rec& s = records[pane_at + 1 + i];
    ASSERT_EQ(s.Id, 0x001D);
    EXPECT_EQ(s.Data, SelectionRecord(panes[i], rows[i], cols[i]));
  }
  EXPECT_NE(records[pane_at + 5].Id, 0x001D);
  // A split pane that is not frozen clears the frozen bits.
  pane.SetPaneType(TPaneType::ptSplit);
  records = Parse(WorkbookStream(Write(book)));
  // The indexes are searched anew because records was replaced: the inner calls step over the
  // first sheet's BOF to the second's. The mask drops 0x0200, since the tab is still selected.
  EXPECT_EQ(GetU16(records[IndexOf(records, 0x023E, IndexOf(records, 0x0809, IndexOf(records, 0x0809, 1) + 1))].Data, 0) & 0x0108, 0);
}

TEST(BiffWriterTest, PaletteAndZoomAreWrittenOnce) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  // As a read file leaves them: a PALETTE kept in the globals and an SCL behind WINDOW2.
  TRecordStorageGlobals& globals = book.Globals();
  globals.ResetFromTemplate();
  Bytes palette(226, 0);
  // The kept record has its count but all colours zero, so the check can tell it from the current
  // palette: entry 9 is the second one written, at offset 2 + 4.
  PutU16(palette, 0, 56);
  globals.AddRecord(RecordHeaderValue(0x0092, 226), palette);
  TRecordStorageSheet& store = sheet.Records();
  store.ResetFromTemplate();
  sheet.SetLoaded(true);
  // Numerator 3 over denominator 4, a zoom of 75%. It differs from the generated 85/100, so the
  // bytes show which of the two was written.
  const Bytes scl = {3, 0, 4, 0};
  store.AddRecord(RecordHeaderValue(0x00A0, 4), scl);
  ResetPalette();
  CurrentPalette()[9] = 0x00ABCDEF;
  auto count = [](const std::vector<Rec>& rs, uint16_t id) {
    return std::count_if(rs.begin(), rs.end(), [id](const Rec& r) { return r.Id == id; });
  };
  auto records = Parse(WorkbookStream(Write(book)));
  EXPECT_EQ(count(records, 0x0092), 1);
  EXPECT_EQ(GetU32(records[IndexOf(records, 0x0092)].Data, 2 + 4), 0x00ABCDEFu);
  // The zoom of the model is not set: the stored SCL stands.
  EXPECT_EQ(count(records, 0x00A0), 1);
  EXPECT_EQ(records[IndexOf(records, 0x00A0)].Data, scl);
  // Once the model has a zoom of its own, it takes the place of the stored record instead of
  // adding a second SCL.
  sheet.SetZoom(85);
  records = Parse(WorkbookStream(Write(book)));
  ResetPalette();
  EXPECT_EQ(count(records, 0x00A0), 1);
  EXPECT_EQ(records[IndexOf(records, 0x00A0)].Data, (Bytes{85, 0, 100, 0}));
}

TEST(BiffWriterTest, PrintSettingsAndProtection) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  TPrintSettings& ps = sheet.PrintSettings();
  ps.SetHeader(u"abc");
  ps.SetFooter(u"");
  ps.SetMarginLeft(-1);
  THorizPagebreak& hb = ps.HorizPagebreaks().Add();
  hb.Row = 4;
  hb.Col1 = 0;
  hb.Col2 = 255;
  TVertPagebreak& vb = ps.VertPagebreaks().Add();
  vb.Col = 2;
  vb.Row1 = 0;
  vb.Row2 = 65535;
  auto records = Parse(WorkbookStream(Write(book)));
  const size_t bof = IndexOf(records, 0x0809, 1);
  EXPECT_EQ(records[IndexOf(records, 0x0014, bof)].Data, (Bytes{3, 0, 1, 'a', 0, 'b', 0, 'c', 0}));
  // An empty footer still gives a FOOTER record, with no payload; the record is not dropped.
  EXPECT_TRUE(records[IndexOf(records, 0x0015, bof)].Data.empty());
  EXPECT_EQ(IndexOf(records, 0x0026, bof), records.size());  // a margin below 0 is not written
  EXPECT_LT(IndexOf(records, 0x0027, bof), records.size());
  // The first field is the row (column) after the break, the range as it is.
  EXPECT_EQ(records[IndexOf(records, 0x001B, bof)].Data, (Bytes{1, 0, 5, 0, 0, 0, 255, 0}));
  EXPECT_EQ(records[IndexOf(records, 0x001A, bof)].Data, (Bytes{1, 0, 3, 0, 0, 0, 255, 255}));
  EXPECT_EQ(IndexOf(records, 0x0867, bof), records.size());
  // PROTECT occurs in the globals too, hence the search from the sheet's BOF. An unprotected sheet
  // still writes the record, with 0.
  EXPECT_EQ(records[IndexOf(records, 0x0012, bof)].Data, (Bytes{0, 0}));

  // Sheet protection without "select locked cells" (member 10): FEATHDR and PROTECT 1.
  sheet.SetSheetProtection(0x7FFF & ~(1 << 10));
  records = Parse(WorkbookStream(Write(book)));
  // bof is the index found in the first write. It still fits because protecting a sheet does not
  // change the number of records in the globals.
  const size_t feat = IndexOf(records, 0x0867, bof);
  ASSERT_LT(feat, records.size());
  EXPECT_EQ(records[feat].Data, FeatHdrRecord(0x7BFF));
  EXPECT_EQ(records[feat].Data.size(), 23u);
  EXPECT_EQ(GetU16(records[feat].Data, 19), 0x7BFF);
  EXPECT_EQ(records[IndexOf(records, 0x0012, bof)].Data, (Bytes{1, 0}));
}

TEST(BiffWriterTest, AProtectedSheetReadStaysProtected) {
  // A sheet whose PROTECT was read as 1 and whose protection flags were never changed.
  TBrambell2 book;
  book.Sheets().GetSheet(0).StoreFloat(0, 0, 1, 15);
  Bytes first = Write(book);
  TBrambell2 read;
  ReadBack(read, first);
  // Sets the stored flag, as a reader would, and leaves the sheet's protection settings alone. The
  // PROTECT 1 expected below must therefore come from the stored flag.
  read.Sheets().GetSheet(0).Records().SetProtect(true);
  auto records = Parse(WorkbookStream(Write(read)));
  EXPECT_EQ(records[IndexOf(records, 0x0012, IndexOf(records, 0x0809, 1))].Data, (Bytes{1, 0}));
}

TEST(BiffWriterTest, ReadWriteReadKeepsCellsAndWritesTheSameBytesTwice) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  sheet.StoreText(0, 0, u"name", 15);
  sheet.StoreText(1, 0, u"\u540D\u79F0", 15);
  sheet.StoreFloat(0, 1, 3.25, 15);
  // Too large for the compact RK form, so the cell needs a full 8-byte number, unlike 3.25 above
  // it.
  sheet.StoreFloat(1, 1, 1e300, 15);
  sheet.StoreBoolean(2, 1, true, 15);
  sheet.StoreError(3, 1, 2, 15);
  sheet.StoreBlank(4, 1, 16);
  // The arguments are column, row, column, row: columns 0 to 2, rows 3 to 4, which is why Row2
  // comes back as 4.
  sheet.MergedCells().AddArea(0, 3, 2, 4);
  const Bytes first = Write(book);
  // A write must leave the workbook as it found it; anything added to the model on the way would
  // change the second output.
  EXPECT_EQ(Write(book), first);

  TBrambell2 read;
  ReadBack(read, first);
  TSheet& back = read.Sheets().GetSheet(0);
  EXPECT_EQ(back.CellText(1, 0), u"\u540D\u79F0");
  EXPECT_EQ(back.CellText(0, 1), u"3.25");
  EXPECT_EQ(back.CellText(1, 1), u"1E300");
  EXPECT_EQ(back.CellKindAt(2, 1), ckBoolean);
  EXPECT_EQ(back.CellText(3, 1), u"#DIV/0!");
  EXPECT_EQ(back.CellKindAt(4, 1), ckBlank);
  ASSERT_EQ(back.MergedCells().Count(), 1);
  EXPECT_EQ(back.MergedCells().AreaAt(0).Row2(), 4);
  // A read workbook written again gives the same bytes each time.
  const Bytes again = Write(read);
  EXPECT_EQ(Write(read), again);
  TBrambell2 third;
  ReadBack(third, again);
  EXPECT_EQ(third.Sheets().GetSheet(0).CellText(0, 0), u"name");
}

TEST(BiffWriterTest, PasswordAddsFilePassAndEncrypts) {
  TBrambell2 book;
  book.Sheets().GetSheet(0).StoreText(0, 0, u"secret", 15);
  book.Sheets().GetSheet(0).StoreFloat(1, 0, 42, 15);
  book.SetPassword(u"pw");
  const Bytes file = Write(book);
  // Parsing works on the encrypted stream because this encryption leaves the record headers in
  // plain form and covers only payloads.
  auto records = Parse(WorkbookStream(file));
  ASSERT_GE(records.size(), 5u);
  EXPECT_EQ(records[0].Id, 0x0809);
  EXPECT_EQ(records[1].Id, 0x002F);
  // Two bytes of type, four of version, then three 16-byte blocks for salt, verifier and verifier
  // hash: 6 + 48 = 54. Type 1 is RC4.
  EXPECT_EQ(records[1].Data.size(), 54u);
  EXPECT_EQ(GetU16(records[1].Data, 0), 1);
  // These three records do not occur in the unencrypted workbook of the first test; they come in
  // behind FILEPASS.
  EXPECT_EQ(records[2].Id, 0x00E1);
  EXPECT_EQ(records[3].Id, 0x00C1);
  EXPECT_EQ(records[4].Id, 0x00E2);
  // The text is not readable in the file.
  const Bytes stream = WorkbookStream(file);
  const std::string plain(stream.begin(), stream.end());
  EXPECT_EQ(plain.find("secret"), std::string::npos);

  TBrambell2 read;
  ReadBack(read, file, u"pw");
  EXPECT_EQ(read.Sheets().GetSheet(0).CellText(0, 0), u"secret");
  EXPECT_EQ(read.Sheets().GetSheet(0).CellText(1, 0), u"42");
  TBrambell2 wrong;
  EXPECT_THROW(ReadBack(wrong, file, u"nope"), Exception);

  // No RC4 below BIFF8.
  book.SetVersion(xvExcel50);
  EXPECT_THROW(Write(book), Exception);
}

// Below BIFF8 sheet names are written in the system code page. Names that come out the same
// there (each character unknown to the code page becomes '?') would make a file with one name
// twice: the write refuses them; names that stay apart are written.
TEST(BiffWriterTest, Biff5SheetNamesMustStayApartInTheCodePage) {
  // The code page is shared by the whole process. It is fixed at 1252 so that the expected '?'
  // substitutions do not depend on the machine, and put back at the end.
  const int saved = SystemAnsiCodePage();
  SetSystemAnsiCodePage(1252);
  struct Case {
    std::u16string first, second;
    bool writes;
  } cases[] = {
      {u"\u8868", u"\u56FE", false},      // both "?"
      {u"\u8868A", u"\u56FEa", false},    // "?A" and "?a": one name to a reader
      {u"\u8868" u"1", u"\u8868" u"2", true},
      {u"D\u00E4ta", u"Data", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.first + u" / " + c.second));
    TBrambell2 book;
    book.Sheets().GetSheet(0).SetName(c.first);
    book.Sheets().AddSheet(0).SetName(c.second);
    book.SetVersion(xvExcel50);
    if (!c.writes) {
      // The same book is written again afterwards as BIFF8, so a refused write has to leave it
      // usable.
      const std::string message = test::ExpectRaises([&] { Write(book); });
      EXPECT_NE(message.find("are the same in the code page"), std::string::npos) << message;
      book.SetVersion(xvExcel97);  // BIFF8 keeps the names as they are
    }
    const Bytes file = Write(book);
    TBrambell2 read;
    ReadBack(read, file);
    ASSERT_EQ(read.Sheets().Count(), 2);
  }
  SetSystemAnsiCodePage(saved);
}

TEST(BiffWriterTest, ABiff8WorkbookWrittenAsBiff5) {
  const int saved = SystemAnsiCodePage();
  // The expected bytes 0xE4 and 0xC4 are the 1252 codes of the two accented letters, so the code
  // page must be in force during the write.
  SetSystemAnsiCodePage(1252);
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  sheet.SetName(u"D\u00E4ta");
  sheet.StoreText(0, 0, u"\u00C4pfel", 15);
  sheet.StoreFloat(1, 0, 0.5, 15);
  book.SetUserName(u"someone");
  book.SetVersion(xvExcel50);
  const Bytes file = Write(book);
  SetSystemAnsiCodePage(saved);
  auto doc = TCompoundFile::OpenBytes(file);
  ASSERT_EQ(doc->Root().Children().size(), 1u);
  EXPECT_EQ(doc->Root().Children()[0].Name(), u"Book");
  auto records = Parse(WorkbookStream(file, u"Book"));
  // A BIFF5 BOF has 8 bytes where BIFF8 has 16: version 0x0500, type 5 for the globals, then build
  // and year.
  EXPECT_EQ(records[0].Data, (Bytes{0, 5, 5, 0, 0xAF, 0x18, 0xCD, 0x07}));
  const Rec& wa = records[IndexOf(records, 0x005C)];
  ASSERT_EQ(wa.Data.size(), 32u);
  EXPECT_EQ(wa.Data[0], 7);
  // The user name is a count byte followed by one byte per character, within a fixed 32-byte
  // record.
  EXPECT_EQ(std::string(wa.Data.begin() + 1, wa.Data.begin() + 8), "someone");
  EXPECT_EQ(GetU16(records[IndexOf(records, 0x0042)].Data, 0), 1252);
  EXPECT_EQ(IndexOf(records, 0x00FC), records.size());  // no SST
  const Rec& bs = records[IndexOf(records, 0x0085)];
  // Skips the 4-byte offset and the 2-byte state and kind. The name has a one-byte count and no
  // flag byte, unlike the BIFF8 form.
  EXPECT_EQ(Bytes(bs.Data.begin() + 6, bs.Data.end()), (Bytes{4, 'D', 0xE4, 't', 'a'}));
  const size_t sheet_bof = IndexOf(records, 0x0809, 1);
  EXPECT_EQ(records[sheet_bof].Data.size(), 8u);
  // BIFF5 keeps the rows in 16 bits, so the record has 10 bytes: rows 0 to 1, columns 0 to 2, two
  // reserved.
  EXPECT_EQ(records[IndexOf(records, 0x0200, sheet_bof)].Data, (Bytes{0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(records[IndexOf(records, 0x023E, sheet_bof)].Data.size(), 10u);
  // Without a shared string table the text sits in the cell record: row 0, column 0, XF 15, length
  // 5, then the bytes.
  EXPECT_EQ(records[IndexOf(records, 0x0204, sheet_bof)].Data,
            (Bytes{0, 0, 0, 0, 15, 0, 5, 0, 0xC4, 'p', 'f', 'e', 'l'}));
  // FONT names in the code page with their byte count.
  const Rec& font = records[IndexOf(records, 0x0031)];
  EXPECT_EQ(font.Data.size(), 15u + font.Data[14]);

  // Read back and written as BIFF8: the stored BIFF5 records take the BIFF8 forms.
  TBrambell2 read;
  // Set again for the read, because the stored bytes turn back into the right letters only under
  // the code page they were written in.
  SetSystemAnsiCodePage(1252);
  ReadBack(read, file);
  EXPECT_EQ(read.Version(), xvExcel50);
  EXPECT_EQ(read.Sheets().GetSheet(0).Name(), u"D\u00E4ta");
  EXPECT_EQ(read.Sheets().GetSheet(0).CellText(0, 0), u"\u00C4pfel");
  read.SetVersion(xvExcel97);
  const Bytes biff8 = Write(read);
  SetSystemAnsiCodePage(saved);
  auto r8 = Parse(WorkbookStream(biff8));
  EXPECT_EQ(r8[0].Data.size(), 16u);
  EXPECT_EQ(GetU16(r8[0].Data, 0), 0x0600);
  EXPECT_EQ(GetU16(r8[IndexOf(r8, 0x0042)].Data, 0), 1200);
  EXPECT_EQ(r8[IndexOf(r8, 0x005C)].Data.size(), 112u);
  const size_t bof8 = IndexOf(r8, 0x0809, 1);
  EXPECT_EQ(GetU16(r8[bof8].Data, 0), 0x0600);
  EXPECT_EQ(r8[IndexOf(r8, 0x0200, bof8)].Data.size(), 14u);
  EXPECT_EQ(r8[IndexOf(r8, 0x023E, bof8)].Data.size(), 18u);
  // The cell text has moved from the LABEL record into the shared string table, and the cell now
  // refers to it.
  EXPECT_LT(IndexOf(r8, 0x00FD, bof8), r8.size());
  TBrambell2 again;
  ReadBack(again, biff8);
  EXPECT_EQ(again.Version(), xvExcel97);
  EXPECT_EQ(again.Sheets().GetSheet(0).CellText(0, 0), u"\u00C4pfel");
  EXPECT_EQ(again.Sheets().GetSheet(0).CellText(1, 0), u"0.5");
}

TEST(BiffWriterTest, SingleSheetBiff4File) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  sheet.StoreText(0, 0, u"text", 15);
  sheet.StoreFloat(1, 0, 2.5, 15);
  sheet.StoreFloat(0, 1, 0.001, 15);
  // This second sheet is there to be left out: a BIFF4 file of this kind holds one sheet, and the
  // read below expects a count of 1.
  TSheet& other = book.Sheets().AddSheet(0);
  other.SetName(u"Other");
  other.StoreFloat(0, 0, 9, 15);
  book.SetVersion(xvExcel40);
  const Bytes file = Write(book);
  EXPECT_FALSE(TCompoundFile::IsCompoundFile(file));
  auto records = Parse(file);
  // A single BOF and EOF enclose what BIFF8 splits into globals and sheet. 2.5 fits an RK record
  // (0x027E); 0.001 does not, even scaled by 100, and becomes a NUMBER (0x0203).
  EXPECT_EQ(IdRuns(records, 0, records.size()),
            (std::vector<uint16_t>{0x0409, 0x005C, 0x0042, 0x000D, 0x000F, 0x0011, 0x000E, 0x002A, 0x002B,
                                   0x0225, 0x008D, 0x0081, 0x0231, 0x0014, 0x0015, 0x0083, 0x0084,
                                   0x00A1, 0x0040, 0x041E, 0x0019, 0x0443, 0x0293, 0x0055, 0x0200,
                                   0x0204, 0x027E, 0x0203, 0x003D, 0x023E, 0x000A}));
  EXPECT_EQ(records[0].Data, (Bytes{0, 0, 0x10, 0, 0xAF, 0x18}));
  EXPECT_EQ(records[IndexOf(records, 0x005C)].Data.size(), 112u);
  EXPECT_EQ(records[IndexOf(records, 0x0200)].Data, (Bytes{0, 0, 2, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(records[IndexOf(records, 0x00A1)].Data.size(), 34u);
  EXPECT_EQ(GetU16(records[IndexOf(records, 0x023E)].Data, 0), 0x06B6);
  // One FORMAT per number-format entry, so that an XF's format byte is its entry's position.
  const size_t formats = std::count_if(records.begin(), records.end(), [](const Rec& r) { return r.Id == 0x041E; });
  EXPECT_EQ(formats, static_cast<size_t>(book.NumberFormats().Count()));

  // The engine reads it back: one sheet, the cells of the first.
  TBrambell2 read;
  ReadBack(read, file);
  EXPECT_EQ(read.Version(), xvExcel40);
  ASSERT_EQ(read.Sheets().Count(), 1);
  EXPECT_EQ(read.Sheets().GetSheet(0).CellText(0, 0), u"text");
  EXPECT_EQ(read.Sheets().GetSheet(0).CellText(1, 0), u"2.5");
  EXPECT_EQ(read.Sheets().GetSheet(0).CellText(0, 1), u"0.001");
}

TEST(BiffWriterTest, TextsAreCutToTheirCountFields) {
  TBrambell2 book;
  book.Fonts().FontAt(0).SetName(std::u16string(300, u'x'));
  book.Sheets().GetSheet(0).PrintSettings().SetHeader(std::u16string(400, u'h'));
  auto records = Parse(WorkbookStream(Write(book)));
  const Rec& font = records[IndexOf(records, 0x0031)];
  EXPECT_EQ(font.Data[14], 255);
  EXPECT_EQ(font.Data.size(), 16u + 2 * 255);
  const Rec& header = records[IndexOf(records, 0x0014)];
  // The BIFF8 count field has 16 bits, yet the header is still cut to 255 characters: 3 + 2 * 255
  // = 513 bytes.
  EXPECT_EQ(GetU16(header.Data, 0), 255);
  EXPECT_EQ(header.Data.size(), 3u + 2 * 255);
  book.SetVersion(xvExcel50);
  records = Parse(WorkbookStream(Write(book), u"Book"));
  // In BIFF5 each of these characters takes one byte and there is no flag byte: 15 + 255 = 270 for
  // the font, 1 + 255 = 256 for the header.
  EXPECT_EQ(records[IndexOf(records, 0x0031)].Data.size(), 15u + 255);
  EXPECT_EQ(records[IndexOf(records, 0x0014)].Data.size(), 1u + 255);
}

}  // namespace
}  // namespace korvane
