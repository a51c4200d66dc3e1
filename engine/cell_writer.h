// The cell records of one sheet: numbers in the compact RK form where that is exact, adjacent
// RK numbers and adjacent blanks of a row in one multi-cell record, LABEL or LABELSST by
// version, formulas followed by their ARRAY and STRING records; and MERGEDCELLS.
#pragma once

#include <cstdint>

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
