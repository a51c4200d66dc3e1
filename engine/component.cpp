/*
 * Builds, clears and tears down a workbook and the parts it owns, reads and writes it through
 * replaceable factories, and copies or moves blocks of cells. Cells refer to shared formats and
 * strings and formats refer to fonts, so parts are built from the bottom up and released from the
 * top down. A read empties the model, fills it between BeginRead and EndRead, then adds the
 * defaults the file lacked. Window and protection settings live in the globals records, while
 * calculation settings are taken from the first sheet and put into every sheet before a write.
 */
#include "engine/component.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "drawing/chart_sheets.h"
#include "drawing/drawing_group.h"
#include "drawing/escher.h"
#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "engine/cell_areas.h"
#include "engine/cell_formats.h"
#include "engine/cells.h"
#include "engine/cond_formats.h"
#include "engine/fonts.h"
#include "engine/number_formats.h"
#include "engine/record_storage.h"
#include "engine/sheet.h"
#include "engine/sst.h"
#include "engine/validations.h"
#include "engine/vba.h"
#include "engine/xls_stream.h"
#include "formula/decoder.h"
#include "formula/formula_handler.h"
#include "formula/names.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale_settings.h"
#include "platform/number_text.h"
#include "platform/ui_services.h"

namespace korvane {

namespace {

// The static sits inside the function so that it is built on first use, which lets a factory be
// installed even during static initialisation.
TWorkbookReaderFactory& DefaultReaderFactory() {
  static TWorkbookReaderFactory factory;
  return factory;
}

TWorkbookWriterFactory& DefaultWriterFactory() {
  static TWorkbookWriterFactory factory;
  return factory;
}

// WINDOW1 word positions.
constexpr size_t kWin1Left = 0;
constexpr size_t kWin1Top = 1;
constexpr size_t kWin1Width = 2;
constexpr size_t kWin1Height = 3;
constexpr size_t kWin1Options = 4;
constexpr size_t kWin1SelectedTab = 5;

struct Window1Bit {
  TWorkbookOption option;
  uint16_t bit;
};
// Options and SetOptions both walk this table, so a bit that is not listed, such as 0x04, is
// neither reported nor written.
constexpr Window1Bit kWindow1Bits[] = {{TWorkbookOption::woHidden, 0x01},
                                       {TWorkbookOption::woIconized, 0x02},
                                       {TWorkbookOption::woHScroll, 0x08},
                                       {TWorkbookOption::woVScroll, 0x10},
                                       {TWorkbookOption::woTabs, 0x20}};

// A code outside the list falls back to A4, so a locale value of 11 gives psA4.
TPaperSize PaperSizeOfLocale(int code) {
  switch (code) {
    case 1: return TPaperSize::psLetter;
    case 5: return TPaperSize::psLegal;
    case 8: return TPaperSize::psA3;
    case 9: return TPaperSize::psA4;
    default: return TPaperSize::psA4;
  }
}

// Minus one as a 16-bit word. LoadCalcOptions and StoreCalcOptions share it so that the mode reads
// back as it was written.
constexpr uint16_t kCalcModeAutoExTables = 0xFFFF;

}  // namespace

// The default is looked up at each read, so a change also reaches existing workbooks that have no
// factory of their own. Setting an empty factory makes the next such read register the engine's
// reader again.
void SetDefaultWorkbookReader(TWorkbookReaderFactory factory) {
  DefaultReaderFactory() = std::move(factory);
}

void SetDefaultWorkbookWriter(TWorkbookWriterFactory factory) {
  DefaultWriterFactory() = std::move(factory);
}

// ---- TWorkbookData ----

uint16_t TWorkbookData::Word(size_t index) const {
  // The index counts 16-bit words, so the byte offset is twice as large: the options word, index
  // 4, starts at byte 8.
  return GetU16(owner_.Globals().Window1Data(), index * 2);
}

// Writes straight into the globals' WINDOW1 bytes. No copy is kept here, so the globals must exist
// before any setter is called.
void TWorkbookData::SetWord(size_t index, uint16_t v) {
  PutU16(owner_.Globals().Window1Data(), index * 2, v);
}

uint16_t TWorkbookData::Left() const { return Word(kWin1Left); }
void TWorkbookData::SetLeft(uint16_t v) { SetWord(kWin1Left, v); }
uint16_t TWorkbookData::Top() const { return Word(kWin1Top); }
void TWorkbookData::SetTop(uint16_t v) { SetWord(kWin1Top, v); }
uint16_t TWorkbookData::Width() const { return Word(kWin1Width); }
void TWorkbookData::SetWidth(uint16_t v) { SetWord(kWin1Width, v); }
uint16_t TWorkbookData::Height() const { return Word(kWin1Height); }
void TWorkbookData::SetHeight(uint16_t v) { SetWord(kWin1Height, v); }
uint16_t TWorkbookData::SelectedTab() const { return Word(kWin1SelectedTab); }
void TWorkbookData::SetSelectedTab(uint16_t v) { SetWord(kWin1SelectedTab, v); }

TWorkbookOptions TWorkbookData::Options() const {
  uint16_t word = Word(kWin1Options);
  TWorkbookOptions result = 0;
  for (const Window1Bit& b : kWindow1Bits) {
    if (word & b.bit) result |= WorkbookOptionBit(b.option);
  }
  return result;
}

// The word is built from zero, so bits outside the table are cleared rather than kept. The three
// options set by the workbook constructor give 0x08 + 0x10 + 0x20 = 0x38.
void TWorkbookData::SetOptions(TWorkbookOptions v) {
  uint16_t word = 0;
  for (const Window1Bit& b : kWindow1Bits) {
    if (v & WorkbookOptionBit(b.option)) word |= b.bit;
  }
  SetWord(kWin1Options, word);
}

bool TWorkbookData::Date1904() const { return owner_.Globals().IsDate1904(); }

// ---- TOptionsDialog ----

bool TOptionsDialog::SaveExtLinkVal() const { return owner_.Globals().IsBookBool(); }
void TOptionsDialog::SetSaveExtLinkVal(bool v) { owner_.Globals().SetBookBool(v); }

// Out-of-range counts are clamped to 1..32767 instead of raising: 0 becomes 1 and 40000 becomes
// 32767.
void TOptionsDialog::SetCalcCount(uint16_t v) {
  if (v == 0) {
    calc_count_ = 1;
  } else if (v >= 32768) {
    calc_count_ = 32767;
  } else {
    calc_count_ = v;
  }
}

TShowObjects TOptionsDialog::ShowObjects() const {
  return static_cast<TShowObjects>(owner_.Globals().GetHideObj());
}

void TOptionsDialog::SetShowObjects(TShowObjects v) {
  owner_.Globals().SetHideObj(static_cast<uint8_t>(v));
}

bool TOptionsDialog::PrecisionAsDisplayed() const { return owner_.Globals().IsPrecision(); }
void TOptionsDialog::SetPrecisionAsDisplayed(bool v) { owner_.Globals().SetPrecision(v); }

// ---- TStyles ----

const Bytes& TStyles::Item(size_t index) const {
  // The index is unsigned, so a negative number converted on the way in becomes huge and is caught
  // by this one test.
  if (index >= items_.size()) Raise("List index out of bounds (%d)", {index});
  return items_[index];
}

// ---- TBrambell2 ----

TBrambell2::TBrambell2() {
  ResetPalette();
  default_paper_size_ = PaperSizeOfLocale(Locale().default_paper_size);
  // The globals come before the window settings, because the setters called on workbook_ below
  // write into the globals' bytes.
  globals_ = std::make_unique<TRecordStorageGlobals>();
  extra_objects_ = std::make_unique<TExtraObjects>();
  workbook_ = std::make_unique<TWorkbookData>(*this);
  workbook_->SetOptions(WorkbookOptionBit(TWorkbookOption::woHScroll) |
                        WorkbookOptionBit(TWorkbookOption::woVScroll) |
                        WorkbookOptionBit(TWorkbookOption::woTabs));
  workbook_->SetTop(100);
  workbook_->SetLeft(100);
  workbook_->SetWidth(10000);
  workbook_->SetHeight(7000);
  options_dialog_ = std::make_unique<TOptionsDialog>(*this);
  options_dialog_->SetCalcMode(TCalcMode::cmAutomatic);
  // Fonts, then formats, then the string table: each later part is handed the fonts made here, and
  // the formula handler in turn takes the string table.
  fonts_ = std::make_unique<TXFonts>();
  cell_formats_ = std::make_unique<TCellFormats>(*fonts_);
  // Points into the format table, so it has to be dropped before that table is cleared and taken
  // again once it is refilled.
  default_cell_format_ = &cell_formats_->FormatAt(15);
  sst_ = std::make_unique<TSST2>(fonts_.get());
  formula_handler_ = std::make_unique<TFormulaHandler>(*this, *sst_);
  // The callbacks capture this, so the handler must not outlive the workbook or be handed to
  // another one.
  formula_handler_->SheetIndexByName = [this](const std::u16string& name, int& index,
                                              int& count) { SheetIndexByName(name, index, count); };
  formula_handler_->SheetNameOrCellText = [this](int kind, int sheet, int col, int row,
                                                 std::u16string& text) {
    SheetNameOrCellText(kind, sheet, col, row, text);
  };
  formula_handler_->InternalNames().OnChanged = [this](TInternalNames&, int index) {
    InternalNamesChanged(index);
  };
  ResetBooleanTexts();
  pictures_ = std::make_unique<TMSOPictures>();
  styles_ = std::make_unique<TStyles>();
  sheets_ = std::make_unique<TSheets>(*this, *formula_handler_);
  // A workbook starts with one sheet. It has to exist before LoadCalcOptions, which reads the
  // first sheet's records and does nothing without one.
  sheets_->AddSheet(0);
  sheet_charts_ = std::make_unique<TSheetCharts>();
  vba_ = std::make_unique<TXLSVBA>();
  LoadCalcOptions();
  // Comes last because it passes the record size and version on to the sheets, the string table
  // and the formula handler, which must all exist.
  SetVersion(xvExcel97);
}

TBrambell2::~TBrambell2() {
  // Sheets first, then the cell stores (the formula handler's), then the shared strings, and
  // only then the cell formats and fonts that cells and strings still refer to.
  sheets_.reset();
  // The cell formats go too: the stores let their pooled cells go with the pool.
  formula_handler_->CellStores().FreeStoresWithFormats();
  formula_handler_.reset();
  // The string table was given a pointer to the fonts, so it goes before them.
  sst_.reset();
  default_cell_format_ = nullptr;
  // The pool that held the small cells goes with the formats, so no cell may be touched from here
  // on.
  cell_formats_.reset();
  fonts_.reset();
}

// Excel 97 records carry up to 8224 bytes of data, those of earlier versions up to 2080. The limit
// is passed on at once so that sheets and strings split their records alike.
void TBrambell2::SetVersion(TExcelVersion v) {
  version_ = v;
  max_record_size_ = v == xvExcel97 ? 8224 : 2080;
  sheets_->SetMaxRecordSize(max_record_size_);
  sst_->SetMaxRecordSize(max_record_size_);
  formula_handler_->SetFileVersion(v);
}

TNumberFormats& TBrambell2::NumberFormats() { return cell_formats_->NumberFormats(); }

// Font 0 serves as the workbook's font. The table is empty for a while during a read, and asking
// for the font then raises.
TXFont& TBrambell2::Font() {
  if (fonts_->Count() == 0) Raise("No Fonts");
  return fonts_->FontAt(0);
}

void TBrambell2::SetFont(const TXFont& font) { Font().AssignFont(font); }

std::u16string TBrambell2::UserName() const { return globals_->WriteAccessName(); }
void TBrambell2::SetUserName(const std::u16string& name) { globals_->SetWriteAccessName(name); }
bool TBrambell2::BookProtected() const { return globals_->IsWindowProtect(); }
void TBrambell2::SetBookProtected(bool v) { globals_->SetWindowProtect(v); }
bool TBrambell2::Backup() const { return globals_->IsBackup(); }
void TBrambell2::SetBackup(bool v) { globals_->SetBackup(v); }
bool TBrambell2::RefreshAll() const { return globals_->IsRefreshAll(); }
void TBrambell2::SetRefreshAll(bool v) { globals_->SetRefreshAll(v); }
std::u16string TBrambell2::StrTRUE() const { return korvane::StrTRUE(); }
// The text is set through a function that takes no workbook, so the setting is not tied to this
// one.
void TBrambell2::SetStrTRUE(const std::u16string& v) { korvane::SetStrTRUE(v); }
std::u16string TBrambell2::StrFALSE() const { return korvane::StrFALSE(); }
void TBrambell2::SetStrFALSE(const std::u16string& v) { korvane::SetStrFALSE(v); }

// The flag is the first byte of the raw record data. Data shorter than two bytes counts as no
// record at all.
bool TBrambell2::RecomendReadOnly() const {
  return file_sharing_.size() > 1 && file_sharing_[0] == 1;
}

void TBrambell2::SetRecomendReadOnly(bool v) {
  if (v) {
    // Without a usable record a blank one of six zero bytes is made. An existing one keeps its
    // other bytes, and only the flag changes.
    if (file_sharing_.size() < 2) file_sharing_.assign(6, 0);
    file_sharing_[0] = 1;
    return;
  }
  if (file_sharing_.size() > 1) {
    file_sharing_[0] = 0;
    // The record stays while any other byte still carries something. {1,0,0,0,0,0} is dropped
    // altogether, while {1,0,5,0,0,0} stays as {0,0,5,0,0,0}.
    for (uint8_t b : file_sharing_) {
      if (b != 0) return;
    }
  }
  file_sharing_.clear();
}

void TBrambell2::AddNumberFormat(const std::string& text, int format_index) {
  cell_formats_->NumberFormats().StoreFormat(DecodeAnsi(text), format_index, 1);
}

// While a file is read every XF and font it brings is permanent: a cell replaced during the
// read must not free a format that later cells of the file still name. The counts are fixed
// to the real table sizes once reading ends.
void TBrambell2::BeginRead() {
  cell_formats_->SetFixedCount(std::numeric_limits<int>::max());
  fonts_->SetFixedCount(std::numeric_limits<int>::max());
}

void TBrambell2::EndRead() {
  cell_formats_->FixFormats();
  fonts_->FixFontCount();
}

TInternalNames& TBrambell2::GetInternalNames() { return formula_handler_->InternalNames(); }

void TBrambell2::GetExternNameValue(int extern_index, int name_index, TFormulaValue& value) {
  formula_handler_->ExternalNames().GetExternNameValue(extern_index, name_index, value);
}

// For a known name, count is the number of sheets in the workbook, not of matches. An unknown name
// gives index -1 and count 0 instead of raising.
void TBrambell2::SheetIndexByName(const std::u16string& name, int& index, int& count) const {
  TSheet* sheet = sheets_->FindSheet(name);
  if (sheet) {
    index = sheets_->IndexOf(*sheet);
    count = sheets_->Count();
  } else {
    index = -1;
    count = 0;
  }
}

void TBrambell2::SheetNameOrCellText(int kind, int sheet_index, int col, int row,
                                     std::u16string& text) const {
  // Any other kind returns before the sheet is looked up and leaves text as the caller passed it.
  if (kind != 0 && kind != 1) return;
  TSheet& sheet = sheets_->GetSheet(sheet_index);
  text = kind == 0 ? sheet.Name() : sheet.CellText(col, row);
}

// Every sheet is told, since controls on any of them may refer to the name that changed.
void TBrambell2::InternalNamesChanged(int index) {
  for (int i = 0; i < sheets_->Count(); ++i) sheets_->GetSheet(i).AdjustControlNameRefs(index);
}

// Leaves a usable workbook with default fonts and formats and one empty sheet. A read uses it both
// to start afresh and to recover from a failure.
void TBrambell2::ClearWorkbook() {
  // The sheets go first: they free their cells (and the cells' strings and formats) while the
  // stores, the string table and the formats are still whole.
  sheets_->ClearSheets();
  formula_handler_->ClearNames();
  sst_->Clear();
  globals_->BuildDefaults();
  new_workbook_ = true;
  // Dropped before the table it points into is cleared, so it does not dangle while the defaults
  // are rebuilt.
  default_cell_format_ = nullptr;
  cell_formats_->Clear();
  fonts_->Clear();
  // XFs name fonts, so the default fonts are put back before the default formats, and the new
  // sheet is added only once both are there.
  fonts_->AddDefaultFonts();
  cell_formats_->ResetDefaults();
  default_cell_format_ = &cell_formats_->FormatAt(15);
  sheets_->AddSheet(0);
  styles_->Clear();
  pictures_->Clear();
  extra_objects_->Clear();
  sheet_charts_->Clear();
  vba_->Clear();
  file_sharing_.clear();
  abort_ = 0;
}

void TBrambell2::ReadWorkbookFromStream(const ByteSpan* stream) {
  // Bound by reference, not copied, so that a factory installed by the registration below is seen
  // through this same variable.
  TWorkbookReaderFactory& factory = reader_factory_ ? reader_factory_ : DefaultReaderFactory();
  if (!factory) RegisterBiffReader();  // the engine's own reader unless another is installed
  ClearWorkbook();
  // ClearWorkbook has just put in a default sheet, fonts and formats. They are taken out again
  // because the file brings its own, and leftovers would shift the indexes its records use.
  sheets_->ClearSheets();
  default_cell_format_ = nullptr;
  cell_formats_->Clear();
  fonts_->Clear();
  cell_formats_->NumberFormats().ResetBuiltIn();
  BeginRead();
  try {
    std::unique_ptr<TWorkbookReader> reader = factory(*this);
    reader->Read(*this, stream);
    // The link table resolves relative paths against the workbook's folder.
    std::u16string folder = filename_;
    size_t slash = folder.find_last_of(u"/\\");
    // The slash is kept: "data/in/book.xls" gives "data/in/", and a bare "book.xls" gives an empty
    // folder.
    folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash + 1);
    formula_handler_->ExternalNames().SetBasePath(folder);
    // The handler runs inside the try block, so an exception it throws discards the loaded
    // workbook just as a failed read does.
    if (OnAfterRead) OnAfterRead();
  } catch (...) {
    // A failed read leaves a consistent empty workbook, never a half-built model.
    EndRead();
    // EndRead has ended the state in which every format and font counts as permanent, so the
    // tables are cleared under normal rules. The caller still gets the original exception.
    ClearWorkbook();
    throw;
  }
  EndRead();
  // A file without sheets is not an error; it leaves the same workbook as ClearWorkbook.
  if (sheets_->Count() == 0) {
    ClearWorkbook();
    return;
  }
  // Cells, rows and columns fall back to XF 15: a file with fewer XFs gets default ones.
  while (cell_formats_->Count() < 16) cell_formats_->AddFormat();
  if (fonts_->Count() == 0) fonts_->AddDefaultFonts();
  // The counts were fixed in EndRead, before the defaults were added, so they are fixed again.
  // With 10 XFs in the file, EndRead counts 10, six are added, and this call covers all 16.
  cell_formats_->FixFormats();
  fonts_->FixFontCount();
  // Valid only now, as the loop above guarantees that index 15 exists.
  default_cell_format_ = &cell_formats_->FormatAt(15);
  LoadCalcOptions();
  for (int i = 0; i < sheets_->Count(); ++i) {
    TSheet& sheet = sheets_->GetSheet(i);
    sheet.Drawing().BindPictures({});
    sheet.AfterLoad();
  }
}

void TBrambell2::WriteWorkbookToStream(Bytes* stream) {
  // The version is checked before anything else, so a refused write leaves the progress counters
  // and the sheets' records untouched.
  if (version_ == xvExcel21 || version_ == xvExcel30) {
    Raise("Can not write Excel 2.1/3.0 files");
  }
  if (version_ != xvExcel40 && version_ != xvExcel50 && version_ != xvExcel97) {
    Raise("Can not write a workbook of unknown Excel version");
  }
  TWorkbookWriterFactory& factory = writer_factory_ ? writer_factory_ : DefaultWriterFactory();
  if (!factory) RegisterBiffWriter();  // the engine's own writer unless another is installed
  if (!factory) Raise("No workbook writer is available");
  abort_ = 0;
  progress_total_ = 0;
  progress_done_ = 0;
  // Without a handler the total stays 0, and ProgressStep then skips its percentage work.
  if (OnProgress) {
    OnProgress(0);
    // The cell writer steps once per 100 cells.
    uint64_t cells = 0;
    for (int i = 0; i < sheets_->Count(); ++i) cells += sheets_->GetSheet(i).Cells().CellCount();
    progress_total_ = static_cast<uint32_t>(std::min<uint64_t>(cells, UINT32_MAX));
  }
  // The options are edited apart from the sheets' records, so they are copied over before the
  // writer runs.
  StoreCalcOptions();
  formula_handler_->ExternalNames().SetSheetCount(sheets_->Count());
  for (int i = 0; i < sheets_->Count(); ++i) sheets_->GetSheet(i).Drawing().MarkPictures();
  std::unique_ptr<TWorkbookWriter> writer = factory(*this);
  // An Excel 4.0 file is written as a single sheet. The test relies on the order of the version
  // values, with 5.0 and 97 after 4.0.
  if (version_ > xvExcel40) {
    writer->WriteWorkbook(*this, stream);
  } else {
    writer->WriteSingleSheet(*this, stream);
  }
  if (OnProgress) OnProgress(100);
}

// Adds 100 cells and reports only when the rounded percentage changes. With 250 cells each cell is
// worth 0.4, so three steps report 40, 80 and 100; with a million cells about 100 steps pass
// between reports.
void TBrambell2::ProgressStep() {
  if (progress_total_ > 0) {
    double x = 100.0 / progress_total_;
    double old_value = std::min(100.0, RoundHalfEven(progress_done_ * x));
    progress_done_ += 100;
    // The last step may count more cells than are left, here 300 of 250 or 120 percent, hence the
    // cap at 100.
    double new_value = std::min(100.0, RoundHalfEven(progress_done_ * x));
    if (new_value != old_value && OnProgress) OnProgress(static_cast<int>(new_value));
  }
  // Messages are pumped at every step, even when there is no total to report against.
  if (message_pump_) message_pump_->ProcessMessages();
}

void TBrambell2::LoadCalcOptions() {
  if (sheets_->Count() == 0) return;
  // The records keep these settings per sheet but the workbook has one set, so the first sheet
  // speaks for all.
  TRecordStorageSheet& records = sheets_->GetSheet(0).Records();
  switch (records.GetCalcMode()) {
    case 0: options_dialog_->SetCalcMode(TCalcMode::cmManual); break;
    case 1: options_dialog_->SetCalcMode(TCalcMode::cmAutomatic); break;
    case kCalcModeAutoExTables: options_dialog_->SetCalcMode(TCalcMode::cmAutoExTables); break;
    // An unknown mode leaves the dialog's current mode in place.
    default: break;
  }
  options_dialog_->SetCalcCount(records.GetCalcCount());
  options_dialog_->SetDelta(records.GetDelta());
  // The record's sense is inverted: 0 means R1C1 references and 1 means A1.
  options_dialog_->SetR1C1Mode(records.GetRefMode() == 0);
  options_dialog_->SetIteration(records.IsIteration());
  options_dialog_->SetSaveRecalc(records.IsSaveRecalc());
}

void TBrambell2::StoreCalcOptions() {
  uint16_t mode = 1;
  switch (options_dialog_->CalcMode()) {
    case TCalcMode::cmManual: mode = 0; break;
    case TCalcMode::cmAutomatic: mode = 1; break;
    case TCalcMode::cmAutoExTables: mode = kCalcModeAutoExTables; break;
  }
  // Every sheet gets the same values, so differences between the sheets of a file that was read
  // end with the first write.
  for (int i = 0; i < sheets_->Count(); ++i) {
    TRecordStorageSheet& records = sheets_->GetSheet(i).Records();
    records.SetCalcMode(mode);
    records.SetCalcCount(options_dialog_->CalcCount());
    records.SetRefMode(options_dialog_->R1C1Mode() ? 0 : 1);
    records.SetIteration(options_dialog_->Iteration());
    records.SetSaveRecalc(options_dialog_->SaveRecalc());
  }
}

// ---- cell block operations ----

void TBrambell2::DeleteCellArea(int sheet, int col1, int row1, int col2, int row2) {
  sheets_->GetSheet(sheet).DeleteCellArea(col1, row1, col2, row2);
}

void TBrambell2::CopyCellArea(int src_sheet, int col1, int row1, int col2, int row2,
                              int dest_sheet, int dest_col, int dest_row, uint32_t options) {
  CopyOrMove(false, src_sheet, col1, row1, col2, row2, dest_sheet, dest_col, dest_row, options);
}

void TBrambell2::MoveCellArea(int src_sheet, int col1, int row1, int col2, int row2,
                              int dest_sheet, int dest_col, int dest_row, uint32_t options) {
  CopyOrMove(true, src_sheet, col1, row1, col2, row2, dest_sheet, dest_col, dest_row, options);
}

// Works in stages: try the merged areas on a copy, lift the cells out of the source, store them at
// the target, then treat validations, conditional formats and merged areas. The options bits
// choose which stages run.
void TBrambell2::CopyOrMove(bool move, int src_sheet, int col1, int row1, int col2, int row2,
                            int dest_sheet, int dest_col, int dest_row, uint32_t options) {
  constexpr uint32_t kFormulas = 0x01, kShiftKeepFirstRow = 0x02, kShiftAll = 0x04,
                     kCells = 0x08, kShapes = 0x10, kValidations = 0x40, kCondFormats = 0x80,
                     kMerged = 0x100;
  TSheet& src = sheets_->GetSheet(src_sheet);
  TSheet& dest = sheets_->GetSheet(dest_sheet);
  if (dest_sheet == src_sheet && dest_col == col1 && dest_row == row1) return;
  NormalizeArea(col1, row1, col2, row2);
  // Taken in 64 bits, since the difference of two extreme int values would overflow an int.
  const int64_t col_delta64 = int64_t{dest_col} - col1;
  const int64_t row_delta64 = int64_t{dest_row} - row1;
  // Offsets beyond the sheet's size move everything off the sheet; keep them in int range.
  const int col_delta = static_cast<int>(std::clamp<int64_t>(col_delta64, -0x20000, 0x20000));
  // 0x20000 is 131072, twice the 65536 rows, so a clamped offset still leads off the sheet: row
  // 65535 - 131072 = -65537.
  const int row_delta = static_cast<int>(std::clamp<int64_t>(row_delta64, -0x20000, 0x20000));

  // A move that would cut a merged area fails before anything has changed: try it on a copy.
  if (move && (options & kMerged)) {
    TMergedCells probe;
    probe.Assign(src.MergedCells());
    if (dest_sheet == src_sheet) {
      probe.MoveAreas(col1, row1, col2, row2, col_delta, row_delta);
    } else {
      // On a move to another sheet the source only loses its areas, so the trial is a deletion.
      probe.DeleteAreas(col1, row1, col2, row2);
    }
  }

  if (options & kCells) {
    // Only these copies are clipped to the sheet; the later stages still get the area as the
    // caller gave it.
    int c1 = col1, r1 = row1, c2 = col2, r2 = row2;
    // All cells are taken out before the first is stored, because source and target may overlap.
    // Moving rows 0..2 down by one directly would put row 0's cell over row 1's before that one
    // had moved.
    std::vector<std::unique_ptr<TCell>> taken;
    if (ClipArea(c1, r1, c2, r2)) {
      TCellValues& store = src.Cells();
      std::vector<uint32_t> keys;
      store.BeginIterate();
      while (TCell* cell = store.NextCell()) {
        // Cells come in key order, row by row, so the first one below the area ends the walk.
        // Columns need a test per cell.
        if (cell->Row() > r2) break;
        if (cell->Row() >= r1 && cell->Col() >= c1 && cell->Col() <= c2) {
          keys.push_back(cell->Key());
        }
      }
      taken.reserve(keys.size());
      for (uint32_t key : keys) {
        // A moved cell travels itself (with its string reference); a copy is a clone that
        // took its own reference and format usage.
        taken.push_back(move ? store.DetachCell(key) : store.FindCell(key)->Clone());
      }
    }
    // Reference tokens are laid out differently in Excel 97 than in earlier versions, so the
    // shifting has to know which form it is given.
    const bool biff8 = version_ == xvExcel97;
    for (std::unique_ptr<TCell>& cell : taken) {
      // Computed in 64 bits and checked before a key is made, as a key has only 8 bits for the
      // column: column 250 moved by 10 gives 260, which does not fit.
      const int64_t col = int64_t{cell->Col()} + col_delta;
      const int64_t row = int64_t{cell->Row()} + row_delta;
      // Each cell lands by column and row; one that would leave the sheet is dropped.
      if (col < 0 || col > kMaxCol || row < 0 || row > kMaxRow) {
        // The cell is in no store at this point, so no store gives its string reference back and
        // it has to be done here. Its XF usage is returned by the destructor.
        if (cell->CellKind() == ckString) {
          auto& s = static_cast<TStringCell&>(*cell);
          SST().ReleaseString(s.Entry());
        }
        cell.reset();
        continue;
      }
      // The formula kinds run without a gap from 8 to 13, and all of their classes derive from
      // TFormulaCell, which makes the cast valid.
      if ((options & kFormulas) && cell->CellKind() >= ckNumberFormula &&
          cell->CellKind() <= ckStringArrayFormula) {
        auto& formula = static_cast<TFormulaCell&>(*cell);
        // Tokens() is a view of the cell's own bytes, so the shifting works on a copy that
        // SetTokens then puts in. The expression length does not change.
        Bytes tokens(formula.Tokens().begin(), formula.Tokens().end());
        ShiftFormulaReferences(biff8, tokens, formula.ExpressionLength(), col_delta, row_delta,
                               (options & kShiftKeepFirstRow) != 0, (options & kShiftAll) != 0);
        formula.SetTokens(formula.ExpressionLength(), tokens);
      }
      // The cell brings its own XF instead of taking over that of a cell it replaces. Until this
      // call it still carries its old key, which the position above was computed from.
      dest.Cells().StoreCellKeepFormat(MakeCellKey(static_cast<int>(col), static_cast<int>(row)),
                                       std::move(cell));
    }
  }

  if (dest_sheet == src_sheet) {
    if (options & kShapes) {
      // Shapes are carried along once the drawing layer models them.
    }
    if (move) {
      if (options & kValidations) MoveAll(src.Validations(), col1, row1, col2, row2, dest_col, dest_row);
      if (options & kCondFormats) {
        MoveAll(src.ConditionalFormats(), col1, row1, col2, row2, dest_col, dest_row);
      }
      // Same arguments as the trial on the copy, so a move that would cut a merged area has
      // already failed before any cell was touched.
      if (options & kMerged) src.MergedCells().MoveAreas(col1, row1, col2, row2, col_delta, row_delta);
    } else {
      if (options & kValidations) CopyAll(src.Validations(), col1, row1, col2, row2, dest_col, dest_row);
      if (options & kCondFormats) {
        CopyAll(src.ConditionalFormats(), col1, row1, col2, row2, dest_col, dest_row);
      }
      if (options & kMerged) src.MergedCells().CopyAreas(col1, row1, col2, row2, col_delta, row_delta);
    }
    return;
  }

  // For two different sheets: the touched entries are listed, copied to the target, and on a move
  // deleted from the source last, so that the copy is made while the source is whole.
  auto carry = [&](TCollectionMoveCopy& from, TCollectionMoveCopy& to) {
    TMoveCopyList list;
    CollectIntersecting(from, list, col1, row1, col2, row2);
    CopyListed(to, list, col1, row1, col2, row2, dest_col, dest_row);
    if (move) DeleteListed(from, list, col1, row1, col2, row2);
  };
  if (options & kValidations) carry(src.Validations(), dest.Validations());
  if (options & kCondFormats) carry(src.ConditionalFormats(), dest.ConditionalFormats());
  if (options & kMerged) {
    TCellAreaList list;
    // Merged areas follow the same order as carry: list, copy, and only then delete on a move.
    src.MergedCells().CollectMerged(list, col1, row1, col2, row2);
    dest.MergedCells().CopyMerged(list, col1, row1, col2, row2, dest_col, dest_row);
    if (move) src.MergedCells().DeleteListedAreas(list, col1, row1, col2, row2);
  }
}

}  // namespace korvane
