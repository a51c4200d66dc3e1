// The workbook's VBA project storage. Until it is modelled, the storage "_VBA_PROJECT_CUR" is
// kept exactly as read (TKeptVBAStorage) and written back unchanged; no modules are read.
#pragma once

#include "engine/xls_stream.h"

namespace korvane {

class TXLSVBA : public TKeptVBAStorage {
 public:
  void Clear() { TKeptVBAStorage::Clear(); }
  bool HasProject() const { return false; }
};

}  // namespace korvane
