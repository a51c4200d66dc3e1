// The BIFF writer: record order of the BIFF5/BIFF8 workbook and of the BIFF4 file.
#include "engine/biff_writer.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "drawing/chart_sheets.h"
#include "engine/cell_formats.h"
#include "engine/cell_writer.h"
#include "engine/cells.h"
#include "engine/fonts.h"
#include "engine/print_settings.h"
#include "engine/record_generators.h"
#include "engine/rows_columns.h"
#include "engine/sst.h"
#include "engine/record_storage.h"
#include "engine/sheet.h"
#include "engine/vba.h"
#include "engine/xls_stream.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace korvane {

namespace {

// These ids serve BIFF5 and BIFF8. The BIFF4 writer shares them except for the BOF, where it
// writes 0x0409 itself.
constexpr uint16_t kBofId = 0x0809;
constexpr uint16_t kEofId = 0x000A;
constexpr uint16_t kCodePageId = 0x0042;
constexpr uint16_t kWriteAccessId = 0x005C;
constexpr uint16_t kDimensionsId = 0x0200;
constexpr uint16_t kWindow2Id = 0x023E;
constexpr uint16_t kDefColWidthId = 0x0055;

// WINDOW2 option bits the writer sets from the model.
constexpr uint16_t kWindow2Frozen = 0x0008;
constexpr uint16_t kWindow2FrozenNoSplit = 0x0100;
constexpr uint16_t kWindow2Selected = 0x0200;

// True when a substream's stored BOF says BIFF8 (its records are in the BIFF8 form).
bool StoredBofIsBiff8(ByteSpan bof) { return bof.size() < 2 || GetU16(bof, 0) >= 0x0600; }

// True when the store's first record is its BOF.
bool StartsWithBof(const TRecordStorage& store) {
  // The first present record decides, whatever it is. Comparing the low byte accepts 0x0809 as
  // well as older BOF ids such as 0x0409. A store with no present record gives false.
  for (int i = 0; i < store.Count(); ++i)
    if (store.IsPresent(i)) return (store.RecordAt(i).Id & 0xFF) == 0x09;
  return false;
}

// A store read from a substream cut off before its EOF still has default records and
// placeholders in its template: they follow the records read, up to the EOF.
void CompleteFromTemplate(TRecordStorageDefault& store) {
  // One present entry in the template is enough to ask for the merge, and the function then
  // returns. With nothing pending the store is left as it is.
  const TBaseRecordStorage& pending = store.Template();
  for (int i = 0; i < pending.Count(); ++i) {
    if (pending.IsPresent(i)) {
      store.MergeDefaultRecord(RecordHeaderValue(kEofId, 0), nullptr);
      return;
    }
  }
}

// The store's default records in template order, keeping the values the model holds in them;
// its other records are dropped.
void RebuildFromDefaults(TRecordStorageSheet& store) {
  // The values are copied out as bytes, not held as spans, because the store they point into is
  // rebuilt before they are put back.
  std::vector<std::pair<uint16_t, Bytes>> kept;
  for (const TDefaultRecordSpec& spec : TRecordStorageSheet::Set()) {
    // Ids from 0x8000 up are skipped here as in the default case of WriteSheetRecord: they are not
    // records of the file. The BOF is left out so that the rebuilt store starts with the default
    // one and not with a value from an older layout.
    if (spec.Id >= 0x8000 || spec.Id == kBofId) continue;
    try {
      ByteSpan data = std::as_const(store).RecordData(spec.Id);
      kept.emplace_back(spec.Id, Bytes(data.begin(), data.end()));
    } catch (const Exception&) {
      // not in the store: the default stays
    }
  }
  store.BuildDefaults();
  store.ResetFromTemplate();
  for (const auto& [id, data] : kept) {
    MutableByteSpan target = store.RecordData(id);
    // A value goes back only when its length equals the default's. A kept value of 10 bytes
    // against a default of 18 is dropped whole, since a partial copy would mix two layouts in one
    // record.
    if (target.size() == data.size()) std::copy(data.begin(), data.end(), target.begin());
  }
}

}  // namespace

void RegisterBiffWriter() {
  static std::once_flag once;
  // The flag makes repeated calls do nothing, and a concurrent first call waits until the writer
  // is installed.
  std::call_once(once, [] {
    SetDefaultWorkbookWriter(
        [](TBrambell2& owner) -> std::unique_ptr<TWorkbookWriter> { return std::make_unique<TBiffWriter>(owner); });
  });
}

// ---- TBoundsheetList ----

void TBoundsheetList::AddChartSheet(int chart_index, const std::u16string& name, uint8_t hidden) {
  // OffsetPosition stays at -1 here, which PatchBoundsheetOffset refuses, so the BOUNDSHEET has to
  // be written before the substream. A hidden value above 2 is stored as 2.
  TBoundsheetData d;
  d.Kind = 1;
  d.Index = chart_index;
  d.Name = name;
  d.Hidden = static_cast<uint8_t>(std::min<int>(hidden, 2));
  items_.push_back(std::move(d));
}

// The sheet kind is translated because the file numbers kinds differently: 0 stays 0, 1 becomes 2
// and 2 becomes 3, which leaves 1 to chart sheets. A kind of 3 or more is listed as a worksheet.
void TBoundsheetList::AddSheet(int sheet_index, const std::u16string& name, uint8_t hidden,
                               uint8_t sheet_kind) {
  static constexpr uint8_t kKinds[3] = {0, 2, 3};
  TBoundsheetData d;
  d.Kind = kKinds[sheet_kind < 3 ? sheet_kind : 0];
  d.Index = sheet_index;
  d.Name = name;
  d.Hidden = static_cast<uint8_t>(std::min<int>(hidden, 2));
  items_.push_back(std::move(d));
}

// Sheets and charts are numbered separately, so chart 0 and sheet 0 can both be in the list and
// the kind must be tested along with the index. The pointer leads into the vector and is good
// until the list grows or is cleared.
TBoundsheetData* TBoundsheetList::FindChartSheet(int chart_index) {
  for (auto& d : items_)
    if (d.Kind == 1 && d.Index == chart_index) return &d;
  return nullptr;
}

// Any kind but 1 matches, because worksheets, VB modules and macro sheets share the numbering of
// TSheets.
TBoundsheetData* TBoundsheetList::FindSheet(int sheet_index) {
  for (auto& d : items_)
    if (d.Kind != 1 && d.Index == sheet_index) return &d;
  return nullptr;
}

TBoundsheetData& TBoundsheetList::At(int position) {
  if (position < 0 || position >= Count()) Raise("List index out of bounds (%d)", {position});
  return items_[static_cast<size_t>(position)];
}

void TBoundsheetList::PatchBoundsheetOffset(const TBoundsheetData& entry, TXLSStream& stream) {
  if (entry.OffsetPosition < 0) Raise("[int] Sheet \"%s\" has no BOUNDSHEET", {ToUtf8(entry.Name)});
  // The current position becomes the substream's offset, so the call belongs directly before the
  // substream's first record, with the stream at its end.
  const uint64_t here = stream.Position();
  // The offset field has 32 bits. A larger position would lose its high bits in the cast and point
  // to a wrong place in the file.
  if (here > 0xFFFFFFFFu) Raise("The workbook stream is too large");
  stream.Seek(entry.OffsetPosition);
  uint8_t offset[4];
  PutU32(MutableByteSpan(offset, 4), 0, static_cast<uint32_t>(here));
  // The four bytes go out without a record header because they lie inside a BOUNDSHEET that has
  // already been written.
  stream.WriteRaw(offset, 4);
  // Without this return to the end, the next record would overwrite what follows the offset field
  // in the globals.
  stream.Seek(0, TSeekOrigin::End);
}

// ---- TBiffWriter ----

TBiffWriter::TBiffWriter(TBrambell2& owner) : owner_(owner), version_(owner.Version()) {}

// The destructor is defined here because the header only declares TXLSStream, and unique_ptr needs
// the full type to delete it.
TBiffWriter::~TBiffWriter() = default;

void TBiffWriter::WriteEmptyRecord(uint16_t id) { stream_->WriteRecordHeader(id, 0); }

void TBiffWriter::WriteWordRecord(uint16_t id, uint16_t value) { stream_->WriteWordRecord(id, value); }

void TBiffWriter::WriteDataRecord(uint16_t id, ByteSpan data) {
  // The header holds the length in 16 bits. 65535 bytes still fit, while 65536 would be cast to 0,
  // so the check comes before anything is written.
  if (data.size() > 0xFFFF) Raise("Record %.4X of %d bytes is too long", {id, static_cast<long long>(data.size())});
  stream_->WriteRecordHeader(id, static_cast<uint16_t>(data.size()));
  if (!data.empty()) stream_->WriteBytes(data);
}

// Besides filling the list, this prepares the model for the record walk: it completes or rebuilds
// the sheets' stores and sets their WINDOW2 bits. It runs before the output is opened, so a clash
// of names found here raises before any output exists.
void TBiffWriter::BuildSheetList() {
  sheet_list_.Clear();
  const auto& charts = owner_.SheetCharts().KeptSheets();
  chart_written_.assign(charts.size(), false);
  std::vector<bool> listed(charts.size(), false);
  TSheets& sheets = owner_.Sheets();
  const int selected = owner_.Workbook().SelectedTab();
  for (int p = 0; p < sheets.Count(); ++p) {
    TSheet& sheet = sheets.GetSheet(p);
    // Chart sheets at or before the sheet's place in the file come first; the substreams are
    // written in the same order as the list, so BOUNDSHEET order is substream order.
    for (size_t c = 0; c < charts.size(); ++c) {
      // With charts at 0 and 2 and sheets at 1 and 3, the list becomes chart, sheet, chart, sheet.
      // The listed flag keeps a chart from being added again at a later sheet, and charts that
      // fall in the same gap keep their order in the chart list.
      if (!listed[c] && charts[c].SheetListIndex <= static_cast<int>(sheet.BofPosition())) {
        sheet_list_.AddChartSheet(static_cast<int>(c), charts[c].Name, charts[c].Hidden);
        listed[c] = true;
      }
    }
    // A store without a BOF holds the records of a BIFF2-BIFF4 file, which have no place in
    // this file: the sheet is written from its default records and the model.
    if (!sheet.Loaded()) {
      // A sheet that was not loaded takes the template's records. Marking it as loaded sends a
      // later save through the other branches, which keep what the store holds by then.
      sheet.Records().ResetFromTemplate();
      sheet.SetLoaded(true);
    } else if (!StartsWithBof(sheet.Records())) {
      RebuildFromDefaults(sheet.Records());
    } else {
      CompleteFromTemplate(sheet.Records());
    }
    // The bits are set in the stored record itself, so WriteSheetRecord later finds them when it
    // reaches WINDOW2. A record too short for the option word is left alone.
    MutableByteSpan w2 = sheet.Records().Window2Data();
    if (w2.size() >= 2) {
      uint16_t options = GetU16(w2, 0);
      // The freeze bits follow the model and replace what was read: 0x0006 becomes 0x010E for a
      // frozen pane, and 0x030E becomes 0x0206 for any other. The selected bit is set for the
      // selected tab and cleared elsewhere, so a group selection read from a file is not kept.
      if (sheet.Pane().PaneType() == TPaneType::ptFrozen)
        options |= kWindow2Frozen | kWindow2FrozenNoSplit;
      else
        options &= static_cast<uint16_t>(~(kWindow2Frozen | kWindow2FrozenNoSplit));
      if (p == selected)
        options |= kWindow2Selected;
      else
        options &= static_cast<uint16_t>(~kWindow2Selected);
      PutU16(w2, 0, options);
    }
    sheet_list_.AddSheet(p, sheet.Name(), static_cast<uint8_t>(sheet.Hidden()), sheet.Kind());
  }
  // Charts placed after the last sheet are still unlisted here and go to the end. In a workbook
  // without sheets this adds all of them.
  for (size_t c = 0; c < charts.size(); ++c)
    if (!listed[c]) sheet_list_.AddChartSheet(static_cast<int>(c), charts[c].Name, charts[c].Hidden);
  // Below BIFF8 the names go out in the system code page: two that come out the same there
  // would make a file with one sheet name twice, which readers refuse.
  if (version_ < xvExcel97) {
    // Names are compared in the form they will have in the file: encoded, cut at 255, decoded and
    // put in upper case, so that "Data" and "DATA" clash too.
    std::vector<std::u16string> written;
    for (int i = 0; i < sheet_list_.Count(); ++i) {
      const std::u16string& name = sheet_list_.At(i).Name;
      const std::u16string upper = UpperCaseWide(DecodeAnsi(AnsiTextCut(name, 255)));
      const auto same = std::find(written.begin(), written.end(), upper);
      // One entry is added to written for each list position, so the distance from its start is
      // the position of the earlier sheet, whose original name goes into the message.
      if (same != written.end())
        Raise("The sheet names \"%s\" and \"%s\" are the same in the code page of this version",
              {ToUtf8(sheet_list_.At(static_cast<int>(same - written.begin())).Name), ToUtf8(name)});
      written.push_back(upper);
    }
  }
}

void TBiffWriter::WriteStoredWorkbook(Bytes* target) {
  // The version, the password and the sheet list are checked before OpenWrite, so these errors
  // come before the output is opened.
  if (version_ != xvExcel50 && version_ != xvExcel97)
    Raise("Can not write a workbook of this Excel version");
  TXLSStream::CheckPasswordVersion(version_, owner_.Password());
  BuildSheetList();
  stream_ = std::make_unique<TXLSStream>(&owner_.VBA());
  stream_->SetExtraObjects(&owner_.ExtraObjects());
  stream_->SetTargetStream(target);
  stream_->SetReadVBA(owner_.PreserveMacros());
  // The path stays empty when the bytes go to target. The target is set on the stream before
  // OpenWrite.
  const std::filesystem::path name =
      target ? std::filesystem::path() : std::filesystem::path(ToUtf8(owner_.Filename()));
  stream_->OpenWrite(name, version_);
  stream_->ReserveOutput(EstimatedStreamSize());
  try {
    // The globals go first because they hold the BOUNDSHEET records, whose offset fields the
    // sheets and charts fill in as their substreams begin.
    WriteGlobals();
    for (int i = 0; i < sheet_list_.Count(); ++i) {
      const TBoundsheetData& entry = sheet_list_.At(i);
      if (entry.Kind == 1)
        WriteChartSheet(entry.Index);
      else
        WriteSheet(entry.Index);
    }
    // Encryption waits until the last substream is written, because up to then
    // PatchBoundsheetOffset goes back and writes plain offsets into earlier parts of the stream.
    if (!owner_.Password().empty()) stream_->EncryptStream();
    if (owner_.PreserveMacros()) stream_->WriteVBA();
  } catch (...) {
    // What was written stays written.
    try {
      // An error from closing is swallowed so that the caller gets the one that stopped the
      // writing.
      stream_->Close();
    } catch (...) {
    }
    sheet_list_.Clear();
    throw;
  }
  // This Close stands outside the try block, so its own failure reaches the caller.
  stream_->Close();
  sheet_list_.Clear();
}

// A generous guess at the workbook stream's size, so that a large workbook is written into
// one buffer instead of one that doubles and copies as it fills; pages past what is written
// are never touched. A cell record takes 14 bytes (LABELSST, RK), 18 at most for a NUMBER.
uint64_t TBiffWriter::EstimatedStreamSize() const {
  // The 64-bit constants keep the products from overflowing an int. For 1000 cells and 100 strings
  // the guess is 65536 + 16000 + 2400 = 83936 bytes.
  constexpr uint64_t kGlobals = 64 * 1024, kPerCell = 16, kPerString = 24;
  uint64_t cells = 0;
  for (int i = 0; i < owner_.Sheets().Count(); ++i) cells += owner_.Sheets().GetSheet(i).Cells().CellCount();
  return kGlobals + cells * kPerCell + owner_.SST().CountItems() * kPerString;
}

void TBiffWriter::WriteGlobals() {
  // An empty store is filled from the template. One with records keeps them and gains what is
  // still pending, so both cases reach the loop with the placeholders that WriteGlobalsRecord
  // expands.
  TRecordStorageGlobals& globals = owner_.Globals();
  if (globals.Count() == 0)
    globals.ResetFromTemplate();
  else
    CompleteFromTemplate(globals);
  // Both flags are found before the walk because records early in the store depend on them: the
  // password block follows the BOF and must know whether an INTERFACEHDR comes later.
  globals_have_interface_ = globals.IndexOfRecordId(kInterfaceHdrRecordId) >= 0;
  globals_have_obproj_ = globals.IndexOfRecordId(kObProjRecordId) >= 0;
  tabid_written_ = false;
  for (int i = 0; i < globals.Count(); ++i) {
    if (!globals.IsPresent(i)) continue;
    // The message gains the index in the store, which counts absent entries too. The original text
    // is kept in the wrapped message.
    try {
      WriteGlobalsRecord(i, globals.RecordAt(i));
    } catch (const Exception& e) {
      throw Exception(WrapMessage(FormatMessage("Error on writing record # %d", {i}), e.Message()));
    }
  }
}

// This runs directly after the globals' BOF. WriteFilePass gets the prepared body and the password
// first, and the body is then written as the FILEPASS record.
void TBiffWriter::WriteFilePassBlock() {
  Bytes body(54, 0);
  PutU16(body, 0, 1);
  PutU16(body, 2, 1);
  PutU16(body, 4, 1);
  stream_->WriteFilePass(body, owner_.Password());
  stream_->WriteRecord(body, kFilePassRecordId);
  // A store with its own INTERFACEHDR writes it during the walk. Without one, the three interface
  // records are supplied here, in the target version's form.
  if (!globals_have_interface_) {
    if (version_ >= xvExcel97)
      WriteWordRecord(kInterfaceHdrRecordId, 1200);
    else
      WriteEmptyRecord(kInterfaceHdrRecordId);
    WriteWordRecord(kMmsRecordId, 0);
    WriteEmptyRecord(kInterfaceEndRecordId);
  }
}

// Records that depend on the version or the model are written anew, placeholders expand into
// generated records, and the rest pass through WriteItem. The index is needed because WriteItem
// finds the record by its place in the store.
void TBiffWriter::WriteGlobalsRecord(int index, const TRecordBlock& record) {
  switch (record.Id) {
    case kBofId: {
      const Bytes bof = BofForVersion(record.Data, version_);
      WriteDataRecord(kBofId, bof);
      // The second word of a BOF is the substream type, and 0x0005 means the workbook globals. A
      // short BOF is ruled out before the word is read.
      if (bof.size() >= 4 && GetU16(bof, 2) == 0x0005 && !owner_.Password().empty())
        WriteFilePassBlock();
      return;
    }
    case kWriteAccessId:
      WriteDataRecord(kWriteAccessId, WriteAccessForVersion(record.Data, version_));
      // A file sharing block of 0 or 1 bytes counts as none.
      if (owner_.GetFileSharing().size() > 1)
        WriteDataRecord(kFileSharingRecordId, owner_.GetFileSharing());
      return;
    case kCodePageId:
      // 1200 is the code page number of UTF-16, which BIFF8 text uses. BIFF5 names the system code
      // page, the one BuildSheetList checks the sheet names against.
      WriteWordRecord(kCodePageId, version_ >= xvExcel97 ? 1200
                                                         : static_cast<uint16_t>(SystemAnsiCodePage()));
      return;
    case kInterfaceHdrRecordId:
      if (version_ >= xvExcel97)
        WriteWordRecord(kInterfaceHdrRecordId, 1200);
      else
        WriteEmptyRecord(kInterfaceHdrRecordId);
      return;
    case kObProjRecordId:
      // A stored OBPROJ is dropped when macros are not kept, since WriteStoredWorkbook then writes
      // no VBA project for it to announce.
      if (owner_.PreserveMacros()) WriteEmptyRecord(kObProjRecordId);
      return;
    case kTabIdRecordId: {
      if (record.Length() == 0 && !tabid_written_) {
        // One id per BOUNDSHEET, chart sheets included; one TABID however many the file held.
        tabid_written_ = true;
        Bytes ids;
        // Ids are numbered from the list and not taken from the file read: three entries give the
        // words 1, 2 and 3.
        for (int i = 0; i < sheet_list_.Count(); ++i) AppendU16(ids, static_cast<uint16_t>(i + 1));
        WriteDataRecord(kTabIdRecordId, ids);
      }
      // A project whose store has no OBPROJ gets the record here. Where the store has one, its own
      // case writes it, and the flag keeps this place from adding another.
      if (owner_.VBA().HasProject() && !globals_have_obproj_ && owner_.PreserveMacros())
        WriteEmptyRecord(kObProjRecordId);
      return;
    }
    case kPaletteRecordId:
      return;  // the palette is modelled and written with the formats
    case kPlaceholderFonts:
      // Fonts and formats come before the XF records that refer to them by index, and the XF
      // records before the styles that name them.
      WriteFonts();
      WriteFormats();
      WriteXFs();
      WriteStyles();
      WritePalette();
      return;
    case kPlaceholderSheetList:
      // The offsets are not known yet. WriteSheet and WriteChartSheet fill them in later through
      // the sheet list.
      WriteBoundsheets();
      return;
    case kPlaceholderNames:
    case kPlaceholderDrawingGroup:
      // Names, the link table and the drawing group are kept as read until they are modelled.
      return;
    case kPlaceholderSST:
      // BIFF5 has no shared string table, so the placeholder yields nothing there.
      if (version_ >= xvExcel97) owner_.Sheets().WriteSharedStrings(*stream_);
      return;
    default:
      owner_.Globals().WriteItem(index, *stream_);
      return;
  }
}

// The chart's records go out as they are stored, with no conversion to the target version. The
// offset is patched directly before the first of them, which is where the substream starts.
void TBiffWriter::WriteChartSheet(int chart_index) {
  const auto& charts = owner_.SheetCharts().KeptSheets();
  if (chart_index < 0 || chart_index >= static_cast<int>(charts.size()))
    Raise("Chart sheet %d does not exist", {chart_index});
  TBoundsheetData* entry = sheet_list_.FindChartSheet(chart_index);
  if (!entry) Raise("Chart sheet %d is not in the sheet list", {chart_index});
  TBoundsheetList::PatchBoundsheetOffset(*entry, *stream_);
  for (const TRecordBlock& r : charts[static_cast<size_t>(chart_index)].Records)
    WriteDataRecord(r.Id, r.Data);
  chart_written_[static_cast<size_t>(chart_index)] = true;
}

void TBiffWriter::WriteSheet(int sheet_index) {
  TSheet& sheet = owner_.Sheets().GetSheet(sheet_index);
  TRecordStorageSheet& records = sheet.Records();
  // A sheet whose protection was set in the model is protected; otherwise PROTECT stays as read.
  if (sheet.SheetProtection() != 0x7FFF) records.SetProtect(true);
  // The stored DIMENSIONS is brought up to date before the walk, since the walk writes what it
  // finds in the store.
  sheet.UpdateDimensions();
  TBoundsheetData* entry = sheet_list_.FindSheet(sheet_index);
  if (!entry) Raise("Sheet %d is not in the sheet list", {sheet_index});
  TBoundsheetList::PatchBoundsheetOffset(*entry, *stream_);
  // This is the layout of the stored bytes, not of the target. WINDOW2 and the cells need both to
  // know whether a conversion is due.
  const bool source_biff8 = StoredBofIsBiff8(records.BofData());
  // The flag belongs to one sheet. Left over from the previous sheet, it would suppress this
  // sheet's stored SCL.
  scl_written_ = false;
  for (int i = 0; i < records.Count(); ++i) {
    if (!records.IsPresent(i)) continue;
    WriteSheetRecord(sheet, records.RecordAt(i), source_biff8);
  }
}

void TBiffWriter::WriteSheetRecord(TSheet& sheet, const TRecordBlock& record, bool source_biff8) {
  switch (record.Id) {
    case kBofId:
      WriteDataRecord(kBofId, BofForVersion(record.Data, version_));
      return;
    case kSelectionRecordId:
      // The stored SELECTION is written just for a sheet without panes. With any pane type it is
      // left out.
      if (sheet.Pane().PaneType() == TPaneType::ptNone) WriteDataRecord(record.Id, record.Data);
      return;
    case kDefColWidthId:
      WriteDataRecord(record.Id, record.Data);
      return;  // autofilters are kept as read until they are modelled
    case kWindow2Id: {
      WriteDataRecord(kWindow2Id, Window2ForVersion(record.Data, version_, source_biff8));
      const uint16_t zoom = sheet.Zoom();
      // A zoom of 75 writes an SCL right after WINDOW2, and a stored SCL that follows is then
      // skipped. With 0 or 100 the model writes none, and a stored one goes out unchanged.
      if (zoom != 0 && zoom != 100) {
        WriteScl(sheet);
        scl_written_ = true;
      }
      return;
    }
    case kSclRecordId:
      // A stored SCL stands for the zoom unless the model's zoom was written.
      if (!scl_written_) WriteDataRecord(record.Id, record.Data);
      return;
    case kDimensionsId:
      // BIFF8 holds row numbers in DIMENSIONS as 32 bits and earlier versions as 16, so the record
      // cannot be passed on as stored.
      WriteDataRecord(kDimensionsId, DimensionsForVersion(record.Data, version_));
      return;
    case kPlaceholderPageBreaks:
      WritePageBreaks(sheet);
      return;
    case kPlaceholderHeaderFooter:
      WriteHeaderFooter(sheet);
      return;
    case kPlaceholderMargins:
      WriteMargins(sheet);
      return;
    case kPlaceholderColInfo:
      sheet.Columns().WriteColInfo(*stream_);
      return;
    case kPlaceholderCells:
      // The ROW records come before the cells. The cells also get the source layout, because the
      // sheet may have been read from another version than the one being written.
      WriteRows(sheet);
      WriteCells(sheet, version_, *stream_, source_biff8);
      return;
    case kPlaceholderSheetFeatures:
      WriteSheetFeatures(sheet);
      return;
    default:
      // Placeholder ids without a case above end here, as they must not reach the file. Ordinary
      // records, the EOF among them, are written as stored.
      if (record.Id >= 0x8000) return;
      WriteDataRecord(record.Id, record.Data);
      return;
  }
}

// ---- BIFF4 ----

void TBiffWriter::WriteSingleSheetFile(Bytes* target) {
  if (owner_.Sheets().Count() == 0) Raise("The workbook has no sheet to write");
  // The password is checked against BIFF4 and not against the component's own version, since this
  // path writes BIFF4 whatever that version is.
  TXLSStream::CheckPasswordVersion(xvExcel40, owner_.Password());
  stream_ = std::make_unique<TXLSStream>(&owner_.VBA());
  stream_->SetTargetStream(target);
  const std::filesystem::path name =
      target ? std::filesystem::path() : std::filesystem::path(ToUtf8(owner_.Filename()));
  stream_->OpenWrite(name, xvExcel40);
  // The generators shared with the stored workbook, such as WriteFonts, take no version argument,
  // so version_ is switched for them. The old value is put back on success and on failure.
  const TExcelVersion saved = version_;
  version_ = xvExcel40;
  try {
    TSheet& sheet = owner_.Sheets().GetSheet(0);
    // The store must hold records even though it is not walked here, because the reference mode,
    // the iteration flag and the dimensions are read from it below.
    if (!sheet.Loaded() || sheet.Records().Count() == 0) {
      sheet.Records().ResetFromTemplate();
      sheet.SetLoaded(true);
    }
    TRecordStorageSheet& records = sheet.Records();
    TPrintSettings& ps = sheet.PrintSettings();
    const TPrintSetupOptions print = ps.Options();
    auto has = [print](TPrintSetupOption o) { return (print & PrintOptionBit(o)) != 0; };

    // 0x0010 is the substream type of a worksheet. The file is that one substream, so there is no
    // BOUNDSHEET and no offset to patch.
    Bytes bof;
    AppendU16(bof, 0);
    AppendU16(bof, 0x0010);
    AppendU16(bof, 6319);
    WriteDataRecord(0x0409, bof);
    WriteDataRecord(kWriteAccessId, WriteAccessRecord4(owner_.UserName()));
    // Readers need the code page of the 8-bit texts that follow.
    WriteWordRecord(kCodePageId, static_cast<uint16_t>(SystemAnsiCodePage()));
    const TCalcMode calc = owner_.OptionsDialog().CalcMode();
    // Manual gives 0, automatic gives 1, and any other mode gives 0xFFFF, which is -1 as a signed
    // word.
    WriteWordRecord(0x000D, calc == TCalcMode::cmManual ? 0 : calc == TCalcMode::cmAutomatic ? 1 : 0xFFFF);
    WriteWordRecord(0x000F, records.GetRefMode() == 0 ? 0 : 1);
    WriteBoolRecord(0x0011, records.IsIteration());
    WriteBoolRecord(0x000E, owner_.OptionsDialog().PrecisionAsDisplayed());
    WriteBoolRecord(0x002A, has(TPrintSetupOption::psoRowColHeading));
    WriteBoolRecord(0x002B, has(TPrintSetupOption::psoGridlines));
    Bytes drh;
    // A height in the model is written with the flag 1. Otherwise the flag is 0 and the height is
    // 255 twips, or 12.75 points.
    if (sheet.DefaultRowHeight() != 0) {
      AppendU16(drh, 1);
      AppendU16(drh, sheet.DefaultRowHeight());
    } else {
      AppendU16(drh, 0);
      AppendU16(drh, 255);
    }
    WriteDataRecord(0x0225, drh);
    WriteWordRecord(0x008D, static_cast<uint16_t>(owner_.OptionsDialog().ShowObjects()));
    // The options add up as bits: automatic breaks (0x0001) with row sums below (0x0040) give
    // 0x0041. Outline symbols set two bits at once.
    uint16_t wsbool = 0;
    const TWorkspaceOptions ws = sheet.WorkspaceOptions();
    static constexpr std::pair<TWorkspaceOption, uint16_t> kWs[] = {
        {TWorkspaceOption::woShowAutoBreaks, 0x0001}, {TWorkspaceOption::woApplyStyles, 0x0020},
        {TWorkspaceOption::woRowSumsBelow, 0x0040},   {TWorkspaceOption::woColSumsRight, 0x0080},
        {TWorkspaceOption::woFitToPage, 0x0100},      {TWorkspaceOption::woOutlineSymbols, 0x0600}};
    for (const auto& [o, bit] : kWs)
      if (ws & WorkspaceOptionBit(o)) wsbool |= bit;
    WriteWordRecord(0x0081, wsbool);
    WriteFonts();
    WriteHeaderFooter(sheet);
    WriteBoolRecord(0x0083, has(TPrintSetupOption::psoHorizCenter));
    WriteBoolRecord(0x0084, has(TPrintSetupOption::psoVertCenter));
    Bytes setup;
    // Just the low seven bits of the paper size are kept, so 0x89 would be written as 9. The
    // record has no field names, so the order of the appends from here to the copies is its
    // layout: eight words, two doubles and a word, 34 bytes in all.
    AppendU16(setup, static_cast<uint16_t>(static_cast<uint8_t>(ps.PaperSize()) & 0x7F));
    AppendU16(setup, ps.ScalingFactor());
    AppendU16(setup, ps.StartingPage());
    AppendU16(setup, 1);
    AppendU16(setup, 1);
    // Portrait with notes gives 0x0002 + 0x0020 = 0x0022.
    uint16_t setup_options = 0;
    if (has(TPrintSetupOption::psoLeftToRight)) setup_options |= 0x0001;
    if (has(TPrintSetupOption::psoPortrait)) setup_options |= 0x0002;
    if (has(TPrintSetupOption::psoNoColor)) setup_options |= 0x0008;
    if (has(TPrintSetupOption::psoDraftQuality)) setup_options |= 0x0010;
    if (has(TPrintSetupOption::psoNotes)) setup_options |= 0x0020;
    AppendU16(setup, setup_options);
    AppendU16(setup, 600);
    AppendU16(setup, 600);
    AppendF64(setup, ps.HeaderMargin());
    AppendF64(setup, ps.FooterMargin());
    AppendU16(setup, ps.Copies());
    WriteDataRecord(0x00A1, setup);
    WriteBoolRecord(0x0040, owner_.Backup());
    WriteFormats();
    WriteBoolRecord(0x0019, owner_.BookProtected());
    WriteXFs();
    WriteStyles();
    // A width of 0 means that none is set, and the record is left out.
    if (sheet.DefaultColWidth() != 0) WriteWordRecord(kDefColWidthId, sheet.DefaultColWidth());
    // The update must come before DimensionsData is read, or the record would give the range from
    // before the last changes.
    sheet.UpdateDimensions();
    WriteDataRecord(kDimensionsId, DimensionsForVersion(records.DimensionsData(), xvExcel40));
    WriteCells(sheet, xvExcel40, *stream_, false);
    TWorkbookData& book = owner_.Workbook();
    // The words after the options suit a book of one sheet: the active tab and the first visible
    // tab are both 0, and one tab is selected.
    Bytes w1;
    AppendU16(w1, book.Left());
    AppendU16(w1, book.Top());
    AppendU16(w1, book.Width());
    AppendU16(w1, book.Height());
    uint16_t w1_options = 0;
    const TWorkbookOptions bo = book.Options();
    static constexpr std::pair<TWorkbookOption, uint16_t> kW1[] = {
        {TWorkbookOption::woHidden, 0x0001}, {TWorkbookOption::woIconized, 0x0002},
        {TWorkbookOption::woHScroll, 0x0008}, {TWorkbookOption::woVScroll, 0x0010},
        {TWorkbookOption::woTabs, 0x0020}};
    for (const auto& [o, bit] : kW1)
      if (bo & WorkbookOptionBit(o)) w1_options |= bit;
    AppendU16(w1, w1_options);
    AppendU16(w1, 0);
    AppendU16(w1, 0);
    AppendU16(w1, 1);
    AppendU16(w1, 600);
    WriteDataRecord(0x003D, w1);
    // The base value is 0x06A0 whatever the sheet's options are. The selected bit is in it because
    // this is the file's one sheet. Gridlines and zeros shown add 0x0002 and 0x0010, which gives
    // 0x06B2.
    uint16_t w2_options = 0x04A0 | kWindow2Selected;
    const TSheetOptions so = sheet.Options();
    static constexpr std::pair<TSheetOption, uint16_t> kW2[] = {
        {TSheetOption::soShowFormulas, 0x0001}, {TSheetOption::soGridlines, 0x0002},
        {TSheetOption::soRowColHeadings, 0x0004}, {TSheetOption::soFrozenPanes, 0x0008},
        {TSheetOption::soShowZeros, 0x0010}};
    for (const auto& [o, bit] : kW2)
      if (so & SheetOptionBit(o)) w2_options |= bit;
    Bytes w2;
    AppendU16(w2, w2_options);
    AppendU16(w2, 0);
    AppendU16(w2, 0);
    AppendU32(w2, 0);
    WriteDataRecord(kWindow2Id, w2);
    if (sheet.Pane().PaneType() != TPaneType::ptNone)
      WriteDataRecord(kSelectionRecordId, SelectionRecord(3, 0, 0));
    WriteEmptyRecord(kEofId);
  } catch (...) {
    // The version goes back before the stream is closed, so the writer is usable for its own
    // version even if closing fails too.
    version_ = saved;
    try {
      stream_->Close();
    } catch (...) {
    }
    throw;
  }
  version_ = saved;
  stream_->Close();
}

}  // namespace korvane
