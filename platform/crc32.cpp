#include "platform/crc32.h"

namespace korvane {

namespace {

// Eight tables for slicing-by-8 (the first four also fold four bytes at the end): kTables[0] is the classic byte table; kTables[k][i] is the
// register after feeding byte i followed by k zero bytes, so eight bytes fold in one step.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables BuildTables() {
  SliceTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < 8; ++k) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
  return t;
}

constexpr SliceTables kTables = BuildTables();

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The last one to three bytes in one step: their lookups do not wait on each other.
inline uint32_t FoldThree(uint32_t reg, uint32_t bytes) {
  const uint32_t x = reg ^ bytes;
  return (reg >> 24) ^ kTables[2][x & 0xFF] ^ kTables[1][(x >> 8) & 0xFF] ^ kTables[0][(x >> 16) & 0xFF];
}

// Inline in both entry points: the prefix fold and the loop then overlap.
[[gnu::always_inline]] inline uint32_t Update(uint32_t reg, std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  while (n >= 8) {
    const uint32_t lo = Load32(p) ^ reg;
    const uint32_t hi = Load32(p + 4);
    reg = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    const uint32_t lo = Load32(p) ^ reg;
    reg = kTables[3][lo & 0xFF] ^ kTables[2][(lo >> 8) & 0xFF] ^ kTables[1][(lo >> 16) & 0xFF] ^ kTables[0][lo >> 24];
    p += 4;
    n -= 4;
  }
  switch (n) {
    case 3:
      return FoldThree(reg, uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16));
    case 2: {
      const uint32_t x = reg ^ (uint32_t(p[0]) | (uint32_t(p[1]) << 8));
      return (reg >> 16) ^ kTables[1][x & 0xFF] ^ kTables[0][(x >> 8) & 0xFF];
    }
    case 1:
      return (reg >> 8) ^ kTables[0][(reg ^ p[0]) & 0xFF];
    default:
      return reg;
  }
}

}  // namespace

const std::array<uint32_t, 256>& Crc32Table() { return kTables[0]; }

uint32_t CrcRegister32Update(uint32_t reg, std::span<const uint8_t> data) { return Update(reg, data); }

uint32_t CrcRegister32Update3(uint32_t reg, uint32_t prefix, std::span<const uint8_t> data) {
  return Update(FoldThree(reg, prefix & 0xFFFFFF), data);
}

}  // namespace korvane
