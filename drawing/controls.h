// A sheet's form controls. Not modelled yet.
#pragma once

#include <cstddef>

namespace korvane {

class TControlsObjects {
 public:
  size_t Count() const { return 0; }
  void Clear() {}
};

}  // namespace korvane
