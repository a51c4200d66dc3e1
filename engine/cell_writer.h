// The cell records of one sheet: numbers in the compact RK form where that is exact, adjacent
// RK numbers and adjacent blanks of a row in one multi-cell record, LABEL or LABELSST by
// version, formulas followed by their ARRAY and STRING records; and MERGEDCELLS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/biff_defs.h"
#include "platform/bytes.h"

namespace korvane {

class TSheet;
class TXLSStream;

enum : uint16_t {
  kBlankRecordId = 0x0201,
  kMulBlankRecordId = 0x00BE,
  kRkRecordId = 0x027E,
  kMulRkRecordId = 0x00BD,
  kNumberRecordId = 0x0203,
  kLabelRecordId = 0x0204,
  kLabelSstRecordId = 0x00FD,
  kBoolErrRecordId = 0x0205,
  kFormulaRecordId = 0x0006,
  kArrayRecordId = 0x0221,
  kStringRecordId = 0x0207,
  kMergedCellsRecordId = 0x00E5,
};

// Records collected in memory and handed to the stream in blocks: the many small cell and row
// records then cost one stream write per block instead of one or two each. The stream receives
// the same bytes in the same order as record-by-record writes would give it. Nothing reaches the
// stream before Flush or before the block is full; a record never spans two blocks.
class TRecordBuffer {
 public:
  // Pending bytes at which the block goes to the stream (before the next record is added).
  static constexpr size_t kBlockSize = size_t{1} << 16;

  explicit TRecordBuffer(TXLSStream& stream);
  TRecordBuffer(const TRecordBuffer&) = delete;
  TRecordBuffer& operator=(const TRecordBuffer&) = delete;

  // Adds the header of a record of `length` data bytes and returns where its data goes; the
  // caller fills all of it before the next call. A length past 0xFFFF raises.
  uint8_t* AppendRecord(uint16_t id, size_t length) {
    if (length > 0xFFFF) RaiseTooLong(id, length);
    if (used_ >= kBlockSize) Flush();
    uint8_t* p = data_.get() + used_;
    p[0] = static_cast<uint8_t>(id);
    p[1] = static_cast<uint8_t>(id >> 8);
    p[2] = static_cast<uint8_t>(length);
    p[3] = static_cast<uint8_t>(length >> 8);
    used_ += 4 + length;
    return p + 4;
  }
  // A record whose data is ready.
  void Append(uint16_t id, const uint8_t* data, size_t length) {
    uint8_t* p = AppendRecord(id, length);
    if (length) std::memcpy(p, data, length);
  }
  void Append(uint16_t id, ByteSpan data) { Append(id, data.data(), data.size()); }

  // Hands the pending records to the stream. When the stream refuses them they stay pending.
  void Flush();
  size_t Pending() const { return used_; }

 private:
  [[noreturn]] static void RaiseTooLong(uint16_t id, size_t length);

  TXLSStream& stream_;
  // kBlockSize bytes and room for one more record of the largest length.
  std::unique_ptr<uint8_t[]> data_;
  size_t used_ = 0;
};

// The RK form of x when it decodes back to exactly x: the float form (high 32 bits of the
// double, low 34 bits zero) or the 30-bit integer form, each plain or for x * 100.
bool EncodeRK(double x, uint32_t& rk);
double DecodeRK(uint32_t rk);

// The XF index written for a cell's format index: 15 for a negative index or one past the
// written table, else unchanged (the writer writes the XF table exactly as the model holds it).
int MapFormatIndex(const TSheet& sheet, int xf);

// Writes every cell of the sheet in key order. tokens_biff8 tells whether the formula tokens
// of the sheet are in the BIFF8 form (read from a BIFF8 file or built here); when that form is
// not the target's, and always for BIFF4, formula cells are written as their cached values. A
// failure is reported as "Error on writing record # N" followed by the cause.
void WriteCells(TSheet& sheet, TExcelVersion version, TXLSStream& stream, bool tokens_biff8 = true);
// MERGEDCELLS records (BIFF8 only): as many areas per record as the record data limit holds.
void WriteMergedCells(TSheet& sheet, TExcelVersion version, TXLSStream& stream);

}  // namespace korvane
