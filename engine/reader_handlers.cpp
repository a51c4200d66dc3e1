// The reader's dispatch table and its record handlers.
#include "engine/reader_handlers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "drawing/chart_sheets.h"
#include "engine/biff_reader.h"
#include "engine/cell_areas.h"
#include "engine/cell_formats.h"
#include "engine/cells.h"
#include "engine/fonts.h"
#include "engine/number_formats.h"
#include "engine/print_settings.h"
#include "engine/record_storage.h"
#include "engine/rows_columns.h"
#include "engine/sst.h"
#include "engine/xls_stream.h"
#include "formula/decoder.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace korvane {

// ---------------------------------------------------------------------------------------------
// The dispatch table.

std::span<const TRecordRule> RecordRules() {
  using R = TBiffReader;
  // The columns of a rule are id, lowest and highest version (both inclusive), action flags,
  // placeholder and handler. Rules of one id must stand next to each other, because FindRecordRule
  // stops at the first different id. For 0x000C, xvExcel50 matches the default rule and xvExcel40
  // the drop rule below it.
  constexpr uint8_t D = raDefault, X = raDrop, H = raHandler, A = raAlsoRaw;
  constexpr uint8_t v2 = xvExcel21, v4 = xvExcel40, v5 = xvExcel50,
                    v6 = xvExcel97;
  // Records that the later layers model (names and the link table, drawings, notes, objects,
  // conditional formats, validations, hyperlinks, autofilters) have no rule yet: they are kept
  // as read, in file order.
  static const TRecordRule rules[] = {
      {0x0000, v6, v6, H, 0, &R::HandleDimensions2},  // BIFF2 DIMENSIONS id in a later file
      {0x0000, v2, v5, X, 0, nullptr},
      {0x0001, v2, v6, H, 0, &R::HandleBlank2},
      {0x0002, v2, v6, H, 0, &R::HandleInteger2},
      {0x0003, v2, v6, H, 0, &R::HandleNumber2},
      {0x0004, v2, v6, H, 0, &R::HandleLabel2},
      {0x0005, v2, v6, H, 0, &R::HandleBoolErr2},
      {0x0006, v2, v6, H, 0, &R::HandleFormula},
      {0x000A, v2, v6, H, 0, &R::HandleEof},
      {0x000B, v2, v4, X, 0, nullptr},  // BIFF2 INDEX
      {0x000C, v5, v6, D, 0, nullptr},
      {0x000C, v2, v4, X, 0, nullptr},
      {0x000D, v5, v6, D, 0, nullptr},
      {0x000D, v2, v4, X, 0, nullptr},
      {0x000E, v5, v6, D, 0, nullptr},
      {0x000E, v2, v4, X, 0, nullptr},
      {0x000F, v5, v6, D, 0, nullptr},
      {0x000F, v2, v4, X, 0, nullptr},
      {0x0010, v5, v6, D, 0, nullptr},
      {0x0010, v2, v4, X, 0, nullptr},
      {0x0011, v5, v6, D, 0, nullptr},
      {0x0011, v2, v4, X, 0, nullptr},
      {0x0012, v2, v6, D, 0, nullptr},
      {0x0013, v2, v6, H, 0, &R::HandlePassword},
      {0x0014, v5, v6, H, kPlaceholderHeaderFooter, &R::HandleHeaderFooter},
      {0x0014, v2, v4, X, 0, nullptr},
      {0x0015, v5, v6, H, kPlaceholderHeaderFooter, &R::HandleHeaderFooter},
      {0x0015, v2, v4, X, 0, nullptr},
      {0x0017, v6, v6, H, 0, &R::HandleExternSheet},
      {0x0019, v5, v6, D, 0, nullptr},
      {0x0019, v2, v4, X, 0, nullptr},
      {0x001A, v5, v6, H, kPlaceholderPageBreaks, &R::HandlePageBreaks},
      {0x001A, v2, v4, X, kPlaceholderPageBreaks, nullptr},
      {0x001B, v5, v6, H, kPlaceholderPageBreaks, &R::HandlePageBreaks},
      {0x001B, v2, v4, X, kPlaceholderPageBreaks, nullptr},
      {0x001C, v2, v4, X, 0, nullptr},  // NOTE of BIFF2-BIFF4
      {0x001D, v5, v6, D | H, 0, &R::HandleSelection},
      {0x001D, v2, v4, X, 0, nullptr},
      {0x0022, v5, v6, D, 0, nullptr},
      {0x0022, v2, v4, X, 0, nullptr},
      {0x0026, v5, v6, H, kPlaceholderMargins, &R::HandleMargin},
      {0x0026, v2, v4, X, 0, nullptr},
      {0x0027, v5, v6, H, kPlaceholderMargins, &R::HandleMargin},
      {0x0027, v2, v4, X, 0, nullptr},
      {0x0028, v5, v6, H, kPlaceholderMargins, &R::HandleMargin},
      {0x0028, v2, v4, X, 0, nullptr},
      {0x0029, v5, v6, H, kPlaceholderMargins, &R::HandleMargin},
      {0x0029, v2, v4, X, 0, nullptr},
      {0x002A, v5, v6, D, 0, nullptr},
      {0x002A, v2, v4, X, 0, nullptr},
      {0x002B, v5, v6, D, 0, nullptr},
      {0x002B, v2, v4, X, 0, nullptr},
      {0x002F, v2, v6, H, 0, &R::HandleFilePass},
      {0x0031, v2, v6, H, 0, &R::HandleFont},
      {0x003D, v2, v6, X, 0, nullptr},
      {0x0040, v5, v6, D, 0, nullptr},
      {0x0040, v2, v4, X, 0, nullptr},
      {0x0041, v2, v6, H, 0, &R::HandlePane},
      {0x0042, v2, v6, H, 0, &R::HandleCodePage},
      {0x0055, v5, v6, D, 0, nullptr},
      {0x0055, v2, v4, X, 0, nullptr},
      {0x005B, v2, v6, H, 0, &R::HandleFileSharing},
      {0x005C, v2, v6, H, 0, &R::HandleWriteAccess},
      {0x005F, v5, v6, D, 0, nullptr},
      {0x005F, v2, v4, X, 0, nullptr},
      {0x007D, v5, v6, H, kPlaceholderColInfo, &R::HandleColInfo},
      {0x007E, v2, v6, H, 0, &R::HandleRk},
      {0x0080, v5, v6, D, 0, nullptr},
      {0x0080, v2, v4, X, 0, nullptr},
      {0x0081, v5, v6, D, 0, nullptr},  // WSBOOL: raw when the store is not a sheet's
      {0x0082, v5, v6, D, 0, nullptr},
      {0x0082, v2, v4, X, 0, nullptr},
      {0x0083, v5, v6, D, 0, nullptr},
      {0x0083, v2, v4, X, 0, nullptr},
      {0x0084, v5, v6, D, 0, nullptr},
      {0x0084, v2, v4, X, 0, nullptr},
      {0x0085, v2, v6, H, kPlaceholderSheetList, &R::HandleBoundSheet},
      {0x008C, v6, v6, H, 0, &R::HandleCountry},
      {0x008C, v2, v5, X, 0, nullptr},
      {0x008D, v5, v6, D, 0, nullptr},
      {0x008D, v2, v4, X, 0, nullptr},
      {0x0092, v2, v6, H | A, 0, &R::HandlePalette},
      {0x009C, v2, v6, D, 0, nullptr},
      {0x00A1, v5, v6, D, 0, nullptr},
      {0x00A1, v2, v4, X, 0, nullptr},
      {0x00BD, v2, v6, H, 0, &R::HandleMulRk},
      {0x00BE, v2, v6, H, 0, &R::HandleMulBlank},
      {0x00D6, v2, v6, H, 0, &R::HandleRString},
      {0x00D7, v2, v6, X, 0, nullptr},
      {0x00DA, v2, v6, H, 0, &R::HandleBookBool},
      {0x00E0, v2, v6, H, 0, &R::HandleXf},
      {0x00E5, v2, v6, H, kPlaceholderSheetFeatures, &R::HandleMergedCells},
      {0x00ED, v2, v6, X, 0, nullptr},
      {0x00FC, v2, v6, H, kPlaceholderSST, &R::HandleSst},
      {0x00FD, v2, v6, H, 0, &R::HandleLabelSst},
      {0x00FF, v2, v6, X, 0, nullptr},
      {0x0161, v2, v6, D, 0, nullptr},
      {0x01A9, v2, v6, X, 0, nullptr},
      {0x01AF, v2, v6, D, 0, nullptr},
      {0x01B7, v2, v6, D, 0, nullptr},
      {0x01C1, v2, v6, D, 0, nullptr},
      {0x0200, v5, v6, H, 0, &R::HandleDimensions},
      {0x0200, v2, v4, X, 0, nullptr},
      {0x0201, v2, v6, H, 0, &R::HandleBlank},
      {0x0203, v2, v6, H, 0, &R::HandleNumber},
      {0x0204, v2, v6, H, 0, &R::HandleLabel},
      {0x0205, v2, v6, H, 0, &R::HandleBoolErr},
      {0x0206, v2, v6, H, 0, &R::HandleFormula34},
      {0x0208, v2, v6, H, 0, &R::HandleRow},
      {0x020B, v2, v6, X, 0, nullptr},
      {0x0225, v5, v6, D, 0, nullptr},
      {0x0225, v2, v4, X, 0, nullptr},
      {0x0231, v2, v6, H, 0, &R::HandleFont},
      {0x023E, v5, v6, H, 0, &R::HandleWindow2},
      {0x023E, v2, v4, X, 0, nullptr},
      {0x0243, v2, v6, H, 0, &R::HandleXf},
      {0x027E, v2, v6, H, 0, &R::HandleRk},
      {0x0406, v2, v6, H, 0, &R::HandleFormula34},
      {0x041E, v2, v6, H, 0, &R::HandleFormat},
      {0x0443, v2, v6, H, 0, &R::HandleXf},
      {0x0862, v2, v6, H | A, 0, &R::HandleSheetExt},
      {0x0867, v2, v6, H, 0, &R::HandleFeatHdr},
  };
  return rules;
}

// Looks up the start of the id's group of rules, then walks that group until a version range fits.
// The result is null for an id without a rule or a version that no range covers, as with 0x007D
// before xvExcel50.
const TRecordRule* FindRecordRule(uint16_t id, uint8_t version) {
  // First rule of each id below 0x8000, built once.
  static const std::array<int16_t, 0x8000> first = [] {
    std::array<int16_t, 0x8000> f;
    // The fill value marks ids without rules. It must be negative because 0 is the index of a real
    // rule.
    f.fill(-1);
    auto rules = RecordRules();
    for (size_t i = 0; i < rules.size(); ++i)
      if (rules[i].Id < 0x8000 && f[rules[i].Id] < 0) f[rules[i].Id] = static_cast<int16_t>(i);
    return f;
  }();
  // The array covers ids 0 to 0x7FFF, so this test must come before the lookup.
  if (id >= 0x8000) return nullptr;
  int i = first[id];
  if (i < 0) return nullptr;
  auto rules = RecordRules();
  for (size_t k = static_cast<size_t>(i); k < rules.size() && rules[k].Id == id; ++k)
    if (version >= rules[k].MinVersion && version <= rules[k].MaxVersion) return &rules[k];
  return nullptr;
}

// Fixes the version once and stores one rule index per id, so a lookup needs no search through the
// ranges.
TRecordRuleTable::TRecordRuleTable(uint8_t version) : rules_(RecordRules()) {
  // Indexes are stored as bytes and kNone is reserved for "no rule", so the table must stay
  // shorter than kNone.
  if (rules_.size() >= kNone) Raise("[int] The dispatch table has too many rules");
  index_.fill(kNone);
  // Rules of one id are tried in order: the first whose version range holds wins.
  for (size_t i = rules_.size(); i-- > 0;) {
    // The loop runs from the last rule to the first, so an earlier matching rule overwrites a
    // later one and ends up as the winner.
    const TRecordRule& r = rules_[i];
    if (r.Id < kIdCount && version >= r.MinVersion && version <= r.MaxVersion)
      index_[r.Id] = static_cast<uint8_t>(i);
  }
}

// ---------------------------------------------------------------------------------------------
// Helpers.

namespace {

// Characters of a flagged string (flag byte first, then 8- or 16-bit characters), as many of
// `count` as the bytes hold.
std::u16string FlaggedTextClamped(ByteSpan data, size_t count) {
  // The empty test guards both the flag byte and the subtraction below, which is unsigned. With 7
  // bytes and the wide flag, (7 - 1) / 2 = 3 characters are available, so a count of 5 is cut to
  // 3.
  if (data.empty() || count == 0) return {};
  bool wide = (data[0] & 0x01) != 0;
  size_t avail = (data.size() - 1) / (wide ? 2 : 1);
  return FlaggedBytesToWide(data, static_cast<int>(std::min(count, avail)));
}

// Cuts a range to what the data holds: offset 8 and count 5 in 10 bytes give 2 bytes. The offset
// test comes first because size minus offset is unsigned and would wrap.
ByteSpan Clamp(ByteSpan data, size_t offset, size_t count) {
  if (offset >= data.size()) return {};
  return data.subspan(offset, std::min(count, data.size() - offset));
}

[[noreturn]] void RaiseCell(int col, int row) {
  // When both coordinates are out of range, the column is the one reported.
  if (col < 0 || col > kMaxCol) Raise("Cell column %d out of range", {col});
  Raise("Cell row %d out of range", {row});
}

inline void CheckCell(int col, int row) {
  if (col < 0 || col > kMaxCol || row < 0 || row > kMaxRow) RaiseCell(col, row);
}

[[noreturn]] void RaiseShortRecord(size_t size, size_t n, uint16_t id) {
  Raise("Record %.4X too short: %d bytes, %d needed", {static_cast<unsigned>(id), size, n});
}

inline void NeedLength(ByteSpan payload, size_t n, uint16_t id) {
  if (payload.size() < n) RaiseShortRecord(payload.size(), n, id);
}

// The first N bytes of a cell record (the payload holds at least N) with its row and column,
// both checked. The fields inside those N bytes need no further check.
template <size_t N>
struct CellPayload {
  // A view, not a copy: it can be used only as long as the payload it was cut from is unchanged.
  std::span<const uint8_t, N> p;
  int row;
  int col;
};
template <size_t N>
inline CellPayload<N> CellRecord(ByteSpan payload, uint16_t id) {
  // The length must be proved before first<N>(), which has undefined behaviour on a shorter span.
  NeedLength(payload, N, id);
  const std::span<const uint8_t, N> p = payload.first<N>();
  const int row = GetU16(p, 0), col = GetU16(p, 2);
  CheckCell(col, row);
  return {p, row, col};
}

// SHRFMLA is accepted under two ids with one layout. The two STRING ids differ in layout, a 16-bit
// count against an 8-bit one, so TakeStringRecord handles them apart.
constexpr uint16_t kShrFmla = 0x04BC;
constexpr uint16_t kShrFmlaOld = 0x00BC;
constexpr uint16_t kArray = 0x0221;
constexpr uint16_t kString = 0x0207;
constexpr uint16_t kString2 = 0x0007;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Substreams.

void TBiffReader::HandleBof() {
  // The payload is read here by the call that skips decryption, since a BOF record stays in plain
  // form even in an encrypted file.
  keep_raw_ = false;
  size_t got = stream_->ReadNoDecryptAdvance(buffer_.data(), length_);
  if (got != length_)
    Raise("Short read: record %.4X needs %d bytes, the file holds %d",
          {static_cast<unsigned>(id_), static_cast<unsigned>(length_), got});
  ByteSpan p = Payload();
  NeedLength(p, 4, id_);
  uint16_t type = GetU16(p, 2);

  // A substream inside a worksheet (the chart of a chart object) belongs to the sheet.
  if (in_sheet_) {
    // This branch comes before the resets below: a nested BOF must not move sheet_cursor_, switch
    // store_ or drop the shared formulas of the sheet around it.
    std::vector<TRecordBlock> records;
    ConsumeSubstream(records);
    for (const auto& r : records) Store().AddRecord(r.Header(), r.Data);
    return;
  }

  // Shared and array formulas are local to a substream, so none may be found from the next one.
  shared_formulas_.Clear();
  have_array_ = false;
  switch (type) {
    case 0x0005: {
      if (length_ > 256) Raise("Invalid BOF size");
      store_ = &owner_.Globals();
      StoreDefaultOrRaw();
      // Recognises one exact BOF pattern. While the flag is set, HandleExternSheet, HandleCountry
      // and HandleDimensions2 drop their records. The length test comes first because the last
      // field read ends at byte 16.
      special_bof_ = length_ >= 16 && GetU16(p, 6) == 1998 && GetU32(p, 8) == 0 &&
                     GetU32(p, 12) == 6;
      return;
    }
    case 0x0010:
    case 0x0006:
    case 0x0040: {
      uint8_t kind = type == 0x0010 ? 0 : type == 0x0006 ? 1 : 2;
      // The cursor is -1 during the globals, so the first sheet substream takes entry 0 of the
      // sheet list. Sheets are matched to names by their order in the file, not by a stream
      // position.
      ++sheet_cursor_;
      const TSheetListEntry* entry = nullptr;
      if (version_ >= xvExcel50) {
        // Files from xvExcel50 on must have listed the sheet in a BOUNDSHEET record. The message
        // counts from 1, hence the added one.
        if (sheet_cursor_ >= static_cast<int>(sheet_list_.size()))
          Raise("Sheet substream %d has no entry in the sheet list", {sheet_cursor_ + 1});
        entry = &sheet_list_[static_cast<size_t>(sheet_cursor_)];
      }
      TSheet& sheet = owner_.Sheets().AddSheet(kind);
      sheet_index_ = owner_.Sheets().Count() - 1;
      // The current sheet has changed, so the pointer to the former one is dropped together with
      // the new index.
      current_sheet_ = nullptr;
      sheet.SetLoaded(true);
      if (entry != nullptr) {
        sheet.SetName(entry->Name);
        sheet.SetHidden(entry->Hidden);
        sheet.SetBofPosition(static_cast<uint32_t>(sheet_cursor_));
        // The store is switched before the BOF record is stored, so that it lands with the new
        // sheet and not with the globals.
        store_ = &sheet.Records();
        StoreDefaultOrRaw();
      } else {
        // BIFF2-BIFF4: one sheet; its records go to its own store from here on.
        sheet.SetName(u"Sheet1");
        store_ = &sheet.Records();
      }
      // HandleFormula34 tests this for 6 to choose the record layout. A short BOF gives 0, which
      // selects the older layout.
      lowest_version_ = length_ >= 16 ? GetU32(p, 12) : 0;
      in_sheet_ = true;
      return;
    }
    case 0x0020: {
      // A chart sheet takes a slot in the sheet list too. Without this step, the worksheets after
      // it would get the wrong names.
      ++sheet_cursor_;
      TKeptChartSheet chart;
      chart.SheetListIndex = sheet_cursor_;
      // A chart sheet beyond the list is accepted and keeps its default name and state, unlike a
      // worksheet, which raises.
      if (sheet_cursor_ < static_cast<int>(sheet_list_.size())) {
        const TSheetListEntry& e = sheet_list_[static_cast<size_t>(sheet_cursor_)];
        chart.Name = e.Name;
        chart.Hidden = static_cast<uint8_t>(e.Hidden);
      }
      ConsumeSubstream(chart.Records);
      owner_.SheetCharts().AddKeptSheet(std::move(chart));
      // The whole substream has been consumed here, so the end test of HandleEof is repeated for a
      // chart that comes last.
      if (sheet_list_.empty() || sheet_cursor_ >= static_cast<int>(sheet_list_.size()) - 1)
        done_ = true;
      return;
    }
    case 0x0100:
      Raise("BIFF4 Workbook unhandled");
    default: {
      // A substream of a kind not read here is kept as read.
      std::vector<TRecordBlock> records;
      // The cursor is not moved, so such a substream uses up no entry of the sheet list.
      ConsumeSubstream(records);
      for (const auto& r : records) Store().AddRecord(r.Header(), r.Data);
      return;
    }
  }
}

void TBiffReader::HandleEof() {
  StoreDefaultOrRaw();
  shared_formulas_.Clear();
  have_array_ = false;
  // Cleared after the record is stored. From here a new BOF starts a substream of its own and no
  // longer counts as nested.
  in_sheet_ = false;
  // With three listed sheets, the globals end at cursor -1 and reading goes on; the third sheet
  // ends at cursor 2, which reaches 3 - 1. An empty list means a file of one substream, so its
  // first EOF ends the reading.
  if (sheet_list_.empty() || sheet_cursor_ >= static_cast<int>(sheet_list_.size()) - 1)
    done_ = true;
}

// ---------------------------------------------------------------------------------------------
// Cells.

void TBiffReader::HandleBlank() {
  const auto [p, row, col] = CellRecord<6>(Payload(), id_);
  CurrentSheet().StoreBlank(col, row, GetU16(p, 4));
}

void TBiffReader::HandleMulBlank() {
  ByteSpan p = Payload();
  // Row and first column take 4 bytes and the last column 2, leaving 2 bytes per cell: a length of
  // 12 gives 3 cells. The last column is not read, since the length decides.
  int count = (static_cast<int>(length_) - 6) / 2;
  // Integer division rounds towards zero, so a length of 5 gives count 0 and not a negative one.
  // The second test catches that case.
  if (count < 0 || length_ < 6) Raise("MULBLANK record too short: %d bytes", {length_});
  int row = GetU16(p, 0), first = GetU16(p, 2);
  TSheet& sheet = CurrentSheet();
  for (int i = 0; i < count; ++i) {
    // Checked for each cell because the run can start inside the sheet and leave it on the right.
    // Cells stored before the error stay stored.
    CheckCell(first + i, row);
    sheet.StoreBlank(first + i, row, GetU16(p, 4 + 2 * static_cast<size_t>(i)));
  }
}

void TBiffReader::HandleNumber() {
  const auto [p, row, col] = CellRecord<14>(Payload(), id_);
  CurrentSheet().StoreFloat(col, row, GetF64(p, 6), GetU16(p, 4));
}

void TBiffReader::HandleRk() {
  // The value is a packed 4-byte number at 6, which RKToDouble expands; the cell is then stored as
  // any other float.
  const auto [p, row, col] = CellRecord<10>(Payload(), id_);
  CurrentSheet().StoreFloat(col, row, RKToDouble(GetU32(p, 6)), GetU16(p, 4));
}

void TBiffReader::HandleMulRk() {
  ByteSpan p = Payload();
  // Each cell takes 6 bytes, a format index and a packed number: a length of 18 gives (18 - 6) / 6
  // = 2 cells.
  int count = (static_cast<int>(length_) - 6) / 6;
  if (count < 0 || length_ < 6) Raise("MULRK record too short: %d bytes", {length_});
  int row = GetU16(p, 0), first = GetU16(p, 2);
  TSheet& sheet = CurrentSheet();
  for (int i = 0; i < count; ++i) {
    // Cell 1 starts at 4 + 6 = 10, with its format index at 10 and its number at 12.
    size_t off = 4 + 6 * static_cast<size_t>(i);
    CheckCell(first + i, row);
    sheet.StoreFloat(first + i, row, RKToDouble(GetU32(p, off + 2)), GetU16(p, off));
  }
}

void TBiffReader::HandleBoolErr() {
  const auto [p, row, col] = CellRecord<8>(Payload(), id_);
  const int xf = GetU16(p, 4);
  uint8_t value = p[6];
  // Byte 7 tells what byte 6 means: zero for a boolean, anything else for an error code, which is
  // converted to an index before it is stored.
  if (p[7] == 0)
    CurrentSheet().StoreBoolean(col, row, value != 0, xf);
  else
    CurrentSheet().StoreError(col, row, ErrorCodeIndex(value), xf);
}

void TBiffReader::HandleLabelSst() {
  const auto [p, row, col] = CellRecord<10>(Payload(), id_);
  const int xf = GetU16(p, 4);
  const uint32_t index = GetU32(p, 6);
  try {
    CurrentSheet().StoreSharedString(col, row, index, xf);
  } catch (const Exception&) {
    // Replaces the original message with the stream position, so a bad string index is reported as
    // a place in the file.
    Raise("Read error at %.8D", {static_cast<unsigned long long>(stream_->Position())});
  }
}

void TBiffReader::HandleLabel() {
  ByteSpan p = Payload();
  NeedLength(p, 8, id_);
  int row = GetU16(p, 0), col = GetU16(p, 2), xf = GetU16(p, 4);
  CheckCell(col, row);
  size_t count = GetU16(p, 6);
  std::u16string text;
  // From xvExcel97 on a flag byte at 8 gives the character width. Earlier versions have plain
  // 8-bit text there. A count larger than the record is cut in both cases and raises no error.
  if (version_ >= xvExcel97)
    text = FlaggedTextClamped(p.subspan(8), count);
  else
    text = Decode8(Clamp(p, 8, count));
  CurrentSheet().StoreText(col, row, text, xf);
}

void TBiffReader::HandleRString() {
  ByteSpan p = Payload();
  NeedLength(p, 8, id_);
  int row = GetU16(p, 0), col = GetU16(p, 2), xf = GetU16(p, 4);
  CheckCell(col, row);
  size_t count = GetU16(p, 6);
  // The text is read as in HandleLabel. What follows it in the record, the formatting runs, is not
  // read, so the cell gets plain text.
  std::u16string text = version_ >= xvExcel97 ? FlaggedTextClamped(p.subspan(8), count)
                                              : Decode8(Clamp(p, 8, count));
  CurrentSheet().StoreText(col, row, text, xf);
}

// BIFF2 cells: row u16, column u16, three attribute bytes, then the value at 7. They use
// the default cell format.
void TBiffReader::HandleInteger2() {
  const auto [p, row, col] = CellRecord<9>(Payload(), id_);
  CurrentSheet().StoreFloat(col, row, GetU16(p, 7), kDefaultCellFormatIndex);
}

void TBiffReader::HandleNumber2() {
  const auto [p, row, col] = CellRecord<15>(Payload(), id_);
  CurrentSheet().StoreFloat(col, row, GetF64(p, 7), kDefaultCellFormatIndex);
}

void TBiffReader::HandleLabel2() {
  const auto [p, row, col] = CellRecord<8>(Payload(), id_);
  // The count is the single byte at 7 and the text starts at 8, directly after the fixed part that
  // CellRecord has checked.
  CurrentSheet().StoreText(col, row, Decode8(Clamp(Payload(), 8, p[7])), kDefaultCellFormatIndex);
}

void TBiffReader::HandleBoolErr2() {
  const auto [p, row, col] = CellRecord<9>(Payload(), id_);
  // The same pair as in HandleBoolErr but one byte later, because three attribute bytes stand in
  // place of the two-byte format index.
  if (p[8] == 0)
    CurrentSheet().StoreBoolean(col, row, p[7] != 0, kDefaultCellFormatIndex);
  else
    CurrentSheet().StoreError(col, row, ErrorCodeIndex(p[7]), kDefaultCellFormatIndex);
}

void TBiffReader::HandleBlank2() {
  const auto [p, row, col] = CellRecord<7>(Payload(), id_);
  CurrentSheet().StoreBlank(col, row, kDefaultCellFormatIndex);
}

void TBiffReader::HandleRow() {
  TSheet& sheet = CurrentSheet();
  const TXLSRow& row = sheet.Rows().AddRowRecord(Payload());
  // The row's cells follow: their slots are made for the columns the record gives at once.
  sheet.Cells().ExpectRowColumns(row.Row(), row.FirstCol(), row.LastCol());
}

// ---------------------------------------------------------------------------------------------
// Formulas.

namespace {

// A result whose bytes 6 and 7 are 0xFF and whose first byte is below 4 is not a number.
bool IsTypedResult(ByteSpan result) {
  // A double whose top two bytes are 0xFF is a NaN, so no ordinary number is taken for a typed
  // result. The first byte is then the kind: 0 text, 1 boolean, 2 error, 3 empty text. The span
  // must hold 8 bytes.
  return result[0] < 4 && result[6] == 0xFF && result[7] == 0xFF;
}

bool InArray(ByteSpan array, int col, int row) {
  // An ARRAY record starts with first and last row as words and first and last column as bytes.
  // Both ends belong to the range.
  if (array.size() < 6) return false;
  return row >= GetU16(array, 0) && row <= GetU16(array, 2) && col >= array[4] &&
         col <= array[5];
}

}  // namespace

void TBiffReader::ReadFollowingRecord(Bytes& out) {
  TBiffRecordHeader header;
  if (stream_->ReadRecordHeader(header) < 4) Raise("Unexpected end of the file");
  // From here on id_ names the record just read, not the one being handled. A caller that still
  // needs its own id must save it before this call.
  id_ = header.Id;
  ReadRecordInto(header.Id, header.Length, out);
}

void TBiffReader::HandleFormula() {
  ByteSpan p = Payload();
  int xf;
  // The oldest layout has three attribute bytes, the result at 7 to 14, a one-byte token length at
  // 16 and the tokens from 17.
  if (version_ <= xvExcel21) {
    NeedLength(p, 17, id_);
    int row = GetU16(p, 0), col = GetU16(p, 2);
    CheckCell(col, row);
    uint16_t expr_len = p[16];
    Bytes tokens(p.begin() + 17, p.end());
    // Only a length beyond the record is an error. Bytes after the expression are allowed and stay
    // in tokens, because array constants put their data there.
    if (expr_len > tokens.size())
      Raise("Formula at C=%d,R=%d: token length %d exceeds its record", {col, row, expr_len});
    ByteSpan result = p.subspan(7, 8);
    if (result[6] == 0xFF && result[7] == 0xFF)
      StoreFormulaResult(col, row, kDefaultCellFormatIndex, result, tokens, expr_len, false);
    else
      CurrentSheet().StoreNumberFormula(col, row, GetF64(result, 0), expr_len, tokens,
                                        kDefaultCellFormatIndex);
    return;
  }
  // The later layout has the format index at 4, the result at 6 to 13, the options at 14, the
  // token length at 20 and the tokens from 22.
  NeedLength(p, 22, id_);
  int row = GetU16(p, 0), col = GetU16(p, 2);
  xf = GetU16(p, 4);
  CheckCell(col, row);
  uint16_t expr_len = GetU16(p, 20);
  Bytes tokens(p.begin() + 22, p.end());
  if (expr_len > tokens.size())
    Raise("Formula at C=%d,R=%d: token length %d exceeds its record", {col, row, expr_len});
  ReadFormulaCell(col, row, xf, p.subspan(6, 8), GetU16(p, 14), std::move(tokens), expr_len);
}

void TBiffReader::HandleFormula34() {
  // The record is then laid out like a plain FORMULA, so it is handed over under that id and the
  // original id is put back afterwards. The restore also undoes any change made by
  // ReadFollowingRecord on the way.
  if (lowest_version_ == 6) {
    uint16_t id = id_;
    id_ = 0x0006;
    HandleFormula();
    id_ = id;
    return;
  }
  ByteSpan p = Payload();
  NeedLength(p, 18, id_);
  int row = GetU16(p, 0), col = GetU16(p, 2), xf = GetU16(p, 4);
  CheckCell(col, row);
  // Here the token length follows the options directly, at 16, so the tokens start at 18 and not
  // at 22.
  uint16_t expr_len = GetU16(p, 16);
  Bytes tokens(p.begin() + 18, p.end());
  if (expr_len > tokens.size())
    Raise("Formula at C=%d,R=%d: token length %d exceeds its record", {col, row, expr_len});
  ByteSpan result = p.subspan(6, 8);
  if (IsTypedResult(result))
    StoreFormulaResult(col, row, xf, result, tokens, expr_len, false);
  else
    CurrentSheet().StoreNumberFormula(col, row, GetF64(result, 0), expr_len, tokens, xf);
}

void TBiffReader::ReadFormulaCell(int col, int row, int xf, ByteSpan result, uint16_t options,
                                  Bytes tokens, uint16_t expr_len) {
  // Such a token is 5 bytes long: 0x01, then the row and column of the formula's first cell. The
  // callers have checked expr_len against tokens, so the length test also covers the reads at 1
  // and 3.
  bool exp_token = expr_len >= 5 && tokens[0] == 0x01;
  if (exp_token && (options & 0x08) != 0) {
    // A cell of a shared formula: its SHRFMLA follows the range's first FORMULA.
    int base_row = GetU16(tokens, 1), base_col = GetU16(tokens, 3);
    // Usually just the first cell of the range is followed by the record. The later cells skip the
    // read and find the formula in the list.
    uint16_t next = stream_->PeekRecordId();
    if (next == kShrFmla || next == kShrFmlaOld) ReadSharedFormulaRecord();
    const TSharedFormula* found = shared_formulas_.Find(base_row, base_col);
    if (found == nullptr)
      Raise("Fixup error in shared formula at C=%d,R=%d (%s)",
            {col, row, CellRefText(col, row, false, false)});
    // Copied because SharedFormulaToCellTokens rewrites the tokens for this one cell, while the
    // list entry must stay usable for the others. The cell then goes on to StoreFormulaResult as a
    // normal formula.
    tokens = found->Tokens;
    expr_len = found->ExprLength;
    SharedFormulaToCellTokens(version_ == xvExcel97, tokens, expr_len, col, row);
  } else if (exp_token) {
    // A cell of an array formula: the ARRAY record follows the range's first FORMULA.
    uint8_t position = 1;
    // Position 0 marks the cell that brings the ARRAY record, 1 a further cell inside that range,
    // and 2 a cell that no known array covers.
    if (stream_->PeekRecordId() == kArray) {
      ReadFollowingRecord(current_array_);
      have_array_ = true;
      position = 0;
    } else if (!have_array_ || !InArray(current_array_, col, row)) {
      // The remembered array is given up, and the cell falls through to StoreFormulaResult with
      // its tokens as they are.
      have_array_ = false;
      position = 2;
    }
    if (position < 2) {
      TSheet& sheet = CurrentSheet();
      std::u16string text;
      // The STRING record stands behind the ARRAY record, so it can be looked for only once the
      // array has been read.
      if (TakeStringRecord(text)) {
        sheet.StoreStringArrayFormula(col, row, text, expr_len, tokens, current_array_, position,
                                      xf);
      } else if (IsTypedResult(result)) {
        // Boolean, error and empty-string results keep their display as the text result.
        switch (result[0]) {
          case 1:
            text = result[2] != 0 ? StrTRUE() : StrFALSE();
            break;
          case 2:
            text = ErrorIndexTextW(ErrorCodeIndex(result[2]));
            break;
          default:
            break;
        }
        sheet.StoreStringArrayFormula(col, row, text, expr_len, tokens, current_array_, position,
                                      xf);
      } else {
        sheet.StoreNumberArrayFormula(col, row, GetF64(result, 0), expr_len, tokens,
                                      current_array_, position, xf);
      }
      return;
    }
  }
  StoreFormulaResult(col, row, xf, result, tokens, expr_len, true);
}

void TBiffReader::StoreFormulaResult(int col, int row, int xf, ByteSpan result,
                                     const Bytes& tokens, uint16_t expr_len, bool biff58) {
  TSheet& sheet = CurrentSheet();
  if (!IsTypedResult(result)) {
    // With biff58 set, a numeric record without tokens has no formula to keep and stores nothing.
    // The older layouts pass false and store it anyway.
    if (biff58 && expr_len == 0) return;
    sheet.StoreNumberFormula(col, row, GetF64(result, 0), expr_len, tokens, xf);
    return;
  }
  switch (result[0]) {
    case 1:
      sheet.StoreBooleanFormula(col, row, result[2] != 0, expr_len, tokens, xf);
      return;
    case 2:
      sheet.StoreErrorFormula(col, row, result[2], expr_len, tokens, xf);
      return;
    case 3:
      // Kind 3 is an empty text by itself, so no STRING record is looked for.
      sheet.StoreStringFormula(col, row, std::u16string(), expr_len, tokens, xf);
      return;
    default: {
      uint16_t next = stream_->PeekRecordId();
      // ReadFormulaCell has already consumed the record for a proper shared formula, so one that
      // still waits here belongs to no cell that asked for it.
      if (next == kShrFmla || next == kShrFmlaOld) Raise("Unxepected SHRFMLA");
      // Without its STRING record the cell keeps an empty text.
      std::u16string text;
      TakeStringRecord(text);
      sheet.StoreStringFormula(col, row, text, expr_len, tokens, xf);
      return;
    }
  }
}

bool TBiffReader::TakeStringRecord(std::u16string& text) {
  // Only peeks at first: when no STRING record follows, the stream and the caller's text stay as
  // they were and the result is false.
  uint16_t next = stream_->PeekRecordId();
  Bytes s;
  if (next == kString) {
    ReadFollowingRecord(s);
    size_t count = s.size() >= 2 ? GetU16(s, 0) : 0;
    text.clear();
    if (version_ >= xvExcel97) {
      // Characters go on in CONTINUE records, each with its own flag byte.
      ByteSpan part = ByteSpan(s).subspan(std::min<size_t>(2, s.size()));
      while (true) {
        // Asks only for the characters still missing: with a count of 10 and 6 in the first
        // record, the CONTINUE record may add at most 4. The text therefore never grows past count
        // and the subtraction cannot wrap.
        if (!part.empty()) text += FlaggedTextClamped(part, count - text.size());
        if (text.size() >= count || stream_->PeekRecordId() != kContinueRecordId) break;
        ReadFollowingRecord(s);
        // The span must be set again after each read, since s has been refilled and the old view
        // no longer fits it.
        part = s;
      }
    } else {
      Bytes bytes(s.begin() + std::min<size_t>(2, s.size()), s.end());
      // Before xvExcel97 CONTINUE data has no flag byte. The raw bytes are joined first and
      // decoded once, so a character split between two records is still decoded whole.
      while (bytes.size() < count && stream_->PeekRecordId() == kContinueRecordId) {
        ReadFollowingRecord(s);
        bytes.insert(bytes.end(), s.begin(), s.end());
      }
      text = Decode8(Clamp(bytes, 0, count));
    }
    return true;
  }
  if (next == kString2 && version_ <= xvExcel40) {
    ReadFollowingRecord(s);
    // The old record has a one-byte count and its text at 1. The version test keeps this id from
    // being read as a string in later files.
    size_t count = s.empty() ? 0 : s[0];
    text = Decode8(Clamp(s, 1, count));
    return true;
  }
  return false;
}

void TBiffReader::TSharedFormulaList::Clear() {
  // Both must be emptied together, because by_anchor_ holds positions in list_.
  list_.clear();
  by_anchor_.clear();
}

void TBiffReader::TSharedFormulaList::Add(TSharedFormula f) {
  // The position is taken before the push, so it is the index of the new entry. try_emplace keeps
  // the first formula when two share an anchor; the later one can still be found by the scan in
  // Find.
  by_anchor_.try_emplace(Anchor(f.Row1, f.Col1), list_.size());
  list_.push_back(std::move(f));
}

const TBiffReader::TSharedFormula* TBiffReader::TSharedFormulaList::Find(int row, int col) const {
  auto holds = [&](const TSharedFormula& f) { return row >= f.Row1 && row <= f.Row2 && col >= f.Col1 && col <= f.Col2; };
  // The first cell of a range is looked up directly. Any other cell of it, such as row 5 of a
  // range over rows 2 to 9, misses the map and is found by the scan, where the earliest record
  // that covers it wins.
  if (auto at = by_anchor_.find(Anchor(row, col)); at != by_anchor_.end() && holds(list_[at->second]))
    return &list_[at->second];
  for (const TSharedFormula& f : list_)
    if (holds(f)) return &f;
  return nullptr;
}

void TBiffReader::ReadSharedFormulaRecord() {
  Bytes s;
  ReadFollowingRecord(s);
  // The fixed part has the rows as words at 0 and 2, the columns as bytes at 4 and 5, and the
  // token length at 8; the tokens start at 10.
  if (s.size() < 10) Raise("SHRFMLA record too short: %d bytes", {s.size()});
  TSharedFormula f;
  f.Row1 = GetU16(s, 0);
  f.Row2 = GetU16(s, 2);
  f.Col1 = s[4];
  f.Col2 = s[5];
  f.ExprLength = GetU16(s, 8);
  f.Tokens.assign(s.begin() + 10, s.end());
  // Checked before the formula joins the list, so ReadFormulaCell can take ExprLength from it
  // without a test of its own.
  if (f.ExprLength > f.Tokens.size())
    Raise("SHRFMLA token length %d exceeds its record", {f.ExprLength});
  shared_formulas_.Add(std::move(f));
}

// ---------------------------------------------------------------------------------------------
// Workbook globals.

void TBiffReader::HandleFont() {
  ByteSpan p = Payload();
  TXFonts& fonts = owner_.Fonts();
  TXFontStyles style = 0;
  std::u16string name;
  int size20 = 0;
  uint16_t color = 0;
  uint8_t underline = 0, family = 0, charset = 0;
  TXSubSuperscript escapement = xssNone;
  if (version_ >= xvExcel50) {
    NeedLength(p, 15, id_);
    size20 = GetU16(p, 0);
    uint16_t options = GetU16(p, 2);
    color = GetU16(p, 4);
    // Here bold comes from the weight and not from an option bit: 400 is normal and 700 or more is
    // bold. The older records below use option bit 0x01.
    if (GetU16(p, 6) >= 700) style |= FontStyleBit(xfsBold);
    if (options & 0x02) style |= FontStyleBit(xfsItalic);
    if (options & 0x08) style |= FontStyleBit(xfsStrikeOut);
    uint16_t esc = GetU16(p, 8);
    escapement = esc == 1 ? xssSuperscript : esc == 2 ? xssSubscript : xssNone;
    underline = p[10];
    family = p[11];
    charset = p[12];
    size_t count = p[14];
    name = version_ >= xvExcel97 ? FlaggedTextClamped(p.subspan(15), count)
                                 : Decode8(Clamp(p, 15, count));
  } else {
    // BIFF2: height, options, name; BIFF3/BIFF4: height, options, colour, name.
    size_t name_at = version_ <= xvExcel21 ? 4 : 6;
    // The extra byte is the name's length, which is read before the name. A name cut short by the
    // record is accepted.
    NeedLength(p, name_at + 1, id_);
    size20 = GetU16(p, 0);
    uint16_t options = GetU16(p, 2);
    if (version_ > xvExcel21) color = GetU16(p, 4);
    if (options & 0x01) style |= FontStyleBit(xfsBold);
    if (options & 0x02) style |= FontStyleBit(xfsItalic);
    if (options & 0x08) style |= FontStyleBit(xfsStrikeOut);
    if (options & 0x04) underline = xulSingle;
    name = Decode8(Clamp(p, name_at + 1, p[name_at]));
  }
  TXFont& font = fonts.AddFont();
  font.SetCharset(charset);
  font.SetFamily(family);
  // Values of 256 and above, such as 0x7FFF, are no palette index and become 0; smaller ones are
  // brought into range by ClampColorIndex.
  font.SetColor(static_cast<TExcelColor>(color < 256 ? ClampColorIndex(color) : 0));
  font.SetName(std::move(name));
  font.SetSize20(size20);
  font.SetStyle(style);
  font.SetSubSuperScript(escapement);
  font.SetUnderline(static_cast<TXUnderline>(underline <= xulDoubleAccount ? underline : 0));
  // The formats have no font index 4: a stand-in keeps the file's later indexes.
  if (fonts.Count() == 4) fonts.AddFont();
}

void TBiffReader::HandleFormat() {
  ByteSpan p = Payload();
  std::u16string text;
  int index;
  // The newer record has a 16-bit count at 2 and a flagged text at 4; the older one has a one-byte
  // count at 2 and its text at 3.
  if (version_ >= xvExcel97) {
    NeedLength(p, 5, id_);
    index = GetU16(p, 0);
    text = FlaggedTextClamped(p.subspan(4), GetU16(p, 2));
  } else {
    NeedLength(p, 3, id_);
    index = GetU16(p, 0);
    text = Decode8(Clamp(p, 3, p[2]));
  }
  owner_.AddNumberFormat(EncodeAnsi(text), index);
}

void TBiffReader::HandleXf() {
  // The number formats are sorted once, when the first XF record arrives, since the FORMAT records
  // come before the XF records.
  if (!formats_sorted_) {
    owner_.NumberFormats().SortById();
    formats_sorted_ = true;
  }
  TCellFormats& formats = owner_.CellFormats();
  formats_ready_ = false;
  if (version_ >= xvExcel97) {
    NeedLength(Payload(), TCellFormat::kBodySize, id_);
    formats.AddFormat().LoadBIFF8(Payload());
  } else if (version_ == xvExcel50) {
    NeedLength(Payload(), 16, id_);
    formats.AddFormat().LoadBIFF5(Payload());
  } else if (version_ >= xvExcel30) {
    // For xvExcel30 and xvExcel40 the fields are not read, but a format is added all the same, so
    // the format indexes in the cells still count correctly. Older files add none, as their cells
    // use the default format.
    formats.AddFormat();
  }
}

void TBiffReader::HandlePalette() {
  MutableByteSpan p = MutablePayload();
  NeedLength(p, 2, id_);
  size_t count = GetU16(p, 0);
  // The limit is written into the payload itself because this rule also keeps the raw record, and
  // its count must agree with what was loaded.
  if (count > 56) {
    count = 56;
    PutU16(p, 0, 56);
  }
  // A second limit comes from the bytes present: after the count, each colour takes 4 bytes.
  count = std::min(count, (p.size() - 2) / 4);
  TPalette& palette = CurrentPalette();
  // The record's colours start at palette entry 8, so entries 0 to 7 keep their values and the
  // last possible entry is 8 + 55 = 63.
  for (size_t i = 0; i < count; ++i) palette[8 + i] = GetU32(p, 2 + 4 * i);
}

void TBiffReader::HandleBoundSheet() {
  ByteSpan p = Payload();
  NeedLength(p, 7, id_);
  TSheetListEntry entry;
  // Two bits hold the state, but only 0 to 2 are valid, so 3 is read as 2.
  entry.Hidden = static_cast<THiddenState>(std::min(p[4] & 3, 2));
  size_t count = p[6];
  entry.Name = version_ >= xvExcel97 ? FlaggedTextClamped(p.subspan(7), count)
                                     : Decode8(Clamp(p, 7, count));
  sheet_list_.push_back(std::move(entry));
}

void TBiffReader::HandleFilePass() {
  ByteSpan p = Payload();
  NeedLength(p, 2, id_);
  uint16_t type = GetU16(p, 0);
  if (type == 0) Raise("File encrypted with non-standard key. French?");
  if (type != 1) Raise("Can not read file, unknown type of encryption.");
  std::u16string password = owner_.Password();
  // A password set beforehand is enough without a callback. With one, the callback is asked even
  // when a password is already there.
  if (!owner_.OnPassword && password.empty()) Raise("File is encrypted. Password required.");
  if (owner_.OnPassword) owner_.OnPassword(password);
  // An abort in the callback ends the handler before the password is tested, so cancelling raises
  // no password error.
  if (owner_.Aborted()) return;
  if (password.empty()) Raise("Password is missing.");
  // The key must be in place before the next record is read, because the payloads from there on
  // are encrypted.
  if (!stream_->SetPassword(p, password)) Raise("Invalid password");
}

void TBiffReader::HandleFileSharing() { owner_.SetFileSharing(Payload()); }

// Read straight from the stream instead of the payload, because the string table can run on
// through CONTINUE records.
void TBiffReader::HandleSst() { owner_.SST().ReadSST(*stream_, length_); }

void TBiffReader::HandleCodePage() {
  // The number is taken in every version, but the record itself is stored only from xvExcel50 on.
  if (length_ >= 2) codepage_ = GetU16(Payload(), 0);
  if (version_ >= xvExcel50)
    StoreDefaultOrRaw();
}

void TBiffReader::HandlePassword() {
  // A cursor of -1 means no sheet has started, so this is the workbook's password. Later ones
  // belong to a sheet and are kept as read.
  if (sheet_cursor_ == -1)
    StoreDefaultOrRaw();
  else
    KeepRaw();
}

void TBiffReader::HandleExternSheet() {
  if (!special_bof_) KeepRaw();  // the link table is kept as read until it is modelled
}

void TBiffReader::HandleCountry() {
  if (!special_bof_) StoreDefaultOrRaw();
}

void TBiffReader::HandleBookBool() {
  StoreDefaultOrRaw();
  // Stored after the record, so the placeholder for the fonts comes directly behind it.
  StorePlaceholder(kPlaceholderFonts);
}

void TBiffReader::HandleWriteAccess() {
  ByteSpan p = Payload();
  Bytes data;
  if (version_ < xvExcel97) {
    // 8-bit count, then the text: becomes a 16-bit count and a zero flag byte.
    data.push_back(p.empty() ? 0 : p[0]);
    data.push_back(0);
    data.push_back(0);
    if (p.size() >= 2) data.insert(data.end(), p.begin() + 1, p.end() - 1);
  } else {
    data.assign(p.begin(), p.end());
  }
  // The record is filled up with blanks to 112 bytes; longer data keeps its length.
  if (data.size() < 112) data.resize(112, 0x20);
  StoreConverted(data);
}

void TBiffReader::StoreConverted(const Bytes& data) {
  // The length field of a record header has 16 bits, so longer data could not be described by it.
  if (data.size() > 0xFFFF) Raise("Record %.4X too long", {static_cast<unsigned>(id_)});
  TRecordStorage& s = Store();
  bool in_set = false;
  // A record of the current default set replaces its default entry; any other is appended to the
  // store.
  for (const auto& entry : CurrentDefaultSet()) in_set = in_set || entry.Id == id_;
  uint32_t header = RecordHeaderValue(id_, static_cast<uint16_t>(data.size()));
  if (in_set)
    s.StoreDefault(header, data);
  else
    s.AddRecord(header, data);
  // The converted form has been stored, so the payload as read must not be kept beside it.
  keep_raw_ = false;
}

void TBiffReader::HandleDimensions() {
  ByteSpan p = Payload();
  if (version_ >= xvExcel97) {
    // Some writers add reserved bytes; the record is kept in its 14-byte form.
    if (p.size() > 14) {
      StoreConverted(Bytes(p.begin(), p.begin() + 14));
      return;
    }
    StoreDefaultOrRaw();
    return;
  }
  // The older record has all its fields as words. Widening the two rows to 4 bytes and adding a
  // zero word gives 4 + 4 + 2 + 2 + 2 = 14 bytes, the same form as above.
  NeedLength(p, 8, id_);
  Bytes data;
  AppendU32(data, GetU16(p, 0));
  AppendU32(data, GetU16(p, 2));
  AppendU16(data, GetU16(p, 4));
  AppendU16(data, GetU16(p, 6));
  AppendU16(data, 0);
  StoreConverted(data);
}

void TBiffReader::HandleDimensions2() {
  // The BIFF2 id in a later file: dropped after the special BOF, else kept as read.
  if (!special_bof_) KeepRaw();
}

void TBiffReader::HandleWindow2() {
  ByteSpan p = Payload();
  if (version_ >= xvExcel97) {
    StoreDefaultOrRaw();
    return;
  }
  // At most the first 10 bytes are taken over, and the rest of the 18-byte form is filled with
  // zeros. A shorter record is padded in the same way.
  Bytes data(p.begin(), p.begin() + std::min<size_t>(p.size(), 10));
  data.resize(18, 0);
  StoreConverted(data);
}

// ---------------------------------------------------------------------------------------------
// Worksheet records.

void TBiffReader::HandleHeaderFooter() {
  ByteSpan p = Payload();
  std::u16string text;
  // An empty record is valid and means no text, so it still reaches the setter and clears the
  // header or footer.
  if (!p.empty()) {
    if (version_ >= xvExcel97) {
      NeedLength(p, 3, id_);
      text = FlaggedTextClamped(p.subspan(2), GetU16(p, 0));
    } else {
      text = Decode8(Clamp(p, 1, p[0]));
    }
  }
  TPrintSettings& ps = CurrentSheet().PrintSettings();
  if (id_ == 0x0014)
    ps.SetHeader(text);
  else
    ps.SetFooter(text);
}

void TBiffReader::HandleMargin() {
  ByteSpan p = Payload();
  NeedLength(p, 8, id_);
  double v = GetF64(p, 0);
  TPrintSettings& ps = CurrentSheet().PrintSettings();
  switch (id_) {
    case 0x0026:
      ps.SetMarginLeft(v);
      break;
    case 0x0027:
      ps.SetMarginRight(v);
      break;
    case 0x0028:
      ps.SetMarginTop(v);
      break;
    // The table sends just four ids here, so the default case stands for 0x0029.
    default:
      ps.SetMarginBottom(v);
      break;
  }
}

void TBiffReader::HandlePageBreaks() {
  ByteSpan p = Payload();
  NeedLength(p, 2, id_);
  size_t count = GetU16(p, 0);
  // From xvExcel97 on an entry is a position with a range, three words; before that it is the
  // position alone.
  size_t item = version_ >= xvExcel97 ? 6 : 2;
  // NeedLength has ensured the 2 count bytes, so the subtraction cannot wrap. A trailing partial
  // entry is ignored.
  count = std::min(count, (p.size() - 2) / item);
  TPrintSettings& ps = CurrentSheet().PrintSettings();
  bool horizontal = id_ == 0x001B;
  for (size_t i = 0; i < count; ++i) {
    size_t off = 2 + i * item;
    // The first field is the first row (column) after the break; the model keeps the one
    // before it. The range fields are plain 0-based rows and columns.
    int at = GetU16(p, off) - 1;
    if (horizontal) {
      THorizPagebreak& b = ps.HorizPagebreaks().Add();
      b.Row = at;
      // An entry without a range keeps the defaults of the break, which span columns 0 to 255 here
      // and rows 0 to 65535 below.
      if (item == 6) {
        b.Col1 = GetU16(p, off + 2);
        b.Col2 = GetU16(p, off + 4);
      }
    } else {
      TVertPagebreak& b = ps.VertPagebreaks().Add();
      b.Col = at;
      if (item == 6) {
        b.Row1 = GetU16(p, off + 2);
        b.Row2 = GetU16(p, off + 4);
      }
    }
  }
}

void TBiffReader::HandleColInfo() { CurrentSheet().Columns().ReadColInfo(Payload()); }

void TBiffReader::HandleSelection() {
  ByteSpan p = Payload();
  // A record that is too short returns before Clear, so the areas already there survive. The
  // dispatch flags also store the record as a default, apart from this handler.
  if (p.size() < 9 || !in_sheet_) return;
  TSelectedAreas& areas = CurrentSheet().SelectedAreas();
  areas.Clear();
  ApplySelection(p, areas);
}

// Adds to the areas and does not clear them; that is left to the caller. The active row is at 1,
// the active column at 3, the count at 7, and the 6-byte references start at 9.
void TBiffReader::ApplySelection(ByteSpan p, TSelectedAreas& areas) {
  if (p.size() < 9) return;
  areas.SetActiveCol(GetU16(p, 3));
  areas.SetActiveRow(GetU16(p, 1));
  // A count larger than the record is cut: 21 bytes hold (21 - 9) / 6 = 2 references.
  size_t count = std::min<size_t>(GetU16(p, 7), (p.size() - 9) / 6);
  for (size_t i = 0; i < count; ++i) {
    size_t off = 9 + 6 * i;
    TSelectedArea& a = areas.AddArea();
    a.Row1 = GetU16(p, off);
    a.Row2 = GetU16(p, off + 2);
    a.Col1 = p[off + 4];
    a.Col2 = p[off + 5];
  }
}

void TBiffReader::HandlePane() {
  ByteSpan p = Payload();
  NeedLength(p, 9, id_);
  TSheet& sheet = CurrentSheet();
  TPane& pane = sheet.Pane();
  // Set first because it raises for a value above 3, which then leaves the other pane fields
  // untouched.
  pane.SetActivePane(p[8]);
  pane.SetSplitColX(GetU16(p, 0));
  pane.SetSplitRowY(GetU16(p, 2));
  // The record has the top row at 4 and the left column at 6, the reverse of the order of these
  // calls.
  pane.SetLeftCol(GetU16(p, 6));
  pane.SetTopRow(GetU16(p, 4));
  // Only an unset type is changed, so a pane already marked as frozen stays frozen.
  if (pane.PaneType() == TPaneType::ptNone) pane.SetPaneType(TPaneType::ptSplit);
  // The SELECTION records of the panes follow directly.
  Bytes s;
  // The records are consumed here and so do not reach HandleSelection, which would clear the areas
  // for each of them.
  while (stream_->PeekRecordId() == 0x001D) {
    ReadFollowingRecord(s);
    pane.Selections().AddRecord(RecordHeaderValue(0x001D, static_cast<uint16_t>(s.size())), s);
    // Each record is kept with the pane, but just the one whose pane byte is 3 also feeds the
    // sheet's selected areas.
    if (!s.empty() && s[0] == 3) ApplySelection(s, sheet.SelectedAreas());
  }
}

void TBiffReader::HandleMergedCells() {
  ByteSpan p = Payload();
  NeedLength(p, 2, id_);
  size_t count = std::min<size_t>(GetU16(p, 0), (p.size() - 2) / 8);
  TMergedCells& merged = CurrentSheet().MergedCells();
  for (size_t i = 0; i < count; ++i) {
    size_t off = 2 + 8 * i;
    // The record lists both rows before both columns, while AddArea takes column and row of one
    // corner and then of the other, hence the offsets 4, 0, 6, 2.
    merged.AddArea(GetU16(p, off + 4), GetU16(p, off), GetU16(p, off + 6), GetU16(p, off + 2));
  }
}

void TBiffReader::HandleSheetExt() {
  ByteSpan p = Payload();
  // The tab colour is the low 7 bits of byte 16. A record too short for it is skipped here, yet
  // still kept raw through its dispatch flags.
  if (p.size() >= 17 && in_sheet_) CurrentSheet().SetTabColor(p[16] & 0x7F);
}

void TBiffReader::HandleFeatHdr() {
  ByteSpan p = Payload();
  // Only a protection feature (type 2) with its flags is the sheet protection; other
  // features are kept as read.
  if (p.size() >= 21 && GetU16(p, 12) == 2 && in_sheet_) {
    CurrentSheet().SetSheetProtection(GetU16(p, 19) & 0x7FFF);
  } else {
    KeepRaw();
  }
}

}  // namespace korvane
