/*
 * Keeps a sheet's page setup, page breaks, pane state and selection. The SETUP fields have no copy
 * in memory: their getters and setters fetch the span from the sheet's record store and read or
 * write at a fixed offset, the 16-bit ones through SetupWord and SetSetupWord. Header, footer, the
 * four page margins and the breaks are ordinary members. The constructor ends in
 * ResetPrintSettings, which writes to the sheet's records and asks its component for a paper size,
 * so both must be usable before a TPrintSettings is built. TSelection works on the SELECTION
 * record in the same manner, while TPane and TSelectedAreas hold their own values.
 */
#include "engine/print_settings.h"

#include "engine/component.h"
#include "engine/record_storage.h"
#include "engine/sheet.h"
#include "platform/errors.h"

namespace korvane {

namespace {

// SETUP payload offsets.
constexpr size_t kSetupPaper = 0;
constexpr size_t kSetupScale = 2;
constexpr size_t kSetupStartPage = 4;
constexpr size_t kSetupFitWidth = 6;
constexpr size_t kSetupFitHeight = 8;
constexpr size_t kSetupOptions = 10;
constexpr size_t kSetupResolution = 12;
// The two margins are 8-byte doubles, at 16 to 23 and 24 to 31, so the copies word comes next at
// 32.
constexpr size_t kSetupHeaderMargin = 16;
constexpr size_t kSetupFooterMargin = 24;
constexpr size_t kSetupCopies = 32;

// Kept out of kModelledSetupBits because SetStartingPage owns this bit; SetOptions must carry it
// over unchanged.
constexpr uint16_t kUseStartPage = 0x0080;
// The option word bits that Options models (left-to-right, portrait, no colour, draft, notes).
constexpr uint16_t kModelledSetupBits = 0x003B;
// The option word of a sheet whose print settings were reset: portrait only.
constexpr uint16_t kResetSetupOptions = 0x0002;

// Maps an option to its bit in the SETUP word, which differs from PrintOptionBit: psoNoColor has
// ordinal 2 and so set bit 0x04, but its word bit is 0x08. Options held in other records give 0.
constexpr uint16_t SetupBitOf(TPrintSetupOption o) {
  switch (o) {
    case TPrintSetupOption::psoLeftToRight: return 0x01;
    case TPrintSetupOption::psoPortrait: return 0x02;
    case TPrintSetupOption::psoNoColor: return 0x08;
    case TPrintSetupOption::psoDraftQuality: return 0x10;
    case TPrintSetupOption::psoNotes: return 0x20;
    default: return 0;
  }
}

// Options and SetOptions both walk this list. An option added here also needs a case in SetupBitOf
// and its bit in kModelledSetupBits, or clearing it would leave the old bit in the word.
constexpr TPrintSetupOption kSetupWordOptions[] = {
    TPrintSetupOption::psoLeftToRight, TPrintSetupOption::psoPortrait,
    TPrintSetupOption::psoNoColor, TPrintSetupOption::psoDraftQuality,
    TPrintSetupOption::psoNotes};

bool Has(TPrintSetupOptions set, TPrintSetupOption o) { return (set & PrintOptionBit(o)) != 0; }

}  // namespace

// ---- page breaks ----

template <typename Item>
Item& TPagebreaks<Item>::operator[](size_t index) {
  if (index >= items_.size()) Raise("List index out of bounds (%d)", {index});
  return *items_[index];
}

// The index is unsigned, so a negative value passed by a caller arrives as a huge one and fails
// the same test.
template <typename Item>
const Item& TPagebreaks<Item>::operator[](size_t index) const {
  if (index >= items_.size()) Raise("List index out of bounds (%d)", {index});
  return *items_[index];
}

template <typename Item>
void TPagebreaks<Item>::Delete(size_t index) {
  if (index >= items_.size()) Raise("List index out of bounds (%d)", {index});
  // Erasing moves the pointers behind the index down by one; the items themselves stay where they
  // are, so references to the other breaks hold.
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(index));
}

template <typename Item>
void TPagebreaks<Item>::Assign(const TPagebreaks& source) {
  // Without this test, assigning a list to itself would clear it and then copy nothing.
  if (&source == this) return;
  items_.clear();
  // Each break is cloned, so the two lists share no items. The owner stays the one given at
  // construction.
  for (const auto& item : source.items_) items_.push_back(std::make_unique<Item>(*item));
}

// The member bodies above are visible only in this source file, so both item types are
// instantiated here for other users of the header to link against.
template class TPagebreaks<THorizPagebreak>;
template class TPagebreaks<TVertPagebreak>;

// ---- print settings ----

TPrintSettings::TPrintSettings(TSheet& sheet) : sheet_(sheet), horiz_(*this), vert_(*this) {
  ResetPrintSettings();
}

TPrintSettings::~TPrintSettings() = default;

// Covers the start page, options, paper size, page margins and breaks. Header and footer text,
// scaling, fit, resolution, header and footer margins and copies keep their values.
void TPrintSettings::ResetPrintSettings() {
  SetStartingPage(1);
  // Besides the word bits, this turns off headings, grid lines and both centring flags, which live
  // in records of their own.
  SetOptions(PrintOptionBit(TPrintSetupOption::psoPortrait));
  // A reset restores the whole option word, not only the modelled bits.
  SetSetupWord(kSetupOptions, kResetSetupOptions);
  SetPaperSize(sheet_.Component().DefaultPaperSize());
  margin_left_ = 0.75;
  margin_right_ = 0.75;
  margin_top_ = 1;
  margin_bottom_ = 1;
  horiz_.Clear();
  vert_.Clear();
}

// The SETUP fields are not copied here; they stay in each sheet's own record store.
void TPrintSettings::Assign(const TPrintSettings& source) {
  if (&source == this) return;
  header_ = source.header_;
  footer_ = source.footer_;
  margin_left_ = source.margin_left_;
  margin_right_ = source.margin_right_;
  margin_top_ = source.margin_top_;
  margin_bottom_ = source.margin_bottom_;
  horiz_.Assign(source.horiz_);
  vert_.Assign(source.vert_);
}

// Fetched anew on each call and not cached, so a change of the record's storage cannot leave a
// stale span behind.
MutableByteSpan TPrintSettings::Setup() const { return sheet_.Records().SetupData(); }

uint16_t TPrintSettings::SetupWord(size_t offset) const { return GetU16(Setup(), offset); }

void TPrintSettings::SetSetupWord(size_t offset, uint16_t v) { PutU16(Setup(), offset, v); }

TPaperSize TPrintSettings::PaperSize() const {
  return static_cast<TPaperSize>(GetU8(Setup(), kSetupPaper));
}

void TPrintSettings::SetPaperSize(TPaperSize v) {
  PutU8(Setup(), kSetupPaper, static_cast<uint8_t>(v));
}

uint16_t TPrintSettings::ScalingFactor() const { return SetupWord(kSetupScale); }
void TPrintSettings::SetScalingFactor(uint16_t v) { SetSetupWord(kSetupScale, v); }

uint16_t TPrintSettings::StartingPage() const { return SetupWord(kSetupStartPage); }

void TPrintSettings::SetStartingPage(uint16_t v) {
  SetSetupWord(kSetupStartPage, v);
  uint16_t options = SetupWord(kSetupOptions);
  // The bit says whether the stored number counts. Page 1 clears it and page 5 sets it, while the
  // number is written in both cases.
  if (v == 1) {
    options &= static_cast<uint16_t>(~kUseStartPage);
  } else {
    options |= kUseStartPage;
  }
  SetSetupWord(kSetupOptions, options);
}

int TPrintSettings::FitWidth() const { return SetupWord(kSetupFitWidth); }
void TPrintSettings::SetFitWidth(int v) {
  SetSetupWord(kSetupFitWidth, (v < 0 || v > 0xFFFF) ? 0 : static_cast<uint16_t>(v));
}

int TPrintSettings::FitHeight() const { return SetupWord(kSetupFitHeight); }
void TPrintSettings::SetFitHeight(int v) {
  SetSetupWord(kSetupFitHeight, (v < 0 || v > 0xFFFF) ? 0 : static_cast<uint16_t>(v));
}

TPrintSetupOptions TPrintSettings::Options() const {
  TPrintSetupOptions result = 0;
  uint16_t word = SetupWord(kSetupOptions);
  for (TPrintSetupOption o : kSetupWordOptions) {
    // For example, word 0x000A holds 0x02 and 0x08, which gives psoPortrait and psoNoColor, that
    // is 0x02 and 0x04 in the result.
    if (word & SetupBitOf(o)) result |= PrintOptionBit(o);
  }
  const TRecordStorageSheet& records = sheet_.Records();
  if (records.IsPrintHeaders()) result |= PrintOptionBit(TPrintSetupOption::psoRowColHeading);
  if (records.IsPrintGridLines()) result |= PrintOptionBit(TPrintSetupOption::psoGridlines);
  if (records.IsHCenter()) result |= PrintOptionBit(TPrintSetupOption::psoHorizCenter);
  if (records.IsVCenter()) result |= PrintOptionBit(TPrintSetupOption::psoVertCenter);
  return result;
}

// Spreads the set over five places: four flags of the record store and the SETUP word. An option
// missing from v is switched off, so pass the full set, not just the changes.
void TPrintSettings::SetOptions(TPrintSetupOptions v) {
  TRecordStorageSheet& records = sheet_.Records();
  records.SetPrintHeaders(Has(v, TPrintSetupOption::psoRowColHeading));
  records.SetPrintGridLines(Has(v, TPrintSetupOption::psoGridlines));
  records.SetHCenter(Has(v, TPrintSetupOption::psoHorizCenter));
  records.SetVCenter(Has(v, TPrintSetupOption::psoVertCenter));
  // Only the modelled bits change; the others (no printer data, no orientation, use start
  // page, the error and end-note bits) stay as they are.
  uint16_t word = SetupWord(kSetupOptions) & static_cast<uint16_t>(~kModelledSetupBits);
  for (TPrintSetupOption o : kSetupWordOptions) {
    if (Has(v, o)) word |= SetupBitOf(o);
  }
  SetSetupWord(kSetupOptions, word);
}

int TPrintSettings::Resolution() const { return SetupWord(kSetupResolution); }
void TPrintSettings::SetResolution(int v) {
  SetSetupWord(kSetupResolution, static_cast<uint16_t>(v));
}

double TPrintSettings::HeaderMargin() const { return GetF64(Setup(), kSetupHeaderMargin); }
void TPrintSettings::SetHeaderMargin(double v) { PutF64(Setup(), kSetupHeaderMargin, v); }
double TPrintSettings::FooterMargin() const { return GetF64(Setup(), kSetupFooterMargin); }
void TPrintSettings::SetFooterMargin(double v) { PutF64(Setup(), kSetupFooterMargin, v); }

uint16_t TPrintSettings::Copies() const { return SetupWord(kSetupCopies); }
void TPrintSettings::SetCopies(uint16_t v) { SetSetupWord(kSetupCopies, v); }

// ---- pane ----

TPane::TPane() : selections_(std::make_unique<TBaseRecordStorage>()) {}
TPane::~TPane() = default;

void TPane::ResetPane() {
  pane_type_ = TPaneType::ptNone;
  split_col_x_ = 0;
  split_row_y_ = 0;
  left_col_ = 0;
  top_row_ = 0;
  active_pane_ = 3;
  selections_->Clear();
}

void TPane::SetActivePane(int v) {
  // Checked as an int before the narrowing, since 256 cast to a byte would otherwise pass as pane
  // 0.
  if (v < 0 || v > 3) Raise("Value out of range");
  active_pane_ = static_cast<uint8_t>(v);
}

// ---- selection ----

namespace {
constexpr size_t kSelActiveRow = 1;
constexpr size_t kSelActiveCol = 3;
constexpr size_t kSelRow1 = 9;
constexpr size_t kSelRow2 = 11;
constexpr size_t kSelCol1 = 13;
constexpr size_t kSelCol2 = 14;
}  // namespace

MutableByteSpan TSelection::Data() const { return sheet_.Records().SelectionData(); }

int TSelection::Field(size_t offset, size_t size) const {
  MutableByteSpan data = Data();
  // A SELECTION read without a reference ends before the reference fields.
  if (offset + size > data.size()) return 0;
  return size == 1 ? GetU8(data, offset) : GetU16(data, offset);
}

// Uses the same length test as Field, so in a 9-byte record the active row at 1 is written but
// Row1 at 9, which needs 11 bytes, is left out.
void TSelection::SetField(size_t offset, size_t size, int v) {
  MutableByteSpan data = Data();
  if (offset + size > data.size()) return;
  if (size == 1) {
    PutU8(data, offset, static_cast<uint8_t>(v));
  } else {
    PutU16(data, offset, static_cast<uint16_t>(v));
  }
}

// SetActiveRow and SetActiveCol already clear the reference fields, so the result does not depend
// on the order of these calls.
void TSelection::ResetSelection() {
  SetActiveRow(0);
  SetActiveCol(0);
  SetRow1(0);
  SetRow2(0);
  SetCol1(0);
  SetCol2(0);
}

int TSelection::ActiveRow() const { return Field(kSelActiveRow, 2); }
// Collapses the reference to one row. To select several rows, set the active row first and then
// Row1 and Row2, or their values are overwritten.
void TSelection::SetActiveRow(int v) {
  SetField(kSelActiveRow, 2, v);
  SetField(kSelRow1, 2, v);
  SetField(kSelRow2, 2, v);
}

int TSelection::ActiveCol() const { return Field(kSelActiveCol, 2); }
void TSelection::SetActiveCol(int v) {
  SetField(kSelActiveCol, 2, v);
  // The reference columns are single bytes: column 300 is stored in full as the active column but
  // as 44 in both of these.
  SetField(kSelCol1, 1, v);
  SetField(kSelCol2, 1, v);
}

int TSelection::Row1() const { return Field(kSelRow1, 2); }
void TSelection::SetRow1(int v) { SetField(kSelRow1, 2, v); }
int TSelection::Row2() const { return Field(kSelRow2, 2); }
void TSelection::SetRow2(int v) { SetField(kSelRow2, 2, v); }
int TSelection::Col1() const { return Field(kSelCol1, 1); }
void TSelection::SetCol1(int v) { SetField(kSelCol1, 1, v); }
int TSelection::Col2() const { return Field(kSelCol2, 1); }
void TSelection::SetCol2(int v) { SetField(kSelCol2, 1, v); }

// ---- selected areas ----

TSelectedAreas::TSelectedAreas() { AddArea(); }

TSelectedArea& TSelectedAreas::operator[](size_t index) {
  if (index >= items_.size()) Raise("List index out of bounds (%d)", {index});
  return *items_[index];
}

const TSelectedArea& TSelectedAreas::operator[](size_t index) const {
  if (index >= items_.size()) Raise("List index out of bounds (%d)", {index});
  return *items_[index];
}

TSelectedArea& TSelectedAreas::AddArea() {
  // Areas are held by pointer, so a reference returned earlier stays valid when the vector grows,
  // until Clear.
  items_.push_back(std::make_unique<TSelectedArea>());
  return *items_.back();
}

TSelectedArea& TSelectedAreas::AddCellArea(int col, int row) {
  TSelectedArea& area = AddArea();
  area.Col1 = col;
  area.Row1 = row;
  area.Col2 = col;
  area.Row2 = row;
  active_col_ = col;
  active_row_ = row;
  return area;
}

}  // namespace korvane
