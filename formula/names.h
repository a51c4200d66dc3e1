// Defined names and the link table of a workbook. Until the formula engine models them, the
// NAME and link-table records stay in the globals record storage as read.
#pragma once

#include <functional>
#include <string>

#include "engine/biff_defs.h"

namespace korvane {

// The workbook's defined names.
class TInternalNames {
 public:
  int Count() const { return 0; }
  void Clear() {}
  // Called with the position of a changed name; the component installs it.
  std::function<void(TInternalNames& names, int index)> OnChanged;
};

// The link table: supporting workbooks, their external names, the EXTERNSHEET entries.
class TExternalNames {
 public:
  void Clear() {}
  void SetBasePath(const std::u16string& path) { base_path_ = path; }
  const std::u16string& BasePath() const { return base_path_; }
  void SetSheetCount(int count) { sheet_count_ = count; }
  int SheetCount() const { return sheet_count_; }
  // The value of an external name; leaves value unchanged while the table holds no names.
  void GetExternNameValue(int extern_index, int name_index, TFormulaValue& value) const {}

 private:
  std::u16string base_path_;
  int sheet_count_ = 0;
};

}  // namespace korvane
