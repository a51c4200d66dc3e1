// Random bytes from the kernel (getrandom), for salts and keys.
#pragma once

#include <cstdint>
#include <span>

namespace korvane {

// Fills the span; raises when the kernel can not supply them.
void RandomBytes(std::span<uint8_t> out);

}  // namespace korvane
