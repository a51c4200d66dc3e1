/*
 * Keeps a sheet's row and column settings in memory and converts them from and to ROW and COLINFO
 * payloads. Rows are appended to a list that is sorted only when a lookup or an explicit call
 * needs it, and are then found by binary search. Columns sit in 256 slots indexed by column
 * number, so a COLINFO range is expanded into one object per column on reading and folded back
 * into runs of equal settings on writing. Each row or column gets the format-change callback its
 * container holds at that moment, so a callback set later reaches only objects made after it.
 */
#include "engine/rows_columns.h"

#include <algorithm>

#include "engine/xls_stream.h"
#include "platform/errors.h"

namespace korvane {

namespace {

constexpr uint16_t kRowHasFormat = 0x0080;
// FillRowRecord sets this bit in every payload it fills, whatever the row's stored options say.
constexpr uint16_t kRowAlwaysSet = 0x0100;
// Equals the width a new TXLSColumn starts with; the two must stay equal, because ColInfoRecords
// marks every other width as set by the user.
constexpr int kDefaultColumnWidth = 2500;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows

TXLSRow::TXLSRow(TCellFormats& formats, TFormatChangeEvent on_change, int xf_index, uint16_t row)
    : TFormattedObjectNotify(formats, xf_index, std::move(on_change)), row_(row) {
  // Gives a new row a flag that agrees with its XF. FillRowRecord derives the flag again from the
  // index at writing time, so a later format change need not touch options_.
  options_ = FormatIndex() != kDefaultCellFormatIndex ? kRowHasFormat : 0;
}

TXLSRows::TXLSRows(TCellFormats& formats, TFormattedObjectNotify::TFormatChangeEvent on_change)
    : formats_(formats), on_change_(std::move(on_change)) {}

// Searches the half-open range lo..hi, which needs ascending rows, so a pending sort is done
// first. With rows 2, 5, 9 and row 5 wanted, mid is 1 and the first probe hits. Among several
// entries with the same number, the one probed first is returned.
TXLSRow* TXLSRows::FindRow(int row) {
  if (row < 0 || row > 65535 || rows_.empty()) return nullptr;
  if (!sorted_) SortRows();
  size_t lo = 0, hi = rows_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int r = rows_[mid]->Row();
    if (r == row) return rows_[mid];
    if (r < row)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

TXLSRow& TXLSRows::RowAt(int position) const {
  if (position < 0 || position >= Count()) Raise("List index out of bounds (%d)", {position});
  return *rows_[static_cast<size_t>(position)];
}

TXLSRow& TXLSRows::AddRowRecord(ByteSpan payload) {
  if (payload.size() < kRowRecordSize) Raise("ROW record too short (%d bytes)", {payload.size()});
  uint16_t options = GetU16(payload, 12);
  uint16_t xf_word = GetU16(payload, 14);
  // Only the low 12 bits name the XF; the bits above are flags of the record.
  int xf = (options & kRowHasFormat) ? (xf_word & 0x0FFF) : kDefaultCellFormatIndex;
  // Room first: once the row is made, listing it cannot fail.
  if (rows_.size() == rows_.capacity()) rows_.reserve(std::max<size_t>(16, 2 * rows_.size()));
  TXLSRow& r = items_.emplace_back(formats_, on_change_, xf, GetU16(payload, 0));
  r.SetFirstCol(GetU16(payload, 2));
  r.SetLastCol(GetU16(payload, 4));
  r.SetHeight(GetU16(payload, 6));
  // Replaces the options the constructor derived from the XF, so the row keeps the record's own
  // word.
  r.SetOptions(options);
  // The whole word goes in and the setter keeps bits 12 to 15: 0x1023 gives flags 0x1000 and, with
  // option 0x0080 set, XF 0x023.
  r.SetXFFlags(xf_word);
  // Comparing with the last entry is enough, since the list before it is either ascending or
  // already marked. Rows 3, 4, 4 leave the flag alone; a following 2 clears it.
  if (!rows_.empty() && rows_.back()->Row() > r.Row()) sorted_ = false;
  rows_.push_back(&r);
  return r;
}

// Only the pointers are reordered, so references to rows stay valid while positions passed to
// RowAt may now mean other rows. Rows with the same number keep the order they were added in.
void TXLSRows::SortRows() {
  // Files list their rows in order as a rule: a stable sort would leave them as they are.
  const auto by_row = [](const auto& a, const auto& b) { return a->Row() < b->Row(); };
  if (!std::is_sorted(rows_.begin(), rows_.end(), by_row)) std::stable_sort(rows_.begin(), rows_.end(), by_row);
  sorted_ = true;
}

void TXLSRows::FillRowRecord(int position, MutableByteSpan payload) const {
  const TXLSRow& r = RowAt(position);
  CheckRange(payload.size(), 0, kRowRecordSize);
  int xf = r.FormatIndex();
  uint16_t options = r.Options() | kRowAlwaysSet;
  if (xf != kDefaultCellFormatIndex)
    options |= kRowHasFormat;
  else
    options &= static_cast<uint16_t>(~kRowHasFormat);
  PutU16(payload, 0, r.Row());
  PutU16(payload, 2, r.FirstCol());
  PutU16(payload, 4, r.LastCol());
  PutU16(payload, 6, r.Height());
  PutU16(payload, 8, 0);
  PutU16(payload, 10, 0);
  PutU16(payload, 12, options);
  // Index and flags occupy separate bits of the word: index 0x023 with flags 0x1000 gives 0x1023,
  // the reverse of the split in AddRowRecord.
  PutU16(payload, 14, static_cast<uint16_t>((xf & 0x0FFF) | r.XFFlags()));
}

// ---------------------------------------------------------------------------------------------
// Columns

TXLSColumn::TXLSColumn(uint8_t column, TFormatChangeEvent on_change, int xf_index, TCellFormats& formats)
    : TFormattedObjectNotify(formats, xf_index, std::move(on_change)), column_(column) {}

TXLSColumns::TXLSColumns(TCellFormats& formats, TFormattedObjectNotify::TFormatChangeEvent on_change)
    : formats_(formats), on_change_(std::move(on_change)) {}

TXLSColumn* TXLSColumns::GetColumn(int column) const {
  if (column < 0 || column > 255) return nullptr;
  return slots_[static_cast<size_t>(column)].get();
}

void TXLSColumns::ReadColInfo(ByteSpan payload) {
  // The trailing reserved word is left out by some writers; the fields end at offset 10.
  if (payload.size() < 10) Raise("COLINFO record too short (%d bytes)", {payload.size()});
  int first = GetU16(payload, 0);
  // A range that runs past the last column is cut, so 250..256 fills columns 250 to 255. One that
  // starts above 255 or ends before it starts is dropped without an error.
  int last = std::min<int>(GetU16(payload, 2), 255);
  if (first > 255 || last < first) return;
  uint16_t width = GetU16(payload, 4);
  uint16_t xf = GetU16(payload, 6);
  uint16_t options = GetU16(payload, 8);
  for (int c = first; c <= last; ++c) {
    // The column is completed before it enters its slot, so a failure on the way leaves the slot's
    // previous column in place. Once it is replaced, pointers to the previous column are no longer
    // valid.
    auto col = std::make_unique<TXLSColumn>(static_cast<uint8_t>(c), on_change_, xf, formats_);
    col->SetWidth(width);
    col->SetHidden(options & 0x0001 ? 1 : 0);
    col->SetUserWidth(options & 0x0002 ? 1 : 0);
    // Bits 8 to 10 hold the level: options 0x1200 gives level 2 and, through bit 0x1000, a
    // collapsed column.
    col->SetOutlineLevel(static_cast<uint8_t>((options >> 8) & 7));
    col->SetCollapsed(options & 0x1000 ? 1 : 0);
    slots_[static_cast<size_t>(c)] = std::move(col);
  }
}

std::vector<std::array<uint8_t, kColInfoRecordSize>> TXLSColumns::ColInfoRecords() const {
  std::vector<std::array<uint8_t, kColInfoRecordSize>> out;
  auto same = [](const TXLSColumn& a, const TXLSColumn& b) {
    return a.Width() == b.Width() && a.Hidden() == b.Hidden() && a.OutlineLevel() == b.OutlineLevel() &&
           a.Collapsed() == b.Collapsed() && a.FormatIndex() == b.FormatIndex();
  };
  // Each pass takes a present column as the head of a run and extends it while the next slot is
  // filled and equal to the head. If columns 0 to 2 and 4 are alike and 3 is empty, the result is
  // two records, 0..2 and 4..4.
  int c = 0;
  while (c < 256) {
    const TXLSColumn* first = slots_[static_cast<size_t>(c)].get();
    if (!first) {
      ++c;
      continue;
    }
    int last = c;
    while (last + 1 < 256 && slots_[static_cast<size_t>(last + 1)] && same(*first, *slots_[static_cast<size_t>(last + 1)]))
      ++last;
    uint16_t options = 0;
    // A width other than 2500 counts as set by the user even when the flag was not; at 2500 only
    // UserWidth decides.
    if (first->Width() != kDefaultColumnWidth) options |= 0x0002;
    if (first->Hidden()) options |= 0x0001;
    if (first->UserWidth()) options |= 0x0002;
    options |= static_cast<uint16_t>((first->OutlineLevel() & 7) << 8);
    if (first->Collapsed()) options |= 0x1000;
    std::array<uint8_t, kColInfoRecordSize> rec{};
    PutU16(rec, 0, static_cast<uint16_t>(c));
    PutU16(rec, 2, static_cast<uint16_t>(last));
    PutU16(rec, 4, static_cast<uint16_t>(first->Width()));
    PutU16(rec, 6, static_cast<uint16_t>(first->FormatIndex()));
    PutU16(rec, 8, options);
    PutU16(rec, 10, 0);
    out.push_back(rec);
    c = last + 1;
  }
  return out;
}

void TXLSColumns::WriteColInfo(TXLSStream& stream) const {
  for (const auto& rec : ColInfoRecords()) stream.WriteRecord(ByteSpan(rec), kColInfoRecordId);
}

void TXLSColumns::FreeColumns(int first, int last) {
  if (first < 0 || first > 255 || last < 0 || last > 255 || last < first) Raise("Invalid columns");
  // Both ends are checked before the first slot is touched, so a refused call frees nothing. Slots
  // that are already empty stay empty.
  for (int c = first; c <= last; ++c) slots_[static_cast<size_t>(c)].reset();
}

}  // namespace korvane
