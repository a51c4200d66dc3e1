/*
 * Pins down, mostly through tables of inputs and expected results, the small functions the engine
 * shares for colours, error values, formula values, strings, cell references and number encodings.
 * The cases gather at the edges: sheet limits of 256 columns and 65536 rows, counts past the data,
 * ties, unknown codes. The palette, the system ANSI code page and the boolean texts are
 * process-wide state, so the tests that change them set them again before they end. Rows and
 * columns are counted from 0 in code and from 1 in reference texts.
 */
#include "engine/biff_defs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/codepage.h"
#include "platform/errors.h"

namespace korvane {
namespace {

// Spot checks along each list: an enumerator inserted or dropped shifts every implicit value after
// it, so a later check fails. The colour values double as palette indexes.
TEST(BiffDefsTest, EnumerationOrdinals) {
  EXPECT_EQ(xvExcel97, 6);
  EXPECT_LT(xvExcel50, xvExcel97);
  EXPECT_EQ(xcBlack, 8);
  EXPECT_EQ(xcGray50, 23);
  EXPECT_EQ(xc24, 24);
  EXPECT_EQ(xcSky, 40);
  EXPECT_EQ(xcLightBrown, 47);
  EXPECT_EQ(xcLightOrange, 52);
  EXPECT_EQ(xcGray80, 63);
  EXPECT_EQ(xcAutomatic, 64);
  EXPECT_EQ(fpPattern18, 18);
  EXPECT_EQ(fkMissing, 8);
}

// The current palette outlives a test. Resetting before gives a known start whatever ran earlier,
// and resetting after keeps a changed entry from reaching other tests, even when an assertion
// failed.
class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPalette(); }
  void TearDown() override { ResetPalette(); }
};

TEST_F(PaletteTest, DefaultEntries) {
  struct {
    int index;
    uint32_t color;
  } const cases[] = {
      {0, 0},
      {7, 0},
      {8, WinRGB(0, 0, 0)},
      {9, WinRGB(255, 255, 255)},
      {10, WinRGB(255, 0, 0)},
      {11, WinRGB(0, 255, 0)},
      {12, WinRGB(0, 0, 255)},
      {14, WinRGB(255, 0, 255)},
      {15, WinRGB(0, 255, 255)},
      {22, WinRGB(0xC0, 0xC0, 0xC0)},
      {47, WinRGB(0xFF, 0xCC, 0x99)},
      {52, WinRGB(0xFF, 0x99, 0x00)},
      {55, WinRGB(0x96, 0x96, 0x96)},
      {63, WinRGB(0x33, 0x33, 0x33)},
      {64, WinRGB(255, 255, 255)},
  };
  for (const auto& c : cases) {
    // Right after a reset the fixed table and the current palette must agree, so each entry is
    // read through both.
    EXPECT_EQ(DefaultPalette[static_cast<size_t>(c.index)], c.color) << c.index;
    EXPECT_EQ(PaletteColor(c.index), c.color) << c.index;
  }
  // Red lies in the lowest byte, so the bytes appear reversed when written in hex.
  EXPECT_EQ(WinRGB(0x12, 0x34, 0x56), 0x563412u);
}

TEST_F(PaletteTest, IndexesOutsideTheTableAreClamped) {
  // Two different marks on the end entries show which end a clamped index landed on.
  CurrentPalette()[64] = 0x123456;
  CurrentPalette()[0] = 0x010203;
  // 65..255 (a file's colour byte) stay in the table instead of reading past it.
  for (int index : {65, 100, 127, 128, 129, 192, 255, 1000}) EXPECT_EQ(PaletteColor(index), 0x123456u) << index;
  EXPECT_EQ(PaletteColor(-1), 0x010203u);
  const int clamp_cases[][2] = {{0, 0}, {63, 63}, {64, 64}, {65, 64}, {255, 64}, {32767, 64}};
  // The last valid index is 64, not 63: 63 and 64 pass unchanged and 65 is the first to be pulled
  // back.
  for (const auto& c : clamp_cases) EXPECT_EQ(ClampColorIndex(c[0]), c[1]) << c[0];
}

TEST_F(PaletteTest, CurrentPaletteIsSharedAndReset) {
  // The write goes through the returned reference into the table that PaletteColor reads, so it
  // takes effect without any further call.
  CurrentPalette()[10] = WinRGB(1, 2, 3);
  EXPECT_EQ(PaletteColor(10), WinRGB(1, 2, 3));
  ResetPalette();
  EXPECT_EQ(PaletteColor(10), WinRGB(255, 0, 0));
}

TEST_F(PaletteTest, NearestIndex) {
  EXPECT_EQ(NearestPaletteIndex(WinRGB(255, 0, 0)), 10);
  // Black is at 8 and nowhere lower among 8..63: 0..7 are never chosen.
  EXPECT_EQ(NearestPaletteIndex(WinRGB(0, 0, 0)), 8);
  // Equal distance: the lowest index (magenta 14 and 33 are the same colour).
  EXPECT_EQ(NearestPaletteIndex(WinRGB(255, 0, 255)), 14);
  // No entry matches exactly: this colour is 5, 5 and 3 away from the pure red at 10.
  EXPECT_EQ(NearestPaletteIndex(WinRGB(250, 5, 3)), 10);
  // One step off in red and in green from the grey 0x96, 0x96, 0x96 at 55.
  EXPECT_EQ(NearestPaletteIndex(WinRGB(0x97, 0x95, 0x96)), 55);
  // A changed palette is searched, not the default.
  CurrentPalette()[40] = WinRGB(1, 2, 3);
  // The black at 8 is only 1, 2 and 3 away, so the answer 40 needs the changed entry to be part of
  // the search.
  EXPECT_EQ(NearestPaletteIndex(WinRGB(1, 2, 3)), 40);
}

TEST_F(PaletteTest, ChartColourBytesAreRedGreenBlue) {
  // Three different channel values, so that any swap of two bytes shows.
  CurrentPalette()[20] = WinRGB(0x11, 0x22, 0x33);
  const uint32_t c = PaletteChartRGB(20);
  EXPECT_EQ(c & 0xFF, 0x11u);
  EXPECT_EQ((c >> 8) & 0xFF, 0x22u);
  EXPECT_EQ((c >> 16) & 0xFF, 0x33u);
  EXPECT_EQ(c >> 24, 0u);
  // Index 200 is clamped to 64. That entry is white by default, with three equal channels, so the
  // two functions agree whatever their byte order.
  EXPECT_EQ(PaletteChartRGB(200), PaletteColor(64));
}

// An error has three forms: the code byte, an index from 1 to 7, and the text. The loop goes from
// code to index and back, and reaches the text from both.
TEST(BiffDefsTest, ErrorCodesAndTexts) {
  struct {
    uint8_t code;
    uint8_t index;
    const char* text;
  } const cases[] = {
      {0x00, 1, "#NULL!"}, {0x07, 2, "#DIV/0!"}, {0x0F, 3, "#VALUE!"}, {0x17, 4, "#REF!"},
      {0x1D, 5, "#NAME?"}, {0x24, 6, "#NUM!"},   {0x2A, 7, "#N/A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorValueText(c.code), c.text);
    EXPECT_EQ(ErrorCodeIndex(c.code), c.index);
    EXPECT_EQ(ErrorIndexCode(c.index), c.code);
    EXPECT_EQ(ErrorIndexText(c.index), c.text);
    EXPECT_EQ(ToUtf8(ErrorIndexTextW(c.index)), c.text);
  }
  // An unknown code gives index 0, which no real error uses. 0x01 and 0x08 sit right after known
  // codes, so a lookup by range instead of exact match would fail here.
  for (uint8_t unknown : {0x01, 0x08, 0x2B, 0xFF}) {
    EXPECT_EQ(ErrorValueText(unknown), "#???") << int(unknown);
    EXPECT_EQ(ErrorCodeIndex(unknown), 0) << int(unknown);
  }
  // Index 0 means no error and has its own text, while an index past 7 gets the text for unknown
  // ones.
  EXPECT_EQ(ErrorIndexText(0), "[int] No error value");
  EXPECT_EQ(ErrorIndexText(8), "#???");
  // Index 7 and every index without a code give #N/A's code; the index is taken mod 128.
  const uint8_t index_code[][2] = {{0, 0x2A}, {7, 0x2A}, {8, 0x2A}, {127, 0x2A}, {129, 0x00}, {134, 0x24}, {255, 0x2A}};
  // 129 mod 128 is 1, the code 0x00; 134 gives 6, the code 0x24; 255 gives 127, which has no code
  // and falls back to 0x2A.
  for (const auto& c : index_code) EXPECT_EQ(ErrorIndexCode(c[0]), c[1]) << int(c[0]);
}

// The kind says which field counts. A setter need not clear the fields of other kinds, so code
// that reads a field directly must check the kind first.
TEST(BiffDefsTest, FormulaValueSettersKeepTheText) {
  TFormulaValue v;
  FormulaValueSetString(v, u"abc");
  EXPECT_EQ(v.kind, fkText);
  EXPECT_EQ(FormulaValueText(v), u"abc");
  FormulaValueSetFloat(v, 2.5);
  EXPECT_EQ(v.kind, fkNumber);
  EXPECT_EQ(v.number, 2.5);
  EXPECT_EQ(v.text, u"abc");  // left as it was
  // The accessor goes by the kind: the old "abc" is still stored, but a number has no text.
  EXPECT_EQ(FormulaValueText(v), u"");
  FormulaValueSetBoolean(v, 1);
  EXPECT_EQ(v.kind, fkBoolean);
  EXPECT_EQ(v.byte_value, 1);
  FormulaValueSetError(v, feDiv0);
  EXPECT_EQ(v.kind, fkError);
  EXPECT_EQ(v.byte_value, feDiv0);
  // The column comes before the row, and in the 3-D setters the sheet comes last.
  FormulaValueSetRef(v, 3, 4);
  EXPECT_EQ(v.kind, fkCellRef);
  EXPECT_EQ(v.col1, 3);
  EXPECT_EQ(v.row1, 4);
  FormulaValueSetSheetRef(v, 5, 6, 2);
  EXPECT_EQ(v.kind, fkCellRef3D);
  EXPECT_EQ(v.sheet, 2);
  FormulaValueSetEmpty(v);
  EXPECT_EQ(v.kind, fkMissing);
}

TEST(BiffDefsTest, FormulaValueCellCount) {
  TFormulaValue v;
  FormulaValueSetArea(v, 1, 2, 3, 11);
  EXPECT_EQ(v.kind, fkArea);
  // Both corners belong to the area: columns 1 to 3 are 3 and rows 2 to 11 are 10, so 30 cells.
  EXPECT_EQ(FormulaValueCellCount(v), 3 * 10);
  FormulaValueSetSheetArea(v, 0, 0, 255, 65535, 1);
  EXPECT_EQ(v.kind, fkArea3D);
  EXPECT_EQ(FormulaValueCellCount(v), 256LL * 65536);
  FormulaValueSetSheetArea(v, 0, 0, 65535, 65535, 1);
  EXPECT_EQ(FormulaValueCellCount(v), 65536LL * 65536);  // no 32-bit overflow
  // Whatever is not an area counts as one cell, a plain number included.
  FormulaValueSetRef(v, 9, 9);
  EXPECT_EQ(FormulaValueCellCount(v), 1);
  FormulaValueSetFloat(v, 1);
  EXPECT_EQ(FormulaValueCellCount(v), 1);
}

TEST(BiffDefsTest, FormulaValueCompare) {
  TFormulaValue n1, n2, t1, t2, b1, b2, e, m1, m2, r;
  FormulaValueSetFloat(n1, 5);
  FormulaValueSetFloat(n2, 3.5);
  FormulaValueSetString(t1, u"abc");
  FormulaValueSetString(t2, u"ABD");
  FormulaValueSetBoolean(b1, 1);
  FormulaValueSetBoolean(b2, 1);
  FormulaValueSetError(e, feNA);
  FormulaValueSetEmpty(m1);
  FormulaValueSetEmpty(m2);
  FormulaValueSetRef(r, 0, 0);

  // The return value tells whether the two can be compared; the last argument receives the
  // outcome, negative, zero or positive. For numbers it is the difference, 5 - 3.5 = 1.5. Starting
  // at 99 shows that it was written.
  double res = 99;
  EXPECT_TRUE(FormulaValueCompare(n1, n2, res));
  EXPECT_EQ(res, 1.5);
  EXPECT_TRUE(FormulaValueCompare(t1, t2, res));
  EXPECT_LT(res, 0);  // compared upper-cased: ABC < ABD
  TFormulaValue t3;
  FormulaValueSetString(t3, u"ABC");
  EXPECT_TRUE(FormulaValueCompare(t1, t3, res));
  EXPECT_EQ(res, 0);
  EXPECT_TRUE(FormulaValueCompare(b1, b2, res));
  EXPECT_EQ(res, 0);
  EXPECT_TRUE(FormulaValueCompare(m1, m2, res));
  EXPECT_EQ(res, 0);

  // A refused comparison must leave the result alone, so 42 has to survive all four calls below.
  // An error is not comparable even with itself.
  res = 42;
  EXPECT_FALSE(FormulaValueCompare(n1, t1, res));
  EXPECT_FALSE(FormulaValueCompare(e, e, res));
  EXPECT_FALSE(FormulaValueCompare(n1, e, res));
  EXPECT_FALSE(FormulaValueCompare(r, n1, res));  // kinds differ: no failure
  EXPECT_EQ(res, 42);
  // Two values of the same reference kind raise instead of returning false. The exception is
  // caught by hand because its message is checked too, and FAIL covers the case where nothing is
  // raised.
  try {
    FormulaValueCompare(r, r, res);
    FAIL() << "references compared";
  } catch (const Exception& ex) {
    EXPECT_STREQ(ex.what(), "Illegal value in comparision");
  }
}

// Passes the size along, so zero bytes inside the string count. The span points into the string,
// which must outlive it; the callers below pass named strings.
ByteSpan Span(const std::string& s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(BiffDefsTest, FlaggedStrings) {
  using namespace std::string_literals;
  // The first byte is a flag and is not counted. After it, four bytes are two characters under
  // flag 1 but four under flag 0. Flag 0x05 also counts as two-byte here.
  EXPECT_EQ(FlaggedStrLength(""), 0);
  EXPECT_EQ(FlaggedStrLength("\x01" "abcd"), 2);
  // The s suffix keeps the whole literal; as a plain C string it would end at the leading zero
  // byte.
  EXPECT_EQ(FlaggedStrLength("\0abcd"s), 4);
  EXPECT_EQ(FlaggedStrLength("\x05" "abcd"), 2);

  const std::string compressed = "\0h\xE9llo!"s;  // 8-bit: é is Latin-1 0xE9
  // The count is in characters and leaves out the flag: 4 of the 6 stored characters are taken,
  // and the flag is copied in front of them.
  EXPECT_EQ(FlaggedStrFromBytes(Span(compressed), 4), "\0h\xE9ll"s);
  EXPECT_EQ(FlaggedBytesToWide(Span(compressed), 4), u"h\u00E9ll");
  EXPECT_EQ(FlaggedBytesToWide(Span(compressed), 0), u"");
  EXPECT_EQ(FlaggedBytesToWide(Span(compressed), -3), u"");

  // The literal is split after the flag because a hex escape runs on over following hex digits and
  // would swallow the A.
  const std::string wide = "\x01" "A\0\x2C\x4E"s + "z"s;  // "A" U+4E2C, then a stray byte
  EXPECT_EQ(FlaggedStrFromBytes(Span(wide), 2), "\x01" "A\0\x2C\x4E"s);
  EXPECT_EQ(FlaggedBytesToWide(Span(wide), 2), u"A\u4E2C");
  // Any flag other than 1 reads 8-bit characters.
  const std::string odd_flag = "\x07" "ab";
  EXPECT_EQ(FlaggedBytesToWide(Span(odd_flag), 2), u"ab");
  // The copying function treats flag 0x07 as two-byte: one character takes both bytes, and the
  // flag is written back as 1. The wide reader above took the same bytes as two 8-bit characters.
  EXPECT_EQ(FlaggedStrFromBytes(Span(odd_flag), 1), "\x01" "ab");

  // Counts beyond the bytes raise instead of reading past them.
  EXPECT_THROW(FlaggedBytesToWide(Span(compressed), 7), Exception);
  // Three wide characters need 6 bytes after the flag, and only 5 are there. The stray byte does
  // not count as a character.
  EXPECT_THROW(FlaggedBytesToWide(Span(wide), 3), Exception);
  EXPECT_THROW(FlaggedStrFromBytes(Span(wide), 3), Exception);
  EXPECT_THROW(FlaggedBytesToWide(ByteSpan(), 1), Exception);
  // The largest 32-bit int: a length check that added the flag byte or doubled the count in int
  // arithmetic would overflow.
  EXPECT_THROW(FlaggedBytesToWide(Span(compressed), 0x7FFFFFFF), Exception);
}

TEST(BiffDefsTest, FlaggedStringToWide) {
  using namespace std::string_literals;
  // Code page 936 makes the cases differ: the same two bytes are one character when read as GBK
  // and two when read as Latin-1.
  SetSystemAnsiCodePage(936);
  // Flag 0 is Latin-1 whatever the code page: 0xC4 0xE3 stays two characters.
  EXPECT_EQ(FlaggedStrToWide("\0\xC4\xE3"s), u"\u00C4\u00E3");
  EXPECT_EQ(FlaggedStrToWide("\x01" "A\0\x60\x4F"s), u"A\u4F60");
  EXPECT_EQ(FlaggedStrToWide("\x01" "A\0\x60"s), u"A");  // odd byte dropped
  // No flag byte: the whole string through the ANSI code page (GBK: C4E3 is U+4F60).
  EXPECT_EQ(FlaggedStrToWide("\xC4\xE3"), u"\u4F60");
  EXPECT_EQ(FlaggedStrToWide("Sheet1"), u"Sheet1");
  // A code page passed by the caller takes precedence over the system one, still 936 here.
  EXPECT_EQ(FlaggedStrToWide("\xC4\xE3", 1252), u"\u00C4\u00E3");
  EXPECT_EQ(FlaggedStrToWide(""), u"");
  // The setting is process-wide, so without this line the tests that follow would run under 936.
  SetSystemAnsiCodePage(1252);

  // The byte already in the buffer shows that the function appends and does not overwrite.
  Bytes out{0x55};
  WideToFlaggedBytes(u"A\u4F60", out);
  EXPECT_EQ(out, (Bytes{0x55, 0x01, 'A', 0x00, 0x60, 0x4F}));
  // Even plain ASCII is written with flag 1 and two bytes per character.
  EXPECT_EQ(WideToFlaggedStr(u"hi"), "\x01h\0i\0"s);
  EXPECT_EQ(FlaggedStrToWide(WideToFlaggedStr(u"r\u00E9sum\u00E9")), u"r\u00E9sum\u00E9");
}

TEST(BiffDefsTest, Utf16BytesDropTheTerminator) {
  const Bytes data{'a', 0, 'b', 0, 0, 0, 'x', 0};
  // The length is in bytes and includes a two-byte terminator: 6 bytes are three units, the last
  // is dropped, and "ab" remains. With 7 the odd byte is ignored as well.
  EXPECT_EQ(UTF16BytesToWide(data, 6), u"ab");
  EXPECT_EQ(UTF16BytesToWide(data, 7), u"ab");
  // The last unit goes without a look at its value: these two bytes hold an "a", and the result is
  // still empty.
  EXPECT_EQ(UTF16BytesToWide(data, 2), u"");
  EXPECT_EQ(UTF16BytesToWide(data, 1), u"");
  EXPECT_EQ(UTF16BytesToWide(data, 0), u"");
  EXPECT_EQ(UTF16BytesToWide(data, -4), u"");
  EXPECT_THROW(UTF16BytesToWide(data, 10), Exception);
}

TEST(BiffDefsTest, UpperCaseWide) {
  EXPECT_EQ(UpperCaseWide(u"sheet1 \u00E9\u03B1\u0451"), u"SHEET1 \u00C9\u0391\u0401");
  EXPECT_EQ(UpperCaseWide(u"\u00DF"), u"\u00DF");  // one-to-one: the length is kept
}

// A key is row * 256 + column, so column 17 of row 4000 gives 1024017. Masking means that column
// 259 of row 2 has the same key as column 3 (515); callers must keep columns within 0 to 255 for
// keys to be unique.
TEST(BiffDefsTest, CellKeys) {
  EXPECT_EQ(MakeCellKey(0, 0), 0u);
  EXPECT_EQ(MakeCellKey(255, 0), 255u);
  EXPECT_EQ(MakeCellKey(0, 1), 256u);
  EXPECT_EQ(MakeCellKey(255, 65535), 0xFFFFFFu);
  EXPECT_EQ(MakeCellKey(256 + 3, 2), 2u * 256 + 3);  // the column is masked to 8 bits
  int col = -1, row = -1;
  SplitCellKey(MakeCellKey(17, 4000), col, row);
  EXPECT_EQ(col, 17);
  EXPECT_EQ(row, 4000);
  // Key order is row-major.
  EXPECT_LT(MakeCellKey(255, 3), MakeCellKey(0, 4));
}

TEST(BiffDefsTest, NormalizeAndClipAreas) {
  int c1 = 5, r1 = 9, c2 = 2, r2 = 3;
  // Each axis is ordered on its own: 5 and 2 swap as columns, 9 and 3 as rows.
  NormalizeArea(c1, r1, c2, r2);
  EXPECT_EQ((std::array<int, 4>{c1, r1, c2, r2}), (std::array<int, 4>{2, 3, 5, 9}));
  uint16_t u1 = 7, v1 = 1, u2 = 7, v2 = 0;
  NormalizeArea(u1, v1, u2, v2);
  EXPECT_EQ(v1, 0);
  EXPECT_EQ(v2, 1);

  // An area partly off the sheet is cut to it and reported as inside; one wholly past any edge is
  // refused.
  struct {
    std::array<int, 4> in;
    bool inside;
    std::array<int, 4> out;
  } const cases[] = {
      {{-5, -1, 300, 70000}, true, {0, 0, 255, 65535}},
      {{1, 2, 3, 4}, true, {1, 2, 3, 4}},
      {{256, 0, 300, 5}, false, {}},
      {{0, 65536, 5, 70000}, false, {}},
      {{-9, 0, -1, 5}, false, {}},
      {{0, -9, 5, -1}, false, {}},
      {{255, 65535, 255, 65535}, true, {255, 65535, 255, 65535}},
  };
  for (const auto& c : cases) {
    std::array<int, 4> a = c.in;
    EXPECT_EQ(ClipArea(a[0], a[1], a[2], a[3]), c.inside);
    // After a refusal the coordinates are not checked, so nothing may be assumed about them.
    if (c.inside) {
      EXPECT_EQ(a, c.out);
    }
  }
}

TEST(BiffDefsTest, ReferenceTexts) {
  struct {
    int col, row;
    bool abs_col, abs_row;
    const char* text;
  } const cases[] = {
      {0, 0, false, false, "A1"},        {25, 9, false, false, "Z10"},   {26, 0, false, false, "AA1"},
      {51, 0, true, false, "$AZ1"},      {52, 0, false, true, "BA$1"},   {255, 65535, true, true, "$IV$65536"},
      {254, 99, false, false, "IU100"},  {1, 6, true, true, "$B$7"},
  };
  for (const auto& c : cases) EXPECT_EQ(CellRefText(c.col, c.row, c.abs_col, c.abs_row), c.text);
  EXPECT_EQ(AreaRefText(1, 6, 2, 9, false, false, false, false), "B7:C10");
  // The four flags follow the coordinates: first column, first row, last column, last row. Only
  // the third is false, so only IV lacks its dollar sign.
  EXPECT_EQ(AreaRefText(0, 0, 255, 65535, true, true, false, true), "$A$1:IV$65536");
  // Columns past the sheet (damaged formulas) still give letters, never garbage.
  EXPECT_EQ(ColumnLetters(701), "ZZ");
  EXPECT_EQ(ColumnLetters(702), "AAA");
}

TEST(BiffDefsTest, ParseCellReferences) {
  struct {
    const char* text;
    int col, row;
    bool abs_col, abs_row;
  } const good[] = {
      {"A1", 0, 0, false, false},         {"$B$7", 1, 6, true, true},         {"B$7", 1, 6, false, true},
      {"$Z10", 25, 9, true, false},       {"AA1", 26, 0, false, false},       {"IV65536", 255, 65535, false, false},
      {"$IV$65536", 255, 65535, true, true}, {"IU100", 254, 99, false, false}, {"A007", 0, 6, false, false},
  };
  for (const auto& c : good) {
    int col = -1, row = -1;
    bool ac = false, ar = false;
    // Stops here on failure, since the outputs checked below mean something only after a
    // successful parse.
    ASSERT_TRUE(ParseCellRef(c.text, col, row, ac, ar)) << c.text;
    EXPECT_EQ(col, c.col) << c.text;
    EXPECT_EQ(row, c.row) << c.text;
    EXPECT_EQ(ac, c.abs_col) << c.text;
    EXPECT_EQ(ar, c.abs_row) << c.text;
  }
  // Past the sheet: columns IW..IZ, row 0, rows above 65536 (no wrap-around).
  const char* bad[] = {"",     "a1",   "JA1",    "A",      "A1B",     "A$",      "1A",       "$",
                       "$$A1", "IW1",  "IZ1",    "A0",     "A65537",  "A131073", "A99999999999", "AB",
                       "A-1",  "A 1",  "A1 ",    "$A$",    "ZZ1",     "AAA1"};
  // A131073 is 2 * 65536 + 1 and would pass as row 1 if cut to 16 bits; A99999999999 does not even
  // fit in 32 bits. Lower-case letters and blanks are refused too.
  for (const char* text : bad) {
    int col = 0, row = 0;
    bool ac = false, ar = false;
    EXPECT_FALSE(ParseCellRef(text, col, row, ac, ar)) << text;
  }
}

TEST(BiffDefsTest, ParseAreaReferences) {
  int c1, r1, c2, r2;
  bool a1, b1, a2, b2;
  // The sheet name is skipped and not returned, so a caller who needs it must read it separately.
  ASSERT_TRUE(ParseAreaRef("Sheet1!A1:B2", c1, r1, c2, r2, a1, b1, a2, b2));
  EXPECT_EQ((std::array<int, 4>{c1, r1, c2, r2}), (std::array<int, 4>{0, 0, 1, 1}));
  ASSERT_TRUE(ParseAreaRef("$C$3:IV65536", c1, r1, c2, r2, a1, b1, a2, b2));
  EXPECT_EQ((std::array<int, 4>{c1, r1, c2, r2}), (std::array<int, 4>{2, 2, 255, 65535}));
  // a1 and b1 are the absolute flags of the first corner's column and row, a2 and b2 those of the
  // second.
  EXPECT_TRUE(a1 && b1 && !a2 && !b2);
  ASSERT_TRUE(ParseAreaRef("'My Sheet'!C1:D2", c1, r1, c2, r2, a1, b1, a2, b2));
  EXPECT_EQ(c1, 2);
  EXPECT_FALSE(ParseAreaRef("a!b!C1:D2", c1, r1, c2, r2, a1, b1, a2, b2));  // only up to the first "!"
  ASSERT_TRUE(ParseAreaCoords("B7:C10", c1, r1, c2, r2));
  EXPECT_EQ((std::array<int, 4>{c1, r1, c2, r2}), (std::array<int, 4>{1, 6, 2, 9}));
  // Exactly two valid corners are required: a single cell is no area, and one bad corner spoils
  // the whole reference.
  for (const char* text : {"A1", "A1:", ":B2", "A1:B2:C3", "Sheet1!A1", "A1:IW2", "A0:B2", "A1:B65537", "a1:b2"})
    EXPECT_FALSE(ParseAreaRef(text, c1, r1, c2, r2, a1, b1, a2, b2)) << text;
}

// Bit 0 means divide by 100 and bit 1 means integer; the other 30 bits hold the value. 0x00000007
// has both set, and 7 >> 2 = 1, so the result is 0.01. Integers are signed, hence the range from
// -2^29 to 2^29 - 1.
TEST(BiffDefsTest, RkNumbers) {
  struct {
    uint32_t rk;
    double value;
  } const cases[] = {
      {0x3FF00000u, 1.0},          // double, top 30 bits
      {0x3FF00001u, 0.01},         // double / 100
      {0x00000006u, 1.0},          // integer 1
      {0x00000007u, 0.01},         // integer 1 / 100
      {0x00000002u, 0.0},          // integer 0
      {0xFFFFFFFEu, -1.0},         // integer -1
      {0xFFFFFFFFu, -0.01},        // integer -1 / 100
      {0x80000002u, -536870912.0}, // the smallest integer
      {0x7FFFFFFEu, 536870911.0},  // the largest integer
      {(12345u << 2) | 3u, 123.45},
      {0xC0240000u, -10.0},        // negative double
      {0x40590001u, 1.0},          // 100 / 100
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(RKToDouble(c.rk), c.value) << std::hex << c.rk;
}

TEST(BiffDefsTest, EmuAndCentimetres) {
  EXPECT_DOUBLE_EQ(EmuToCm(360000), 1.0);
  EXPECT_DOUBLE_EQ(EmuToCm(-180000), -0.5);
  struct {
    double cm;
    int64_t emu;
  } const cases[] = {
      {1.0, 360000}, {2.54, 914400}, {-1.0, -360000}, {0.0, 0},
      {1.0 / 720000, 0},   // 0.5 EMU: a tie rounds to even
      {3.0 / 720000, 2},   // 1.5
      {5.0 / 720000, 2},   // 2.5
      {7.0 / 720000, 4},   // 3.5
      {1e9, 2147483647},   // saturates instead of overflowing
      {-1e9, -2147483648LL},
  };
  // One centimetre is 360000 EMU. Results stop at the 32-bit limits although the table holds
  // 64-bit values.
  for (const auto& c : cases) EXPECT_EQ(CmToEmu(c.cm), c.emu) << c.cm;
  // Converting NaN to an integer is undefined in C++, so it needs a defined answer of its own.
  EXPECT_EQ(CmToEmu(std::nan("")), 0);
}

// For each byte the 16-bit hash is rotated left by 5 and then xored with the byte. 'A', 'B' gives
// 0x0820 ^ 0x42 = 0x0862.
TEST(BiffDefsTest, FormatTextHash) {
  const uint8_t one[] = {'A'};
  EXPECT_EQ(FormatTextHash(one), 0x41);
  const uint8_t two[] = {'A', 'B'};
  EXPECT_EQ(FormatTextHash(two), (0x41 << 5) ^ 0x42);
  EXPECT_EQ(FormatTextHash(ByteSpan()), 0);
  // Rotation within 16 bits: the top bits come round to the bottom.
  // Worked by hand: 00FF, 1F1F, E31C, 6363.
  const uint8_t many[] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The last step: E31C rotated left by 5 is 639C, its top bits 11100 having come back as 1C, and
  // xor FF makes 6363.
  EXPECT_EQ(FormatTextHash(many), 0x6363);
}

TEST(BiffDefsTest, BooleanTextsAreSharedAndReset) {
  EXPECT_EQ(StrTRUE(), u"TRUE");
  EXPECT_EQ(StrFALSE(), u"FALSE");
  SetStrTRUE(u"WAHR");
  SetStrFALSE(u"FALSCH");
  EXPECT_EQ(StrTRUE(), u"WAHR");
  EXPECT_EQ(StrFALSE(), u"FALSCH");
  // Both texts are shared by the whole process, so without the reset later tests would still see
  // the German words.
  ResetBooleanTexts();
  EXPECT_EQ(StrTRUE(), u"TRUE");
  EXPECT_EQ(StrFALSE(), u"FALSE");
}

}  // namespace
}  // namespace korvane
