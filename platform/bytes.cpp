/*
 * Turns a failed range check from bytes.h into the engine's exception; control never returns.
 */
#include "platform/bytes.h"

namespace korvane {

void RaiseOutOfBounds(size_t offset, size_t count, size_t size) {
  Raise("Data out of bounds: %d bytes at offset %d of %d", {static_cast<long long>(count),
        static_cast<long long>(offset), static_cast<long long>(size)});
}

}  // namespace korvane
