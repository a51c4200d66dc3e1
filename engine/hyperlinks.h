// A sheet's hyperlinks. Until they are modelled, HLINK records stay in the sheet's records.
#pragma once

#include <cstddef>

namespace korvane {

class THyperlinks {
 public:
  size_t Count() const { return 0; }
  void Clear() {}
  void Assign(const THyperlinks& source) {}
};

}  // namespace korvane
