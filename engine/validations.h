// A sheet's data validations. Until they are modelled, DVAL and DV records stay as read and the
// collection stays empty.
#pragma once

#include <memory>

#include "engine/cell_areas.h"
#include "platform/errors.h"

namespace korvane {

class TValidations : public TCollectionMoveCopy {
 protected:
  std::unique_ptr<TCollectionItemMoveCopy> NewItem() override {
    Raise("Data validations are not supported");
  }
};

}  // namespace korvane
