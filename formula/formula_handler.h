// The workbook's formula hub: the defined names, the link table and the list of every sheet's
// cell store. Formula text and evaluation come with the formula engine.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/biff_defs.h"
#include "platform/bytes.h"

namespace korvane {

class TBrambell2;
class TCellValuesList;
class TExternalNames;
class TInternalNames;
class TSST2;

class TFormulaHandler {
 public:
  // (sheet name, var index, var sheet count): index -1 when no sheet has the name.
  using SheetIndexFn = std::function<void(const std::u16string& name, int& index, int& count)>;
  // (kind, sheet index, column, row, var text): kind 0 the sheet's name, kind 1 a cell's text.
  using SheetTextFn =
      std::function<void(int kind, int sheet_index, int col, int row, std::u16string& text)>;

  TFormulaHandler(TBrambell2& owner, TSST2& strings);
  ~TFormulaHandler();
  TFormulaHandler(const TFormulaHandler&) = delete;
  TFormulaHandler& operator=(const TFormulaHandler&) = delete;

  TBrambell2& Owner() const { return owner_; }
  TCellValuesList& CellStores() { return *stores_; }
  TInternalNames& InternalNames() { return *internal_names_; }
  TExternalNames& ExternalNames() { return *external_names_; }

  TExcelVersion FileVersion() const { return file_version_; }
  void SetFileVersion(TExcelVersion v) { file_version_ = v; }

  // Clears the link table, the defined names and the cell-store list, in this order.
  void ClearNames();

  // The text of a cell's formula tokens. Raises until the formula decoder is wired in.
  void CellFormulaToText(ByteSpan tokens, int sheet_index, int col, int row,
                         std::u16string& text);
  void FormulaToText(ByteSpan tokens, std::u16string& text);

  SheetIndexFn SheetIndexByName;
  SheetTextFn SheetNameOrCellText;

 private:
  TBrambell2& owner_;
  TSST2& strings_;
  TExcelVersion file_version_ = xvExcel97;
  std::unique_ptr<TCellValuesList> stores_;
  std::unique_ptr<TExternalNames> external_names_;
  std::unique_ptr<TInternalNames> internal_names_;
};

}  // namespace korvane
