// Cell records of a sheet and its MERGEDCELLS.
#include "engine/cell_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/cell_areas.h"
#include "engine/cell_formats.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/record_generators.h"
#include "engine/sheet.h"
#include "engine/sst.h"
#include "engine/xls_stream.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace korvane {

namespace {

// Compares bit patterns, not values: unlike ==, it tells 0.0 from -0.0. EncodeRK relies on this so
// that an encoded number decodes to exactly the double it came from.
bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Stores the low byte first whatever the host's byte order, since record fields are little-endian.
// Put32 and PutDouble build on it and also put their low half first.
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void PutDouble(uint8_t* p, double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  Put32(p, static_cast<uint32_t>(bits));
  Put32(p + 4, static_cast<uint32_t>(bits >> 32));
}

// The XF index written for a format index, given the number of XFs written.
inline int WrittenXf(int xf, int count) { return xf < 0 || xf >= count ? kDefaultCellFormatIndex : xf; }

// The state of one WriteCells call; the record buffers live here so that the loop does not
// allocate.
class TCellRecordWriter {
 public:
  // limit_ is the largest record body in bytes. Formulas go out as tokens only when the form of
  // the tokens held matches the target: with tokens_biff8 true, Excel 97 gets FORMULA records,
  // while Excel 5 and BIFF4 get the cached results as plain values.
  TCellRecordWriter(TSheet& sheet, TExcelVersion version, TXLSStream& stream, bool tokens_biff8)
      : sheet_(sheet),
        component_(sheet.Component()),
        version_(version),
        limit_(version >= xvExcel97 ? 8224u : 2080u),
        // BIFF4 tokens are of neither form the model holds.
        formulas_as_values_(version < xvExcel50 || tokens_biff8 != (version >= xvExcel97)),
        recalc_(sheet.RecalcFormulas()),
        // Writing cells adds no XF: the count is taken once, not per cell.
        xf_count_(component_.CellFormats().Count()),
        out_(stream) {}

  void Run();
  // Cells taken from the iteration so far, including the blanks WriteBlankRun takes itself and the
  // cell being written. WriteCells puts it in the error text, so a failure on the third cell
  // reports record # 3.
  int Counted() const { return counted_; }

 private:
  // Ends the RK run of the current row, if there is one.
  void FlushRk() {
    if (rk_count_ != 0) WriteRkRun();
  }
  void WriteRkRun();
  void WriteBlankRun(TCell& first);
  void WriteNumber(int row, int col, int xf, double value);
  void WriteString(int row, int col, int xf, TStringCell& cell);
  void WriteLabel(int row, int col, int xf, std::u16string_view text);
  void WriteBoolErr(int row, int col, int xf, uint8_t value, uint8_t kind);
  void WriteFormula(TCell& cell, int xf);
  void WriteFormulaAsValue(TCell& cell, int xf);
  void WriteStringRecord(const std::u16string& text);
  // A cell whose format index is negative or not below xf_count_ is written with XF 15, so the
  // records do not refer to an XF outside the table.
  int Xf(const TCell& cell) const { return WrittenXf(cell.FormatIndex(), xf_count_); }
  void Emit(uint16_t id, const uint8_t* data, uint16_t length) { out_.Append(id, data, length); }
  // BIFF4 has no MULRK or MULBLANK: a run goes out as one record per cell, each with the row,
  // its column and its own width bytes of values (the run's values start at offset 4).
  void EmitOnePerCell(uint16_t id, int row, int first_col, const uint8_t* values, uint16_t width, int count) {
    // Four bytes of row and column plus the widest value passed in, the 6 bytes of an XF index and
    // an RK number. A blank passes 2 bytes, its XF index alone.
    uint8_t rec[10];
    for (int i = 0; i < count; ++i) {
      Put16(rec, static_cast<uint16_t>(row));
      Put16(rec + 2, static_cast<uint16_t>(first_col + i));
      std::memcpy(rec + 4, values + width * i, width);
      Emit(id, rec, static_cast<uint16_t>(4 + width));
    }
  }

 public:
  void Flush() { out_.Flush(); }

 private:
  TSheet& sheet_;
  TBrambell2& component_;
  TExcelVersion version_;
  uint32_t limit_;
  bool formulas_as_values_;
  bool recalc_;
  int xf_count_;

  // No cell has row -1, so the first cell always counts as a row change and sets the row.
  int row_ = -1;
  // The RK run of the current row.
  int rk_first_ = -1, rk_last_ = -1;
  int rk_count_ = 0;
  // Laid out as a MULRK body: row and first column (4 bytes), 6 bytes for each of up to 256 cells,
  // then the last column (2 bytes). Run fills in the cells, WriteRkRun the rest.
  std::array<uint8_t, 6 * 256 + 6> rk_buffer_{};
  // Laid out as a MULBLANK body: row and first column, a 2-byte XF index for each of up to 256
  // cells, then the last column.
  std::array<uint8_t, 2 * 256 + 6> blank_buffer_{};
  Bytes record_;         // formula and string bodies, grown once to the largest seen
  std::u16string text_;  // the text of a string cell written as LABEL
  TRecordBuffer out_;    // records not yet handed to the stream
  int counted_ = 0;
};

// Walks the cells once and turns each into records. Numbers that fit the RK form are held back and
// gathered into a run; blanks are gathered by WriteBlankRun, which moves the same iteration on;
// other kinds are written at once. A pending RK run must go out before any other record, or the
// records would leave cell order.
void TCellRecordWriter::Run() {
  TCellValues& cells = sheet_.Cells();
  cells.BeginIterate();
  const bool progress = static_cast<bool>(component_.OnProgress);
  while (TCell* cell = cells.NextCell()) {
    ++counted_;
    const int row = cell->Row(), col = cell->Col();
    const uint8_t kind = cell->CellKind();
    if (row != row_) {
      // Must come before row_ changes, because WriteRkRun takes the row of the pending run from
      // row_.
      FlushRk();
      row_ = row;
    }
    if (kind != ckFloat) FlushRk();
    switch (kind) {
      case ckBlank:
        WriteBlankRun(*cell);
        break;
      case ckFloat: {
        const double value = static_cast<TFloatCell*>(cell)->Value();
        uint32_t rk;
        // A run holds adjacent columns, as its record names just the first and last. A number that
        // has no RK form or follows a gap ends the run and is written as NUMBER. With RK-encodable
        // values in columns 0, 2 and 3, column 0 becomes an RK record, column 2 a NUMBER, and
        // column 3 starts a new run.
        if (EncodeRK(value, rk) && (rk_count_ == 0 || col == rk_last_ + 1)) {
          // Guards rk_buffer_: a 257th entry would run over the room kept for the last column and
          // past the end of the array.
          if (rk_count_ >= 256) Raise("RK Cache overflow");
          if (rk_count_ == 0) rk_first_ = col;
          // The first 4 bytes are left for the row and first column, which WriteRkRun fills in
          // when the run ends.
          uint8_t* p = rk_buffer_.data() + 4 + 6 * rk_count_;
          Put16(p, static_cast<uint16_t>(Xf(*cell)));
          Put32(p + 2, rk);
          ++rk_count_;
          rk_last_ = col;
        } else {
          FlushRk();
          WriteNumber(row, col, Xf(*cell), value);
        }
        break;
      }
      case ckString:
        WriteString(row, col, Xf(*cell), *static_cast<TStringCell*>(cell));
        break;
      case ckBoolean:
        WriteBoolErr(row, col, Xf(*cell), static_cast<TBooleanCell*>(cell)->Value() ? 1 : 0, 0);
        break;
      case ckError: {
        const uint8_t index = static_cast<TErrorCell*>(cell)->ErrorIndex();
        // Index 0 is refused before ErrorIndexCode is asked for the code to store.
        if (index == 0) Raise("Invalid error value in cell %d:%d", {row, col});
        WriteBoolErr(row, col, Xf(*cell), ErrorIndexCode(index), 1);
        break;
      }
      case ckNumberFormula:
      case ckStringFormula:
      case ckBooleanFormula:
      case ckErrorFormula:
      case ckNumberArrayFormula:
      case ckStringArrayFormula:
        if (formulas_as_values_)
          WriteFormulaAsValue(*cell, Xf(*cell));
        else
          WriteFormula(*cell, Xf(*cell));
        break;
      default:
        Raise("Unknown cell kind %d in cell %d:%d", {static_cast<int>(kind), row, col});
    }
    if (progress && counted_ % 100 == 0) component_.ProgressStep();
  }
  // The last run has no following cell to end it, so it is written here.
  FlushRk();
}

// Needs at least one gathered cell, which FlushRk checks. One cell gives a 10-byte RK record: row,
// column, XF index, number. Three cells give a MULRK of 6 * 3 + 6 = 24 bytes, with the last column
// at offset 22, right after the third entry.
void TCellRecordWriter::WriteRkRun() {
  uint8_t* b = rk_buffer_.data();
  Put16(b, static_cast<uint16_t>(row_));
  Put16(b + 2, static_cast<uint16_t>(rk_first_));
  if (rk_count_ == 1) {
    Emit(kRkRecordId, b, 10);
  } else if (version_ < xvExcel50) {
    EmitOnePerCell(kRkRecordId, row_, rk_first_, b + 4, 6, rk_count_);
  } else {
    const uint16_t length = static_cast<uint16_t>(6 * rk_count_ + 6);
    Put16(b + length - 2, static_cast<uint16_t>(rk_last_));
    Emit(kMulRkRecordId, b, length);
  }
  // The zero count is what lets the next RK number start a run at any column.
  rk_count_ = 0;
  rk_first_ = rk_last_ = -1;
}

// Takes the first blank from Run and pulls the blanks that follow it in the row. Blanks in columns
// 2 to 4 give a body of 2 * 3 + 6 = 12 bytes: XF indexes at offsets 4, 6 and 8, and the last
// column, 4, at offset 10.
void TCellRecordWriter::WriteBlankRun(TCell& first) {
  uint8_t* b = blank_buffer_.data();
  const int row = first.Row(), col = first.Col();
  Put16(b, static_cast<uint16_t>(row));
  Put16(b + 2, static_cast<uint16_t>(col));
  Put16(b + 4, static_cast<uint16_t>(Xf(first)));
  int count = 1, last = col;
  TCellValues& cells = sheet_.Cells();
  while (TCell* next = cells.NextBlankInRow()) {
    // These cells do not pass through Run's loop, so they are counted here.
    ++counted_;
    // The record stores no column per cell, so a gap or a change of row would silently shift the
    // formats; it raises instead.
    if (next->Row() != row || next->Col() != last + 1) Raise("Row error in writing MULBLANK");
    last = next->Col();
    Put16(b + 4 + 2 * count, static_cast<uint16_t>(Xf(*next)));
    ++count;
    if (component_.OnProgress && counted_ % 100 == 0) component_.ProgressStep();
  }
  if (count == 1) {
    Emit(kBlankRecordId, b, 6);
    return;
  }
  if (version_ < xvExcel50) {
    EmitOnePerCell(kBlankRecordId, row, col, b + 4, 2, count);
    return;
  }
  const uint16_t length = static_cast<uint16_t>(2 * count + 6);
  Put16(b + length - 2, static_cast<uint16_t>(last));
  Emit(kMulBlankRecordId, b, length);
}

// AppendRecord hands back the body inside the output buffer, so the fields are filled in place and
// no separate copy is built. WriteString, WriteLabel and WriteBoolErr do the same.
void TCellRecordWriter::WriteNumber(int row, int col, int xf, double value) {
  uint8_t* b = out_.AppendRecord(kNumberRecordId, 14);
  Put16(b, static_cast<uint16_t>(row));
  Put16(b + 2, static_cast<uint16_t>(col));
  Put16(b + 4, static_cast<uint16_t>(xf));
  PutDouble(b + 6, value);
}

// From Excel 97 on, the record holds just the index of the shared string, so the indexes must be
// final before cells are written, and a cell without an entry raises. Older versions get the text
// itself, and there a missing entry gives an empty label.
void TCellRecordWriter::WriteString(int row, int col, int xf, TStringCell& cell) {
  if (version_ >= xvExcel97) {
    TSSTEntry* entry = cell.Entry();
    if (!entry) Raise("String cell %d:%d has no shared string", {row, col});
    uint8_t* b = out_.AppendRecord(kLabelSstRecordId, 10);
    Put16(b, static_cast<uint16_t>(row));
    Put16(b + 2, static_cast<uint16_t>(col));
    Put16(b + 4, static_cast<uint16_t>(xf));
    Put32(b + 6, static_cast<uint32_t>(entry->Index));
    return;
  }
  // The text goes through one buffer kept across cells.
  if (const TSSTEntry* entry = cell.Entry())
    TSST2::StringText(*entry, text_);
  else
    text_.clear();
  WriteLabel(row, col, xf, text_);
}

// Also writes the results of string formulas that go out as values. With the 2080-byte limit of
// the older versions, the text keeps at most 2072 bytes.
void TCellRecordWriter::WriteLabel(int row, int col, int xf, std::u16string_view text) {
  // row, col, xf, byte count, then the 8-bit text, cut to what the record holds.
  const std::string bytes = AnsiTextCut(text, limit_ - 8);
  uint8_t* b = out_.AppendRecord(kLabelRecordId, 8 + bytes.size());
  Put16(b, static_cast<uint16_t>(row));
  Put16(b + 2, static_cast<uint16_t>(col));
  Put16(b + 4, static_cast<uint16_t>(xf));
  Put16(b + 6, static_cast<uint16_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(b + 8, bytes.data(), bytes.size());
}

// Booleans and errors share this record: kind 0 means value is 0 or 1, kind 1 means it is an error
// code.
void TCellRecordWriter::WriteBoolErr(int row, int col, int xf, uint8_t value, uint8_t kind) {
  uint8_t* b = out_.AppendRecord(kBoolErrRecordId, 8);
  Put16(b, static_cast<uint16_t>(row));
  Put16(b + 2, static_cast<uint16_t>(col));
  Put16(b + 4, static_cast<uint16_t>(xf));
  b[6] = value;
  b[7] = kind;
}

// Writes the FORMULA record, then an ARRAY record where one is due, then a STRING record for a
// non-empty text result. The order matters, since the two later records belong to the formula just
// before them.
void TCellRecordWriter::WriteFormula(TCell& cell, int xf) {
  const auto& formula = static_cast<const TFormulaCell&>(cell);
  const uint8_t kind = cell.CellKind();
  // Row, column and XF index (6 bytes), the cached result (8), a flag word (2), 4 bytes left at
  // zero, and the token size (2).
  const size_t head = 22;
  const ByteSpan tokens = formula.Tokens();
  // The token size is a 16-bit field and a formula is not split over records here, so at a limit
  // of 8224 the tokens may take 8202 bytes.
  if (tokens.size() > 0xFFFF || head + tokens.size() > limit_)
    Raise("Formula of %d bytes in cell %d:%d does not fit in a record",
          {static_cast<long long>(tokens.size()), cell.Row(), cell.Col()});
  // The zero fill matters: the result bytes not set below and offsets 16 to 19 go out as they are.
  record_.assign(head + tokens.size(), 0);
  uint8_t* b = record_.data();
  Put16(b, static_cast<uint16_t>(cell.Row()));
  Put16(b + 2, static_cast<uint16_t>(cell.Col()));
  Put16(b + 4, static_cast<uint16_t>(xf));
  uint8_t* result = b + 6;
  const std::u16string* text = nullptr;
  switch (kind) {
    case ckNumberFormula:
      PutDouble(result, static_cast<const TNumberFormulaCell&>(cell).Value());
      break;
    case ckNumberArrayFormula:
      PutDouble(result, static_cast<const TNumberArrayFormulaCell&>(cell).Value());
      break;
    case ckStringFormula:
      text = &static_cast<const TStringFormulaCell&>(cell).Value();
      break;
    case ckStringArrayFormula:
      text = &static_cast<const TStringArrayFormulaCell&>(cell).Value();
      break;
    case ckBooleanFormula:
      result[0] = 1;
      result[2] = static_cast<const TBooleanFormulaCell&>(cell).Value() ? 1 : 0;
      // These are the top two bytes of the 8-byte result. With both at FF the field cannot be an
      // ordinary number, so a reader looks at byte 0 for the result's type instead.
      result[6] = result[7] = 0xFF;
      break;
    case ckErrorFormula:
      result[0] = 2;
      result[2] = ErrorIndexCode(static_cast<const TErrorFormulaCell&>(cell).Value());
      result[6] = result[7] = 0xFF;
      break;
  }
  if (text) {
    // Type 0 announces a STRING record holding the text; type 3 says the text is empty and none
    // follows. This must agree with the last line of the method.
    result[0] = text->empty() ? 3 : 0;
    result[6] = result[7] = 0xFF;
  }
  Put16(b + 14, recalc_ ? 0x0002 : 0x0000);
  Put16(b + head - 2, static_cast<uint16_t>(tokens.size()));
  if (!tokens.empty()) std::memcpy(b + head, tokens.data(), tokens.size());
  Emit(kFormulaRecordId, b, static_cast<uint16_t>(record_.size()));

  if (kind == ckNumberArrayFormula || kind == ckStringArrayFormula) {
    const auto& array = static_cast<const TBaseArrayFormulaCell&>(cell);
    // Only a cell with position flag 0 writes the array's data; the other cells of an array
    // formula get just their FORMULA record.
    if (array.PositionFlag() == 0) {
      const ByteSpan data = array.Array();
      if (data.size() > limit_) Raise("Array formula of cell %d:%d does not fit in a record",
                                      {cell.Row(), cell.Col()});
      Emit(kArrayRecordId, data.data(), static_cast<uint16_t>(data.size()));
    }
  }
  if (text && !text->empty()) WriteStringRecord(*text);
}

// Reuses record_, so the FORMULA record must have been emitted before this is called.
void TCellRecordWriter::WriteStringRecord(const std::u16string& text) {
  if (version_ >= xvExcel97) {
    // Count, flag byte 1, UTF-16 text; what does not fit goes on in CONTINUE records that
    // begin with their own flag byte.
    const size_t count = std::min<size_t>(text.size(), 0xFFFF);
    // The count field gives the length of the whole text, not of this part. At a limit of 8224 the
    // first record holds 4110 characters and each full CONTINUE 4111, so 10000 characters are
    // split into 4110, 4111 and 1779.
    size_t first = std::min(count, (static_cast<size_t>(limit_) - 3) / 2);
    record_.resize(3 + 2 * first);
    uint8_t* b = record_.data();
    Put16(b, static_cast<uint16_t>(count));
    b[2] = 1;
    for (size_t i = 0; i < first; ++i) Put16(b + 3 + 2 * i, text[i]);
    Emit(kStringRecordId, b, static_cast<uint16_t>(record_.size()));
    size_t done = first;
    while (done < count) {
      const size_t part = std::min(count - done, (static_cast<size_t>(limit_) - 1) / 2);
      record_.resize(1 + 2 * part);
      b = record_.data();
      b[0] = 1;
      for (size_t i = 0; i < part; ++i) Put16(b + 1 + 2 * i, text[done + i]);
      Emit(kContinueRecordId, b, static_cast<uint16_t>(record_.size()));
      done += part;
    }
    return;
  }
  // Older versions: byte count and the 8-bit text, cut to the record (and the count's range).
  const std::string bytes = AnsiTextCut(text, std::min<size_t>(limit_ - 2, 0xFFFF));
  record_.resize(2 + bytes.size());
  Put16(record_.data(), static_cast<uint16_t>(bytes.size()));
  std::memcpy(record_.data() + 2, bytes.data(), bytes.size());
  Emit(kStringRecordId, record_.data(), static_cast<uint16_t>(record_.size()));
}

// Writes the cached result as if the cell held a constant; no tokens or ARRAY data go out. Numbers
// become NUMBER records even when they would fit the RK form, as Run has already ended the pending
// run.
void TCellRecordWriter::WriteFormulaAsValue(TCell& cell, int xf) {
  const int row = cell.Row(), col = cell.Col();
  switch (cell.CellKind()) {
    case ckNumberFormula:
    case ckNumberArrayFormula: {
      const double v = cell.CellKind() == ckNumberFormula
                           ? static_cast<const TNumberFormulaCell&>(cell).Value()
                           : static_cast<const TNumberArrayFormulaCell&>(cell).Value();
      WriteNumber(row, col, xf, v);
      break;
    }
    case ckStringFormula:
      WriteLabel(row, col, xf, static_cast<const TStringFormulaCell&>(cell).Value());
      break;
    case ckStringArrayFormula:
      WriteLabel(row, col, xf, static_cast<const TStringArrayFormulaCell&>(cell).Value());
      break;
    case ckBooleanFormula:
      WriteBoolErr(row, col, xf, static_cast<const TBooleanFormulaCell&>(cell).Value() ? 1 : 0, 0);
      break;
    case ckErrorFormula:
      WriteBoolErr(row, col, xf, ErrorIndexCode(static_cast<const TErrorFormulaCell&>(cell).Value()),
                   1);
      break;
  }
}

}  // namespace

// Bit 1 selects a signed 30-bit integer in the upper bits, otherwise those are the top 30 bits of
// a double whose other 34 are zero. Bit 0 divides by 100. For example 0x1EF holds 123 with both
// flags set and gives 1.23, and 0xFFFFFFFE gives -1.
double DecodeRK(uint32_t rk) {
  double v;
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    v = std::bit_cast<double>(static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32);
  }
  return (rk & 0x01) ? v / 100 : v;
}

// Tries four forms in turn: double, integer, then both again for x times 100. 524289 has too many
// significant bits for the short double, so it becomes the integer form 0x200006. When no form is
// exact it returns false and leaves rk unset.
bool EncodeRK(double x, uint32_t& rk) {
  for (uint32_t scaled = 0; scaled < 2; ++scaled) {
    const double y = scaled ? x * 100 : x;
    const uint64_t bits = std::bit_cast<uint64_t>(y);
    // The 34 bits tested include the two lowest of the upper half, which must be zero because the
    // flags take their place.
    if ((bits & 0x3FFFFFFFFull) == 0) {
      const uint32_t r = static_cast<uint32_t>(bits >> 32) | scaled;
      // The x100 forms are used only when they decode back to exactly x.
      if (!scaled || SameBits(DecodeRK(r), x)) {
        rk = r;
        return true;
      }
    }
    // The range is that of a signed 30-bit integer. Testing it first also keeps the conversion to
    // int32_t defined; a NaN fails the comparisons.
    if (y >= -536870912.0 && y <= 536870911.0 && y == std::floor(y)) {
      const int32_t n = static_cast<int32_t>(y);
      const uint32_t r = (static_cast<uint32_t>(n) << 2) | 0x02u | scaled;
      // Multiplying by 100 can round to a whole number that does not divide back to x; such a
      // value is refused.
      if (SameBits(DecodeRK(r), x)) {
        rk = r;
        return true;
      }
    }
  }
  return false;
}

// Applies the rule used for cell records, so other writers of format indexes agree with them. It
// reads the XF count afresh on each call.
int MapFormatIndex(const TSheet& sheet, int xf) { return WrittenXf(xf, sheet.Component().CellFormats().Count()); }

// Beyond kBlockSize there is room for one whole record: a 4-byte header and the longest body a
// 16-bit length can state. The memory starts uninitialised; Flush writes only the first used_
// bytes.
TRecordBuffer::TRecordBuffer(TXLSStream& stream)
    : stream_(stream), data_(std::make_unique_for_overwrite<uint8_t[]>(kBlockSize + 4 + 0xFFFF)) {}

void TRecordBuffer::Flush() {
  if (used_ == 0) return;
  stream_.WriteRaw(data_.get(), used_);
  used_ = 0;
}

void TRecordBuffer::RaiseTooLong(uint16_t id, size_t length) {
  Raise("Record %.4X of %d bytes is too long", {id, static_cast<long long>(length)});
}

// Records gather in the writer's buffer, so it is flushed before returning; records written to the
// stream directly afterwards then follow the cells.
void WriteCells(TSheet& sheet, TExcelVersion version, TXLSStream& stream, bool tokens_biff8) {
  TCellRecordWriter writer(sheet, version, stream, tokens_biff8);
  try {
    writer.Run();
    writer.Flush();
  } catch (const Exception& e) {
    writer.Flush();  // what was written stays written
    throw Exception(WrapMessage(FormatMessage("Error on writing record # %d", {writer.Counted()}),
                                e.Message()));
  }
}

void WriteMergedCells(TSheet& sheet, TExcelVersion version, TXLSStream& stream) {
  if (version < xvExcel97) return;
  TMergedCells& merged = sheet.MergedCells();
  const int total = merged.Count();
  if (total == 0) return;
  // Each area takes 8 bytes after the 2-byte count. With a record size of 8224 that makes 1027
  // areas, so 2000 areas go out as records of 1027 and 973, each complete with its own count.
  const int per_record = static_cast<int>((sheet.Component().MaxRecordSize() - 2) / 8);
  Bytes body;
  for (int start = 0; start < total; start += per_record) {
    const int n = std::min(per_record, total - start);
    body.assign(2 + 8 * static_cast<size_t>(n), 0);
    Put16(body.data(), static_cast<uint16_t>(n));
    for (int i = 0; i < n; ++i) {
      const TCellArea& a = merged.AreaAt(start + i);
      uint8_t* p = body.data() + 2 + 8 * i;
      // Both rows come before both columns, unlike the row and column pairs of the cell records.
      Put16(p, a.Row1());
      Put16(p + 2, a.Row2());
      Put16(p + 4, a.Col1());
      Put16(p + 6, a.Col2());
    }
    stream.WriteRecord(body, kMergedCellsRecordId);
  }
}

}  // namespace korvane
