// The workbook's drawing group and picture store. Until they are modelled, MSODRAWINGGROUP
// stays in the globals records.
#pragma once

#include <cstddef>

namespace korvane {

class TMSOPicture;

class TMSOPictures {
 public:
  size_t Count() const { return 0; }
  void Clear() {}
};

}  // namespace korvane
