#include "platform/fresh_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace korvane {

void PrefaultForWrite(void* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
  // Below a megabyte the faults cost less than the call.
  constexpr size_t kMinSize = size_t{1} << 20;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (size < kMinSize || page == 0 || (page & (page - 1)) != 0) return;
  // Whole pages inside the range only: the pages at its ends may hold someone else's bytes.
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t last = (begin + size) & ~(page - 1);
  if (last <= first) return;
  // Memory the allocator hands out again is backed already; walking its pages only costs.
  unsigned char resident = 0;
  if (mincore(reinterpret_cast<void*>(first), page, &resident) == 0 && (resident & 1) != 0) return;
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace korvane
