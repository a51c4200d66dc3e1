// TBrambell2: one workbook as a component. It owns the whole model (sheets, fonts, cell formats,
// shared strings, formula handler, picture store, chart sheets, VBA project, globals records),
// exposes it through its properties and reads and writes it through the reader and the writer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/biff_defs.h"
#include "engine/print_settings.h"
#include "platform/bytes.h"

namespace korvane {

class TBrambell2;
class TCellFormat;
class TCellFormats;
class TExtraObjects;
class TFormulaHandler;
class TInternalNames;
class TMSOPictures;
class TNumberFormats;
class TRecordStorageGlobals;
class TSST2;
class TSheet;
class TSheetCharts;
class TSheets;
class TXFont;
class TXFonts;
class TXLSVBA;
class IMessagePump;

// Workbook window (WINDOW1 of the globals): every property reads and writes the record's bytes.
enum class TWorkbookOption : uint8_t { woHidden, woIconized, woHScroll, woVScroll, woTabs };
using TWorkbookOptions = uint8_t;  // bit set: 1 << TWorkbookOption
constexpr TWorkbookOptions WorkbookOptionBit(TWorkbookOption o) {
  return static_cast<TWorkbookOptions>(1u << static_cast<unsigned>(o));
}

class TWorkbookData {
 public:
  explicit TWorkbookData(TBrambell2& owner) : owner_(owner) {}
  uint16_t Left() const;
  void SetLeft(uint16_t v);
  uint16_t Top() const;
  void SetTop(uint16_t v);
  uint16_t Width() const;
  void SetWidth(uint16_t v);
  uint16_t Height() const;
  void SetHeight(uint16_t v);
  TWorkbookOptions Options() const;
  void SetOptions(TWorkbookOptions v);  // writes the whole grbit; unmodelled bits become 0
  uint16_t SelectedTab() const;
  void SetSelectedTab(uint16_t v);
  bool Date1904() const;

 private:
  uint16_t Word(size_t index) const;
  void SetWord(size_t index, uint16_t v);
  TBrambell2& owner_;
};

enum class TCalcMode : uint8_t { cmManual, cmAutomatic, cmAutoExTables };
enum class TShowObjects : uint8_t { soShowAll, soPlaceholders, soHideAll };

// Calculation options: some are globals records, the rest fields loaded from and stored to the
// sheets' calculation records (TBrambell2::LoadCalcOptions / StoreCalcOptions).
class TOptionsDialog {
 public:
  explicit TOptionsDialog(TBrambell2& owner) : owner_(owner) {}
  bool SaveExtLinkVal() const;
  void SetSaveExtLinkVal(bool v);
  uint16_t CalcCount() const { return calc_count_; }
  void SetCalcCount(uint16_t v);  // 0 -> 1, 32768 and above -> 32767
  TCalcMode CalcMode() const { return calc_mode_; }
  void SetCalcMode(TCalcMode v) { calc_mode_ = v; }
  double Delta() const { return delta_; }
  void SetDelta(double v) { delta_ = v; }
  TShowObjects ShowObjects() const;
  void SetShowObjects(TShowObjects v);
  bool Iteration() const { return iteration_; }
  void SetIteration(bool v) { iteration_ = v; }
  bool PrecisionAsDisplayed() const;
  void SetPrecisionAsDisplayed(bool v);
  bool R1C1Mode() const { return r1c1_mode_; }
  void SetR1C1Mode(bool v) { r1c1_mode_ = v; }
  bool RecalcBeforeSave() const { return recalc_before_save_; }
  void SetRecalcBeforeSave(bool v) { recalc_before_save_ = v; }
  bool Uncalced() const { return uncalced_; }
  void SetUncalced(bool v) { uncalced_ = v; }
  bool SaveRecalc() const { return save_recalc_; }
  void SetSaveRecalc(bool v) { save_recalc_ = v; }

 private:
  TBrambell2& owner_;
  uint16_t calc_count_ = 100;
  TCalcMode calc_mode_ = TCalcMode::cmAutomatic;
  double delta_ = 0.001;
  bool iteration_ = false;
  bool r1c1_mode_ = false;
  bool recalc_before_save_ = false;
  bool uncalced_ = false;
  bool save_recalc_ = true;
};

// Kept STYLE record bodies, filled by the reader and written by the writer.
class TStyles {
 public:
  void Add(ByteSpan body) { items_.emplace_back(body.begin(), body.end()); }
  size_t Count() const { return items_.size(); }
  const Bytes& Item(size_t index) const;
  void Clear() { items_.clear(); }

 private:
  std::vector<Bytes> items_;
};

// The reader and the writer behind ReadWorkbookFromStream / WriteWorkbookToStream.
// A stream of nullptr means the file named by Filename().
class TWorkbookReader {
 public:
  virtual ~TWorkbookReader() = default;
  virtual void Read(TBrambell2& component, const ByteSpan* stream) = 0;
};
class TWorkbookWriter {
 public:
  virtual ~TWorkbookWriter() = default;
  virtual void WriteWorkbook(TBrambell2& component, Bytes* stream) = 0;     // BIFF5 and BIFF8
  virtual void WriteSingleSheet(TBrambell2& component, Bytes* stream) = 0;  // BIFF4
};
using TWorkbookReaderFactory = std::function<std::unique_ptr<TWorkbookReader>(TBrambell2&)>;
using TWorkbookWriterFactory = std::function<std::unique_ptr<TWorkbookWriter>(TBrambell2&)>;
// Process-wide factories (the reader and writer install theirs); a component's own factory,
// when set, takes precedence (tests use that).
void SetDefaultWorkbookReader(TWorkbookReaderFactory factory);
void SetDefaultWorkbookWriter(TWorkbookWriterFactory factory);

class TBrambell2 : public ICellOperations {
 public:
  TBrambell2();
  ~TBrambell2() override;
  TBrambell2(const TBrambell2&) = delete;
  TBrambell2& operator=(const TBrambell2&) = delete;

  // Whole-workbook operations.
  void ClearWorkbook();
  void ReadWorkbook() { ReadWorkbookFromStream(nullptr); }
  void ReadWorkbookFromStream(const ByteSpan* stream);
  void WriteWorkbook() { WriteWorkbookToStream(nullptr); }
  void WriteWorkbookToStream(Bytes* stream);
  void LoadCalcOptions();
  void StoreCalcOptions();
  void ProgressStep();  // also processes pending window events through the message pump
  // The application's window-event pump (not owned); none in headless use.
  void SetMessagePump(IMessagePump* pump) { message_pump_ = pump; }

  // Published properties.
  TExcelVersion Version() const { return version_; }
  void SetVersion(TExcelVersion v);
  TSheets& Sheets() { return *sheets_; }
  const TSheets& Sheets() const { return *sheets_; }
  TWorkbookData& Workbook() { return *workbook_; }
  TOptionsDialog& OptionsDialog() { return *options_dialog_; }
  TXFont& Font();                  // raises "No Fonts" when the font table is empty
  void SetFont(const TXFont& font);  // likewise
  std::u16string UserName() const;  // WRITEACCESS (8-bit in the record)
  void SetUserName(const std::u16string& name);
  bool BookProtected() const;
  void SetBookProtected(bool v);
  bool Backup() const;
  void SetBackup(bool v);
  bool RefreshAll() const;
  void SetRefreshAll(bool v);
  std::u16string StrTRUE() const;   // process-wide
  void SetStrTRUE(const std::u16string& v);
  std::u16string StrFALSE() const;  // process-wide
  void SetStrFALSE(const std::u16string& v);
  bool ShowFormulas() const { return show_formulas_; }
  void SetShowFormulas(bool v) { show_formulas_ = v; }
  const std::u16string& Filename() const { return filename_; }
  void SetFilename(const std::u16string& v) { filename_ = v; }
  bool IsMac() const { return is_mac_; }
  void SetIsMac(bool v) { is_mac_ = v; }
  bool PreserveMacros() const { return preserve_macros_; }
  void SetPreserveMacros(bool v) { preserve_macros_ = v; }
  std::string ComponentVersion() const { return "3.01.02"; }
  void SetComponentVersion(const std::string&) {}
  TMSOPictures& MSOPictures() { return *pictures_; }
  const std::u16string& Password() const { return password_; }
  void SetPassword(const std::u16string& v) { password_ = v; }
  bool RecomendReadOnly() const;
  void SetRecomendReadOnly(bool v);

  // Events; handlers capture the component when they need it.
  TIntegerEvent OnProgress;    // a percentage, from reading and writing
  TFunctionEvent OnFunction;   // worksheet functions the evaluator does not compute
  TPasswordEvent OnPassword;   // the password of an encrypted workbook
  std::function<void()> OnAfterRead;  // unpublished; fired after a successful read

  // Shared tables and state for the engine's objects.
  uint32_t MaxRecordSize() const { return max_record_size_; }  // record data limit: 8224 / 2080
  TXFonts& Fonts() { return *fonts_; }
  TCellFormats& CellFormats() { return *cell_formats_; }
  TNumberFormats& NumberFormats();
  TCellFormat* DefaultCellFormat() const { return default_cell_format_; }
  TSST2& SST() { return *sst_; }
  TRecordStorageGlobals& Globals() { return *globals_; }
  const TRecordStorageGlobals& Globals() const { return *globals_; }
  TFormulaHandler& FormulaHandler() { return *formula_handler_; }
  TSheetCharts& SheetCharts() { return *sheet_charts_; }
  TXLSVBA& VBA() { return *vba_; }
  TExtraObjects& ExtraObjects() { return *extra_objects_; }
  TStyles& Styles() { return *styles_; }
  TPaperSize DefaultPaperSize() const { return default_paper_size_; }
  bool IsNewWorkbook() const { return new_workbook_; }
  void SetNewWorkbook(bool v) { new_workbook_ = v; }  // the reader clears it when it starts

  // Hooks for the reader and the writer.
  void SetFileSharing(ByteSpan data) { file_sharing_.assign(data.begin(), data.end()); }
  const Bytes& GetFileSharing() const { return file_sharing_; }
  bool Aborted() const { return abort_ != 0; }
  void AddNumberFormat(const std::string& text, int format_index);  // 8-bit text, system code page
  void BeginRead();  // shared string table's read mode on
  void EndRead();    // and off

  // For the formula engine.
  TInternalNames& GetInternalNames();
  // The value of an external name (EXTERNSHEET index, name index) from the link table.
  void GetExternNameValue(int extern_index, int name_index, TFormulaValue& value);

  // Formula handler callbacks (installed at creation).
  void SheetIndexByName(const std::u16string& name, int& index, int& count) const;
  void SheetNameOrCellText(int kind, int sheet_index, int col, int row, std::u16string& text) const;
  void InternalNamesChanged(int index);

  // Reader and writer selection for this component (tests install fakes).
  void SetReaderFactory(TWorkbookReaderFactory f) { reader_factory_ = std::move(f); }
  void SetWriterFactory(TWorkbookWriterFactory f) { writer_factory_ = std::move(f); }

  // Cell operations over sheets by 0-based index. Options: 0x01 formulas (shift references),
  // 0x02/0x04 passed to the reference shift, 0x08 cells, 0x10 shapes, 0x40 validations,
  // 0x80 conditional formats, 0x100 merged cells.
  void DeleteCellArea(int sheet, int col1, int row1, int col2, int row2) override;
  void CopyCellArea(int src_sheet, int col1, int row1, int col2, int row2, int dest_sheet,
                    int dest_col, int dest_row, uint32_t options) override;
  void MoveCellArea(int src_sheet, int col1, int row1, int col2, int row2, int dest_sheet,
                    int dest_col, int dest_row, uint32_t options) override;

 private:
  void CopyOrMove(bool move, int src_sheet, int col1, int row1, int col2, int row2, int dest_sheet,
                  int dest_col, int dest_row, uint32_t options);

  TExcelVersion version_ = TExcelVersion::xvExcel97;
  uint32_t max_record_size_ = 8224;
  bool is_mac_ = false;
  bool new_workbook_ = true;
  bool show_formulas_ = false;
  bool preserve_macros_ = true;
  TPaperSize default_paper_size_ = TPaperSize::psA4;
  Bytes file_sharing_;
  uint8_t abort_ = 0;
  uint32_t progress_total_ = 0;
  uint32_t progress_done_ = 0;
  IMessagePump* message_pump_ = nullptr;
  std::u16string filename_;
  std::u16string password_;
  TWorkbookReaderFactory reader_factory_;
  TWorkbookWriterFactory writer_factory_;

  // Owned model; declaration order is the reverse of the destruction order the model needs.
  std::unique_ptr<TXLSVBA> vba_;
  std::unique_ptr<TSheetCharts> sheet_charts_;
  std::unique_ptr<TExtraObjects> extra_objects_;
  std::unique_ptr<TMSOPictures> pictures_;
  std::unique_ptr<TRecordStorageGlobals> globals_;
  std::unique_ptr<TStyles> styles_;
  std::unique_ptr<TWorkbookData> workbook_;
  std::unique_ptr<TOptionsDialog> options_dialog_;
  std::unique_ptr<TXFonts> fonts_;
  std::unique_ptr<TCellFormats> cell_formats_;
  TCellFormat* default_cell_format_ = nullptr;
  std::unique_ptr<TFormulaHandler> formula_handler_;
  std::unique_ptr<TSheets> sheets_;
  std::unique_ptr<TSST2> sst_;
};

}  // namespace korvane
