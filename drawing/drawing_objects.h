// A sheet's drawing objects (pictures, text boxes, notes). Not modelled yet.
#pragma once

#include <cstddef>

namespace korvane {

class TDrawingObjects {
 public:
  size_t Count() const { return 0; }
  void Clear() {}
};

}  // namespace korvane
