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
#include "engine/component.h"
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

}  // namespace
}  // namespace korvane
