#include "platform/crc32.h"

namespace korvane {

namespace {

std::array<uint32_t, 256> BuildTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

}  // namespace

const std::array<uint32_t, 256>& Crc32Table() {
  static const std::array<uint32_t, 256> table = BuildTable();
  return table;
}

uint32_t CrcRegister32Update(uint32_t reg, std::span<const uint8_t> data) {
  const auto& table = Crc32Table();
  for (uint8_t b : data) reg = table[(reg ^ b) & 0xFF] ^ (reg >> 8);
  return reg;
}

}  // namespace korvane
