// Hints about memory that is about to be filled for the first time.
#pragma once

#include <cstddef>

namespace korvane {

// Asks the kernel to back [data, data + size) with pages now, in one call, instead of one page
// fault per page when the buffer is first written; a hint only (small or refused: nothing).
// The range must be memory the caller owns and is about to fill.
void PrefaultForWrite(void* data, size_t size);

}  // namespace korvane
