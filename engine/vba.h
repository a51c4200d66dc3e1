// The workbook's VBA project storage. Until it is modelled, the project is not kept.
#pragma once

namespace korvane {

class TXLSVBA {
 public:
  void Clear() {}
  bool HasProject() const { return false; }
};

}  // namespace korvane
