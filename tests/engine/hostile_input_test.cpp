// Hostile and damaged input: small crafted workbooks that once crashed, hung or lost data in
// the read paths (most were found by the fuzz targets and cut down by hand). Each must read
// to a sound model or fail with the engine's exception.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "engine/cells.h"
#include "engine/cell_formats.h"
#include "engine/component.h"
#include "engine/number_formats.h"
#include "engine/record_storage.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/compound_file.h"
#include "platform/errors.h"

namespace korvane {
namespace {

using B = std::vector<uint8_t>;

void Rec(B& out, uint16_t id, const B& data) {
  AppendU16(out, id);
  AppendU16(out, static_cast<uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}
B U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
B U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
B F64(double d) {
  B b;
  AppendF64(b, d);
  return b;
}
B Cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
B Bof8(uint16_t type) { return Cat({U16(0x0600), U16(type), U16(0x0DBB), U16(0x07CC), U32(0x41), U32(6)}); }
B BoundSheet8(const std::string& name) {
  return Cat({U32(0), {0, 0, uint8_t(name.size()), 0}, B(name.begin(), name.end())});
}
B Number(int row, int col, double v) { return Cat({U16(row), U16(col), U16(15), F64(v)}); }

// A BIFF8 workbook stream: globals with one sheet list entry per sheet, then the sheets, each
// substream closed by its EOF.
B Stream(const B& globals, const std::vector<B>& sheets) {
  B s;
  Rec(s, 0x0809, Bof8(0x0005));
  for (size_t i = 0; i < sheets.size(); ++i) Rec(s, 0x0085, BoundSheet8("S" + std::to_string(i + 1)));
  s.insert(s.end(), globals.begin(), globals.end());
  Rec(s, 0x000A, {});
  for (const B& sheet : sheets) {
    Rec(s, 0x0809, Bof8(0x0010));
    s.insert(s.end(), sheet.begin(), sheet.end());
    Rec(s, 0x000A, {});
  }
  return s;
}

Bytes Wrap(const B& stream) {
  TCompoundFile doc;
  doc.Root().CreateStream(u"Workbook").SetData(Bytes(stream.begin(), stream.end()));
  return doc.SaveToBytes();
}

void Read(TBrambell2& book, const Bytes& file) {
  RegisterBiffReader();
  ByteSpan span(file);
  book.ReadWorkbookFromStream(&span);
}

Bytes Write(TBrambell2& book) {
  RegisterBiffWriter();
  Bytes out;
  book.WriteWorkbookToStream(&out);
  return out;
}

size_t CellCount(TSheet& sheet) {
  size_t n = 0;
  sheet.Cells().BeginIterate();
  while (sheet.Cells().NextCell()) ++n;
  return n;
}

// ---- substreams cut off by the end of the stream ----

TEST(HostileInput, SubstreamWithoutEofIsClosedInTheModel) {
  // The last sheet lacks its EOF: the read ends with the stream, and the sheet's store holds
  // every default record of a closed substream, so that nothing after the cut goes missing.
  B cells;
  Rec(cells, 0x0200, Cat({U32(0), U32(4), U16(0), U16(3), U16(0)}));  // DIMENSIONS
  Rec(cells, 0x0203, Number(0, 0, 1.5));
  Rec(cells, 0x0203, Number(3, 2, -2));
  B cut = Stream({}, {cells, cells});
  cut.resize(cut.size() - 4);  // drop the EOF of the second sheet

  TBrambell2 book;
  Read(book, Wrap(cut));
  ASSERT_EQ(book.Sheets().Count(), 2);
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const TRecordStorageSheet& records = book.Sheets().GetSheet(s).Records();
    for (uint16_t id : {0x023E, 0x000A}) EXPECT_GE(records.IndexOfRecordId(id), 0) << std::hex << id;
  }

  TBrambell2 back;
  Read(back, Write(book));
  ASSERT_EQ(back.Sheets().Count(), 2);
  EXPECT_EQ(CellCount(back.Sheets().GetSheet(1)), 2u);
  EXPECT_EQ(ToUtf8(back.Sheets().GetSheet(1).CellText(2, 3)), "-2");
}

// ---- tables a file fills in any order ----

TEST(HostileInput, NumberFormatsOutOfOrderAreFoundById) {
  // FORMAT records in descending id order (a crafted file may bring all 65,536 of them, which
  // once cost a scan of the table per record). Every lookup by id must still find its entry
  // through appends, deletions and the sort.
  TNumberFormats table;
  for (int id = 0xFFFF; id >= 0xFF00; --id) table.StoreFormat(u"f" + FromUtf8(std::to_string(id)), id, 1);
  table.StoreFormat(u"again", 0xFF80, 1);  // an id met twice: its entry takes the text
  EXPECT_EQ(table.Count(), 256);
  EXPECT_EQ(ToUtf8(table.FormatById(0xFF80).Text()), "again");
  EXPECT_EQ(table.IndexOfFormatId(0xFFFF), 0);
  EXPECT_EQ(table.IndexOfFormatId(0xFF00), 255);
  EXPECT_EQ(table.IndexOfFormatId(0xFEFF), -1);
  EXPECT_EQ(table.IndexOfFormatId(0x10000), -1);

  table.ReleaseFormat(0xFFFE);  // usage 1 -> deleted; later positions move up
  EXPECT_EQ(table.IndexOfFormatId(0xFFFE), -1);
  EXPECT_EQ(table.IndexOfFormatId(0xFFFD), 1);
  EXPECT_EQ(table.IndexOfFormatId(0xFF00), 254);

  table.StoreFormat(u"low", 60, 1);  // appended out of order
  EXPECT_EQ(table.IndexOfFormatId(60), 255);
  table.StoreFormat(u"high", 0x10001, 1);  // beyond 16 bits: still found
  EXPECT_EQ(table.IndexOfFormatId(0x10001), 256);

  table.SortById();
  EXPECT_EQ(table.IndexOfFormatId(60), 0);
  EXPECT_EQ(table.IndexOfFormatId(0xFF00), 1);
  EXPECT_EQ(ToUtf8(table.FormatById(0xFFFF).Text()), "f65535");
  for (int i = 0; i < table.Count(); ++i)
    EXPECT_EQ(table.IndexOfFormatId(table.NumberFormatAt(i).FormatId()), i);
}

TEST(HostileInput, CellsNameFormatsReadInDescendingOrder) {
  // The workbook's XFs name FORMAT records that came in descending id order, some after the XFs.
  B globals;
  auto format = [&](uint16_t id, const std::string& text) {
    Rec(globals, 0x041E, Cat({U16(id), U16(text.size()), {0}, B(text.begin(), text.end())}));
  };
  for (uint16_t id = 300; id >= 200; --id) format(id, "0.0" + std::string(id % 7, '0'));
  B xf = Cat({U16(0), U16(250), U16(0), B(14, 0)});
  for (int i = 0; i < 16; ++i) Rec(globals, 0x00E0, xf);
  format(100, "0.00%");
  Rec(globals, 0x00E0, Cat({U16(0), U16(100), U16(0), B(14, 0)}));  // XF 16
  B cells;
  Rec(cells, 0x0203, Cat({U16(0), U16(0), U16(16), F64(0.5)}));
  Rec(cells, 0x0203, Cat({U16(1), U16(0), U16(15), F64(0.5)}));
  TBrambell2 book;
  Read(book, Wrap(Stream(globals, {cells})));
  EXPECT_EQ(ToUtf8(book.CellFormats().FormatAt(16).NumberFormatText()), "0.00%");
  EXPECT_EQ(ToUtf8(book.CellFormats().FormatAt(15).NumberFormatText()), "0.0" + std::string(250 % 7, '0'));
  EXPECT_EQ(ToUtf8(book.NumberFormats().FormatById(200).Text()), "0.0" + std::string(200 % 7, '0'));
}

}  // namespace
}  // namespace korvane
