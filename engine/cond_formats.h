// A sheet's conditional formats and the format applier. Until they are modelled, CONDFMT and
// CF records stay as read and the collection stays empty.
#pragma once

#include <functional>
#include <memory>

#include "engine/cell_areas.h"
#include "platform/errors.h"

namespace korvane {

class TConditionalFormats : public TCollectionMoveCopy {
 protected:
  std::unique_ptr<TCollectionItemMoveCopy> NewItem() override {
    Raise("Conditional formats are not supported");
  }
};

// Applies the formats of conditional formats; asks the sheet for a new cell's format index.
class TApplyFormat {
 public:
  explicit TApplyFormat(std::function<int(int col, int row)> default_format_index)
      : default_format_index_(std::move(default_format_index)) {}

 private:
  std::function<int(int col, int row)> default_format_index_;
};

}  // namespace korvane
