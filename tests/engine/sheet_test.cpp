/*
 * Checks one sheet of a component from the outside: the text and formula values its cells give,
 * the positions it accepts, the formats and shared strings its cells hold, its used range, its
 * name, and the settings kept in its records. The tests put cells or settings in through the
 * sheet's own calls and then look at the result from another side, such as raw record bytes, the
 * string table's item count or a format's usage count. Tables of cases run on a single sheet, so a
 * case first clears or overwrites what the one before it left. The decimal separator and the words
 * for true and false are set outside the sheet and affect its display text.
 */
#include "engine/sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/cell_areas.h"
#include "engine/cell_formats.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/record_storage.h"
#include "engine/rows_columns.h"
#include "engine/sst.h"
#include "formula/formula_handler.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale_settings.h"
#include "tests/engine/component_fixture.h"
#include "tests/support/exception_messages.h"

namespace korvane {
namespace {

// Turns UTF-16 text into UTF-8, so results can be compared with plain narrow literals such as
// "Sheet1".
std::string U8(const std::u16string& s) { return ToUtf8(s); }

using test::MessageOf;

class SheetTest : public test::FreshComponentTest {
 protected:
  TSheet& Sheet(int i = 0) { return component_->Sheets().GetSheet(i); }
  // Copies the record's contents, without its id and length, so bytes already taken stay as they
  // were when the sheet changes later. DIMENSIONS, for example, gives 14 bytes.
  Bytes RecordBytes(TSheet& sheet, uint16_t id) {
    ByteSpan d = sheet.Records().RecordData(id);
    return Bytes(d.begin(), d.end());
  }
};

// ---- display text ----

struct TextCase {
  const char* what;
  std::function<void(TSheet&)> put;  // puts the cell at (2, 3)
  std::u16string point;              // with '.' as the decimal separator
  std::u16string comma;              // with ','
};

TEST_F(SheetTest, DisplayTextTableUnderBothDecimalSeparators) {
  const Bytes tokens = {0x1E, 0x01, 0x00};  // an integer token; never interpreted here
  // The number rows sit on both sides of the switch to exponent form: 123456789012345 has 15
  // digits and stays fixed, while 1E15 would need 16; 0.0001 stays fixed, while 0.00001 becomes
  // 1E-5. The string row keeps its point under both separators, because text is not localised. The
  // formula lambdas capture tokens by reference, so tokens has to outlive this table.
  const std::vector<TextCase> cases = {
      {"empty place", [](TSheet&) {}, u"", u""},
      {"blank", [](TSheet& s) { s.StoreBlank(2, 3, 15); }, u"", u""},
      {"half", [](TSheet& s) { s.StoreFloat(2, 3, 0.5, 15); }, u"0.5", u"0,5"},
      {"third", [](TSheet& s) { s.StoreFloat(2, 3, 1.0 / 3, 15); }, u"0.333333333333333",
       u"0,333333333333333"},
      {"1E15", [](TSheet& s) { s.StoreFloat(2, 3, 1e15, 15); }, u"1E15", u"1E15"},
      {"15 digits fixed", [](TSheet& s) { s.StoreFloat(2, 3, 123456789012345.0, 15); },
       u"123456789012345", u"123456789012345"},
      {"0.0001 fixed", [](TSheet& s) { s.StoreFloat(2, 3, 0.0001, 15); }, u"0.0001", u"0,0001"},
      {"1E-5", [](TSheet& s) { s.StoreFloat(2, 3, 0.00001, 15); }, u"1E-5", u"1E-5"},
      {"1.5E20", [](TSheet& s) { s.StoreFloat(2, 3, 1.5e20, 15); }, u"1.5E20", u"1,5E20"},
      {"negative", [](TSheet& s) { s.StoreFloat(2, 3, -2.5, 15); }, u"-2.5", u"-2,5"},
      {"minus zero", [](TSheet& s) { s.StoreFloat(2, 3, -0.0, 15); }, u"0", u"0"},
      {"string", [](TSheet& s) { s.StoreText(2, 3, u"Stra\u00DFe 1.5", 15); }, u"Stra\u00DFe 1.5",
       u"Stra\u00DFe 1.5"},
      {"true", [](TSheet& s) { s.StoreBoolean(2, 3, true, 15); }, u"WAHR", u"WAHR"},
      {"false", [](TSheet& s) { s.StoreBoolean(2, 3, false, 15); }, u"FALSCH", u"FALSCH"},
      {"error", [](TSheet& s) { s.StoreError(2, 3, feDiv0, 15); }, u"#DIV/0!", u"#DIV/0!"},
      {"number formula",
       [&](TSheet& s) { s.StoreNumberFormula(2, 3, 2.25, 3, tokens, 15); }, u"2.25", u"2,25"},
      {"string formula",
       [&](TSheet& s) { s.StoreStringFormula(2, 3, u"cached", 3, tokens, 15); }, u"cached",
       u"cached"},
      {"boolean formula",
       [&](TSheet& s) { s.StoreBooleanFormula(2, 3, true, 3, tokens, 15); }, u"WAHR", u"WAHR"},
      {"error formula (BIFF code 0x2A)",
       [&](TSheet& s) { s.StoreErrorFormula(2, 3, 0x2A, 3, tokens, 15); }, u"#N/A", u"#N/A"},
      {"number array formula",
       [&](TSheet& s) { s.StoreNumberArrayFormula(2, 3, -0.75, 3, tokens, tokens, 0, 15); },
       u"-0.75", u"-0,75"},
      {"string array formula",
       [&](TSheet& s) { s.StoreStringArrayFormula(2, 3, u"arr", 3, tokens, tokens, 1, 15); },
       u"arr", u"arr"},
  };
  // Words other than TRUE and FALSE show that boolean cells, and formulas with a boolean result,
  // take their text from the component.
  component_->SetStrTRUE(u"WAHR");
  component_->SetStrFALSE(u"FALSCH");
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    TSheet& sheet = Sheet();
    // Without this the "empty place" and "blank" rows could pass or fail on a cell left by another
    // case.
    sheet.ClearCells();
    c.put(sheet);
    LocaleSettings s = Locale();
    s.decimal_separator = u'.';
    SetLocale(s);
    EXPECT_EQ(U8(sheet.CellText(2, 3)), U8(c.point));
    // The cell is not stored again between the two checks, so its text has to follow the separator
    // in force when it is read, not the one in force when it was stored.
    s.decimal_separator = u',';
    SetLocale(s);
    EXPECT_EQ(U8(sheet.CellText(2, 3)), U8(c.comma));
    // The buffer form replaces whatever the buffer held, longer or shorter.
    if (const TCell* cell = sheet.CellAt(2, 3)) {
      // Iterating by value gives CellText a buffer it may change. The long start would leave a
      // tail behind if the text were written over it without shortening, and the empty start needs
      // the buffer to grow. The comma is still in force here, hence c.comma.
      for (std::u16string buffer : {std::u16string(u"left over from a much longer display text"), std::u16string()}) {
        sheet.CellText(*cell, buffer);
        EXPECT_EQ(U8(buffer), U8(c.comma));
      }
    }
  }
  component_->SetStrTRUE(u"TRUE");
  component_->SetStrFALSE(u"FALSE");
}

TEST_F(SheetTest, NumberAndFormulaValuesOfCells) {
  TSheet& s = Sheet();
  const Bytes tokens = {0x1E, 0x01, 0x00};
  s.StoreFloat(0, 0, 4.5, 15);
  s.StoreNumberFormula(1, 0, 7, 3, tokens, 15);
  s.StoreText(2, 0, u"x", 15);
  s.StoreBoolean(3, 0, true, 15);
  s.StoreError(4, 0, feRef, 15);
  s.StoreBlank(5, 0, 15);
  s.StoreStringFormula(6, 0, u"y", 3, tokens, 15);
  EXPECT_EQ(s.CellNumber(0, 0), 4.5);
  EXPECT_EQ(s.CellNumber(1, 0), 7);
  // A text cell and a place with no cell both give 0, so a caller cannot tell them from a stored
  // zero by CellNumber alone.
  EXPECT_EQ(s.CellNumber(2, 0), 0);
  EXPECT_EQ(s.CellNumber(9, 9), 0);

  struct ValueCase {
    int col;
    TFormulaValueKind kind;        // of CellFormulaValue
    // The two readers agree except where there is no value: for the blank cell in column 5 and the
    // missing cell in column 200, reading the cell gives the error feNA, while reading through a
    // reference gives fkMissing.
    TFormulaValueKind ref_kind;    // of RefFormulaValue
    double number;
    const char16_t* text;
    uint8_t byte_value;
  };
  const ValueCase cases[] = {
      {0, fkNumber, fkNumber, 4.5, u"", 0},     {1, fkNumber, fkNumber, 7, u"", 0},
      {2, fkText, fkText, 0, u"x", 0},          {3, fkBoolean, fkBoolean, 0, u"", 1},
      {4, fkError, fkError, 0, u"", feRef},     {5, fkError, fkMissing, 0, u"", feNA},
      {6, fkText, fkText, 0, u"y", 0},          {200, fkError, fkMissing, 0, u"", feNA},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.col);
    TFormulaValue v;
    s.CellFormulaValue(c.col, 0, v);
    EXPECT_EQ(v.kind, c.kind);
    // Just the member that the kind selects is compared; the table's entries for the other members
    // are fillers. byte_value serves two kinds, holding 1 for true or the error code.
    if (c.kind == fkNumber) {
      EXPECT_EQ(v.number, c.number);
    }
    if (c.kind == fkText) {
      EXPECT_EQ(U8(v.text), U8(c.text));
    }
    if (c.kind == fkBoolean || c.kind == fkError) {
      EXPECT_EQ(v.byte_value, c.byte_value);
    }
    TFormulaValue ref, r;
    FormulaValueSetSheetRef(ref, static_cast<uint16_t>(c.col), 0, 0);
    s.RefFormulaValue(ref, r);
    EXPECT_EQ(r.kind, c.ref_kind);
  }
  TFormulaValue area, out;
  // RefFormulaValue takes a reference to a single cell; an area is refused with an exception, not
  // reduced to one of its cells.
  FormulaValueSetArea(area, 0, 0, 1, 1);
  EXPECT_EQ(MessageOf([&] { s.RefFormulaValue(area, out); }), "FV Ref expected");
}

// ---- positions ----

TEST_F(SheetTest, PositionsOutsideTheSheetAreRefusedNotWrapped) {
  TSheet& s = Sheet();
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"StoreFloat col 256", [&] { s.StoreFloat(256, 1, 1, 15); }},
      {"StoreText col 300", [&] { s.StoreText(300, 1, u"a", 15); }},
      {"SetCellText row 65536", [&] { s.SetCellText(0, 65536, u"a"); }},
      {"StoreBlank negative", [&] { s.StoreBlank(-1, 0, 15); }},
      {"CellAt col 257", [&] { s.CellAt(257, 1); }},
      {"CellText col 256", [&] { s.CellText(256, 1); }},
      {"DeleteCell col 256", [&] { s.DeleteCell(256, 1); }},
  };
  // These two cells lie where the columns would land if cut to 8 bits. If 256 wrapped to 0,
  // StoreFloat would overwrite the 9 and DeleteCell would remove it; if 300 wrapped to 44,
  // StoreText would replace the 8. The checks after the loop would show either.
  s.StoreFloat(0, 1, 9, 15);   // 256 & 0xFF
  s.StoreFloat(44, 1, 8, 15);  // 300 & 0xFF
  for (const auto& [what, op] : ops) {
    SCOPED_TRACE(what);
    EXPECT_THAT(MessageOf(op), ::testing::HasSubstr("Cell position out of range"));
  }
  EXPECT_EQ(s.CellNumber(0, 1), 9);
  EXPECT_EQ(s.CellNumber(44, 1), 8);
  EXPECT_EQ(s.Cells().CellCount(), 2u);
  // Row 65535 is the last valid one: an empty place there gives empty text, while row 65536 in the
  // table above throws.
  EXPECT_EQ(U8(s.CellText(0, 65535)), "");
}

TEST_F(SheetTest, SharedStringIndexIsCheckedAgainstTheTable) {
  // With an empty table even index 0 is out of range. The largest 32-bit index is reported as
  // 4294967295, so it is treated as unsigned and not as -1. The cell count of 0 below shows that a
  // refused index leaves no cell behind.
  EXPECT_EQ(MessageOf([&] { Sheet().StoreSharedString(0, 0, 0, 15); }),
            "Shared string index 0 out of range (0 strings)");
  EXPECT_EQ(MessageOf([&] { Sheet().StoreSharedString(0, 0, 0xFFFFFFFFu, 15); }),
            "Shared string index 4294967295 out of range (0 strings)");
  EXPECT_EQ(Sheet().Cells().CellCount(), 0u);
}

// ---- string references and formats ----

TEST_F(SheetTest, SetCellTextKeepsTheReplacedCellsFormatAndStringsAreBalanced) {
  TSheet& s = Sheet();
  TSST2& sst = component_->SST();
  TCellFormats& formats = component_->CellFormats();
  s.StoreFloat(1, 1, 5, 15);
  s.CellAt(1, 1)->SetForeColor(xcRed);  // the cell now uses a user XF
  const int xf = s.CellAt(1, 1)->FormatIndex();
  ASSERT_GE(xf, formats.FixedCount());
  // Taken before the cell is replaced. The new cell has to take up the XF and the old one has to
  // give it up, so the count must come out the same: one higher would mean the old use was kept,
  // one lower that the new use was not counted.
  const int usage = formats.FormatAt(xf).Usage();

  s.SetCellText(1, 1, u"red text");
  EXPECT_EQ(s.CellKindAt(1, 1), ckString);
  EXPECT_EQ(s.CellAt(1, 1)->FormatIndex(), xf);
  EXPECT_EQ(s.CellAt(1, 1)->ForeColor(), xcRed);
  EXPECT_EQ(formats.FormatAt(xf).Usage(), usage);

  s.SetCellText(1, 1, u"other");  // replacing a string cell releases its string
  s.SetCellText(2, 1, u"other");
  // Both cells hold the same text and share one entry, and "red text" went when its last cell was
  // replaced, which leaves 1.
  EXPECT_EQ(sst.CountItems(), 1u);
  s.DeleteCell(1, 1);
  s.DeleteCell(2, 1);
  s.DeleteCell(3, 1);  // no cell: nothing happens
  EXPECT_EQ(sst.CountItems(), 0u);
  // Kind 0 stands for a place without a cell; a blank cell is a cell of its own and is found by
  // CellAt.
  EXPECT_EQ(s.CellKindAt(1, 1), 0);
}

TEST_F(SheetTest, DefaultFormatComesFromColumnThenRowThenFifteen) {
  TSheet& s = Sheet();
  TCellFormats& formats = component_->CellFormats();
  // Column 2 with XF 16, row 7 with XF 17 (ROW options 0x0180: the XF word counts).
  Bytes colinfo = {2, 0, 2, 0, 0x00, 0x0A, 16, 0, 0, 0, 0, 0};
  s.Columns().ReadColInfo(colinfo);
  // The words are stored low byte first: 7, 0 is the row, the pair 0x80, 0x01 gives the options
  // 0x0180, and the last pair 17, 0 is the XF.
  Bytes row = {7, 0, 0, 0, 10, 0, 0xFF, 0, 0, 0, 0, 0, 0x80, 0x01, 17, 0};
  s.Rows().AddRowRecord(row);
  s.Rows().SortRows();
  ASSERT_NE(s.Columns().GetColumn(2), nullptr);
  ASSERT_NE(s.Rows().FindRow(7), nullptr);
  // Column 2 and row 7 both have a format here and the column's wins. Column 3 has none, so row 7
  // supplies 17, and at row 8 neither applies, which leaves 15.
  EXPECT_EQ(s.DefaultFormatIndex(2, 7), 16);
  EXPECT_EQ(s.DefaultFormatIndex(3, 7), 17);
  EXPECT_EQ(s.DefaultFormatIndex(3, 8), 15);
  // There is no cell at (3, 7) yet, so the new one takes the default format; a cell that is being
  // replaced passes on its own format instead.
  s.SetCellText(3, 7, u"in row 7");
  EXPECT_EQ(s.CellAt(3, 7)->FormatIndex(), 17);
  (void)formats;
}

TEST_F(SheetTest, RowAndColumnFormatsReachEveryExistingCell) {
  TSheet& s = Sheet();
  TCellFormats& formats = component_->CellFormats();
  // The recorded used range says A1 only; the cells lie far beyond it.
  s.StoreFloat(1, 0, 1, 15);
  s.StoreFloat(1, 500, 2, 15);
  s.StoreFloat(200, 900, 3, 15);
  s.StoreFloat(5, 900, 4, 15);
  // Storing cells does not move the recorded range: it still ends at row 0 although cells lie in
  // rows 500 and 900. Formatting a column or row by looping over that range would miss them.
  EXPECT_EQ(s.LastRow(), 0);
  s.ApplyColumnFormat(formats.FormatAt(17), 1);
  EXPECT_EQ(s.CellAt(1, 0)->FormatIndex(), 17);
  EXPECT_EQ(s.CellAt(1, 500)->FormatIndex(), 17);
  EXPECT_EQ(s.CellAt(5, 900)->FormatIndex(), 15);
  s.ApplyRowFormat(formats.FormatAt(18), 900);
  EXPECT_EQ(s.CellAt(200, 900)->FormatIndex(), 18);
  EXPECT_EQ(s.CellAt(5, 900)->FormatIndex(), 18);
  // Formatting row 900 must leave the column format of a cell in another row alone.
  EXPECT_EQ(s.CellAt(1, 500)->FormatIndex(), 17);
}

// ---- used range ----

void SetDimensions(TSheet& s, uint32_t first_row, uint32_t row_limit, uint16_t first_col,
                   uint16_t col_limit) {
  // Writes straight into the record, past UpdateDimensions, so a test can set a range that
  // disagrees with the cells. Rows take 32 bits because the limit, one past the last row, can be
  // 65536; columns fit in 16.
  MutableByteSpan d = s.Records().DimensionsData();
  PutU32(d, 0, first_row);
  PutU32(d, 4, row_limit);
  PutU16(d, 8, first_col);
  PutU16(d, 10, col_limit);
}

TEST_F(SheetTest, UsedRangeFromDimensions) {
  struct DimCase {
    uint32_t first_row, row_limit;
    uint16_t first_col, col_limit;
    int want_first_row, want_last_row, want_first_col, want_last_col;
  };
  // The limits are exclusive, so 4, 10, 2, 7 reads as rows 4 to 9 and columns 2 to 6. A limit of 0
  // gives a last index of 0, not -1, which makes an empty sheet look the same as one with A1
  // alone. In the last row, first row 0x10003 comes back as 3, its low 16 bits, whereas column 300
  // comes back as 255.
  const DimCase cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0},                  // empty sheet
      {0, 1, 0, 1, 0, 0, 0, 0},                  // A1 only
      {0, 65536, 0, 256, 0, 65535, 0, 255},      // the whole sheet
      {4, 10, 2, 7, 4, 9, 2, 6},
      {0x10003, 0x20000, 300, 1000, 3, 65535, 255, 255},  // out of the sheet: clamped
  };
  for (const DimCase& c : cases) {
    SCOPED_TRACE(c.row_limit);
    SetDimensions(Sheet(), c.first_row, c.row_limit, c.first_col, c.col_limit);
    EXPECT_EQ(Sheet().FirstRow(), c.want_first_row);
    EXPECT_EQ(Sheet().LastRow(), c.want_last_row);
    EXPECT_EQ(Sheet().FirstCol(), c.want_first_col);
    EXPECT_EQ(Sheet().LastCol(), c.want_last_col);
  }
}

TEST_F(SheetTest, UpdateDimensionsWritesTheRecord) {
  TSheet& s = Sheet();
  s.UpdateDimensions();
  EXPECT_EQ(RecordBytes(s, 0x0200), Bytes(14, 0));
  s.StoreFloat(0, 0, 1, 15);
  s.UpdateDimensions();
  EXPECT_EQ(RecordBytes(s, 0x0200), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  s.StoreFloat(255, 65535, 1, 15);
  s.StoreFloat(3, 2, 1, 15);
  s.UpdateDimensions();
  // The cell at (255, 65535) sets the limits: 65536 is the bytes 0, 0, 1, 0 and 256 is 0, 1. The
  // cell at (3, 2), stored last, lies inside the range and must not narrow it.
  EXPECT_EQ(RecordBytes(s, 0x0200), (Bytes{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
}

TEST_F(SheetTest, AfterLoadMakesTheUsedRangeCoverEveryCell) {
  struct LoadCase {
    const char* what;
    uint32_t first_row, row_limit;
    uint16_t first_col, col_limit;
    int first_row_want, last_row_want, first_col_want, last_col_want;
  };
  // Cells at (3, 10) and (7, 2).
  const LoadCase cases[] = {
      {"no DIMENSIONS", 0, 0, 0, 0, 2, 10, 3, 7},
      {"too small", 5, 6, 4, 5, 2, 10, 3, 7},
      {"larger than the cells", 0, 100, 0, 20, 0, 99, 0, 19},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    TSheet& s = Sheet();
    s.ClearCells();
    s.StoreFloat(3, 10, 1, 15);
    s.StoreFloat(7, 2, 1, 15);
    SetDimensions(s, c.first_row, c.row_limit, c.first_col, c.col_limit);
    // Widens the recorded range to take in the cells but does not shrink it: rows 5 to 5 become 2
    // to 10, while rows 0 to 99 stay. An all-zero record counts as empty and not as A1, so the
    // first row becomes 2 instead of staying 0.
    s.AfterLoad();
    EXPECT_EQ(s.FirstRow(), c.first_row_want);
    EXPECT_EQ(s.LastRow(), c.last_row_want);
    EXPECT_EQ(s.FirstCol(), c.first_col_want);
    EXPECT_EQ(s.LastCol(), c.last_col_want);
  }
}

// ---- names ----

TEST_F(SheetTest, RenamingRulesAndMessages) {
  TSheets& sheets = component_->Sheets();
  sheets.AddSheet(0);
  TSheet& s1 = sheets.GetSheet(0);
  TSheet& s2 = sheets.GetSheet(1);
  ASSERT_EQ(U8(s1.Name()), "Sheet1");
  ASSERT_EQ(U8(s2.Name()), "Sheet2");

  s1.SetName(u"SHEET1");  // a change of case alone is ignored
  EXPECT_EQ(U8(s1.Name()), "Sheet1");
  // Names that differ only in case count as equal, and the refused sheet keeps its old name. The
  // expected text, spelling included, is the exact message thrown.
  EXPECT_EQ(MessageOf([&] { s2.SetName(u"sheet1"); }), "Sheet name \"sheet1\" allready exists");
  EXPECT_EQ(U8(s2.Name()), "Sheet2");
  s2.SetName(u"\u00C4rger");
  // Case is ignored beyond ASCII too, so the capital and small umlaut match.
  EXPECT_EQ(sheets.FindSheet(u"\u00E4RGER"), &s2);
  EXPECT_EQ(sheets.FindSheet(u"sheet1"), &s1);
  EXPECT_EQ(sheets.FindSheet(u"Sheet2"), nullptr);
  EXPECT_EQ(s2.SheetIndex(), 1);
  // The display name is in a single-byte code page, where the umlaut is the one byte C4; in UTF-8
  // it would take two.
  EXPECT_EQ(s2.GetDisplayName(), "\xC4rger");
  EXPECT_EQ(MessageOf([&] { sheets.GetSheet(2); }), "List index out of bounds (2)");
}

TEST_F(SheetTest, AddSheetNeverDuplicatesAName) {
  TSheets& sheets = component_->Sheets();
  sheets.GetSheet(0).SetName(u"sheet2");  // takes the name the next sheet would get
  TSheet& a = sheets.AddSheet(0);
  // "sheet2" blocks "Sheet2" because case is ignored, so the numbering moves on to 3.
  EXPECT_EQ(U8(a.Name()), "Sheet3");
  a.SetCellText(0, 0, u"only here");
  ASSERT_EQ(component_->FormulaHandler().CellStores().Count(), 2);
  // The variable a refers to the sheet at index 1 and is not used after this call.
  sheets.Delete(1);  // its store and its strings go with it
  EXPECT_EQ(component_->FormulaHandler().CellStores().Count(), 1);
  EXPECT_EQ(component_->SST().CountItems(), 0u);
  TSheet& b = sheets.AddSheet(2);  // removing sheets does not lower the number
  EXPECT_EQ(U8(b.Name()), "Sheet4");
  EXPECT_EQ(b.Kind(), 2);
  b.SetName(u"Sheet5");
  EXPECT_EQ(U8(sheets.AddSheet(0).Name()), "Sheet6");
  // Compares each pair of sheets once, in upper case, since names differing only in case would
  // count as duplicates.
  for (int i = 0; i < sheets.Count(); ++i) {
    for (int j = i + 1; j < sheets.Count(); ++j) {
      EXPECT_NE(UpperCaseWide(sheets.GetSheet(i).Name()), UpperCaseWide(sheets.GetSheet(j).Name()));
    }
  }
}

// ---- record-backed properties ----

TEST_F(SheetTest, OptionsAreTheWindow2Word) {
  TSheet& s = Sheet();
  using O = TSheetOption;
  EXPECT_EQ(s.Options(), SheetOptionBit(O::soGridlines) | SheetOptionBit(O::soRowColHeadings) |
                             SheetOptionBit(O::soShowZeros));
  struct Case {
    TSheetOptions set;
    uint16_t word;
  };
  // The word is a fixed 0x04A0 plus one bit per option, so soGridlines gives 0x04A0 + 0x0002 =
  // 0x04A2. The three options in the last row have no bit here: setting them leaves the word at
  // 0x04A0, and they do not come back from Options.
  const Case cases[] = {
      {0, 0x04A0},
      {SheetOptionBit(O::soShowFormulas), 0x04A1},
      {SheetOptionBit(O::soGridlines), 0x04A2},
      {SheetOptionBit(O::soRowColHeadings), 0x04A4},
      {SheetOptionBit(O::soFrozenPanes), 0x04A8},
      {SheetOptionBit(O::soShowZeros), 0x04B0},
      {SheetOptionBit(O::soProtected) | SheetOptionBit(O::soR1C1Mode) |
           SheetOptionBit(O::soIteration),
       0x04A0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // Starting from 0x0200 shows that SetOptions writes the whole word instead of merging into the
    // old one: that bit is missing from the expected values.
    PutU16(s.Records().Window2Data(), 0, 0x0200);  // the selected-sheet bit is not kept
    s.SetOptions(c.set);
    EXPECT_EQ(GetU16(RecordBytes(s, 0x023E), 0), c.word);
    EXPECT_EQ(s.Options(), c.set & ~(SheetOptionBit(O::soProtected) | SheetOptionBit(O::soR1C1Mode) |
                                     SheetOptionBit(O::soIteration)));
  }
}

TEST_F(SheetTest, WorkspaceOptionsZoomAndDefaultSizesWriteTheirRecords) {
  TSheet& s = Sheet();
  using W = TWorkspaceOption;
  EXPECT_EQ(s.WorkspaceOptions(),
            WorkspaceOptionBit(W::woShowAutoBreaks) | WorkspaceOptionBit(W::woRowSumsBelow) |
                WorkspaceOptionBit(W::woColSumsRight) | WorkspaceOptionBit(W::woOutlineSymbols));
  struct Case {
    W option;
    uint16_t bit;
  };
  const Case cases[] = {{W::woShowAutoBreaks, 0x0001}, {W::woApplyStyles, 0x0020},
                        {W::woRowSumsBelow, 0x0040},   {W::woColSumsRight, 0x0080},
                        {W::woFitToPage, 0x0100},      {W::woOutlineSymbols, 0x0400}};
  // Each pass sets a single option and expects exactly its bit, so the options of the previous
  // pass, and the defaults on the first, have to be cleared.
  for (const Case& c : cases) {
    s.SetWorkspaceOptions(WorkspaceOptionBit(c.option));
    EXPECT_EQ(GetU16(RecordBytes(s, 0x0081), 0), c.bit);
    EXPECT_EQ(s.WorkspaceOptions(), WorkspaceOptionBit(c.option));
  }

  EXPECT_EQ(s.Zoom(), 0);
  EXPECT_EQ(s.ZoomPreview(), 0);
  s.SetZoom(75);
  s.SetZoomPreview(60);
  Bytes w2 = RecordBytes(s, 0x023E);
  EXPECT_EQ(GetU16(w2, 12), 75);
  EXPECT_EQ(GetU16(w2, 10), 60);
  EXPECT_EQ(GetU16(w2, 6), 64);  // header colour untouched

  EXPECT_EQ(s.DefaultColWidth(), 8);
  s.SetDefaultColWidth(12);
  EXPECT_EQ(RecordBytes(s, 0x0055), (Bytes{12, 0}));
  EXPECT_EQ(s.DefaultRowHeight(), 255);
  s.SetDefaultRowHeight(300);
  // The height 300 is 0x012C, stored low byte first. The word before it is 1 for a height other
  // than the default, and going back to 255 clears it again.
  EXPECT_EQ(RecordBytes(s, 0x0225), (Bytes{1, 0, 0x2C, 0x01}));
  s.SetDefaultRowHeight(255);
  EXPECT_EQ(RecordBytes(s, 0x0225), (Bytes{0, 0, 0xFF, 0}));
}

TEST_F(SheetTest, ResetSheetRestoresDefaults) {
  TSheet& s = Sheet();
  // This text is the sole user of its shared string, so the table is empty after the reset only if
  // clearing the cells also releases their strings.
  s.StoreText(0, 0, u"gone", 15);
  s.SetZoom(50);
  s.SetTabColor(10);
  s.SetSheetProtection(3);
  s.SetLoaded(true);
  s.MergedCells().AddArea(0, 0, 1, 1);
  s.PrintSettings().HorizPagebreaks().Add();
  s.Pane().SetActivePane(1);
  s.ResetSheet();
  EXPECT_EQ(s.Cells().CellCount(), 0u);
  EXPECT_EQ(component_->SST().CountItems(), 0u);
  EXPECT_EQ(s.Zoom(), 0);
  EXPECT_EQ(s.TabColor(), 64);
  EXPECT_EQ(s.SheetProtection(), 0x7FFF);
  EXPECT_FALSE(s.Loaded());
  EXPECT_EQ(s.MergedCells().Count(), 0);
  EXPECT_EQ(s.PrintSettings().HorizPagebreaks().Count(), 0u);
  EXPECT_EQ(s.Pane().ActivePane(), 3);
  EXPECT_EQ(s.PrintSettings().PaperSize(), TPaperSize::psA4);
  EXPECT_EQ(s.SelectedAreas().Count(), 0u);
}

TEST_F(SheetTest, AssignCopiesSettingsButNotCells) {
  TSheets& sheets = component_->Sheets();
  TSheet& a = sheets.GetSheet(0);
  TSheet& b = sheets.AddSheet(0);
  a.StoreFloat(0, 0, 1, 15);
  a.SetZoom(80);
  a.SetDefaultColWidth(11);
  // The new sheet b starts with gridlines, headings and zeros on, so finding soFrozenPanes alone
  // afterwards shows that options are replaced, not added.
  a.SetOptions(SheetOptionBit(TSheetOption::soFrozenPanes));
  a.SetHidden(THiddenState::hsVeryHidden);
  a.SetRecalcFormulas(false);
  a.PrintSettings().SetHeader(u"head");
  a.PrintSettings().SetMarginTop(2);
  a.PrintSettings().SetScalingFactor(50);  // a SETUP property: not copied
  a.MergedCells().AddArea(1, 1, 2, 2);
  b.Assign(a);
  EXPECT_EQ(b.Zoom(), 80);
  EXPECT_EQ(b.DefaultColWidth(), 11);
  EXPECT_EQ(b.Options(), SheetOptionBit(TSheetOption::soFrozenPanes));
  EXPECT_EQ(b.Hidden(), THiddenState::hsVeryHidden);
  EXPECT_FALSE(b.RecalcFormulas());
  EXPECT_EQ(U8(b.PrintSettings().Header()), "head");
  EXPECT_EQ(b.PrintSettings().MarginTop(), 2);
  EXPECT_EQ(b.PrintSettings().ScalingFactor(), 100);
  EXPECT_EQ(b.MergedCells().Count(), 1);
  EXPECT_EQ(b.Cells().CellCount(), 0u);
  // Assign accepts the base type at compile time, so the check for a real TSheet happens at run
  // time and throws.
  TBasicSheet plain(sheets);
  EXPECT_EQ(MessageOf([&] { b.Assign(plain); }), "Object is not TSheet");
}

TEST_F(SheetTest, DeleteCellAreaRemovesCellsAndTrimsMergedAreas) {
  TSheet& s = Sheet();
  for (int c = 0; c < 6; ++c) {
    for (int r = 0; r < 6; ++r) s.StoreText(c, r, u"t", 15);
  }
  // A far cell outside the deleted area, which must survive. It holds a number and so adds no
  // reference to the shared "t".
  s.StoreFloat(255, 65535, 1, 15);
  s.MergedCells().AddArea(2, 2, 4, 4);
  s.DeleteCellArea(4, 5, 0, 4);  // given reversed: columns 0..4, rows 4..5
  // Five columns by two rows are deleted: 36 - 10 text cells remain, plus the far one.
  EXPECT_EQ(s.Cells().CellCount(), 36u - 10u + 1u);
  EXPECT_EQ(s.CellKindAt(0, 4), 0);
  EXPECT_EQ(s.CellKindAt(5, 4), ckString);
  EXPECT_EQ(s.CellKindAt(4, 3), ckString);
  ASSERT_EQ(s.MergedCells().Count(), 1);
  // The deletion took the full bottom row of the merged area, columns 2 to 4 of row 4, so what is
  // left is still a rectangle and the area shrinks to rows 2 to 3.
  EXPECT_EQ(s.MergedCells().AreaAt(0).Rect(), (CellRect{2, 2, 4, 3}));
  // All the text cells share one entry, so its count falls with the ten deleted cells, from 36 to
  // 26. The cast relies on the cell being a string cell, as checked above.
  EXPECT_EQ(static_cast<TStringCell*>(s.CellAt(5, 4))->Entry()->RefCount, 26);
  // A deletion that would cut a merged area fails before anything is deleted.
  EXPECT_EQ(MessageOf([&] { s.DeleteCellArea(3, 3, 3, 3); }),
            "Can not change part of a merged cell");
  // Cell (3, 3) is the middle of the area's bottom row; without it the rest would not be a
  // rectangle, so the area cannot be trimmed as before.
  EXPECT_EQ(s.CellKindAt(3, 3), ckString);
  EXPECT_EQ(s.MergedCells().AreaAt(0).Rect(), (CellRect{2, 2, 4, 3}));
}

}  // namespace
}  // namespace korvane
