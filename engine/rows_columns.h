// Row and column settings of a sheet, as the ROW and COLINFO records give them. Rows and
// columns are notifying formatted objects: a format change calls the sheet back, which gives
// every existing cell of that row or column the new XF.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/formatted_object.h"
#include "platform/bytes.h"

namespace korvane {

class TXLSStream;

inline constexpr uint16_t kRowRecordId = 0x0208;
inline constexpr uint16_t kColInfoRecordId = 0x007D;
inline constexpr size_t kRowRecordSize = 16;
inline constexpr size_t kColInfoRecordSize = 12;

class TXLSRow final : public TFormattedObjectNotify {
 public:
  // A new row: columns 0..255, height 255, options 0x80 when its XF is not 15.
  TXLSRow(TCellFormats& formats, TFormatChangeEvent on_change, int xf_index, uint16_t row = 0);

  int NotifyIndex() const override { return row_; }

  uint16_t Row() const { return row_; }
  void SetRow(uint16_t v) { row_ = v; }
  uint16_t FirstCol() const { return first_col_; }
  void SetFirstCol(uint16_t v) { first_col_ = v; }
  // One past the last column with a cell, as read.
  uint16_t LastCol() const { return last_col_; }
  void SetLastCol(uint16_t v) { last_col_ = v; }
  uint16_t Height() const { return height_; }  // twentieths of a point
  void SetHeight(uint16_t v) { height_ = v; }
  uint16_t Options() const { return options_; }
  void SetOptions(uint16_t v) { options_ = v; }
  // Bits 12-15 of the record's XF word (flags beside the 12-bit index), written back as read.
  uint16_t XFFlags() const { return xf_flags_; }
  void SetXFFlags(uint16_t v) { xf_flags_ = v & 0xF000; }

 private:
  uint16_t row_;
  uint16_t first_col_ = 0;
  uint16_t last_col_ = 255;
  uint16_t height_ = 255;
  uint16_t options_;
  uint16_t xf_flags_ = 0;
};

class TXLSRows {
 public:
  explicit TXLSRows(TCellFormats& formats, TFormattedObjectNotify::TFormatChangeEvent on_change = {});

  int Count() const { return static_cast<int>(rows_.size()); }
  // nullptr for a row outside 0..65535 or one without a record.
  TXLSRow* FindRow(int row);
  // Raises for a position outside the list.
  TXLSRow& RowAt(int position) const;
  // Appends a row from a ROW payload (at least 16 bytes, else it raises). The format index is
  // the low 12 bits of the XF word, used when the options have 0x80 set.
  TXLSRow& AddRowRecord(ByteSpan payload);
  // Sorts by ascending row number.
  void SortRows();
  // Fills a 16-byte ROW payload from the row at that position.
  void FillRowRecord(int position, MutableByteSpan payload) const;
  void Clear() {
    rows_.clear();
    items_.clear();
    sorted_ = true;
  }

  void SetOnFormatChange(TFormattedObjectNotify::TFormatChangeEvent on_change) { on_change_ = std::move(on_change); }

 private:
  TCellFormats& formats_;
  TFormattedObjectNotify::TFormatChangeEvent on_change_;
  // The rows live in items_, which never moves them (a row stays where it was made until
  // Clear); rows_ keeps them in list order.
  std::deque<TXLSRow> items_;
  std::vector<TXLSRow*> rows_;
  bool sorted_ = true;
};

class TXLSColumn final : public TFormattedObjectNotify {
 public:
  // A new column: width 2500, visible, level 0, not collapsed.
  TXLSColumn(uint8_t column, TFormatChangeEvent on_change, int xf_index, TCellFormats& formats);

  int NotifyIndex() const override { return column_; }

  uint8_t Column() const { return column_; }
  int32_t Width() const { return width_; }  // 1/256 of a character width
  void SetWidth(int32_t v) { width_ = v; }
  uint8_t Hidden() const { return hidden_; }
  void SetHidden(uint8_t v) { hidden_ = v; }
  uint8_t OutlineLevel() const { return outline_level_; }
  void SetOutlineLevel(uint8_t v) { outline_level_ = v & 7; }
  uint8_t Collapsed() const { return collapsed_; }
  void SetCollapsed(uint8_t v) { collapsed_ = v; }
  uint8_t UserWidth() const { return user_width_; }
  void SetUserWidth(uint8_t v) { user_width_ = v; }

 private:
  uint8_t column_;
  int32_t width_ = 2500;
  uint8_t hidden_ = 0;
  uint8_t outline_level_ = 0;
  uint8_t collapsed_ = 0;
  uint8_t user_width_ = 0;
};

class TXLSColumns {
 public:
  explicit TXLSColumns(TCellFormats& formats, TFormattedObjectNotify::TFormatChangeEvent on_change = {});

  // nullptr for an empty slot or a column outside 0..255.
  TXLSColumn* GetColumn(int column) const;
  // Columns from a COLINFO payload (at least 10 bytes, else it raises). Columns above 255 are
  // ignored; each named column replaces the one in its slot.
  void ReadColInfo(ByteSpan payload);
  // The 12-byte COLINFO payloads of all present columns: runs of equal settings, split at gaps.
  std::vector<std::array<uint8_t, kColInfoRecordSize>> ColInfoRecords() const;
  void WriteColInfo(TXLSStream& stream) const;
  void ClearColumns() { FreeColumns(0, 255); }
  // Frees the slots first..last; "Invalid columns" when either end is outside 0..255 or the
  // last is before the first.
  void FreeColumns(int first, int last);

  void SetOnFormatChange(TFormattedObjectNotify::TFormatChangeEvent on_change) { on_change_ = std::move(on_change); }

 private:
  TCellFormats& formats_;
  TFormattedObjectNotify::TFormatChangeEvent on_change_;
  std::array<std::unique_ptr<TXLSColumn>, 256> slots_;
};

}  // namespace korvane
