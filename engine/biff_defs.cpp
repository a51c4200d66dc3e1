/*
 * Converts between the values stored in BIFF records and the forms the engine works with: colours
 * and palette indexes, error codes, flagged strings, cell references, RK numbers and drawing
 * units. Nearly everything here is a free function that works only on its arguments. The
 * exceptions are the current palette and the TRUE and FALSE texts, which live in function-local
 * statics and are shared by the whole process until set again or reset. Counts and sizes that come
 * with string data are checked against the bytes present before anything is copied, and a mismatch
 * goes to Raise. Reference parsers report bad text by returning false instead.
 */
#include "engine/biff_defs.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/codepage.h"
#include "platform/errors.h"

namespace korvane {

// ---------------------------------------------------------------------------------------------
// Palette.

const TPalette DefaultPalette = {
    0, 0, 0, 0, 0, 0, 0, 0,
    // 8..15
    WinRGB(0x00, 0x00, 0x00), WinRGB(0xFF, 0xFF, 0xFF), WinRGB(0xFF, 0x00, 0x00), WinRGB(0x00, 0xFF, 0x00),
    WinRGB(0x00, 0x00, 0xFF), WinRGB(0xFF, 0xFF, 0x00), WinRGB(0xFF, 0x00, 0xFF), WinRGB(0x00, 0xFF, 0xFF),
    // 16..23
    WinRGB(0x80, 0x00, 0x00), WinRGB(0x00, 0x80, 0x00), WinRGB(0x00, 0x00, 0x80), WinRGB(0x80, 0x80, 0x00),
    WinRGB(0x80, 0x00, 0x80), WinRGB(0x00, 0x80, 0x80), WinRGB(0xC0, 0xC0, 0xC0), WinRGB(0x80, 0x80, 0x80),
    // 24..31
    WinRGB(0x99, 0x99, 0xFF), WinRGB(0x99, 0x33, 0x66), WinRGB(0xFF, 0xFF, 0xCC), WinRGB(0xCC, 0xFF, 0xFF),
    WinRGB(0x66, 0x00, 0x66), WinRGB(0xFF, 0x80, 0x80), WinRGB(0x00, 0x66, 0xCC), WinRGB(0xCC, 0xCC, 0xFF),
    // 32..39
    WinRGB(0x00, 0x00, 0x80), WinRGB(0xFF, 0x00, 0xFF), WinRGB(0xFF, 0xFF, 0x00), WinRGB(0x00, 0xFF, 0xFF),
    WinRGB(0x80, 0x00, 0x80), WinRGB(0x80, 0x00, 0x00), WinRGB(0x00, 0x80, 0x80), WinRGB(0x00, 0x00, 0xFF),
    // 40..47
    WinRGB(0x00, 0xCC, 0xFF), WinRGB(0xCC, 0xFF, 0xFF), WinRGB(0xCC, 0xFF, 0xCC), WinRGB(0xFF, 0xFF, 0x99),
    WinRGB(0x99, 0xCC, 0xFF), WinRGB(0xFF, 0x99, 0xCC), WinRGB(0xCC, 0x99, 0xFF), WinRGB(0xFF, 0xCC, 0x99),
    // 48..55
    WinRGB(0x33, 0x66, 0xFF), WinRGB(0x33, 0xCC, 0xCC), WinRGB(0x99, 0xCC, 0x00), WinRGB(0xFF, 0xCC, 0x00),
    WinRGB(0xFF, 0x99, 0x00), WinRGB(0xFF, 0x66, 0x00), WinRGB(0x66, 0x66, 0x99), WinRGB(0x96, 0x96, 0x96),
    // 56..63
    WinRGB(0x00, 0x33, 0x66), WinRGB(0x33, 0x99, 0x66), WinRGB(0x00, 0x33, 0x00), WinRGB(0x33, 0x33, 0x00),
    WinRGB(0x99, 0x33, 0x00), WinRGB(0x99, 0x33, 0x66), WinRGB(0x33, 0x33, 0x99), WinRGB(0x33, 0x33, 0x33),
    // 64: automatic
    WinRGB(0xFF, 0xFF, 0xFF),
};

// Returns the one mutable palette, copied from DefaultPalette on the first call. Writing through
// the reference changes what PaletteColor, NearestPaletteIndex and PaletteChartRGB give from then
// on, until ResetPalette.
TPalette& CurrentPalette() {
  static TPalette palette = DefaultPalette;
  return palette;
}

void ResetPalette() { CurrentPalette() = DefaultPalette; }

// Only the upper end is limited: 70 becomes 64, the automatic colour, while a negative index comes
// back unchanged.
int ClampColorIndex(int index) { return index <= 64 ? index : 64; }

// An index outside the table gives the first or last entry, so a bad index from a file cannot read
// past the array.
uint32_t PaletteColor(int index) {
  if (index < 0) index = 0;
  if (index >= kPaletteSize) index = kPaletteSize - 1;
  return CurrentPalette()[static_cast<size_t>(index)];
}

// Picks the entry with the smallest sum of absolute red, green and blue differences, red being the
// lowest byte. Only 8 to 63 are searched, so the leading entries and the automatic colour are
// never returned. The strict comparison lets the lowest index win a tie: in the default palette
// pure blue stands at 12 and 39, and 12 is returned.
int NearestPaletteIndex(uint32_t color) {
  const int r = static_cast<int>(color & 0xFF), g = static_cast<int>((color >> 8) & 0xFF),
            b = static_cast<int>((color >> 16) & 0xFF);
  const TPalette& pal = CurrentPalette();
  int best = 8;
  // Larger than the greatest possible distance, 3 * 255 = 765, so the first entry tested always
  // replaces it.
  int best_distance = 16777215;
  for (int i = 8; i <= 63; ++i) {
    const uint32_t c = pal[static_cast<size_t>(i)];
    const int d = std::abs(static_cast<int>(c & 0xFF) - r) + std::abs(static_cast<int>((c >> 8) & 0xFF) - g) +
                  std::abs(static_cast<int>((c >> 16) & 0xFF) - b);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

uint32_t PaletteChartRGB(int index) { return PaletteColor(index) & 0x00FFFFFFu; }

// ---------------------------------------------------------------------------------------------
// Errors.

const std::array<std::string_view, 8> ErrorTexts = {
    "[int] No error value", "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A",
};

namespace {
// Position is the error index, the same as in ErrorTexts; the two tables must stay in step.
constexpr uint8_t kErrorCodes[8] = {0xFF, 0x00, 0x07, 0x0F, 0x17, 0x1D, 0x24, 0x2A};  // [0] unused
}

std::string_view ErrorIndexText(int index) {
  if (index < 0 || index > 7) return "#???";
  return ErrorTexts[static_cast<size_t>(index)];
}

std::u16string ErrorIndexTextW(int index) {
  std::string_view s = ErrorIndexText(index);
  return std::u16string(s.begin(), s.end());
}

// Takes the code stored in a cell, not the index that ErrorIndexText takes.
std::string_view ErrorValueText(uint8_t code) {
  const uint8_t index = ErrorCodeIndex(code);
  return index == 0 ? std::string_view("#???") : ErrorTexts[index];
}

// Returns 0 for an unknown code. That cannot be confused with #NULL!, whose code is 0 but whose
// index is 1.
uint8_t ErrorCodeIndex(uint8_t code) {
  for (uint8_t i = 1; i <= 7; ++i)
    if (kErrorCodes[i] == code) return i;
  return 0;
}

// The remainder drops the top bit, so 130 is treated as index 2 and gives 0x07. Index 7, 0 and
// everything above 7 give 0x2A, the code of #N/A.
uint8_t ErrorIndexCode(uint8_t index) {
  index = static_cast<uint8_t>(index % 128);
  if (index >= 1 && index <= 6) return kErrorCodes[index];
  return 0x2A;
}

// ---------------------------------------------------------------------------------------------
// Formula values.

void FormulaValueSetEmpty(TFormulaValue& v) { v.kind = fkMissing; }

// Like the other setters, this writes only the kind and the fields that belong to it. Fields from
// an earlier kind keep their old contents, so readers must look at kind first.
void FormulaValueSetFloat(TFormulaValue& v, double number) {
  v.kind = fkNumber;
  v.number = number;
}

void FormulaValueSetBoolean(TFormulaValue& v, uint8_t b) {
  v.kind = fkBoolean;
  v.byte_value = b;
}

// Stores the number as given, with no range check.
void FormulaValueSetError(TFormulaValue& v, uint8_t error_index) {
  v.kind = fkError;
  v.byte_value = error_index;
}

void FormulaValueSetString(TFormulaValue& v, std::u16string s) {
  v.kind = fkText;
  v.text = std::move(s);
}

void FormulaValueSetRef(TFormulaValue& v, uint16_t col, uint16_t row) {
  v.kind = fkCellRef;
  v.col1 = col;
  v.row1 = row;
}

void FormulaValueSetArea(TFormulaValue& v, uint16_t col1, uint16_t row1, uint16_t col2, uint16_t row2) {
  v.kind = fkArea;
  v.col1 = col1;
  v.row1 = row1;
  v.col2 = col2;
  v.row2 = row2;
}

void FormulaValueSetSheetRef(TFormulaValue& v, uint16_t col, uint16_t row, uint16_t sheet) {
  v.kind = fkCellRef3D;
  v.col1 = col;
  v.row1 = row;
  v.sheet = sheet;
}

void FormulaValueSetSheetArea(TFormulaValue& v, uint16_t col1, uint16_t row1, uint16_t col2, uint16_t row2,
                              uint16_t sheet) {
  v.kind = fkArea3D;
  v.col1 = col1;
  v.row1 = row1;
  v.col2 = col2;
  v.row2 = row2;
  v.sheet = sheet;
}

std::u16string FormulaValueText(const TFormulaValue& v) { return v.kind == fkText ? v.text : std::u16string(); }

// Both corners belong to the area, so columns 1 to 3 and rows 0 to 9 give 3 * 10 = 30. Expects
// ordered corners. The 64-bit product is needed because a full 16-bit area has 65536 * 65536
// cells. Every kind other than an area counts as one cell.
int64_t FormulaValueCellCount(const TFormulaValue& v) {
  if (v.kind != fkArea && v.kind != fkArea3D) return 1;
  return (static_cast<int64_t>(v.col2) - v.col1 + 1) * (static_cast<int64_t>(v.row2) - v.row1 + 1);
}

// Sets res negative, zero or positive as a sorts before, with or after b. Returns false and leaves
// res untouched when the kinds differ or either side is an error. References and areas of equal
// kind have no order here and end in Raise.
bool FormulaValueCompare(const TFormulaValue& a, const TFormulaValue& b, double& res) {
  if (a.kind == fkError || b.kind == fkError || a.kind != b.kind) return false;
  switch (a.kind) {
    case fkNumber:
      res = a.number - b.number;
      break;
    case fkBoolean:
      res = static_cast<double>(static_cast<int>(a.byte_value) - static_cast<int>(b.byte_value));
      break;
    case fkText: {
      // Upper-casing both sides makes the comparison ignore case; what remains is plain code unit
      // order.
      const std::u16string ua = UpperCaseWide(a.text), ub = UpperCaseWide(b.text);
      const int c = ua.compare(ub);
      res = c < 0 ? -1 : (c > 0 ? 1 : 0);
      break;
    }
    case fkMissing:
      res = 0;
      break;
    default:
      Raise("Illegal value in comparision");
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Flagged strings.

int FlaggedStrLength(std::string_view s) {
  if (s.empty()) return 0;
  const size_t n = s[0] != 0 ? (s.size() - 1) / 2 : s.size() - 1;
  return static_cast<int>(n);
}

namespace {

// Expects n not to be negative, since it is cast to an unsigned type. The empty test must come
// first, or size() - 1 would wrap to a huge value. Dividing the size rather than multiplying n
// avoids overflow: nine bytes at width 2 hold four characters, so n = 5 raises.
void CheckFlaggedBytes(ByteSpan data, int n, size_t width) {
  if (data.empty()) Raise("String data missing: %d characters expected", {n});
  if (static_cast<size_t>(n) > (data.size() - 1) / width)
    Raise("String of %d characters exceeds its data (%d bytes)", {n, static_cast<int64_t>(data.size())});
}

}  // namespace

// Copies n characters behind a normalised flag: any nonzero flag is stored as 1, so
// FlaggedStrToWide later takes its UTF-16 case. The flag byte must be present even when n is 0.
// Bytes after the n characters are ignored.
FlaggedString FlaggedStrFromBytes(ByteSpan data, int n) {
  if (n < 0) n = 0;
  if (data.empty()) Raise("String data missing: %d characters expected", {n});
  const bool wide = data[0] != 0;
  CheckFlaggedBytes(data, n, wide ? 2 : 1);
  FlaggedString out;
  out.push_back(static_cast<char>(wide ? 1 : 0));
  const size_t count = static_cast<size_t>(n) * (wide ? 2 : 1);
  out.append(reinterpret_cast<const char*>(data.data()) + 1, count);
  return out;
}

std::u16string FlaggedBytesToWide(ByteSpan data, int n) {
  // Returns before the data is looked at, so a zero count is accepted even with no flag byte.
  if (n <= 0) return {};
  if (data.empty()) Raise("String data missing: %d characters expected", {n});
  CheckFlaggedBytes(data, n, data[0] == 1 ? 2 : 1);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (data[0] == 1) {
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
  } else {
    for (size_t i = 0; i < out.size(); ++i) out[i] = data[1 + i];
  }
  return out;
}

// Appends to dest without clearing it. Text is always written with two bytes per character, low
// byte first, even if one would do: "A" becomes 01 41 00.
void WideToFlaggedBytes(std::u16string_view s, Bytes& dest) {
  dest.reserve(dest.size() + 1 + 2 * s.size());
  dest.push_back(1);
  for (char16_t c : s) {
    dest.push_back(static_cast<uint8_t>(c));
    dest.push_back(static_cast<uint8_t>(c >> 8));
  }
}

// An empty text gives a string holding just the flag byte, not an empty string; FlaggedStrToWide
// turns both into empty text.
FlaggedString WideToFlaggedStr(std::u16string_view s) {
  Bytes b;
  WideToFlaggedBytes(s, b);
  return FlaggedString(b.begin(), b.end());
}

std::u16string FlaggedStrToWide(std::string_view s, int codepage) {
  if (s.empty()) return {};
  switch (static_cast<uint8_t>(s[0])) {
    case 0:
      return WidenLatin1(s.substr(1));
    case 1: {
      const size_t n = (s.size() - 1) / 2;
      std::u16string out(n, u'\0');
      for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char16_t>(static_cast<uint8_t>(s[1 + 2 * i]) |
                                       (static_cast<uint8_t>(s[2 + 2 * i]) << 8));
      return out;
    }
    default:
      // With neither flag in front, the whole string including its first byte is text in the given
      // code page, where 0 selects the system's.
      return DecodeCodePage(s, codepage != 0 ? codepage : SystemAnsiCodePage());
  }
}

std::u16string UTF16BytesToWide(ByteSpan data, int byte_count) {
  if (byte_count <= 0) return {};
  if (static_cast<size_t>(byte_count) > data.size())
    Raise("UTF-16 text of %d bytes exceeds its data (%d bytes)", {byte_count, static_cast<int64_t>(data.size())});
  // The count includes a final two-byte unit that is left out of the result without being
  // inspected: 10 bytes give 4 characters, and 2 bytes give none.
  const int n = byte_count / 2 - 1;
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return out;
}

std::u16string UpperCaseWide(std::u16string_view s) { return UpperCase(s); }

// ---------------------------------------------------------------------------------------------
// Areas.

bool ClipArea(int& col1, int& row1, int& col2, int& row2) {
  // Tested before clamping, since clamping would pull an area wholly outside the sheet onto its
  // edge. On false the arguments are unchanged.
  if (col1 > kMaxCol || row1 > kMaxRow || col2 < 0 || row2 < 0) return false;
  if (col1 < 0) col1 = 0;
  if (row1 < 0) row1 = 0;
  if (col2 > kMaxCol) col2 = kMaxCol;
  if (row2 > kMaxRow) row2 = kMaxRow;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reference text.

std::string ColumnLetters(int col) {
  // Letters of a column: A..Z, AA..IV for the sheet; beyond it the same scheme carries on
  // (a decoder may meet such a column in a damaged formula) so that no input breaks the text.
  if (col < 0) col = 0;
  std::string out;
  int64_t c = col;
  do {
    out.insert(out.begin(), static_cast<char>('A' + c % 26));
    // The subtraction is there because the letters have no zero digit. Column 27 gives B, then 27
    // / 26 - 1 = 0 gives A, making "AB"; column 25 gives Z, then -1 ends the loop.
    c = c / 26 - 1;
  } while (c >= 0);
  return out;
}

std::string CellRefText(int col, int row, bool abs_col, bool abs_row) {
  std::string out;
  if (abs_col) out.push_back('$');
  out += ColumnLetters(col);
  if (abs_row) out.push_back('$');
  // Rows are zero-based inside and count from 1 in text. Widening first keeps the largest int from
  // overflowing when 1 is added.
  out += std::to_string(static_cast<int64_t>(row) + 1);
  return out;
}

std::string AreaRefText(int col1, int row1, int col2, int row2, bool abs_col1, bool abs_row1, bool abs_col2,
                        bool abs_row2) {
  return CellRefText(col1, row1, abs_col1, abs_row1) + ":" + CellRefText(col2, row2, abs_col2, abs_row2);
}

namespace {
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Accepts upper-case letters only, and the whole string must be used up. On false, col and the two
// flags may already have been changed, so callers must not use them; row is written only on
// success.
bool ParseCellRef(std::string_view s, int& col, int& row, bool& abs_col, bool& abs_row) {
  abs_col = false;
  abs_row = false;
  size_t i = 0;
  if (s.empty()) return false;
  if (s[i] == '$') {
    abs_col = true;
    ++i;
  }
  if (i >= s.size() || !IsUpper(s[i]) || i + 1 >= s.size()) return false;
  if (!IsUpper(s[i + 1])) {
    col = s[i] - 'A';
    ++i;
  } else {
    const char first = s[i], second = s[i + 1];
    if (first < 'A' || first > 'I') return false;
    // Inverse of ColumnLetters for two letters: "IV" gives 9 * 26 + 21 = 255.
    const int c = (first - 'A' + 1) * 26 + (second - 'A');
    if (c > kMaxCol) return false;  // IW..IZ lie beyond the last column
    col = c;
    i += 2;
    if (i >= s.size()) return false;
  }
  if (s[i] == '$') {
    abs_row = true;
    ++i;
  }
  if (i >= s.size()) return false;
  int64_t number = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
    number = number * 10 + (s[i] - '0');
    // Tested after each digit, so a long run of digits is refused before number can overflow.
    if (number > kMaxRow + 1) return false;  // beyond the last row
  }
  if (number < 1) return false;  // rows count from 1
  row = static_cast<int>(number - 1);
  return true;
}

// Drops everything up to the first '!' and needs a colon, so a single cell such as "A1" is
// refused. "Data!$A$1:C5" gives columns 0 to 2 and rows 0 to 4, with only the first corner
// absolute. Corners are returned as written, not put in order.
bool ParseAreaRef(std::string_view s, int& col1, int& row1, int& col2, int& row2, bool& abs_col1, bool& abs_row1,
                  bool& abs_col2, bool& abs_row2) {
  if (auto bang = s.find('!'); bang != std::string_view::npos) s = s.substr(bang + 1);
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  if (!ParseCellRef(s.substr(0, colon), col1, row1, abs_col1, abs_row1)) return false;
  return ParseCellRef(s.substr(colon + 1), col2, row2, abs_col2, abs_row2);
}

bool ParseAreaCoords(std::string_view s, int& col1, int& row1, int& col2, int& row2) {
  bool a, b, c, d;
  return ParseAreaRef(s, col1, row1, col2, row2, a, b, c, d);
}

// ---------------------------------------------------------------------------------------------
// Numbers.

double RKToDouble(uint32_t rk) {
  double v;
  if (rk & 0x02u) {
    // The cast to a signed type must precede the shift to keep the sign: 0xFFFFFFFE gives -1.
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  if (rk & 0x01u) v /= 100;
  return v;
}

double EmuToCm(int64_t emu) { return static_cast<double>(emu) / 360000.0; }

int64_t CmToEmu(double cm) {
  const double emu = cm * 360000.0;
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // NaN fails both range tests below and would reach the integer cast, which is undefined for it.
  if (std::isnan(emu)) return 0;
  if (emu <= lo) return static_cast<int64_t>(lo);
  if (emu >= hi) return static_cast<int64_t>(hi);
  const double r = std::floor(emu);
  const double frac = emu - r;
  int64_t n = static_cast<int64_t>(r);
  // Rounds to nearest with halves going to the even number: 2.5 gives 2, 3.5 gives 4 and -2.5
  // gives -2.
  if (frac > 0.5 || (frac == 0.5 && (n & 1) != 0)) ++n;
  return n;
}

// Rotates the 16-bit hash left by 5 and mixes in each byte, so byte order matters. For "AB", 0x41
// becomes 0x820, and XOR with 0x42 gives 0x862. Empty input gives 0.
uint16_t FormatTextHash(ByteSpan bytes) {
  uint16_t h = 0;
  for (uint8_t b : bytes) h = static_cast<uint16_t>(((h << 5) | (h >> 11)) ^ b);
  return h;
}

// ---------------------------------------------------------------------------------------------
// Boolean texts.

namespace {
std::u16string& TrueText() {
  static std::u16string s = u"TRUE";
  return s;
}
std::u16string& FalseText() {
  static std::u16string s = u"FALSE";
  return s;
}
}  // namespace

// The reference is to the shared text itself, so a later SetStrTRUE or ResetBooleanTexts changes
// what a holder of it sees.
const std::u16string& StrTRUE() { return TrueText(); }
const std::u16string& StrFALSE() { return FalseText(); }
void SetStrTRUE(std::u16string s) { TrueText() = std::move(s); }
void SetStrFALSE(std::u16string s) { FalseText() = std::move(s); }
void ResetBooleanTexts() {
  TrueText() = u"TRUE";
  FalseText() = u"FALSE";
}

}  // namespace korvane
