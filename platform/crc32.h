// CRC-32 of the reflected polynomial 0xEDB88320, table-driven.
// CrcRegister32 is the bare register (start 0xFFFFFFFF, no final complement) that the shared
// string table hashes with; Crc32 is the usual checksum (with the complement) of the row hashes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane {

// The 256-entry table, built once.
const std::array<uint32_t, 256>& Crc32Table();

// Feeds bytes into a running register and returns the new register.
uint32_t CrcRegister32Update(uint32_t reg, std::span<const uint8_t> data);
// The same over three bytes (the low three of `prefix`, lowest first), then data: a short
// prefix kept apart from its data, in one call. (A word, not an array: bytes stored one by
// one and read back as a word would stall the load.)
uint32_t CrcRegister32Update3(uint32_t reg, uint32_t prefix, std::span<const uint8_t> data);
inline uint32_t CrcRegister32Update(uint32_t reg, std::string_view data) {
  return CrcRegister32Update(
      reg, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

constexpr uint32_t kCrcRegisterStart = 0xFFFFFFFFu;

// The register over the bytes, starting at 0xFFFFFFFF; no bytes give 0xFFFFFFFF.
inline uint32_t CrcRegister32(std::span<const uint8_t> data) {
  return CrcRegister32Update(kCrcRegisterStart, data);
}
inline uint32_t CrcRegister32(std::string_view data) {
  return CrcRegister32Update(kCrcRegisterStart, data);
}

// The standard CRC-32: the complemented register.
inline uint32_t Crc32(std::span<const uint8_t> data) { return ~CrcRegister32(data); }
inline uint32_t Crc32(std::string_view data) { return ~CrcRegister32(data); }

}  // namespace korvane
