// A sheet's embedded charts. Not modelled yet.
#pragma once

#include <cstddef>

namespace korvane {

class TEmbeddedCharts {
 public:
  size_t Count() const { return 0; }
  void Clear() {}
};

}  // namespace korvane
