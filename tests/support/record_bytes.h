// Building record streams byte by byte in tests: little-endian fields, joined parts, records.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace korvane::test {

using B = std::vector<uint8_t>;

// Appends one record: id, length, data.
inline void Rec(B& out, uint16_t id, const B& data) {
  AppendU16(out, id);
  AppendU16(out, static_cast<uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}
inline B U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline B U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline B F64(double d) {
  B b;
  AppendF64(b, d);
  return b;
}
inline B Cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline B Str8(const std::string& s) { return B(s.begin(), s.end()); }

}  // namespace korvane::test
