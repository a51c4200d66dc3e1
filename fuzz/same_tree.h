// Shared by the compound document fuzz targets: two storage trees hold the same elements, with
// the same class ids and bytes.
#pragma once

#include "platform/compound_file.h"

namespace korvane::fuzz {

inline bool SameTree(const TCompoundStorage& a, const TCompoundStorage& b) {
  if (a.ElementCount() != b.ElementCount() || a.Clsid() != b.Clsid()) return false;
  for (const auto& c : a.Children()) {
    if (c.stream) {
      const auto* other = b.FindStream(c.stream->Name());
      if (!other || other->Data() != c.stream->Data() || other->Clsid() != c.stream->Clsid()) return false;
    } else {
      const auto* other = b.FindStorage(c.storage->Name());
      if (!other || !SameTree(*c.storage, *other)) return false;
    }
  }
  return true;
}

}  // namespace korvane::fuzz
