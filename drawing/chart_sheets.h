// The workbook's chart sheets. Not modelled yet.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/record_storage.h"

namespace korvane {

// A chart sheet kept as its raw substream (BOF to EOF) until chart sheets are modelled.
struct TKeptChartSheet {
  int SheetListIndex = 0;  // its position in the workbook's sheet list
  std::u16string Name;
  uint8_t Hidden = 0;
  std::vector<TRecordBlock> Records;
};

class TSheetCharts {
 public:
  size_t Count() const { return 0; }
  void Clear() { kept_.clear(); }
  void AddKeptSheet(TKeptChartSheet sheet) { kept_.push_back(std::move(sheet)); }
  const std::vector<TKeptChartSheet>& KeptSheets() const { return kept_; }

 private:
  std::vector<TKeptChartSheet> kept_;
};

}  // namespace korvane
