// The BIFF reader over hand-made record files (BIFF2-BIFF4 plain files, BIFF5/BIFF8 workbooks in
// a compound document), the real-workbook corpus, and python3-xlrd as the oracle.
#include "engine/biff_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "drawing/chart_sheets.h"
#include "engine/cell_areas.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/fonts.h"
#include "engine/number_formats.h"
#include "engine/print_settings.h"
#include "engine/reader_handlers.h"
#include "engine/record_storage.h"
#include "engine/rows_columns.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/compound_file.h"
#include "tests/support/record_bytes.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::B;
using test::Cat;
using test::F64;
using test::Rec;
using test::Str8;
using test::U16;
using test::U32;

// ---- building record streams ----

B Bof8(uint16_t type) { return Cat({U16(0x0600), U16(type), U16(0x0DBB), U16(0x07CC), U32(0x41), U32(6)}); }
B Bof5(uint16_t type) { return Cat({U16(0x0500), U16(type), U16(0x0DBB), U16(0x07CC)}); }

// BIFF8 BOUNDSHEET with an 8-bit (flag 0) name.
B BoundSheet8(const std::string& name, uint8_t hidden = 0, uint8_t type = 0) {
  return Cat({U32(0), {hidden, type, uint8_t(name.size()), 0}, Str8(name)});
}
B BoundSheet5(const std::string& name, uint8_t hidden = 0) {
  return Cat({U32(0), {hidden, 0, uint8_t(name.size())}, Str8(name)});
}
// BIFF8 FORMULA: row, col, xf 15, result, options, tokens.
B Formula8(int row, int col, const B& result, uint16_t options, const B& tokens) {
  return Cat({U16(row), U16(col), U16(15), result, U16(options), U32(0), U16(tokens.size()), tokens});
}
B NumberResult(double d) { return F64(d); }
B TypedResult(uint8_t type, uint8_t value) { return {type, 0, value, 0, 0, 0, 0xFF, 0xFF}; }
B StringRecord8(const std::string& s) { return Cat({U16(s.size()), {0}, Str8(s)}); }

// A BIFF8 (or BIFF5) workbook: the globals with the sheet list, then one substream per sheet.
struct Workbook {
  bool biff8 = true;
  B globals;                // records between the globals BOF and EOF
  std::vector<B> sheets;    // records of each sheet substream between BOF and EOF
  std::vector<uint16_t> sheet_types;  // BOF type of each substream (0x0010 by default)
  B tail;                   // bytes after the last substream

  Bytes Stream() const {
    B s;
    Rec(s, 0x0809, biff8 ? Bof8(0x0005) : Bof5(0x0005));
    s.insert(s.end(), globals.begin(), globals.end());
    Rec(s, 0x000A, {});
    for (size_t i = 0; i < sheets.size(); ++i) {
      uint16_t type = i < sheet_types.size() ? sheet_types[i] : 0x0010;
      Rec(s, 0x0809, biff8 ? Bof8(type) : Bof5(type));
      s.insert(s.end(), sheets[i].begin(), sheets[i].end());
      Rec(s, 0x000A, {});
    }
    s.insert(s.end(), tail.begin(), tail.end());
    return s;
  }
  Bytes File() const {
    TCompoundFile doc;
    TCompoundStream& st = doc.Root().CreateStream(biff8 ? u"Workbook" : u"Book");
    Bytes s = Stream();
    st.Write(ByteSpan(s));
    return doc.SaveToBytes();
  }
};

// Reads bytes into a fresh component.
struct Reader {
  TBrambell2 book;
  Reader() { RegisterBiffReader(); }
  void Read(const Bytes& file) {
    ByteSpan span(file);
    book.ReadWorkbookFromStream(&span);
  }
  std::string Fail(const Bytes& file) {
    try {
      Read(file);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(read)";
  }
  TSheet& Sheet(int i) { return book.Sheets().GetSheet(i); }
  std::string Text(int sheet, int col, int row) { return ToUtf8(Sheet(sheet).CellText(col, row)); }
  int Kind(int sheet, int col, int row) { return Sheet(sheet).CellKindAt(col, row); }
};

Workbook OneSheet(const B& cells, const std::string& name = "S") {
  Workbook w;
  Rec(w.globals, 0x0085, BoundSheet8(name));
  w.sheets.push_back(cells);
  return w;
}

std::string Wrapped(int record, uint16_t id, uint32_t offset, const std::string& inner) {
  return FormatMessage("Error on reading record # %d, %.4X Offs: %.8X", {record, id, offset}) + "\r" + inner;
}

// ---- the dispatch table ----

TEST(RecordRules, TableIsOrderedAndConsistent) {
  auto rules = RecordRules();
  for (size_t i = 1; i < rules.size(); ++i) EXPECT_LE(rules[i - 1].Id, rules[i].Id) << i;
  for (const auto& r : rules) {
    EXPECT_LE(r.MinVersion, r.MaxVersion);
    EXPECT_EQ((r.Actions & raHandler) != 0, r.Handler != nullptr) << std::hex << r.Id;
    EXPECT_LT(r.Id, 0x8000);
  }
  // Versions pick their own rule; ids without a rule are kept as read.
  EXPECT_EQ(FindRecordRule(0x000C, xvExcel97)->Actions, raDefault);
  EXPECT_EQ(FindRecordRule(0x000C, xvExcel40)->Actions, raDrop);
  EXPECT_EQ(FindRecordRule(0x00EC, xvExcel97), nullptr);  // MSODRAWING: kept as read
  EXPECT_EQ(FindRecordRule(0x7FFF, xvExcel97), nullptr);
  EXPECT_EQ(FindRecordRule(0x8001, xvExcel97), nullptr);
}

// The reader's per-version table answers as FindRecordRule does, for every id and version.
TEST(RecordRules, PerVersionTableFindsTheSameRules) {
  for (uint8_t version = xvNone; version <= xvExcel97; ++version) {
    const TRecordRuleTable table(version);
    for (uint32_t id = 0; id <= 0xFFFF; ++id)
      ASSERT_EQ(table.Find(static_cast<uint16_t>(id)), FindRecordRule(static_cast<uint16_t>(id), version))
          << "version " << int(version) << " id " << std::hex << id;
  }
}

// ---- BIFF8 cells ----

TEST(BiffReader, Biff8CellRecords) {
  B c;
  Rec(c, 0x0201, Cat({U16(0), U16(0), U16(15)}));                                   // BLANK A1
  Rec(c, 0x0203, Cat({U16(0), U16(1), U16(15), F64(1.5)}));                         // NUMBER B1
  Rec(c, 0x027E, Cat({U16(0), U16(2), U16(15), U32((7u << 2) | 2)}));               // RK 7
  Rec(c, 0x0205, Cat({U16(0), U16(3), U16(15), {1, 0}}));                           // TRUE
  Rec(c, 0x0205, Cat({U16(0), U16(4), U16(15), {0x07, 1}}));                        // #DIV/0!
  Rec(c, 0x0204, Cat({U16(1), U16(0), U16(15), U16(3), {0}, Str8("\xC4p\x80")}));    // Latin-1
  Rec(c, 0x0204, Cat({U16(1), U16(1), U16(15), U16(2), {1}, {0x2D, 0x4E, 0x87, 0x65}}));  // 中文
  // MULRK of length 18: two numbers.
  Rec(c, 0x00BD, Cat({U16(2), U16(5), U16(15), U32((1u << 2) | 2), U16(15), U32((2u << 2) | 2), U16(6)}));
  Rec(c, 0x00BE, Cat({U16(3), U16(0), U16(15), U16(15), U16(15), U16(2)}));         // MULBLANK A4:C4
  Reader r;
  r.Read(OneSheet(c).File());
  EXPECT_EQ(r.Kind(0, 0, 0), ckBlank);
  EXPECT_EQ(r.Text(0, 1, 0), "1.5");
  EXPECT_EQ(r.Text(0, 2, 0), "7");
  EXPECT_EQ(r.Text(0, 3, 0), "TRUE");
  EXPECT_EQ(r.Text(0, 4, 0), "#DIV/0!");
  EXPECT_EQ(r.Text(0, 0, 1), "\xC3\x84p\xC2\x80");
  EXPECT_EQ(r.Text(0, 1, 1), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(r.Text(0, 5, 2), "1");
  EXPECT_EQ(r.Text(0, 6, 2), "2");
  EXPECT_EQ(r.Kind(0, 7, 2), 0);
  for (int col = 0; col < 3; ++col) EXPECT_EQ(r.Kind(0, col, 3), ckBlank);
  EXPECT_EQ(r.Kind(0, 3, 3), 0);
}

// The message of reading a workbook whose one sheet holds only this cell record.
std::string CellRecordFailure(uint16_t id, const B& payload) {
  B cells;
  Rec(cells, id, payload);
  Reader r;
  return r.Fail(OneSheet(cells).File());
}

TEST(BiffReader, MultipleCellRecordsAreChecked) {
  struct Case {
    const char* what;
    uint16_t id;
    B payload;
  };
  const Case cases[] = {
      {"MULRK past column 255", 0x00BD,
       Cat({U16(0), U16(255), U16(15), U32(2), U16(15), U32(2), U16(256)})},
      {"MULBLANK past column 255", 0x00BE, Cat({U16(0), U16(254), U16(15), U16(15), U16(15), U16(256)})},
      {"MULBLANK shorter than its fixed part", 0x00BE, Cat({U16(0), U16(1)})},
      {"MULRK shorter than its fixed part", 0x00BD, Cat({U16(0)})},
      {"NUMBER without its value", 0x0203, Cat({U16(0), U16(1), U16(15), U32(0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string msg = CellRecordFailure(c.id, c.payload);
    EXPECT_EQ(msg.rfind("Error on reading record # ", 0), 0u) << msg;
    EXPECT_NE(msg.find('\r'), std::string::npos) << msg;
  }
}

TEST(BiffReader, LabelSstWithBadIndexReportsTheReadError) {
  Workbook w = OneSheet({});
  B sst = Cat({U32(1), U32(1), U16(1), {0}, Str8("a")});
  Rec(w.globals, 0x00FC, sst);
  Rec(w.sheets[0], 0x00FD, Cat({U16(0), U16(0), U16(15), U32(0)}));
  Rec(w.sheets[0], 0x00FD, Cat({U16(1), U16(0), U16(15), U32(5)}));
  Reader r;
  std::string msg = r.Fail(w.File());
  size_t cr = msg.find('\r');
  ASSERT_NE(cr, std::string::npos) << msg;
  EXPECT_EQ(msg.substr(cr + 1, 14), "Read error at ") << msg;
  // The position is given in decimal with at least 8 digits.
  EXPECT_EQ(msg.size() - cr - 1 - 14, 8u) << msg;
}

// A cell record too short for its fields or naming a column past 255 fails with the message
// of that check, whichever record it is.
TEST(BiffReader, CellRecordChecksNameTheirFault) {
  struct Case {
    const char* what;
    uint16_t id;
    B payload;
    std::string inner;
  };
  const Case cases[] = {
      {"LABELSST short", 0x00FD, Cat({U16(0), U16(0), U16(15), U16(0), {0}}), "Record 00FD too short: 9 bytes, 10 needed"},
      {"LABELSST column", 0x00FD, Cat({U16(3), U16(256), U16(15), U32(0)}), "Cell column 256 out of range"},
      {"BLANK short", 0x0201, Cat({U16(0), U16(0), {15}}), "Record 0201 too short: 5 bytes, 6 needed"},
      {"BLANK column", 0x0201, Cat({U16(0), U16(0xFFFF), U16(15)}), "Cell column 65535 out of range"},
      {"RK short", 0x027E, Cat({U16(0), U16(0), U16(15), U16(0)}), "Record 027E too short: 8 bytes, 10 needed"},
      {"NUMBER short", 0x0203, Cat({U16(0), U16(1), U16(15), U32(0)}), "Record 0203 too short: 10 bytes, 14 needed"},
      {"BOOLERR short", 0x0205, Cat({U16(0), U16(1), U16(15), {1}}), "Record 0205 too short: 7 bytes, 8 needed"},
      {"BOOLERR column", 0x0205, Cat({U16(0), U16(300), U16(15), {1, 0}}), "Cell column 300 out of range"},
      {"BIFF2 NUMBER short", 0x0003, Cat({U16(0), U16(1), {0, 0, 0}, U32(0)}), "Record 0003 too short: 11 bytes, 15 needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string msg = CellRecordFailure(c.id, c.payload);
    const size_t cr = msg.find('\r');
    ASSERT_NE(cr, std::string::npos) << msg;
    EXPECT_EQ(msg.substr(cr + 1), c.inner);
  }
}

// ROW records announce their cells' columns; cells inside, outside and over each other all
// land where they belong, and a string cell stored twice keeps its text.
TEST(BiffReader, RowsAnnounceTheirCellsAndCellsReplaceCells) {
  Workbook w = OneSheet({});
  Rec(w.globals, 0x00FC, Cat({U32(3), U32(2), U16(1), {0}, Str8("a"), U16(1), {0}, Str8("b")}));
  B& c = w.sheets[0];
  auto row = [](int r, int first, int end) {
    return Cat({U16(r), U16(first), U16(end), U16(255), U16(0), U16(0), U16(0x0100), U16(15)});
  };
  Rec(c, 0x0208, row(0, 2, 5));
  Rec(c, 0x0208, row(1, 0, 300));  // past the sheet
  Rec(c, 0x0208, row(2, 7, 3));    // no columns
  auto label = [](int r, int col, uint32_t index) { return Cat({U16(r), U16(col), U16(15), U32(index)}); };
  for (int col : {2, 3, 4, 0, 200}) Rec(c, 0x00FD, label(0, col, col % 2));
  for (int col : {255, 0, 1}) Rec(c, 0x00FD, label(1, col, 1));
  Rec(c, 0x00FD, label(2, 5, 0));
  Rec(c, 0x00FD, label(0, 2, 0));  // over the cell with the same string
  Rec(c, 0x00FD, label(0, 3, 0));  // over the other string
  Rec(c, 0x0203, Cat({U16(0), U16(4), U16(15), F64(2.5)}));  // a number over a string
  Reader r;
  r.Read(w.File());
  std::vector<std::string> texts;
  TCellValues& cells = r.Sheet(0).Cells();
  cells.BeginIterate();
  std::u16string text;
  while (TCell* cell = cells.NextCell()) {
    r.Sheet(0).CellText(*cell, text);
    texts.push_back(std::to_string(cell->Col()) + ":" + std::to_string(cell->Row()) + "=" + ToUtf8(text));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"0:0=a", "2:0=a", "3:0=a", "4:0=2.5", "200:0=a", "0:1=b",
                                             "1:1=b", "255:1=b", "5:2=a"}));
  EXPECT_EQ(cells.CellCount(), 9u);
  EXPECT_EQ(r.Sheet(0).Rows().Count(), 3);
}

// ---- formulas ----

TEST(BiffReader, FormulaResults) {
  const B tokens = {0x1E, 1, 0};  // the constant 1
  B c;
  Rec(c, 0x0006, Formula8(0, 0, NumberResult(2.5), 0, tokens));
  Rec(c, 0x0006, Formula8(0, 1, TypedResult(1, 1), 0, tokens));
  Rec(c, 0x0006, Formula8(0, 2, TypedResult(2, 0x07), 0, tokens));
  Rec(c, 0x0006, Formula8(0, 3, TypedResult(3, 0), 0, tokens));
  Rec(c, 0x0006, Formula8(0, 4, TypedResult(0, 0), 0, tokens));
  Rec(c, 0x0207, Cat({U16(2), {1}, {0x2D, 0x4E, 0x87, 0x65}}));  // UTF-16 result stays UTF-16
  // A string result without its STRING record keeps its cell with an empty text.
  Rec(c, 0x0006, Formula8(0, 5, TypedResult(0, 0), 0, tokens));
  Rec(c, 0x0203, Cat({U16(1), U16(0), U16(15), F64(3)}));
  Reader r;
  r.Read(OneSheet(c).File());
  EXPECT_EQ(r.Kind(0, 0, 0), ckNumberFormula);
  EXPECT_EQ(r.Text(0, 0, 0), "2.5");
  EXPECT_EQ(r.Kind(0, 1, 0), ckBooleanFormula);
  EXPECT_EQ(r.Text(0, 1, 0), "TRUE");
  EXPECT_EQ(r.Kind(0, 2, 0), ckErrorFormula);
  EXPECT_EQ(r.Text(0, 2, 0), "#DIV/0!");
  EXPECT_EQ(r.Kind(0, 3, 0), ckStringFormula);
  EXPECT_EQ(r.Text(0, 3, 0), "");
  EXPECT_EQ(r.Text(0, 4, 0), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(r.Kind(0, 5, 0), ckStringFormula);
  EXPECT_EQ(r.Text(0, 5, 0), "");
  EXPECT_EQ(r.Text(0, 0, 1), "3");
}

TEST(BiffReader, StringResultContinuesInContinueRecords) {
  const B tokens = {0x1E, 1, 0};
  B c;
  Rec(c, 0x0006, Formula8(0, 0, TypedResult(0, 0), 0, tokens));
  Rec(c, 0x0207, Cat({U16(5), {0}, Str8("ab")}));
  Rec(c, 0x003C, Cat({{1}, {'c', 0, 'd', 0}}));
  Rec(c, 0x003C, Cat({{0}, Str8("e")}));
  Reader r;
  r.Read(OneSheet(c).File());
  EXPECT_EQ(r.Text(0, 0, 0), "abcde");
}

TEST(BiffReader, SharedFormulaCellsGetTheirOwnTokens) {
  // B1 = A1 + 1 shared over B1:B3: relative reference to the cell one column left.
  const B exp = {0x01, 0, 0, 1, 0};  // base cell B1 (row 0, column 1)
  const B shared = {0x2C, 0, 0, 0xFF, 0xC0, 0x1E, 1, 0, 0x03};
  B c;
  Rec(c, 0x0006, Formula8(0, 1, NumberResult(1), 0x08, exp));
  Rec(c, 0x04BC, Cat({U16(0), U16(2), {1, 1}, U16(0), U16(shared.size()), shared}));
  Rec(c, 0x0006, Formula8(1, 1, NumberResult(2), 0x08, exp));
  Rec(c, 0x0006, Formula8(2, 1, NumberResult(3), 0x08, exp));
  Reader r;
  r.Read(OneSheet(c).File());
  for (int row = 0; row < 3; ++row) {
    auto* cell = dynamic_cast<TFormulaCell*>(r.Sheet(0).CellAt(1, row));
    ASSERT_NE(cell, nullptr) << row;
    B want = {0x24, uint8_t(row), 0, 0x00, 0xC0, 0x1E, 1, 0, 0x03};  // A<row+1> + 1
    EXPECT_EQ(B(cell->Tokens().begin(), cell->Tokens().end()), want) << row;
    EXPECT_EQ(cell->ExpressionLength(), want.size());
    EXPECT_EQ(r.Text(0, 1, row), std::to_string(row + 1));
  }
}

// Many shared formulas in one sheet: each cell takes the range anchored at its base cell; a
// base cell inside a range but not at its anchor takes the first range read that holds it.
TEST(BiffReader, SharedFormulaCellsFindTheirRangeAmongMany) {
  constexpr int kRanges = 300;
  auto exp = [](int row) { return Cat({{0x01}, U16(static_cast<uint16_t>(row)), U16(1)}); };
  auto constant = [](int i) { return B{0x1E, uint8_t(i), uint8_t(i >> 8)}; };  // the integer i
  B c;
  for (int i = 0; i < kRanges; ++i) {  // range i: B(2i+1):B(2i+2)
    const uint16_t first = static_cast<uint16_t>(2 * i);
    const B tokens = constant(i);
    Rec(c, 0x0006, Formula8(first, 1, NumberResult(i), 0x08, exp(first)));
    Rec(c, 0x04BC, Cat({U16(first), U16(first + 1), {1, 1}, U16(0), U16(tokens.size()), tokens}));
    Rec(c, 0x0006, Formula8(first + 1, 1, NumberResult(i), 0x08, exp(first)));
  }
  Rec(c, 0x0006, Formula8(2 * kRanges, 1, NumberResult(0), 0x08, exp(5)));  // inside range 2
  Reader r;
  r.Read(OneSheet(c).File());
  auto tokens_at = [&](int row) {
    auto* cell = dynamic_cast<TFormulaCell*>(r.Sheet(0).CellAt(1, row));
    return cell ? B(cell->Tokens().begin(), cell->Tokens().end()) : B{};
  };
  for (int row = 0; row < 2 * kRanges; ++row) EXPECT_EQ(tokens_at(row), constant(row / 2)) << row;
  EXPECT_EQ(tokens_at(2 * kRanges), constant(2));
}

TEST(BiffReader, SharedFormulaWithoutItsRangeFails) {
  const B exp = {0x01, 4, 0, 1, 0};  // base B5: no SHRFMLA covers it
  B c;
  Rec(c, 0x0006, Formula8(6, 2, NumberResult(1), 0x08, exp));
  Reader r;
  std::string msg = r.Fail(OneSheet(c).File());
  EXPECT_NE(msg.find("\rFixup error in shared formula at C=2,R=6 (C7)"), std::string::npos) << msg;
}

TEST(BiffReader, ArrayFormulaCellsShareTheArray) {
  const B exp = {0x01, 1, 0, 1, 0};  // base B2
  const B array = Cat({U16(1), U16(2), {1, 2}, U16(0), U32(0), U16(3), {0x1E, 9, 0}});
  B c;
  Rec(c, 0x0006, Formula8(1, 1, NumberResult(9), 0, exp));
  Rec(c, 0x0221, array);
  Rec(c, 0x0006, Formula8(1, 2, TypedResult(1, 0), 0, exp));  // boolean result kept
  Rec(c, 0x0006, Formula8(2, 1, TypedResult(2, 0x2A), 0, exp));  // error result kept
  Rec(c, 0x0006, Formula8(2, 2, TypedResult(0, 0), 0, exp));
  Rec(c, 0x0207, StringRecord8("s"));
  // D1 lies outside B2:C3: the array is released, the cell keeps its tokens as an ordinary one.
  Rec(c, 0x0006, Formula8(0, 3, NumberResult(4), 0, exp));
  Rec(c, 0x0006, Formula8(2, 2 + 0, NumberResult(5), 0, exp));
  Reader r;
  r.Read(OneSheet(c).File());
  auto* first = dynamic_cast<TBaseArrayFormulaCell*>(r.Sheet(0).CellAt(1, 1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->PositionFlag(), 0);
  EXPECT_EQ(B(first->Array().begin(), first->Array().end()), array);
  EXPECT_EQ(r.Text(0, 1, 1), "9");
  auto* member = dynamic_cast<TBaseArrayFormulaCell*>(r.Sheet(0).CellAt(2, 1));
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->PositionFlag(), 1);
  EXPECT_EQ(r.Text(0, 2, 1), "FALSE");
  EXPECT_EQ(r.Text(0, 1, 2), "#N/A");
  EXPECT_EQ(r.Kind(0, 3, 0), ckNumberFormula);
  // After the release C3 is an ordinary formula (stored over the string member).
  EXPECT_EQ(r.Kind(0, 2, 2), ckNumberFormula);
  EXPECT_EQ(r.Text(0, 2, 2), "5");
}

// ---- globals ----

TEST(BiffReader, SheetListPairsSubstreamsByOrder) {
  Workbook w;
  Rec(w.globals, 0x0085, BoundSheet8("One"));
  Rec(w.globals, 0x0085, BoundSheet8("Chart", 0, 2));
  Rec(w.globals, 0x0085, BoundSheet8("Tw\x80", 1));  // flag 0: Latin-1, not the code page
  Rec(w.globals, 0x0085, Cat({U32(0), {2, 0, 3, 1}, {'T', 0, 'h', 0, 'r', 0}}));  // UTF-16 name
  w.sheets = {{}, {}, {}, {}};
  w.sheet_types = {0x0010, 0x0020, 0x0010, 0x0010};
  // The chart sheet carries a record with the low byte 0x09 that is no BOF.
  Rec(w.sheets[1], 0x1009, U16(0));
  // An embedded chart inside the first worksheet belongs to that sheet.
  Rec(w.sheets[0], 0x0809, Bof8(0x0020));
  Rec(w.sheets[0], 0x1002, B(16, 0));
  Rec(w.sheets[0], 0x000A, {});
  Rec(w.sheets[0], 0x0203, Cat({U16(0), U16(0), U16(15), F64(1)}));
  // Records after the last substream's EOF are not read.
  Rec(w.tail, 0x0809, Bof8(0x0010));
  Reader r;
  r.Read(w.File());
  ASSERT_EQ(r.book.Sheets().Count(), 3);
  EXPECT_EQ(ToUtf8(r.Sheet(0).Name()), "One");
  EXPECT_EQ(ToUtf8(r.Sheet(1).Name()), "Tw\xC2\x80");
  EXPECT_EQ(r.Sheet(1).Hidden(), THiddenState::hsHidden);
  EXPECT_EQ(ToUtf8(r.Sheet(2).Name()), "Thr");
  EXPECT_EQ(r.Sheet(2).Hidden(), THiddenState::hsVeryHidden);
  EXPECT_EQ(r.Text(0, 0, 0), "1");
  const auto& charts = r.book.SheetCharts().KeptSheets();
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(ToUtf8(charts[0].Name), "Chart");
  EXPECT_EQ(charts[0].SheetListIndex, 1);
  ASSERT_EQ(charts[0].Records.size(), 3u);  // BOF, the 0x1009 record, EOF
  EXPECT_EQ(charts[0].Records[1].Id, 0x1009);
  // The embedded chart's records stay in the sheet's store, in file order.
  TRecordStorageSheet& store = r.Sheet(0).Records();
  int at = store.IndexOfRecordId(0x1002);
  ASSERT_GE(at, 0);
  EXPECT_EQ(store.RecordAt(at - 1).Id, 0x0809);
  EXPECT_EQ(store.RecordAt(at + 1).Id, 0x000A);
}

TEST(BiffReader, FontsPaletteAndFormats) {
  Workbook w = OneSheet({});
  auto font8 = [](const std::string& name, uint16_t weight, uint16_t options, uint16_t esc) {
    return Cat({U16(200), U16(options), U16(10), U16(weight), U16(esc), {1, 2, 3, 0},
                {uint8_t(name.size()), 0}, Str8(name)});
  };
  for (int i = 0; i < 5; ++i) Rec(w.globals, 0x0031, font8("F" + std::to_string(i), 400, 0, 0));
  Rec(w.globals, 0x0031, font8("Bold", 700, 0x0A, 2));
  Rec(w.globals, 0x041E, Cat({U16(164), U16(4), {0}, Str8("0.00")}));
  B palette = U16(60);
  for (int i = 0; i < 60; ++i) AppendU32(palette, WinRGB(uint8_t(i), 1, 2));
  Rec(w.globals, 0x0092, palette);
  ResetPalette();
  Reader r;
  r.Read(w.File());
  TXFonts& fonts = r.book.Fonts();
  // Four fonts, then the stand-in at 4, then the file's fonts 4 and 5 at 5 and 6.
  ASSERT_EQ(fonts.Count(), 7);
  EXPECT_EQ(ToUtf8(fonts.FontAt(3).Name()), "F3");
  EXPECT_EQ(ToUtf8(fonts.FontAt(5).Name()), "F4");
  const TXFont& bold = fonts.FontAt(6);
  EXPECT_EQ(ToUtf8(bold.Name()), "Bold");
  EXPECT_EQ(bold.Style(), FontStyleBit(xfsBold) | FontStyleBit(xfsItalic) | FontStyleBit(xfsStrikeOut));
  EXPECT_EQ(bold.SubSuperScript(), xssSubscript);
  EXPECT_EQ(bold.Underline(), xulSingle);
  EXPECT_EQ(bold.Family(), 2);
  EXPECT_EQ(bold.Charset(), 3);
  EXPECT_EQ(bold.Color(), 10);
  // At most 56 colours replace the palette from entry 8.
  EXPECT_EQ(CurrentPalette()[8], WinRGB(0, 1, 2));
  EXPECT_EQ(CurrentPalette()[63], WinRGB(55, 1, 2));
  EXPECT_EQ(CurrentPalette()[64], DefaultPalette[64]);
  EXPECT_EQ(r.book.NumberFormats().IndexOfText(u"0.00") >= 0, true);
  ResetPalette();
}

TEST(BiffReader, EncryptedWorkbook) {
  fs::path file = test::CorpusDir() / "real" / "password.xls";
  if (!fs::exists(file)) GTEST_SKIP() << "corpus file password.xls is missing";
  Bytes data = test::ReadFileBytes(file);
  {
    Reader r;
    EXPECT_EQ(r.Fail(data), Wrapped(1, 0x002F, 0x4E, "File is encrypted. Password required."));
  }
  {
    Reader r;
    r.book.SetPassword(u"wrong");
    EXPECT_EQ(r.Fail(data), Wrapped(1, 0x002F, 0x4E, "Invalid password"));
  }
  {
    Reader r;
    r.book.SetPassword(u"password");
    r.Read(data);
    ASSERT_GE(r.book.Sheets().Count(), 1);
    EXPECT_EQ(ToUtf8(r.Sheet(0).Name()), "\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82" "1");  // Лист1
  }
  {
    // The password event supplies it.
    Reader r;
    r.book.OnPassword = [](std::u16string& pw) { pw = u"password"; };
    r.Read(data);
    EXPECT_GE(r.book.Sheets().Count(), 1);
  }
}

// ---- the loop ----

TEST(BiffReader, CustomViewsLeaveNoTrace) {
  B c;
  Rec(c, 0x0203, Cat({U16(0), U16(0), U16(15), F64(1)}));
  Rec(c, 0x01AA, B(16, 0));
  Rec(c, 0x0203, Cat({U16(1), U16(0), U16(15), F64(2)}));
  Rec(c, 0x7777, B(3, 1));
  Rec(c, 0x01AB, U16(0));
  Rec(c, 0x0203, Cat({U16(2), U16(0), U16(15), F64(3)}));
  Workbook w = OneSheet(c);
  // A second view that the sheet's EOF ends.
  Rec(w.sheets[0], 0x01AA, B(16, 0));
  Rec(w.sheets[0], 0x0203, Cat({U16(3), U16(0), U16(15), F64(4)}));
  Reader r;
  TBiffReader reader(r.book);
  Bytes file = w.File();
  ByteSpan span(file);
  r.book.SetReaderFactory([&](TBrambell2&) {
    struct Borrowed : TWorkbookReader {
      TBiffReader& inner;
      explicit Borrowed(TBiffReader& i) : inner(i) {}
      void Read(TBrambell2& b, const ByteSpan* s) override { inner.Read(b, s); }
    };
    return std::make_unique<Borrowed>(reader);
  });
  r.book.ReadWorkbookFromStream(&span);
  EXPECT_EQ(r.Text(0, 0, 0), "1");
  EXPECT_EQ(r.Kind(0, 0, 1), 0);
  EXPECT_EQ(r.Text(0, 0, 2), "3");
  EXPECT_EQ(r.Kind(0, 0, 3), 0);
  EXPECT_EQ(r.Sheet(0).Records().IndexOfRecordId(0x7777), -1);
  // BOF, BOUNDSHEET, EOF; BOF, two cells, EOF.
  EXPECT_EQ(reader.RecordCount(), 7);
}

TEST(BiffReader, LoopFailuresAndEnds) {
  {
    // An id with the high bit set fails with the loop's own message, wrapped.
    Workbook w = OneSheet({});
    Rec(w.sheets[0], 0x8001, {});
    Bytes file = w.File();
    Reader r;
    std::string msg = r.Fail(file);
    EXPECT_EQ(msg.substr(msg.find('\r')), "\rBad record in file");
    EXPECT_EQ(msg.rfind("Error on reading record # 4, 8001 Offs: ", 0), 0u) << msg;
  }
  {
    // A payload that the file cuts short is a short read, never stale bytes.
    Workbook w = OneSheet({});
    B s = w.Stream();
    s.resize(s.size() - 4);  // drop the last EOF
    Rec(s, 0x0203, Cat({U16(0), U16(0), U16(15)}));
    s.resize(s.size() - 2);
    s[s.size() - 8 + 2] = 14;  // the header still claims 14 bytes
    TCompoundFile doc;
    doc.Root().CreateStream(u"Workbook").Write(ByteSpan(s));
    Reader r;
    std::string msg = r.Fail(doc.SaveToBytes());
    EXPECT_NE(msg.find("\rShort read"), std::string::npos) << msg;
  }
  {
    // A last substream without EOF ends with the stream and still reports 100.
    Workbook w = OneSheet({});
    B s = w.Stream();
    s.resize(s.size() - 4);
    TCompoundFile doc;
    doc.Root().CreateStream(u"Workbook").Write(ByteSpan(s));
    Reader r;
    std::vector<int> progress;
    r.book.OnProgress = [&](int p) { progress.push_back(p); };
    r.Read(doc.SaveToBytes());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]);
  }
  {
    // The BIFF2 DIMENSIONS id in a BIFF8 file is kept as read; a workspace BOF is refused.
    B c;
    Rec(c, 0x0000, B(10, 0));
    Reader r;
    r.Read(OneSheet(c).File());
    EXPECT_GE(r.Sheet(0).Records().IndexOfRecordId(0x0000), 0);
    Workbook w;
    w.sheets = {{}};
    w.sheet_types = {0x0100};
    Rec(w.globals, 0x0085, BoundSheet8("W"));
    Reader r2;
    std::string msg = r2.Fail(w.File());
    EXPECT_NE(msg.find("\rBIFF4 Workbook unhandled"), std::string::npos) << msg;
  }
  {
    // Sheet records in the globals have no place there: they are kept as read.
    Workbook w = OneSheet({});
    Rec(w.globals, 0x0014, Cat({U16(1), {0}, Str8("H")}));
    Rec(w.globals, 0x001D, B(15, 0));
    Rec(w.globals, 0x00E5, U16(0));
    Reader r;
    r.Read(w.File());
    for (uint16_t id : {0x0014, 0x001D, 0x00E5})
      EXPECT_GE(r.book.Globals().IndexOfRecordId(id), 0) << std::hex << id;
    EXPECT_EQ(ToUtf8(r.Sheet(0).PrintSettings().Header()), "");
  }
  {
    // A BOF of a substream kind not read here is consumed to its EOF and kept as read.
    Workbook w;
    Rec(w.globals, 0x0085, BoundSheet8("S"));
    w.sheets = {{}, {}};
    w.sheet_types = {0x0077, 0x0010};
    Rec(w.sheets[0], 0x0203, Cat({U16(0), U16(0), U16(15), F64(1)}));
    Reader r;
    r.Read(w.File());
    ASSERT_EQ(r.book.Sheets().Count(), 1);
    EXPECT_EQ(r.Sheet(0).CellAt(0, 0), nullptr);
    EXPECT_GE(r.book.Globals().IndexOfRecordId(0x0203), 0);
  }
}

// ---- worksheet records ----

TEST(BiffReader, WorksheetSettings) {
  B c;
  Rec(c, 0x0014, Cat({U16(3), {0}, Str8("Top")}));
  Rec(c, 0x0015, {});
  Rec(c, 0x0026, F64(0.5));
  Rec(c, 0x0029, F64(1.25));
  // Breaks after row 10 (columns 0..255) and after column 3 (rows 0..65535).
  Rec(c, 0x001B, Cat({U16(1), U16(10), U16(0), U16(255)}));
  Rec(c, 0x001A, Cat({U16(2), U16(3), U16(0), U16(65535), U16(7), U16(0), U16(65535)}));
  Rec(c, 0x00E5, Cat({U16(2), U16(1), U16(2), U16(3), U16(4), U16(0), U16(0), U16(0), U16(1)}));
  // A FEATHDR of another feature is kept; one of protection sets the flags.
  B feat_other = Cat({U16(0x0867), U16(0), B(8, 0), U16(3), {1}, U32(0)});
  Rec(c, 0x0867, feat_other);
  Rec(c, 0x0867, Cat({U16(0x0867), U16(0), B(8, 0), U16(2), {1}, U32(0xFFFFFFFF), U32(0x0003)}));
  Rec(c, 0x0862, Cat({B(16, 0), {0x0A}, B(3, 0)}));
  Reader r;
  r.Read(OneSheet(c).File());
  TSheet& s = r.Sheet(0);
  EXPECT_EQ(ToUtf8(s.PrintSettings().Header()), "Top");
  EXPECT_EQ(ToUtf8(s.PrintSettings().Footer()), "");
  EXPECT_EQ(s.PrintSettings().MarginLeft(), 0.5);
  EXPECT_EQ(s.PrintSettings().MarginBottom(), 1.25);
  auto& h = s.PrintSettings().HorizPagebreaks();
  ASSERT_EQ(h.Count(), 1u);
  EXPECT_EQ(h[0].Row, 9);
  EXPECT_EQ(h[0].Col1, 0);
  EXPECT_EQ(h[0].Col2, 255);
  auto& v = s.PrintSettings().VertPagebreaks();
  ASSERT_EQ(v.Count(), 2u);
  EXPECT_EQ(v[0].Col, 2);
  EXPECT_EQ(v[0].Row1, 0);
  EXPECT_EQ(v[0].Row2, 65535);
  EXPECT_EQ(v[1].Col, 6);
  ASSERT_EQ(s.MergedCells().Count(), 2);
  EXPECT_EQ(s.MergedCells().AreaAt(0).Col1(), 3);
  EXPECT_EQ(s.MergedCells().AreaAt(0).Row2(), 2);
  EXPECT_EQ(s.MergedCells().AreaAt(1).Col2(), 1);
  EXPECT_EQ(s.SheetProtection(), 0x0003);
  int feat = s.Records().IndexOfRecordId(0x0867);
  ASSERT_GE(feat, 0);
  EXPECT_EQ(s.Records().RecordAt(feat).Data, feat_other);
  EXPECT_EQ(s.TabColor(), 0x0A);
}

// ---- BIFF5 and the plain BIFF2-BIFF4 files ----

TEST(BiffReader, Biff5TextUsesTheWorkbookCodePage) {
  Workbook w;
  w.biff8 = false;
  Rec(w.globals, 0x0042, U16(1251));
  Rec(w.globals, 0x0085, BoundSheet5("\xCB\xE8\xF1\xF2", 1));  // Лист, hidden
  Rec(w.globals, 0x041E, Cat({U16(170), {4}, Str8("0.0%")}));
  w.sheets = {{}};
  Rec(w.sheets[0], 0x0204, Cat({U16(0), U16(0), U16(15), U16(3), Str8("\xC4\xE0\xED")}));  // Дан
  Rec(w.sheets[0], 0x0014, Cat({{2}, Str8("\xC4\xE0")}));
  Rec(w.sheets[0], 0x0200, Cat({U16(0), U16(5), U16(0), U16(3), U16(0)}));
  Rec(w.sheets[0], 0x001B, Cat({U16(1), U16(4)}));
  Reader r;
  r.Read(w.File());
  EXPECT_EQ(r.book.Version(), xvExcel50);
  EXPECT_EQ(ToUtf8(r.Sheet(0).Name()), "\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82");
  EXPECT_EQ(r.Sheet(0).Hidden(), THiddenState::hsHidden);
  EXPECT_EQ(r.Text(0, 0, 0), "\xD0\x94\xD0\xB0\xD0\xBD");
  EXPECT_EQ(ToUtf8(r.Sheet(0).PrintSettings().Header()), "\xD0\x94\xD0\xB0");
  EXPECT_GE(r.book.NumberFormats().IndexOfText(u"0.0%"), 0);
  // DIMENSIONS in the BIFF8 form: rows 0..5 (last + 1), columns 0..3.
  EXPECT_EQ(r.Sheet(0).LastRow(), 4);
  EXPECT_EQ(r.Sheet(0).LastCol(), 2);
  auto& h = r.Sheet(0).PrintSettings().HorizPagebreaks();
  ASSERT_EQ(h.Count(), 1u);
  EXPECT_EQ(h[0].Row, 3);
  EXPECT_EQ(h[0].Col2, 255);
}

struct PlainCase {
  const char* what;
  uint16_t bof_id;
  B records;
  std::vector<std::tuple<int, int, int, std::string>> cells;  // col, row, kind, text
};

TEST(BiffReader, PlainBiff2To4Files) {
  B b2;
  Rec(b2, 0x0002, Cat({U16(0), U16(0), {0, 0, 0}, U16(42)}));              // INTEGER
  Rec(b2, 0x0003, Cat({U16(0), U16(1), {0, 0, 0}, F64(0.25)}));            // NUMBER
  Rec(b2, 0x0004, Cat({U16(1), U16(0), {0, 0, 0}, {2}, Str8("hi")}));      // LABEL
  Rec(b2, 0x0005, Cat({U16(1), U16(1), {0, 0, 0}, {1, 0}}));               // BOOLERR TRUE
  Rec(b2, 0x0005, Cat({U16(1), U16(2), {0, 0, 0}, {0x17, 1}}));            // #REF!
  Rec(b2, 0x0001, Cat({U16(1), U16(3), {0, 0, 0}}));                       // BLANK
  Rec(b2, 0x0006, Cat({U16(2), U16(0), {0, 0, 0}, F64(7), {0}, {3}, {0x1E, 7, 0}}));  // FORMULA
  Rec(b2, 0x0006, Cat({U16(2), U16(1), {0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, {0}, {1}, {0x17}}));
  Rec(b2, 0x0007, Cat({{3}, Str8("abc")}));                                  // its STRING
  B b3;
  Rec(b3, 0x0042, U16(1252));
  Rec(b3, 0x0231, Cat({U16(240), U16(0x0001), U16(8), {5}, Str8("Arial")}));
  Rec(b3, 0x0243, B(12, 0));
  Rec(b3, 0x020B, B(12, 0));
  Rec(b3, 0x0204, Cat({U16(0), U16(0), U16(0), U16(3), Str8("\xE9t\xE9")}));  // été, no flag
  Rec(b3, 0x0206, Cat({U16(0), U16(1), U16(0), TypedResult(1, 1), U16(0), U16(3), {0x1E, 1, 0}}));
  Rec(b3, 0x027E, Cat({U16(0), U16(2), U16(0), U32((5u << 2) | 2)}));
  B b4;
  Rec(b4, 0x041E, Cat({U16(164), {4}, Str8("0.00")}));  // BIFF4 FORMAT: no flag byte
  Rec(b4, 0x0443, B(16, 0));
  Rec(b4, 0x0406, Cat({U16(3), U16(3), U16(0), F64(1.5), U16(0), U16(3), {0x1E, 1, 0}}));
  Rec(b4, 0x0406, Cat({U16(4), U16(3), U16(0), TypedResult(0, 0), U16(0), U16(3), {0x1E, 1, 0}}));
  Rec(b4, 0x0207, Cat({U16(2), Str8("ok")}));
  const PlainCase cases[] = {
      {"BIFF2", 0x0009, b2,
       {{0, 0, ckFloat, "42"}, {1, 0, ckFloat, "0.25"}, {0, 1, ckString, "hi"},
        {1, 1, ckBoolean, "TRUE"}, {2, 1, ckError, "#REF!"}, {3, 1, ckBlank, ""},
        {0, 2, ckNumberFormula, "7"}, {1, 2, ckStringFormula, "abc"}}},
      {"BIFF3", 0x0209, b3,
       {{0, 0, ckString, "\xC3\xA9t\xC3\xA9"}, {1, 0, ckBooleanFormula, "TRUE"}, {2, 0, ckFloat, "5"}}},
      {"BIFF4", 0x0409, b4, {{3, 3, ckNumberFormula, "1.5"}, {3, 4, ckStringFormula, "ok"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    B file;
    B bof = c.bof_id == 0x0009 ? Cat({U16(2), U16(0x10)}) : Cat({U16(0), U16(0x10), U16(0)});
    Rec(file, c.bof_id, bof);
    file.insert(file.end(), c.records.begin(), c.records.end());
    Rec(file, 0x000A, {});
    Rec(file, 0x0203, Cat({U16(9), U16(9), U16(0), F64(9)}));  // after the EOF: not read
    Reader r;
    r.Read(file);
    ASSERT_EQ(r.book.Sheets().Count(), 1);
    EXPECT_EQ(ToUtf8(r.Sheet(0).Name()), "Sheet1");
    for (const auto& [col, row, kind, text] : c.cells) {
      EXPECT_EQ(r.Kind(0, col, row), kind) << col << "," << row;
      EXPECT_EQ(r.Text(0, col, row), text) << col << "," << row;
    }
    EXPECT_EQ(r.Sheet(0).CellAt(9, 9), nullptr);
    EXPECT_EQ(r.Sheet(0).Cells().CellCount(), c.cells.size());
  }
}

// ---- the corpus ----

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST(BiffReaderCorpus, EveryFileReadsOrFailsWithTheEnginesMessage) {
  fs::path dir = test::CorpusDir() / "real";
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
  int files = 0, read = 0;
  double slowest = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".xls") continue;
    ++files;
    Bytes data = test::ReadFileBytes(entry.path());
    Reader r;
    double start = ThreadSeconds();
    try {
      r.Read(data);
      ++read;
    } catch (const Exception& e) {
      EXPECT_FALSE(e.Message().empty()) << entry.path().filename();
    }
    // A guard against hangs, not a speed test: this thread's processor time, generous enough
    // for the sanitizer build on a loaded machine (the slowest file takes about 1.3 s there
    // and 0.1 s in the normal build; the slowest time is recorded below).
    double seconds = ThreadSeconds() - start;
    EXPECT_LT(seconds, 20.0) << entry.path().filename();
    slowest = std::max(slowest, seconds);
  }
  EXPECT_GT(files, 0);
  RecordProperty("files", files);
  RecordProperty("read", read);
  RecordProperty("slowest_seconds", std::to_string(slowest));
}

TEST(BiffReaderPeer, DisplayTextsAgreeWithXlrd) {
  if (!test::HavePythonModule("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  fs::path dir = test::CorpusDir() / "real";
  fs::path dump = test::BinaryDir() / "tools" / "xlsdump";
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
  if (!fs::exists(dump)) GTEST_SKIP() << "xlsdump is not built";
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   (test::SourceDir() / "tests/support/compare_with_xlrd.py").string(),
                                   dump.string(),
                                   (test::SourceDir() / "tests/engine/xlrd_exceptions.txt").string()};
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".xls") names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  argv.insert(argv.end(), names.begin(), names.end());
  test::CommandResult run = test::RunCommand(argv);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find(", 0 differences"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("compared 0 files"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(XlsDump, PrintsTheWorkbookAsJsonOrTheEnginesMessage) {
  fs::path dump = test::BinaryDir() / "tools" / "xlsdump";
  if (!fs::exists(dump)) GTEST_SKIP() << "xlsdump is not built";
  test::TempDir tmp;
  // A BIFF2 file: one sheet, a number, a text with a quote and a line break.
  B file;
  Rec(file, 0x0009, Cat({U16(2), U16(0x10)}));
  Rec(file, 0x0003, Cat({U16(0), U16(1), {0, 0, 0}, F64(2.5)}));
  Rec(file, 0x0004, Cat({U16(2), U16(0), {0, 0, 0}, {4}, Str8("a\"\nb")}));
  Rec(file, 0x000A, {});
  test::WriteFileBytes(tmp / "b2.xls", file);
  auto ok = test::RunCommand({dump.string(), (tmp / "b2.xls").string()});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out.substr(0, ok.out.find("\"lastRow\"")),
            "{\"version\": 2, \"sheets\": [{\"name\": \"Sheet1\", ");
  EXPECT_NE(ok.out.find("\"cells\": [[0, 1, 4, \"2.5\"], [2, 0, 5, \"a\\\"\\nb\"]]}]}"),
            std::string::npos)
      << ok.out;

  test::WriteFileBytes(tmp / "not.xls", B(600, 'x'));
  auto bad = test::RunCommand({dump.string(), (tmp / "not.xls").string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.out.empty());
  EXPECT_NE(bad.err.find("The file is not an Excel workbook"), std::string::npos) << bad.err;

  fs::path enc = test::CorpusDir() / "real" / "password.xls";
  if (fs::exists(enc)) {
    auto locked = test::RunCommand({dump.string(), enc.string()});
    EXPECT_EQ(locked.exit_code, 1);
    EXPECT_NE(locked.err.find("File is encrypted. Password required."), std::string::npos);
    auto open = test::RunCommand({dump.string(), "--password", "password", enc.string()});
    EXPECT_EQ(open.exit_code, 0) << open.err;
    EXPECT_EQ(open.out.rfind("{\"version\": 8, ", 0), 0u) << open.out.substr(0, 80);
  }
  auto usage = test::RunCommand({dump.string()});
  EXPECT_EQ(usage.exit_code, 2);
}

}  // namespace
}  // namespace korvane
