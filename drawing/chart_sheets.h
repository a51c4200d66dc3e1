// The workbook's chart sheets. Not modelled yet.
#pragma once

#include <cstddef>

namespace korvane {

class TSheetCharts {
 public:
  size_t Count() const { return 0; }
  void Clear() {}
};

}  // namespace korvane
