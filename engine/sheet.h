// The sheets of a workbook: TSheets (owned by the component) and TSheet, one worksheet with its
// cell store, its per-sheet features and the record storage of its substream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/biff_defs.h"
#include "engine/print_settings.h"
#include "platform/bytes.h"

namespace korvane {

class TApplyFormat;
class TAutofilters;
class TBrambell2;
class TCell;
class TCellFormat;
class TCellFormats;
class TCellValues;
class TConditionalFormats;
class TControlsObjects;
class TDrawingObjects;
class TEmbeddedCharts;
class TEscherDrawing;
class THyperlinks;
class TFormulaHandler;
class TMergedCells;
class TRecordStorageSheet;
class TShape;
class TXLSStream;
class TValidations;
class TXLSColumns;
class TXLSRange;
class TXLSRows;

enum class TSheetOption : uint8_t {
  soGridlines, soRowColHeadings, soProtected, soR1C1Mode, soIteration, soShowFormulas,
  soFrozenPanes, soShowZeros
};
using TSheetOptions = uint8_t;  // bit set: 1 << TSheetOption
constexpr TSheetOptions SheetOptionBit(TSheetOption o) {
  return static_cast<TSheetOptions>(1u << static_cast<unsigned>(o));
}

enum class TWorkspaceOption : uint8_t {
  woShowAutoBreaks, woApplyStyles, woRowSumsBelow, woColSumsRight, woFitToPage, woOutlineSymbols
};
using TWorkspaceOptions = uint8_t;  // bit set: 1 << TWorkspaceOption
constexpr TWorkspaceOptions WorkspaceOptionBit(TWorkspaceOption o) {
  return static_cast<TWorkspaceOptions>(1u << static_cast<unsigned>(o));
}

// Sheet protection flags spEditObjects .. spSelectUnlockedCells as a 16-bit set (0x7FFF: all).
using TSheetProtections = uint16_t;

enum class THiddenState : uint8_t { hsVisible, hsHidden, hsVeryHidden };

class TSheets;

class TBasicSheet {
 public:
  explicit TBasicSheet(TSheets& owner) : owner_(owner) {}
  virtual ~TBasicSheet() = default;
  const std::u16string& Name() const { return name_; }
  // A change of case alone is ignored; another sheet's name (ignoring case) raises
  // "Sheet name \"X\" allready exists".
  void SetName(const std::u16string& value);
  int SheetIndex() const;
  TSheets& Collection() const { return owner_; }

 protected:
  std::u16string name_;
  TSheets& owner_;
};

class TSheet : public TBasicSheet {
 public:
  TSheet(TSheets& owner, int creation_number);
  ~TSheet() override;

  TBrambell2& Component() const;
  TRecordStorageSheet& Records() { return *records_; }
  const TRecordStorageSheet& Records() const { return *records_; }
  TCellValues& Cells() { return *cells_; }
  const TCellValues& Cells() const { return *cells_; }

  // Published properties.
  uint16_t DefaultColWidth() const;
  void SetDefaultColWidth(uint16_t v);
  uint16_t DefaultRowHeight() const;
  void SetDefaultRowHeight(uint16_t v);
  TPrintSettings& PrintSettings() { return *print_settings_; }
  TMergedCells& MergedCells() { return *merged_cells_; }
  TSheetOptions Options() const;
  void SetOptions(TSheetOptions v);  // replaces the WINDOW2 option word: 0x04A0 + set bits
  TWorkspaceOptions WorkspaceOptions() const;
  void SetWorkspaceOptions(TWorkspaceOptions v);
  TSheetProtections SheetProtection() const { return sheet_protection_; }
  void SetSheetProtection(TSheetProtections v) { sheet_protection_ = v; }
  uint16_t Zoom() const;
  void SetZoom(uint16_t v);
  uint16_t ZoomPreview() const;
  void SetZoomPreview(uint16_t v);
  bool RecalcFormulas() const { return recalc_formulas_; }
  void SetRecalcFormulas(bool v) { recalc_formulas_ = v; }
  THiddenState Hidden() const { return hidden_; }
  void SetHidden(THiddenState v) { hidden_ = v; }
  TValidations& Validations() { return *validations_; }
  TDrawingObjects& DrawingObjects() { return *drawing_objects_; }
  TControlsObjects& ControlsObjects() { return *controls_; }
  TPane& Pane() { return *pane_; }
  THyperlinks& Hyperlinks() { return *hyperlinks_; }
  TConditionalFormats& ConditionalFormats() { return *cond_formats_; }

  // Other owned features.
  TXLSColumns& Columns() { return *columns_; }
  TXLSRows& Rows() { return *rows_; }
  TEscherDrawing& Drawing() { return *drawing_; }
  TEmbeddedCharts& EmbeddedCharts() { return *embedded_charts_; }
  TAutofilters& Autofilters() { return *autofilters_; }
  TSelection& Selection() { return *selection_; }
  TSelectedAreas& SelectedAreas() { return *selected_areas_; }

  uint8_t Kind() const { return kind_; }  // 0 worksheet, 1 VB module, 2 macro sheet
  void SetKind(uint8_t v) { kind_ = v; }
  bool Loaded() const { return loaded_; }
  void SetLoaded(bool v) { loaded_ = v; }
  uint32_t BofPosition() const { return bof_position_; }
  void SetBofPosition(uint32_t v) { bof_position_ = v; }
  uint8_t TabColor() const { return tab_color_; }
  void SetTabColor(uint8_t v) { tab_color_ = v; }

  // Cell access (0-based). A column above 255 or a row above 65535 raises.
  TCell* CellAt(int col, int row) const;
  int CellKindAt(int col, int row) const;
  std::u16string CellText(int col, int row) const;
  // The display text of a cell of this sheet into text, replacing what it held and reusing its
  // room: the form for callers that walk many cells.
  void CellText(const TCell& cell, std::u16string& text) const;
  double CellNumber(int col, int row) const;
  void CellFormulaValue(int col, int row, TFormulaValue& value) const;
  void RefFormulaValue(const TFormulaValue& ref, TFormulaValue& value) const;
  void SetCellText(int col, int row, const std::u16string& text);
  int DefaultFormatIndex(int col, int row);
  void DeleteCell(int col, int row);
  void DeleteCellArea(int col1, int row1, int col2, int row2);
  void ClearCells();

  // Used by the reader; the format index comes from the record.
  void StoreBlank(int col, int row, int xf);
  void StoreBoolean(int col, int row, bool value, int xf);
  void StoreError(int col, int row, int error_index, int xf);
  void StoreFloat(int col, int row, double value, int xf);
  void StoreSharedString(int col, int row, uint32_t sst_index, int xf);  // index checked
  void StoreText(int col, int row, const std::u16string& text, int xf);
  void StoreNumberFormula(int col, int row, double result, int expr_len, ByteSpan tokens, int xf);
  void StoreStringFormula(int col, int row, const std::u16string& result, int expr_len,
                          ByteSpan tokens, int xf);
  void StoreBooleanFormula(int col, int row, bool result, int expr_len, ByteSpan tokens, int xf);
  // error_code is the BIFF error code (0x00, 0x07, ...); the cell keeps its error index.
  void StoreErrorFormula(int col, int row, uint8_t error_code, int expr_len, ByteSpan tokens,
                         int xf);
  void StoreNumberArrayFormula(int col, int row, double result, int expr_len, ByteSpan tokens,
                               ByteSpan array, uint8_t position_flag, int xf);
  void StoreStringArrayFormula(int col, int row, const std::u16string& result, int expr_len,
                               ByteSpan tokens, ByteSpan array, uint8_t position_flag, int xf);

  // Used range, from the DIMENSIONS record.
  int FirstRow() const;
  int FirstCol() const;
  int LastRow() const;
  int LastCol() const;
  void UpdateDimensions();  // recomputes DIMENSIONS from the cells

  // Other operations.
  void ResetSheet();
  void ShapeLoaded(TEscherDrawing& drawing, TShape& shape);
  void ApplyColumnFormat(TCellFormat& format, int col);
  void ApplyRowFormat(TCellFormat& format, int row);
  void AdjustControlNameRefs(int index);
  void Assign(const TBasicSheet& source);  // raises "Object is not TSheet" for another kind
  void AfterLoad();
  std::string GetDisplayName() const;  // the name in the system code page

 private:
  void Store(int col, int row, std::unique_ptr<TCell> cell);
  void OtherCellText(const TCell& cell, int kind, std::u16string& text) const;  // not a string cell
  MutableByteSpan Window2() const;

  std::unique_ptr<TRecordStorageSheet> records_;
  TCellValues* cells_ = nullptr;  // owned by the formula handler's store list
  std::unique_ptr<TXLSColumns> columns_;
  std::unique_ptr<TXLSRows> rows_;
  std::unique_ptr<TMergedCells> merged_cells_;
  std::unique_ptr<TPrintSettings> print_settings_;
  std::unique_ptr<TValidations> validations_;
  std::unique_ptr<TEscherDrawing> drawing_;
  std::unique_ptr<TDrawingObjects> drawing_objects_;
  std::unique_ptr<TControlsObjects> controls_;
  std::unique_ptr<TEmbeddedCharts> embedded_charts_;
  std::unique_ptr<TPane> pane_;
  std::unique_ptr<TApplyFormat> apply_format_;
  std::unique_ptr<THyperlinks> hyperlinks_;
  std::unique_ptr<TConditionalFormats> cond_formats_;
  std::unique_ptr<TAutofilters> autofilters_;
  std::unique_ptr<TSelection> selection_;
  std::unique_ptr<TSelectedAreas> selected_areas_;
  std::unique_ptr<TXLSRange> range_;

  uint8_t kind_ = 0;
  bool loaded_ = false;
  uint32_t bof_position_ = 0;
  uint8_t tab_color_ = 64;
  TSheetProtections sheet_protection_ = 0x7FFF;
  bool recalc_formulas_ = true;
  THiddenState hidden_ = THiddenState::hsVisible;
};

class TSheets {
 public:
  TSheets(TBrambell2& component, TFormulaHandler& formula_handler);
  ~TSheets();

  TBrambell2& Component() const { return component_; }
  TFormulaHandler& FormulaHandler() const { return formula_handler_; }

  int Count() const { return static_cast<int>(items_.size()); }
  TSheet& GetSheet(int index) const;  // raises for an index outside 0..Count-1
  TSheet& operator[](int index) const { return GetSheet(index); }
  TSheet* FindSheet(const std::u16string& name) const;  // ignoring case
  int IndexOf(const TSheet& sheet) const;
  TSheet& AddSheet(uint8_t kind);
  void Delete(int index);
  void ClearSheets();
  void ResetSheets();

  void SetMaxRecordSize(uint32_t v) { max_record_size_ = v; }
  uint32_t GetMaxRecordSize() const { return max_record_size_; }

  // The SST record to and from the workbook's shared string table.
  void ReadSharedStrings(TXLSStream& stream, uint16_t length);
  void WriteSharedStrings(TXLSStream& stream);

 private:
  TBrambell2& component_;
  TFormulaHandler& formula_handler_;
  std::vector<std::unique_ptr<TSheet>> items_;
  int creation_count_ = 0;
  uint32_t max_record_size_ = 8224;
};

}  // namespace korvane
