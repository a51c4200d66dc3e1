// Little-endian byte access over spans, checked against the buffer.
// A read or write past the end raises the engine's exception; nothing reads stale bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace korvane {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

[[noreturn]] void RaiseOutOfBounds(size_t offset, size_t count, size_t size);

// The count is compared with size - offset because offset + count could wrap around and pass. With
// size 10, offset 8 and count 4, 4 > 2 raises. A count of 0 at offset == size passes, which lets a
// cursor stand at the end.
inline void CheckRange(size_t size, size_t offset, size_t count) {
  if (offset > size || count > size - offset) RaiseOutOfBounds(offset, count, size);
}

inline uint8_t GetU8(ByteSpan b, size_t off) {
  CheckRange(b.size(), off, 1);
  return b[off];
}
// Low byte first: 34 12 reads as 0x1234.
inline uint16_t GetU16(ByteSpan b, size_t off) {
  CheckRange(b.size(), off, 2);
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}
// Same bits read as two's complement: FF FF gives -1.
inline int16_t GetI16(ByteSpan b, size_t off) { return static_cast<int16_t>(GetU16(b, off)); }
inline uint32_t GetU32(ByteSpan b, size_t off) {
  CheckRange(b.size(), off, 4);
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
  // 24 would run into the sign bit.
  return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
         (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}
inline int32_t GetI32(ByteSpan b, size_t off) { return static_cast<int32_t>(GetU32(b, off)); }
inline uint64_t GetU64(ByteSpan b, size_t off) {
  // Checking all 8 bytes here makes the error report the whole read, not one of its halves.
  CheckRange(b.size(), off, 8);
  return static_cast<uint64_t>(GetU32(b, off)) | (static_cast<uint64_t>(GetU32(b, off + 4)) << 32);
}
inline double GetF64(ByteSpan b, size_t off) {
  uint64_t u = GetU64(b, off);
  double d;
  // Copies the bit pattern; a pointer cast would break the aliasing and alignment rules.
  std::memcpy(&d, &u, 8);
  return d;
}

inline void PutU8(MutableByteSpan b, size_t off, uint8_t v) {
  CheckRange(b.size(), off, 1);
  b[off] = v;
}
inline void PutU16(MutableByteSpan b, size_t off, uint16_t v) {
  // The check comes before the first store, so a refused write leaves the buffer untouched.
  CheckRange(b.size(), off, 2);
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(MutableByteSpan b, size_t off, uint32_t v) {
  CheckRange(b.size(), off, 4);
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(MutableByteSpan b, size_t off, uint64_t v) {
  CheckRange(b.size(), off, 8);
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutF64(MutableByteSpan b, size_t off, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  PutU64(b, off, u);
}

// Appending writes for building records.
inline void AppendU8(Bytes& b, uint8_t v) { b.push_back(v); }
inline void AppendU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendF64(Bytes& b, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
// The span must not view b itself, since growing the vector can move the bytes being copied.
inline void AppendBytes(Bytes& b, ByteSpan s) { b.insert(b.end(), s.begin(), s.end()); }

// A forward cursor over a span: every read is checked against what is left.
class ByteReader {
 public:
  // Keeps a view, not a copy: the bytes must outlive the reader.
  explicit ByteReader(ByteSpan data) : data_(data) {}
  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }
  size_t Size() const { return data_.size(); }
  void Seek(size_t pos) {
    CheckRange(data_.size(), pos, 0);
    pos_ = pos;
  }
  void Skip(size_t n) {
    CheckRange(data_.size(), pos_, n);
    pos_ += n;
  }
  // The checked read runs before Advance moves the position, so a read that raises leaves the
  // cursor where it was.
  uint8_t U8() { return Advance(GetU8(data_, pos_), 1); }
  uint16_t U16() { return Advance(GetU16(data_, pos_), 2); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  uint32_t U32() { return Advance(GetU32(data_, pos_), 4); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  double F64() { return Advance(GetF64(data_, pos_), 8); }
  // The result points into the reader's own data and is valid only as long as that is.
  ByteSpan Take(size_t n) {
    CheckRange(data_.size(), pos_, n);
    ByteSpan s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  template <typename T>
  T Advance(T v, size_t n) {
    pos_ += n;
    return v;
  }
  ByteSpan data_;
  // Never exceeds data_.size(), so Remaining can't wrap below zero.
  size_t pos_ = 0;
};

}  // namespace korvane
