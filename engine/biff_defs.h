// The engine's shared vocabulary: file versions, colours and the palette, fill patterns, error
// values, the formula value record, flagged strings, cell keys, A1 reference text and a few
// numeric conversions. Besides the current palette and the boolean texts nothing here keeps state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bytes.h"

namespace korvane {

// ---------------------------------------------------------------------------------------------
// Versions. Every version test of the engine compares these ordinals.
enum TExcelVersion : uint8_t {
  xvNone = 0,          // no workbook, or a version that was not recognised
  xvExcelUnknown = 1,  // unknown version
  xvExcel21 = 2,       // BIFF2, plain record file
  xvExcel30 = 3,       // BIFF3, plain record file
  xvExcel40 = 4,       // BIFF4, plain record file
  xvExcel50 = 5,       // BIFF5, compound document stream "Book"
  xvExcel97 = 6,       // BIFF8, compound document stream "Workbook"
};

// ---------------------------------------------------------------------------------------------
// Colours: the ordinal is the palette index of the BIFF formats.
enum TExcelColor : uint8_t {
  xc0, xc1, xc2, xc3, xc4, xc5, xc6, xc7,
  xcBlack, xcWhite, xcRed, xcBrightGreen, xcBlue, xcYellow, xcPink, xcTurquoise,
  xcDarkRed, xcGreen, xcDarkBlue, xcBrownGreen, xcViolet, xcBlueGreen, xcGray25, xcGray50,
  xc24, xc25, xc26, xc27, xc28, xc29, xc30, xc31,
  xc32, xc33, xc34, xc35, xc36, xc37, xc38, xc39,
  xcSky, xcPaleTurquois, xcPaleGreen, xcLightYellow, xcPaleSky, xcRose, xcLilac, xcLightBrown,
  xcDarkSky, xcDarkTurquois, xcGrass, xcGold, xcLightOrange, xcOrange, xcDarkBlueGray, xcGray40,
  xcDarkGreenGray, xcEmerald, xcDarkGreen, xcOlive, xcBrown, xcCherry, xcIndigo, xcGray80,
  xcAutomatic,  // 64: the automatic (system) colour
};

constexpr int kPaletteSize = 65;  // entries 0..64
using TPalette = std::array<uint32_t, kPaletteSize>;

// Windows colour value: red in the low byte, then green, then blue; top byte 0.
constexpr uint32_t WinRGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16);
}

// The constant default palette: 0..7 black, 8..63 the BIFF8 default colours, 64 white.
extern const TPalette DefaultPalette;

// The process-wide current palette, shared by every component.
TPalette& CurrentPalette();
void ResetPalette();  // copies the default palette into the current one

// Colour indexes above 64 taken from records become 64 (automatic).
int ClampColorIndex(int index);
// The current palette entry of an index; indexes outside 0..64 are clamped into the table.
uint32_t PaletteColor(int index);
// The index 8..63 of the current palette closest to a colour (|dR|+|dG|+|dB|, lowest index wins).
int NearestPaletteIndex(uint32_t color);
// The 4-byte colour of chart format records (red, green, blue, reserved, read as a little-endian
// 32-bit value) for a palette index: the palette entry's own byte order.
uint32_t PaletteChartRGB(int index);

// ---------------------------------------------------------------------------------------------
// Fill patterns: the ordinal is the BIFF fill pattern code.
enum TExcelFillPattern : uint8_t {
  fpNone, fpPattern1, fpPattern2, fpPattern3, fpPattern4, fpPattern5, fpPattern6, fpPattern7,
  fpPattern8, fpPattern9, fpPattern10, fpPattern11, fpPattern12, fpPattern13, fpPattern14,
  fpPattern15, fpPattern16, fpPattern17, fpPattern18,
};

// ---------------------------------------------------------------------------------------------
// Error values: cells and formula values hold the table index, records the BIFF code.
enum TFormulaError : uint8_t {
  feNone = 0, feNull = 1, feDiv0 = 2, feValue = 3, feRef = 4, feName = 5, feNum = 6, feNA = 7,
};

// Index 0..7 -> "[int] No error value", "#NULL!", ..., "#N/A".
extern const std::array<std::string_view, 8> ErrorTexts;
// The text of an index; indexes above 7 give "#???".
std::string_view ErrorIndexText(int index);
std::u16string ErrorIndexTextW(int index);

// BIFF code -> text ("#???" for unknown codes).
std::string_view ErrorValueText(uint8_t code);
// BIFF code -> index 1..7, 0 for unknown codes.
uint8_t ErrorCodeIndex(uint8_t code);
// Index (taken mod 128) -> BIFF code of 1..6, 0x2A for every other index.
uint8_t ErrorIndexCode(uint8_t index);

// ---------------------------------------------------------------------------------------------
// Formula values.
enum TFormulaValueKind : uint8_t {
  fkNumber = 0,
  fkBoolean = 1,
  fkError = 2,
  fkText = 3,
  fkCellRef = 4,
  fkArea = 5,
  fkCellRef3D = 6,
  fkArea3D = 7,
  fkMissing = 8,  // a missing argument, no cell or an empty cell
};

// One operand or result of the formula engine, also a cell's value for the sheets.
// Kind 4 and 6 use col1/row1; kinds 5 and 7 col1..row2; kinds 6 and 7 also sheet (0-based).
struct TFormulaValue {
  std::u16string text;       // meaningful for fkText only; other setters keep it
  TFormulaValueKind kind = fkNumber;
  uint8_t byte_value = 0;    // boolean 0/1 or error index
  double number = 0;
  uint16_t col1 = 0, row1 = 0, col2 = 0, row2 = 0, sheet = 0;
};
using TFormulaValueArray = std::vector<TFormulaValue>;

void FormulaValueSetEmpty(TFormulaValue& v);
void FormulaValueSetFloat(TFormulaValue& v, double number);
void FormulaValueSetBoolean(TFormulaValue& v, uint8_t b);
void FormulaValueSetError(TFormulaValue& v, uint8_t error_index);
void FormulaValueSetString(TFormulaValue& v, std::u16string s);
void FormulaValueSetRef(TFormulaValue& v, uint16_t col, uint16_t row);
void FormulaValueSetArea(TFormulaValue& v, uint16_t col1, uint16_t row1, uint16_t col2, uint16_t row2);
void FormulaValueSetSheetRef(TFormulaValue& v, uint16_t col, uint16_t row, uint16_t sheet);
void FormulaValueSetSheetArea(TFormulaValue& v, uint16_t col1, uint16_t row1, uint16_t col2, uint16_t row2,
                              uint16_t sheet);
// The text of kind fkText, else empty.
std::u16string FormulaValueText(const TFormulaValue& v);
// Cells of an area (kinds 5 and 7), 1 for every other kind. 64-bit: reversed corners give <= 0.
int64_t FormulaValueCellCount(const TFormulaValue& v);
// False (res untouched) when either is an error or the kinds differ; raises
// "Illegal value in comparision" for references; else res is a - b (texts compared upper-cased).
bool FormulaValueCompare(const TFormulaValue& a, const TFormulaValue& b, double& res);

// ---------------------------------------------------------------------------------------------
// Flagged strings: a byte string that starts with the BIFF8 character-size flag (0: 8-bit
// characters, else UTF-16LE) and holds no length.
using FlaggedString = std::string;

int FlaggedStrLength(std::string_view s);
// From record bytes starting at the flag byte with n characters. Raises when the bytes are short.
FlaggedString FlaggedStrFromBytes(ByteSpan data, int n);
// UTF-16 text of n characters from record bytes starting at the flag byte: flag 1 copies
// UTF-16LE, any other flag widens each byte (Latin-1). n <= 0 gives "". Raises when short.
std::u16string FlaggedBytesToWide(ByteSpan data, int n);
// Appends flag byte 1 and the characters as UTF-16LE (no length).
void WideToFlaggedBytes(std::u16string_view s, Bytes& dest);
FlaggedString WideToFlaggedStr(std::u16string_view s);
// Flag 0: the bytes widened (Latin-1); flag 1: UTF-16LE; any other first byte: the whole
// string through the code page (0: the system ANSI code page). Empty stays empty.
std::u16string FlaggedStrToWide(std::string_view s, int codepage = 0);
// Zero-terminated UTF-16LE of byte_count / 2 - 1 characters; empty when byte_count <= 0.
// Raises when byte_count exceeds the data.
std::u16string UTF16BytesToWide(ByteSpan data, int byte_count);
// Upper-case copy; every case-insensitive name comparison of the engine goes through it.
std::u16string UpperCaseWide(std::u16string_view s);

// ---------------------------------------------------------------------------------------------
// Cells and areas.
constexpr int kMaxCol = 255;
constexpr int kMaxRow = 65535;

constexpr uint32_t MakeCellKey(int col, int row) {
  return static_cast<uint32_t>(row) * 256u + (static_cast<uint32_t>(col) & 0xFFu);
}
constexpr void SplitCellKey(uint32_t key, int& col, int& row) {
  col = static_cast<int>(key & 0xFFu);
  row = static_cast<int>(key >> 8);
}

// Swaps each pair so that col1 <= col2 and row1 <= row2.
template <typename T>
void NormalizeArea(T& col1, T& row1, T& col2, T& row2) {
  if (col1 > col2) std::swap(col1, col2);
  if (row1 > row2) std::swap(row1, row2);
}
// False when the area lies wholly outside the sheet; else clips it to columns 0..255, rows 0..65535.
bool ClipArea(int& col1, int& row1, int& col2, int& row2);

// ---------------------------------------------------------------------------------------------
// A1 reference text (8-bit).
std::string ColumnLetters(int col);  // 0 -> "A", 26 -> "AA", 255 -> "IV"
std::string CellRefText(int col, int row, bool abs_col, bool abs_row);
std::string AreaRefText(int col1, int row1, int col2, int row2, bool abs_col1, bool abs_row1, bool abs_col2,
                        bool abs_row2);
// Upper-case A1 references of the sheet (A..IV, 1..65536); anything else returns false.
bool ParseCellRef(std::string_view s, int& col, int& row, bool& abs_col, bool& abs_row);
// "[Sheet!]A1:B2"; both corners must parse.
bool ParseAreaRef(std::string_view s, int& col1, int& row1, int& col2, int& row2, bool& abs_col1, bool& abs_row1,
                  bool& abs_col2, bool& abs_row2);
bool ParseAreaCoords(std::string_view s, int& col1, int& row1, int& col2, int& row2);

// ---------------------------------------------------------------------------------------------
// Numbers.
double RKToDouble(uint32_t rk);
double EmuToCm(int64_t emu);
int64_t CmToEmu(double cm);  // rounded half to even; saturates at the 32-bit range
// The lookup key of number-format texts: h = rotl16(h, 5) xor byte.
uint16_t FormatTextHash(ByteSpan bytes);

// ---------------------------------------------------------------------------------------------
// Boolean texts, shared by the whole process ("TRUE" and "FALSE" at start).
const std::u16string& StrTRUE();
const std::u16string& StrFALSE();
void SetStrTRUE(std::u16string s);
void SetStrFALSE(std::u16string s);
void ResetBooleanTexts();

// ---------------------------------------------------------------------------------------------
// Shared small types.
using TDynByteArray = Bytes;

// One text formatting run of a text object: 8 bytes in the file.
struct TXORun {
  uint16_t first_char = 0;  // first character the run applies to
  uint16_t font = 0;        // font index
  uint32_t reserved = 0;
};
using TDynTXORUNArray = std::vector<TXORun>;

// Cells under calculation: 32-bit (row u16, column u16) entries.
using TCellRefArray = std::vector<uint32_t>;

// Events. The sender of the original is the object that holds the handler; handlers capture it.
using TIntegerEvent = std::function<void(int value)>;
using TFunctionEvent =
    std::function<void(const std::string& func_name, const TFormulaValueArray& args, TFormulaValue& result)>;
using TPasswordEvent = std::function<void(std::u16string& password)>;

// Cell block operations of the component, used by the sheets' ranges.
class ICellOperations {
 public:
  virtual ~ICellOperations() = default;
  virtual void DeleteCellArea(int sheet_index, int col1, int row1, int col2, int row2) = 0;
  virtual void CopyCellArea(int src_sheet, int col1, int row1, int col2, int row2, int dest_sheet, int dest_col,
                            int dest_row, uint32_t options) = 0;
  virtual void MoveCellArea(int src_sheet, int col1, int row1, int col2, int row2, int dest_sheet, int dest_col,
                            int dest_row, uint32_t options) = 0;
};

}  // namespace korvane
