// A sheet's autofilters. Until they are modelled, AUTOFILTER records stay as read.
#pragma once

#include <cstddef>

namespace korvane {

class TAutofilters {
 public:
  size_t Count() const { return 0; }
  void Clear() {}
};

}  // namespace korvane
