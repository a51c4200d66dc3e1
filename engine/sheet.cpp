/*
 * Implements a worksheet and the workbook's list of sheets. A sheet keeps its cells in a store
 * obtained from the formula handler, and many of its view and default settings in the bytes of its
 * default records, so those getters and setters decode and patch the bytes directly. The reader
 * fills cells through the Store operations with an XF it already knows, while SetCellText takes
 * the XF from the column or the row. AfterLoad belongs after the reader's last cell, because it
 * finishes the row order, the pane type and the used range. The list has to remove a sheet's cell
 * store together with the sheet, and text cells hold counted references into the component's
 * shared string table, which fixes the order in which things are cleared.
 */
#include "engine/sheet.h"

#include <algorithm>

#include "drawing/chart_objects.h"
#include "drawing/controls.h"
#include "drawing/drawing_objects.h"
#include "drawing/escher.h"
#include "engine/autofilters.h"
#include "engine/cell_areas.h"
#include "engine/cell_formats.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/cond_formats.h"
#include "engine/hyperlinks.h"
#include "engine/record_storage.h"
#include "engine/rows_columns.h"
#include "engine/sst.h"
#include "engine/validations.h"
#include "formula/formula_handler.h"
#include "formula/names.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/number_text.h"

namespace korvane {

namespace {

// The XF index that counts as no format of its own: DefaultFormatIndex passes over columns and
// rows that carry it.
constexpr int kDefaultFormat = 15;

// Every cell operation addresses a position of the sheet; anything else is refused rather than
// wrapped onto another cell.
void CheckCellPosition(int col, int row) {
  if (col < 0 || col > kMaxCol || row < 0 || row > kMaxRow) {
    Raise("Cell position out of range (column %d, row %d)", {col, row});
  }
}

// The cell operations compute their key through this before they take a string reference or build
// a cell, so a refused position leaves nothing to undo.
uint32_t CheckedKey(int col, int row) {
  CheckCellPosition(col, row);
  return MakeCellKey(col, row);
}

// WINDOW2 option word bits.
struct OptionBit {
  TSheetOption option;
  uint16_t bit;
};
// Options and SetOptions both walk this table, so a pair added here works in both directions.
constexpr OptionBit kWindow2Bits[] = {
    {TSheetOption::soShowFormulas, 0x0001}, {TSheetOption::soGridlines, 0x0002},
    {TSheetOption::soRowColHeadings, 0x0004}, {TSheetOption::soFrozenPanes, 0x0008},
    {TSheetOption::soShowZeros, 0x0010}};
// Put into every word SetOptions writes. It shares no bit with the table above, whose bits all lie
// in 0x001F, so Options never reports any of it.
constexpr uint16_t kWindow2Base = 0x04A0;

struct WorkspaceBit {
  TWorkspaceOption option;
  uint16_t bit;
};
constexpr WorkspaceBit kWsBoolBits[] = {
    {TWorkspaceOption::woShowAutoBreaks, 0x0001}, {TWorkspaceOption::woApplyStyles, 0x0020},
    {TWorkspaceOption::woRowSumsBelow, 0x0040},   {TWorkspaceOption::woColSumsRight, 0x0080},
    {TWorkspaceOption::woFitToPage, 0x0100},      {TWorkspaceOption::woOutlineSymbols, 0x0400}};

// WINDOW2 offsets.
constexpr size_t kWindow2ZoomPreview = 10;
constexpr size_t kWindow2Zoom = 12;

// DIMENSIONS offsets (BIFF8 layout; the reader widens older forms).
constexpr size_t kDimFirstRow = 0;
// The row and column limits are one past the last used position, and 0 means nothing is used. Rows
// 0 to 9 are stored as first row 0 and limit 10.
constexpr size_t kDimRowLimit = 4;
constexpr size_t kDimFirstCol = 8;
constexpr size_t kDimColLimit = 10;
// The column limit, a word at offset 10, ends here. The used-range methods compare the payload
// size with this before they touch a field.
constexpr size_t kDimSize = 12;

}  // namespace

// ---- TBasicSheet ----

void TBasicSheet::SetName(const std::u16string& value) {
  std::u16string upper = UpperCaseWide(value);
  if (upper == UpperCaseWide(name_)) return;
  // Names are unique within the list regardless of case. The name is assigned only after every
  // other sheet has been compared, so a refused rename leaves the old one in place.
  for (int i = 0; i < owner_.Count(); ++i) {
    const TSheet& other = owner_.GetSheet(i);
    if (&other == this) continue;
    if (UpperCaseWide(other.Name()) == upper) {
      Raise("Sheet name \"%s\" allready exists", {ToUtf8(value)});
    }
  }
  name_ = value;
}

// Searches by identity on each call instead of keeping a number, so the answer stays right after a
// deletion shifts the sheets. A sheet under construction is not yet in the list and gets -1.
int TBasicSheet::SheetIndex() const {
  for (int i = 0; i < owner_.Count(); ++i) {
    if (&owner_.GetSheet(i) == this) return i;
  }
  return -1;
}

// ---- TSheet ----

TSheet::TSheet(TSheets& owner, int creation_number) : TBasicSheet(owner) {
  TBrambell2& component = owner.Component();
  TCellFormats& formats = component.CellFormats();
  records_ = std::make_unique<TRecordStorageSheet>();
  // A borrowed pointer: destroying the sheet does not remove the store, so TSheets::Delete and
  // ClearSheets do that themselves.
  cells_ = &owner.FormulaHandler().CellStores().AddStore();
  // This callback and the ones below capture the sheet's address, so a sheet must never move. The
  // list holds its sheets through unique_ptr, and growing it moves only the pointers.
  columns_ = std::make_unique<TXLSColumns>(
      formats, [this](TCellFormat& format, int col) { ApplyColumnFormat(format, col); });
  rows_ = std::make_unique<TXLSRows>(
      formats, [this](TCellFormat& format, int row) { ApplyRowFormat(format, row); });
  merged_cells_ = std::make_unique<TMergedCells>(this);
  print_settings_ = std::make_unique<TPrintSettings>(*this);
  validations_ = std::make_unique<TValidations>();
  drawing_ = std::make_unique<TEscherDrawing>(component.MSOPictures(),
                                              owner.FormulaHandler().InternalNames(),
                                              component.Fonts());
  drawing_->OnShapeLoaded = [this](TEscherDrawing& drawing, TShape& shape) {
    ShapeLoaded(drawing, shape);
  };
  drawing_objects_ = std::make_unique<TDrawingObjects>();
  controls_ = std::make_unique<TControlsObjects>();
  embedded_charts_ = std::make_unique<TEmbeddedCharts>();
  pane_ = std::make_unique<TPane>();
  apply_format_ =
      std::make_unique<TApplyFormat>([this](int col, int row) { return DefaultFormatIndex(col, row); });
  hyperlinks_ = std::make_unique<THyperlinks>();
  cond_formats_ = std::make_unique<TConditionalFormats>();
  autofilters_ = std::make_unique<TAutofilters>();
  selection_ = std::make_unique<TSelection>(*this);
  selected_areas_ = std::make_unique<TSelectedAreas>();
  // The sheet joins the list after its construction, so the present count is the index it will
  // have there. The range also keeps pointers to the store and the merged cells, which must
  // therefore exist by now.
  range_ = std::make_unique<TXLSRange>(owner.Count(), cells_, &formats, merged_cells_.get(),
                                       &component);
  range_->DefaultFormat = [this](int col, int row) { return DefaultFormatIndex(col, row); };
  // Creation number 0 gives "Sheet1". The name is set without SetName's check for duplicates, so
  // the caller must pass a number whose name is free, as AddSheet does.
  name_ = u"Sheet" + FromUtf8(std::to_string(creation_number + 1));
}

TSheet::~TSheet() = default;

TBrambell2& TSheet::Component() const { return owner_.Component(); }

// ---- record-backed properties ----

uint16_t TSheet::DefaultColWidth() const { return records_->GetDefColWidth(); }
void TSheet::SetDefaultColWidth(uint16_t v) { records_->SetDefColWidth(v); }

uint16_t TSheet::DefaultRowHeight() const {
  return GetU16(records_->DefaultRowHeightData(), 2);
}

// The span is the record's own payload, so the two writes at the end are the whole change. The
// other option bits are kept: options 0x0002 with height 300 become 0x0003, and height 255 brings
// them back to 0x0002.
void TSheet::SetDefaultRowHeight(uint16_t v) {
  MutableByteSpan data = records_->DefaultRowHeightData();
  uint16_t options = GetU16(data, 0);
  // 255 is the default height; any other value marks the height as not synchronised.
  if (v == 255) {
    options &= static_cast<uint16_t>(~1u);
  } else {
    options |= 1u;
  }
  PutU16(data, 0, options);
  PutU16(data, 2, v);
}

// The span is valid only until the record store changes shape, so callers fetch it for each access
// and do not keep it.
MutableByteSpan TSheet::Window2() const { return records_->Window2Data(); }

TSheetOptions TSheet::Options() const {
  uint16_t word = GetU16(Window2(), 0);
  TSheetOptions result = 0;
  for (const OptionBit& b : kWindow2Bits) {
    if (word & b.bit) result |= SheetOptionBit(b.option);
  }
  return result;
}

void TSheet::SetOptions(TSheetOptions v) {
  // Starts from the base and not from the current word, so a bit that is in neither the base nor
  // the table does not survive a set. Gridlines and zeros alone give 0x04A0 | 0x0002 | 0x0010 =
  // 0x04B2.
  uint16_t word = kWindow2Base;
  for (const OptionBit& b : kWindow2Bits) {
    if (v & SheetOptionBit(b.option)) word |= b.bit;
  }
  PutU16(Window2(), 0, word);
}

TWorkspaceOptions TSheet::WorkspaceOptions() const {
  uint16_t word = records_->GetWsBool();
  TWorkspaceOptions result = 0;
  for (const WorkspaceBit& b : kWsBoolBits) {
    if (word & b.bit) result |= WorkspaceOptionBit(b.option);
  }
  return result;
}

void TSheet::SetWorkspaceOptions(TWorkspaceOptions v) {
  // Built from zero, so bits without an entry in the table are cleared. Apply styles with fit to
  // page gives 0x0120.
  uint16_t word = 0;
  for (const WorkspaceBit& b : kWsBoolBits) {
    if (v & WorkspaceOptionBit(b.option)) word |= b.bit;
  }
  records_->SetWsBool(word);
}

uint16_t TSheet::Zoom() const { return GetU16(Window2(), kWindow2Zoom); }
void TSheet::SetZoom(uint16_t v) { PutU16(Window2(), kWindow2Zoom, v); }
uint16_t TSheet::ZoomPreview() const { return GetU16(Window2(), kWindow2ZoomPreview); }
void TSheet::SetZoomPreview(uint16_t v) { PutU16(Window2(), kWindow2ZoomPreview, v); }

// ---- cell access ----

TCell* TSheet::CellAt(int col, int row) const { return cells_->FindCell(CheckedKey(col, row)); }

// A position without a cell gives 0; a position off the sheet raises, through CellAt.
int TSheet::CellKindAt(int col, int row) const {
  TCell* cell = CellAt(col, row);
  return cell ? cell->CellKind() : 0;
}

std::u16string TSheet::CellText(int col, int row) const {
  std::u16string text;
  if (const TCell* cell = CellAt(col, row)) CellText(*cell, text);
  return text;
}

void TSheet::CellText(const TCell& cell, std::u16string& text) const {
  // Bit 0x80 is masked off, so a cell that carries it is handled like the plain kind.
  const int kind = cell.CellKind() & 0x7F;
  // The common case straight, the others apart: they need a frame this one does without.
  if (kind == ckString) {
    if (const TSSTEntry* entry = static_cast<const TStringCell&>(cell).Entry()) {
      TSST2::StringText(*entry, text);
    } else {
      // The caller may pass the same buffer for cell after cell, so a string cell without an entry
      // has to empty it, or the previous cell's text would remain.
      text.clear();
    }
  } else {
    OtherCellText(cell, kind, text);
  }
}

void TSheet::OtherCellText(const TCell& cell, int kind, std::u16string& text) const {
  // The test relies on every kind from ckNumberFormula to ckStringArrayFormula being a formula
  // cell, which also makes the cast valid; a new kind placed between them must derive from
  // TFormulaCell. Only the first TokenLength() bytes of the tokens are converted. Constants show
  // their value in either mode.
  if (kind >= ckNumberFormula && kind <= ckStringArrayFormula && Component().ShowFormulas()) {
    auto& formula = static_cast<const TFormulaCell&>(cell);
    text.clear();
    owner_.FormulaHandler().CellFormulaToText(formula.Tokens().first(formula.TokenLength()),
                                              SheetIndex(), cell.Col(), cell.Row(), text);
    return;
  }
  switch (kind) {
    case ckFloat:
      text = FloatToText(static_cast<const TFloatCell&>(cell).Value());
      return;
    case ckBoolean:
      text = static_cast<const TBooleanCell&>(cell).Value() ? StrTRUE() : StrFALSE();
      return;
    case ckError:
      text = ErrorIndexTextW(static_cast<const TErrorCell&>(cell).ErrorIndex());
      return;
    case ckNumberFormula:
      text = FloatToText(static_cast<const TNumberFormulaCell&>(cell).Value());
      return;
    case ckStringFormula:
      text = static_cast<const TStringFormulaCell&>(cell).Value();
      return;
    case ckBooleanFormula:
      text = static_cast<const TBooleanFormulaCell&>(cell).Value() ? StrTRUE() : StrFALSE();
      return;
    case ckErrorFormula:
      text = ErrorIndexTextW(static_cast<const TErrorFormulaCell&>(cell).Value());
      return;
    case ckNumberArrayFormula:
      text = FloatToText(static_cast<const TNumberArrayFormulaCell&>(cell).Value());
      return;
    case ckStringArrayFormula:
      text = static_cast<const TStringArrayFormulaCell&>(cell).Value();
      return;
    default:
      // Blanks and kinds without a case above give empty text, again so that a reused buffer shows
      // nothing old.
      text.clear();
      return;
  }
}

// Text, booleans, errors and empty positions all give 0, so the result alone does not tell a
// stored zero from no number; CellKindAt does.
double TSheet::CellNumber(int col, int row) const {
  TCell* cell = CellAt(col, row);
  if (!cell) return 0;
  switch (cell->CellKind()) {
    case ckFloat: return static_cast<TFloatCell&>(*cell).Value();
    case ckNumberFormula: return static_cast<TNumberFormulaCell&>(*cell).Value();
    case ckNumberArrayFormula: return static_cast<TNumberArrayFormulaCell&>(*cell).Value();
    default: return 0;
  }
}

namespace {
// The value of a cell as a formula value; false for no cell or a blank. Array formula cells
// leave the value as it was.
bool CellValue(const TCell* cell, TFormulaValue& value) {
  if (!cell) return false;
  switch (cell->CellKind()) {
    case ckFloat:
      FormulaValueSetFloat(value, static_cast<const TFloatCell&>(*cell).Value());
      return true;
    case ckNumberFormula:
      FormulaValueSetFloat(value, static_cast<const TNumberFormulaCell&>(*cell).Value());
      return true;
    case ckString:
      FormulaValueSetString(value, static_cast<const TStringCell&>(*cell).Text());
      return true;
    case ckStringFormula:
      FormulaValueSetString(value, static_cast<const TStringFormulaCell&>(*cell).Value());
      return true;
    case ckBoolean:
      FormulaValueSetBoolean(value, static_cast<const TBooleanCell&>(*cell).Value());
      return true;
    case ckBooleanFormula:
      FormulaValueSetBoolean(value, static_cast<const TBooleanFormulaCell&>(*cell).Value());
      return true;
    case ckError:
      FormulaValueSetError(value, static_cast<const TErrorCell&>(*cell).ErrorIndex());
      return true;
    case ckErrorFormula:
      FormulaValueSetError(value, static_cast<const TErrorFormulaCell&>(*cell).Value());
      return true;
    case ckNumberArrayFormula:
    case ckStringArrayFormula:
      return true;
    default:
      return false;
  }
}
}  // namespace

// No cell, or a blank one, becomes the feNA error here, while RefFormulaValue turns the same case
// into an empty value.
void TSheet::CellFormulaValue(int col, int row, TFormulaValue& value) const {
  if (!CellValue(CellAt(col, row), value)) FormulaValueSetError(value, feNA);
}

void TSheet::RefFormulaValue(const TFormulaValue& ref, TFormulaValue& value) const {
  // Only references to a single cell are accepted. The sheet named by a 3D reference is not looked
  // at: the value is read from this sheet, so the caller has to pick the right one first.
  if (ref.kind != fkCellRef && ref.kind != fkCellRef3D) Raise("FV Ref expected");
  if (!CellValue(CellAt(ref.col1, ref.row1), value)) FormulaValueSetEmpty(value);
}

// The column goes before the row: with column XF 20 and row XF 30 the answer is 20, and with the
// column at 15 it is 30. This is more than a query, because any answer other than 15 adds a usage
// to that format, which the caller takes over. Asking without making use of the index leaves the
// count too high.
int TSheet::DefaultFormatIndex(int col, int row) {
  CheckCellPosition(col, row);
  if (TXLSColumn* column = columns_->GetColumn(col)) {
    if (column->FormatIndex() != kDefaultFormat) {
      column->Format().AddUsage();
      return column->FormatIndex();
    }
  }
  if (TXLSRow* r = rows_->FindRow(row)) {
    if (r->FormatIndex() != kDefaultFormat) {
      r->Format().AddUsage();
      return r->FormatIndex();
    }
  }
  return kDefaultFormat;
}

void TSheet::Store(int col, int row, std::unique_ptr<TCell> cell) {
  // The position is not checked here, so callers must have passed it through CheckCellPosition or
  // CheckedKey.
  cells_->StoreCell(MakeCellKey(col, row), std::move(cell));
}

void TSheet::SetCellText(int col, int row, const std::u16string& text) {
  CheckCellPosition(col, row);
  TSST2& sst = Component().SST();
  // The XF comes from the column or row default and not from a cell already at this position, so
  // replacing a cell's text does not carry its format over.
  int xf = DefaultFormatIndex(col, row);
  TSSTEntry* entry = sst.AddString(text);
  Store(col, row, NewCell<TStringCell>(MakeCellKey(col, row), entry, xf, Component().CellFormats()));
}

void TSheet::DeleteCell(int col, int row) {
  // Computed outside the try block, so a bad position keeps its own message and is not reported as
  // a failed deletion. Deleting where there is no cell does nothing.
  uint32_t key = CheckedKey(col, row);
  try {
    // The store gives a string cell's reference back as it frees the cell.
    if (cells_->FindCell(key)) cells_->RemoveCell(key);
  } catch (const Exception&) {
    Raise("Error on deleting cell %d:%d", {col, row});
  }
}

void TSheet::DeleteCellArea(int col1, int row1, int col2, int row2) {
  NormalizeArea(col1, row1, col2, row2);
  // The merged areas go first: a deletion that would cut one fails before any cell is gone.
  merged_cells_->DeleteAreas(col1, row1, col2, row2);
  // Only the copies are clipped, for the cell search. The shapes, conditional formats and
  // validations below still get the area with its full extent.
  int c1 = col1, r1 = row1, c2 = col2, r2 = row2;
  if (ClipArea(c1, r1, c2, r2)) {
    // Collect first: the store must not change under its iterator.
    std::vector<uint32_t> keys;
    cells_->BeginIterate();
    while (TCell* cell = cells_->NextCell()) {
      // Leaving the loop here relies on the store handing out cells in ascending row order.
      if (cell->Row() > r2) break;
      if (cell->Row() >= r1 && cell->Col() >= c1 && cell->Col() <= c2) keys.push_back(cell->Key());
    }
    for (uint32_t key : keys) DeleteCell(KeyCol(key), KeyRow(key));
  }
  drawing_->DeleteShapesInArea(col1, row1, col2, row2);
  DeleteAll(*cond_formats_, col1, row1, col2, row2);
  DeleteAll(*validations_, col1, row1, col2, row2);
}

void TSheet::ClearCells() { cells_->Clear(); }

// ---- reader's store operations ----

void TSheet::StoreBlank(int col, int row, int xf) {
  // The XF is the one the reader passes in, so the column and row defaults that SetCellText looks
  // up play no part in these operations.
  cells_->StoreNewCell<TBlankCell>(CheckedKey(col, row), xf, Component().CellFormats());
}

void TSheet::StoreBoolean(int col, int row, bool value, int xf) {
  cells_->StoreNewCell<TBooleanCell>(CheckedKey(col, row), value ? 1 : 0, xf, Component().CellFormats());
}

void TSheet::StoreError(int col, int row, int error_index, int xf) {
  uint32_t key = CheckedKey(col, row);
  // This operation takes an error index, while StoreErrorFormula takes an error code and converts
  // it with ErrorCodeIndex.
  if (error_index < feNull || error_index > feNA) {
    Raise("Invalid error value %d", {error_index});
  }
  cells_->StoreNewCell<TErrorCell>(key, static_cast<uint8_t>(error_index), xf, Component().CellFormats());
}

void TSheet::StoreFloat(int col, int row, double value, int xf) {
  cells_->StoreNewCell<TFloatCell>(CheckedKey(col, row), value, xf, Component().CellFormats());
}

void TSheet::StoreSharedString(int col, int row, uint32_t sst_index, int xf) {
  const uint32_t key = CheckedKey(col, row);
  TBrambell2& component = Component();
  TSST2& sst = component.SST();
  // Valid indexes run from 0 to IndexCount() - 1: with 3 strings, index 3 is refused. The check
  // has to come before EntryAt and before any reference is taken.
  if (sst_index >= static_cast<uint32_t>(sst.IndexCount())) {
    Raise("Shared string index %d out of range (%d strings)", {sst_index, sst.IndexCount()});
  }
  TSSTEntry* entry = sst.EntryAt(static_cast<int>(sst_index));
  // The reference is taken first: the cell may replace one that holds the same entry's last.
  // A cell that can't be made gives it back (the entry stays, as a string read does).
  sst.AddReference(*entry);
  try {
    cells_->StoreNewCell<TStringCell>(key, entry, xf, component.CellFormats());
  } catch (...) {
    --entry->RefCount;
    throw;
  }
}

void TSheet::StoreText(int col, int row, const std::u16string& text, int xf) {
  uint32_t key = CheckedKey(col, row);
  TSST2& sst = Component().SST();
  TSSTEntry* entry = sst.AddString(text);
  try {
    cells_->StoreNewCell<TStringCell>(key, entry, xf, Component().CellFormats());
  } catch (...) {
    // AddString above took the reference on behalf of the cell. Without a cell nothing else would
    // give it back, so it is released before the exception goes on.
    sst.ReleaseString(entry);
    throw;
  }
}

void TSheet::StoreNumberFormula(int col, int row, double result, int expr_len, ByteSpan tokens,
                                int xf) {
  uint32_t key = CheckedKey(col, row);
  // Built apart from the store so that the result is in place before the cell can be found there.
  // If building it fails, the position keeps what it had. The other formula operations work the
  // same way.
  auto cell = NewCell<TNumberFormulaCell>(key, static_cast<uint32_t>(expr_len), tokens,
                                                   xf, Component().CellFormats());
  cell->SetValue(result);
  Store(col, row, std::move(cell));
}

void TSheet::StoreStringFormula(int col, int row, const std::u16string& result, int expr_len,
                                ByteSpan tokens, int xf) {
  uint32_t key = CheckedKey(col, row);
  auto cell = NewCell<TStringFormulaCell>(key, static_cast<uint32_t>(expr_len), tokens,
                                                   xf, Component().CellFormats());
  cell->SetValue(result);
  Store(col, row, std::move(cell));
}

void TSheet::StoreBooleanFormula(int col, int row, bool result, int expr_len, ByteSpan tokens,
                                 int xf) {
  uint32_t key = CheckedKey(col, row);
  auto cell = NewCell<TBooleanFormulaCell>(key, static_cast<uint32_t>(expr_len), tokens,
                                                    xf, Component().CellFormats());
  cell->SetValue(result ? 1 : 0);
  Store(col, row, std::move(cell));
}

void TSheet::StoreErrorFormula(int col, int row, uint8_t error_code, int expr_len,
                               ByteSpan tokens, int xf) {
  uint32_t key = CheckedKey(col, row);
  auto cell = NewCell<TErrorFormulaCell>(key, static_cast<uint32_t>(expr_len), tokens,
                                                  xf, Component().CellFormats());
  // The cell keeps the index and not the code, since OtherCellText and CellValue use the stored
  // value as an error index.
  cell->SetValue(ErrorCodeIndex(error_code));
  Store(col, row, std::move(cell));
}

void TSheet::StoreNumberArrayFormula(int col, int row, double result, int expr_len,
                                     ByteSpan tokens, ByteSpan array, uint8_t position_flag,
                                     int xf) {
  uint32_t key = CheckedKey(col, row);
  // The array's bytes and the position flag go to the constructor beside the cell's own tokens;
  // expr_len describes only the tokens.
  auto cell = NewCell<TNumberArrayFormulaCell>(
      key, position_flag, array, static_cast<uint32_t>(expr_len), tokens, xf,
      Component().CellFormats());
  cell->SetValue(result);
  Store(col, row, std::move(cell));
}

void TSheet::StoreStringArrayFormula(int col, int row, const std::u16string& result,
                                     int expr_len, ByteSpan tokens, ByteSpan array,
                                     uint8_t position_flag, int xf) {
  uint32_t key = CheckedKey(col, row);
  auto cell = NewCell<TStringArrayFormulaCell>(
      key, position_flag, array, static_cast<uint32_t>(expr_len), tokens, xf,
      Component().CellFormats());
  cell->SetValue(result);
  Store(col, row, std::move(cell));
}

// ---- used range ----

int TSheet::FirstRow() const {
  MutableByteSpan d = records_->DimensionsData();
  if (d.size() < kDimSize) return 0;
  // The record may come from a file, so the field is reduced to its low word and capped, which
  // keeps the result within 0..kMaxRow.
  return std::min<uint32_t>(GetU32(d, kDimFirstRow) & 0xFFFF, kMaxRow);
}

int TSheet::FirstCol() const {
  MutableByteSpan d = records_->DimensionsData();
  if (d.size() < kDimSize) return 0;
  return std::min<int>(GetU16(d, kDimFirstCol), kMaxCol);
}

int TSheet::LastRow() const {
  MutableByteSpan d = records_->DimensionsData();
  if (d.size() < kDimSize) return 0;
  uint32_t limit = GetU32(d, kDimRowLimit);
  // The limit is one past the last row, so 10 gives 9. A limit of 0 gives 0 instead of wrapping
  // round, so an empty sheet answers like one that uses only row 0.
  return limit > 0 ? static_cast<int>(std::min<uint32_t>(limit - 1, kMaxRow)) : 0;
}

int TSheet::LastCol() const {
  MutableByteSpan d = records_->DimensionsData();
  if (d.size() < kDimSize) return 0;
  uint16_t limit = GetU16(d, kDimColLimit);
  return limit > 0 ? std::min<int>(limit - 1, kMaxCol) : 0;
}

// Sets the record to exactly what the cells cover, so the range can shrink, whereas AfterLoad also
// keeps the range the file gave. Cells in rows 2 to 9 and columns 1 to 3 give first row 2, row
// limit 10, first column 1 and column limit 4. Without cells all four fields become 0.
void TSheet::UpdateDimensions() {
  MutableByteSpan d = records_->DimensionsData();
  if (d.size() < kDimSize) return;
  uint32_t first_row = 0, row_limit = 0;
  uint16_t first_col = 0, col_limit = 0;
  if (cells_->CellCount() > 0) {
    const TUsedArea& used = cells_->UsedArea();
    first_row = static_cast<uint32_t>(used.FirstRow);
    row_limit = static_cast<uint32_t>(used.LastRow) + 1;
    first_col = static_cast<uint16_t>(used.FirstCol);
    col_limit = static_cast<uint16_t>(used.LastCol + 1);
  }
  PutU32(d, kDimFirstRow, first_row);
  PutU32(d, kDimRowLimit, row_limit);
  PutU16(d, kDimFirstCol, first_col);
  PutU16(d, kDimColLimit, col_limit);
}

// ---- other operations ----

void TSheet::ResetSheet() {
  // The name and the kind are kept. The collections are emptied in place and not made anew,
  // because other members hold pointers to them: range_, for one, points to the merged cells and
  // the store.
  tab_color_ = 64;
  sheet_protection_ = 0x7FFF;
  records_->BuildDefaults();
  loaded_ = false;
  validations_->Clear();
  merged_cells_->Clear();
  hyperlinks_->Clear();
  cond_formats_->Clear();
  print_settings_->ResetPrintSettings();
  columns_->ClearColumns();
  rows_->Clear();
  drawing_objects_->Clear();
  controls_->Clear();
  drawing_->Clear();
  pane_->ResetPane();
  autofilters_->Clear();
  selection_->ResetSelection();
  selected_areas_->Clear();
  cells_->Clear();
}

void TSheet::ShapeLoaded(TEscherDrawing& drawing, TShape& shape) {
  // Pictures, controls, charts, notes and text boxes join their collections once those are
  // modelled; until then every shape stays in the drawing only.
}

void TSheet::ApplyColumnFormat(TCellFormat& format, int col) {
  CheckCellPosition(col, 0);
  // Every existing cell of the column, whatever the recorded used range says.
  cells_->BeginIterate();
  // The iteration position is kept by the store itself, so nothing inside this loop may start
  // another iteration over the same store.
  while (TCell* cell = cells_->NextCell()) {
    if (cell->Col() == col) cell->AssignFormat(format);
  }
}

void TSheet::ApplyRowFormat(TCellFormat& format, int row) {
  CheckCellPosition(0, row);
  // A row has at most kMaxCol + 1 positions, so each is probed, while a column needs a walk over
  // the whole store. Positions without a cell stay empty; a cell that SetCellText makes there
  // later gets its XF from DefaultFormatIndex.
  for (int col = 0; col <= kMaxCol; ++col) {
    if (TCell* cell = cells_->FindCell(MakeCellKey(col, row))) cell->AssignFormat(format);
  }
}

void TSheet::AdjustControlNameRefs(int index) { drawing_->AdjustControlNameRefs(index); }

void TSheet::Assign(const TBasicSheet& source) {
  // The cast and the test for self-assignment come before the first change, so a source of another
  // type raises with this sheet untouched, and no collection is asked to assign from itself.
  const TSheet* src = dynamic_cast<const TSheet*>(&source);
  if (!src) Raise("Object is not TSheet");
  if (src == this) return;
  // Settings, merged areas and hyperlinks are taken over. The name, cells, rows, columns and
  // drawing of this sheet stay as they are.
  SetDefaultColWidth(src->DefaultColWidth());
  SetDefaultRowHeight(src->DefaultRowHeight());
  SetOptions(src->Options());
  SetWorkspaceOptions(src->WorkspaceOptions());
  SetSheetProtection(src->SheetProtection());
  SetZoom(src->Zoom());
  SetZoomPreview(src->ZoomPreview());
  SetRecalcFormulas(src->RecalcFormulas());
  SetHidden(src->Hidden());
  print_settings_->Assign(*src->print_settings_);
  merged_cells_->Assign(*src->merged_cells_);
  hyperlinks_->Assign(*src->hyperlinks_);
}

void TSheet::AfterLoad() {
  // Settles the order once the ROW records are in, so positions passed to RowAt follow the row
  // numbers from here on.
  rows_->SortRows();
  // A pane read with WINDOW2's frozen bit is a frozen pane (the writer sets the bit from it).
  if (pane_->PaneType() == TPaneType::ptSplit && (GetU16(Window2(), 0) & 0x0008) != 0)
    pane_->SetPaneType(TPaneType::ptFrozen);
  // The string table belongs to the component and not to this sheet, so the call affects all
  // sheets: StoreSharedString must have resolved its indexes before AfterLoad runs for any of
  // them.
  Component().SST().ClearIndexList();
  // The used range covers every stored cell, also where the file had no DIMENSIONS record
  // (BIFF2 to BIFF4 may omit it) or a wrong one.
  if (cells_->CellCount() == 0) return;
  MutableByteSpan d = records_->DimensionsData();
  if (d.size() < kDimSize) return;
  const TUsedArea& used = cells_->UsedArea();
  uint32_t row_limit = GetU32(d, kDimRowLimit);
  uint16_t col_limit = GetU16(d, kDimColLimit);
  int first_row = used.FirstRow, last_row = used.LastRow;
  int first_col = used.FirstCol, last_col = used.LastCol;
  // A zero limit means no recorded range; merging it in would pull the first row and column down
  // to 0. Otherwise the result covers both ranges: cells in rows 2 to 9 and a recorded range of
  // rows 0 to 4 give rows 0 to 9, written as limit 10.
  if (row_limit > 0 && col_limit > 0) {
    first_row = std::min(first_row, FirstRow());
    first_col = std::min(first_col, FirstCol());
    last_row = std::max(last_row, LastRow());
    last_col = std::max(last_col, LastCol());
  }
  // FirstRow, LastRow and their column counterparts read this same record, so nothing may be
  // written before the last of them has been called.
  PutU32(d, kDimFirstRow, static_cast<uint32_t>(first_row));
  PutU32(d, kDimRowLimit, static_cast<uint32_t>(last_row) + 1);
  PutU16(d, kDimFirstCol, static_cast<uint16_t>(first_col));
  PutU16(d, kDimColLimit, static_cast<uint16_t>(last_col + 1));
}

std::string TSheet::GetDisplayName() const { return EncodeAnsi(name_); }

// ---- TSheets ----

TSheets::TSheets(TBrambell2& component, TFormulaHandler& formula_handler)
    : component_(component), formula_handler_(formula_handler) {}

TSheets::~TSheets() = default;

TSheet& TSheets::GetSheet(int index) const {
  if (index < 0 || index >= Count()) Raise("List index out of bounds (%d)", {index});
  return *items_[static_cast<size_t>(index)];
}

// Compares upper-cased names as SetName does, so a name SetName refuses because another sheet has
// it is one this finds. Gives nullptr when there is no match.
TSheet* TSheets::FindSheet(const std::u16string& name) const {
  std::u16string upper = UpperCaseWide(name);
  for (const auto& sheet : items_) {
    if (UpperCaseWide(sheet->Name()) == upper) return sheet.get();
  }
  return nullptr;
}

int TSheets::IndexOf(const TSheet& sheet) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[static_cast<size_t>(i)].get() == &sheet) return i;
  }
  return -1;
}

TSheet& TSheets::AddSheet(uint8_t kind) {
  // The creation number names the sheet; a number whose name another sheet already carries
  // (after a rename) is passed over.
  int number = creation_count_;
  // Must build the same text as the TSheet constructor, or the search would test a name the new
  // sheet does not get. With the count at 1 and a sheet already called "Sheet2", number moves on
  // to 2, the sheet becomes "Sheet3" and the count 3.
  auto name_of = [](int n) { return u"Sheet" + FromUtf8(std::to_string(n + 1)); };
  while (FindSheet(name_of(number))) ++number;
  auto sheet = std::make_unique<TSheet>(*this, number);
  // Moved on only after the sheet has been made, so a failed construction does not use up the
  // number. Delete does not lower it, so a deleted sheet's number is not handed out again.
  creation_count_ = number + 1;
  sheet->SetKind(kind);
  items_.push_back(std::move(sheet));
  return *items_.back();
}

void TSheets::Delete(int index) {
  TSheet& sheet = GetSheet(index);
  // The order matters: the cells go while their store exists, the store is removed while the sheet
  // can still name it, and only then is the sheet destroyed. The reference is invalid after the
  // erase, and the sheets behind it move down by one index.
  sheet.ClearCells();
  formula_handler_.CellStores().RemoveStore(&sheet.Cells());
  items_.erase(items_.begin() + index);
}

void TSheets::ClearSheets() {
  // The sheets are emptied first because string cells give their references back as they are
  // freed, which needs the table's entries alive. The stores go next, while the sheets that point
  // to them are not used again before they are destroyed.
  for (auto& sheet : items_) sheet->ResetSheet();
  component_.SST().Clear();
  formula_handler_.CellStores().ClearStores();
  items_.clear();
}

void TSheets::ReadSharedStrings(TXLSStream& stream, uint16_t length) {
  component_.SST().ReadSST(stream, length);
}

void TSheets::WriteSharedStrings(TXLSStream& stream) { component_.SST().WriteSST(stream); }

void TSheets::ResetSheets() {
  // Clearing leaves the list empty, so one sheet of kind 0 is added at once and the workbook has a
  // sheet to work with afterwards.
  ClearSheets();
  AddSheet(0);
}

}  // namespace korvane
