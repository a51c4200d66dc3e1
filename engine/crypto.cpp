/*
 * Computes RC4, MD4 and MD5 and uses RC4 and MD5 to encrypt or decrypt a workbook stream in place
 * under a password. A key is derived from password and salt, checked against or written into the
 * FILEPASS body, and given to a keystream that is rekeyed for each block of the stream. The
 * keystream position is tied to the byte offset in the stream, so record headers and records left
 * clear still use up keystream although their bytes stay as they are. Because RC4 is an XOR, the
 * same walk over the records serves both directions.
 */
#include "engine/crypto.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/random.h"

namespace korvane {

namespace {

// The shift s must be 1 to 31, since s = 0 would shift right by 32, which is undefined for a
// 32-bit value.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Built byte by byte, so the result does not depend on the host's byte order or on the alignment
// of p.
inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Shared block buffering of MD4 and MD5: feeds complete 64-byte blocks to transform.
template <typename TransformFn>
void FeedBlocks(std::array<uint8_t, 64>& buffer, uint64_t& count, ByteSpan data, TransformFn transform) {
  // The buffer's fill level is not stored but follows from count. With count = 60 and 10 new
  // bytes, 4 complete the buffered block, which is transformed, and the other 6 go to the buffer's
  // start; count is then 70, and 70 % 64 = 6.
  size_t used = static_cast<size_t>(count % 64);
  count += data.size();
  size_t i = 0;
  if (used != 0) {
    size_t take = std::min(data.size(), 64 - used);
    std::memcpy(buffer.data() + used, data.data(), take);
    i = take;
    // The data ran out before the block was full, so it must wait in the buffer untransformed.
    if (used + take < 64) return;
    transform(buffer.data());
  }
  for (; i + 64 <= data.size(); i += 64) transform(data.data() + i);
  if (i < data.size()) std::memcpy(buffer.data(), data.data() + i, data.size() - i);
}

// The RFC padding: 0x80, zeros up to 56 mod 64, then the bit count as 64 bits little-endian.
std::array<uint8_t, 72> Padding(uint64_t count, size_t& length) {
  std::array<uint8_t, 72> pad{};
  size_t used = static_cast<size_t>(count % 64);
  // The padding ends on a block boundary. After 3 bytes it is 53 + 8 = 61 long, making 64; after
  // 56 bytes the bit count no longer fits in that block, so it is 64 + 8 = 72, the longest case
  // and the size of the array.
  length = (used < 56 ? 56 - used : 120 - used) + 8;
  pad[0] = 0x80;
  uint64_t bits = count * 8;
  for (int i = 0; i < 8; ++i) pad[length - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  return pad;
}

constexpr uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// One row per round of 16 steps; the four shifts of a row repeat through the round.
constexpr int kMd5Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr uint32_t kHashStart[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

}  // namespace

// ---- RC4 ----

void TRC4::Init(ByteSpan key) {
  // An empty key would make the modulo below divide by zero. Shorter keys repeat: with 16 bytes,
  // step 16 uses key[0] again.
  if (key.empty() || key.size() > 256) Raise("RC4 key length %d is out of range", {static_cast<int>(key.size())});
  for (int k = 0; k < 256; ++k) s_[k] = static_cast<uint8_t>(k);
  uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    j = static_cast<uint8_t>(j + s_[k] + key[k % key.size()]);
    std::swap(s_[k], s_[j]);
  }
  i_ = 0;
  j_ = 0;
}

// The state carries over between calls, so data may be passed in pieces of any size with the same
// result as one call. The uint8_t casts give the arithmetic modulo 256 that the table indexes rely
// on.
void TRC4::Process(MutableByteSpan data) {
  uint8_t i = i_, j = j_;
  for (uint8_t& b : data) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + s_[i]);
    std::swap(s_[i], s_[j]);
    b ^= s_[static_cast<uint8_t>(s_[i] + s_[j])];
  }
  i_ = i;
  j_ = j;
}

// Runs the same state changes as Process without producing output, so a later Process continues as
// if count bytes had gone through it.
void TRC4::Skip(size_t count) {
  uint8_t i = i_, j = j_;
  for (size_t n = 0; n < count; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + s_[i]);
    std::swap(s_[i], s_[j]);
  }
  i_ = i;
  j_ = j;
}

// ---- MD5 ----

void TMD5::Init() {
  count_ = 0;
  std::copy(std::begin(kHashStart), std::end(kHashStart), state_.begin());
  buffer_.fill(0);
}

void TMD5::Transform(const uint8_t* block) {
  uint32_t x[16];
  for (int k = 0; k < 16; ++k) x[k] = LoadLE32(block + 4 * k);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int k = 0; k < 64; ++k) {
    uint32_t f;
    int g;
    int round = k / 16;
    // Each round has its own mixing function and its own order g of reading the 16 words, for
    // example word (5 * 16 + 1) % 16 = 1 at step 16 and (3 * 32 + 5) % 16 = 5 at step 32.
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = k; break;
      case 1: f = (d & b) | (~d & c); g = (5 * k + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * k + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * k) % 16; break;
    }
    uint32_t t = d;
    // The roles rotate here, and the order matters: c must take the old b before b is replaced,
    // while f was already computed from the old values.
    d = c;
    c = b;
    b = b + Rotl(a + f + kMd5Sines[k] + x[g], kMd5Shifts[round][k % 4]);
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void TMD5::Update(ByteSpan data) {
  FeedBlocks(buffer_, count_, data, [this](const uint8_t* blk) { Transform(blk); });
}

TDigest TMD5::Final() {
  size_t length = 0;
  // The padding is built before Update, which would change the count_ it depends on. Feeding it
  // leaves no partial block, so state_ then holds the whole result.
  auto pad = Padding(count_, length);
  Update(ByteSpan(pad.data(), length));
  TDigest digest;
  for (int k = 0; k < 4; ++k) StoreLE32(digest.data() + 4 * k, state_[k]);
  // Leaves the object ready for a new message, unlike TMD4Hash, which needs another Init.
  Init();
  return digest;
}

TDigest TMD5::Digest(ByteSpan data) {
  TMD5 md5;
  md5.Update(data);
  return md5.Final();
}

// ---- MD4 ----

void TMD4Hash::Init() {
  initialized_ = true;
  count_ = 0;
  std::copy(std::begin(kHashStart), std::end(kHashStart), state_.begin());
  buffer_.fill(0);
}

void TMD4Hash::Transform(const uint8_t* block) {
  uint32_t x[16];
  for (int k = 0; k < 16; ++k) x[k] = LoadLE32(block + 4 * k);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  auto F = [](uint32_t u, uint32_t v, uint32_t w) { return (u & v) | (~u & w); };
  auto G = [](uint32_t u, uint32_t v, uint32_t w) { return (u & v) | (u & w) | (v & w); };
  auto H = [](uint32_t u, uint32_t v, uint32_t w) { return u ^ v ^ w; };
  static constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static constexpr int kShift1[4] = {3, 7, 11, 19};
  static constexpr int kShift2[4] = {3, 5, 9, 13};
  static constexpr int kShift3[4] = {3, 9, 11, 15};
  // Each step updates a, d, c, b in turn; rotating the roles keeps one formula.
  auto step = [&](uint32_t fx, int k, uint32_t add, int s) {
    uint32_t t = Rotl(a + fx + x[k] + add, s);
    a = d;
    d = c;
    c = b;
    b = t;
  };
  for (int k = 0; k < 16; ++k) step(F(b, c, d), k, 0, kShift1[k % 4]);
  for (int k = 0; k < 16; ++k) step(G(b, c, d), kOrder2[k], 0x5A827999u, kShift2[k % 4]);
  for (int k = 0; k < 16; ++k) step(H(b, c, d), kOrder3[k], 0x6ED9EBA1u, kShift3[k % 4]);
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void TMD4Hash::Update(ByteSpan data) {
  if (!initialized_) Raise("Hash not initialized");
  FeedBlocks(buffer_, count_, data, [this](const uint8_t* blk) { Transform(blk); });
}

TDigest TMD4Hash::Final() {
  if (!initialized_) Raise("Hash not initialized");
  size_t length = 0;
  auto pad = Padding(count_, length);
  Update(ByteSpan(pad.data(), length));
  TDigest digest;
  for (int k = 0; k < 4; ++k) StoreLE32(digest.data() + 4 * k, state_[k]);
  // Update and Final raise from here on until Init is called again.
  initialized_ = false;
  return digest;
}

TDigest TMD4Hash::Digest(ByteSpan data) {
  TMD4Hash md4;
  md4.Init();
  md4.Update(data);
  return md4.Final();
}

// ---- Workbook stream encryption ----

bool IsRecordLeftClear(uint16_t id) {
  if (IsBofRecordId(id)) return true;
  switch (id) {
    case kFilePassRecordId:  // FILEPASS
    case 0x00E1:             // INTERFACEHDR
    case 0x0194:             // USREXCL
    case 0x0195:             // FILELOCK
    case 0x0196:             // RRDINFO
    case 0x0138:             // RRDHEAD
      return true;
    default:
      return false;
  }
}

// The first four bytes of a BOUNDSHEET record, which hold the sheet's position in the stream, stay
// clear; only the rest is encrypted.
size_t ClearDataPrefix(uint16_t id) { return id == kBoundSheetRecordId ? 4 : 0; }

// Reads up to three 16-bit words: the type, then two version words. 1, 1, 1 gives Rc4 and 1, 2, 2
// gives Rc4CryptoApi; type 1 with fewer than 6 bytes is Unknown.
TFilePassKind FilePassKind(ByteSpan body) {
  if (body.size() < 2) return TFilePassKind::Unknown;
  uint16_t type = GetU16(body, 0);
  if (type == 0) return TFilePassKind::XorObfuscation;
  if (type != 1 || body.size() < 6) return TFilePassKind::Unknown;
  if (GetU16(body, 2) == 1 && GetU16(body, 4) == 1) return TFilePassKind::Rc4;
  return TFilePassKind::Rc4CryptoApi;
}

TRc4KeyMaterial DeriveRc4KeyMaterial(std::u16string_view password, ByteSpan salt) {
  if (salt.size() != 16) Raise("RC4 salt must be 16 bytes, not %d", {static_cast<int>(salt.size())});
  // The cut keeps the password within the fixed text buffer. Passwords that differ only beyond
  // kMaxPasswordLength therefore give the same key.
  std::u16string_view used = password.substr(0, std::min(password.size(), kMaxPasswordLength));
  uint8_t text[2 * kMaxPasswordLength];
  for (size_t k = 0; k < used.size(); ++k) {
    text[2 * k] = static_cast<uint8_t>(used[k]);
    text[2 * k + 1] = static_cast<uint8_t>(used[k] >> 8);
  }
  TDigest h0 = TMD5::Digest(ByteSpan(text, 2 * used.size()));
  uint8_t unit[21];
  std::memcpy(unit, h0.data(), 5);
  std::memcpy(unit + 5, salt.data(), 16);
  TMD5 md5;
  // Hashes 5 bytes of the password digest and the 16 salt bytes, 16 times over, as one message of
  // 16 * 21 = 336 bytes.
  for (int k = 0; k < 16; ++k) md5.Update(ByteSpan(unit, sizeof unit));
  TDigest h1 = md5.Final();
  TRc4KeyMaterial key;
  std::copy_n(h1.begin(), key.size(), key.begin());
  return key;
}

void TRc4Keystream::SetKeyMaterial(const TRc4KeyMaterial& key) {
  key_ = key;
  has_key_ = true;
  // No block number equals -1, so the next MoveTo has to key its block afresh.
  block_ = -1;
  pos_ = 0;
}

// Each block has its own RC4 key: the MD5 of the 5 key bytes followed by the block number in
// little-endian order. Any block can thus be reached without running through the ones before it.
void TRc4Keystream::KeyBlock(uint32_t block) {
  uint8_t material[9];
  std::memcpy(material, key_.data(), 5);
  StoreLE32(material + 5, block);
  TDigest key = TMD5::Digest(ByteSpan(material, sizeof material));
  rc4_.Init(key);
  block_ = block;
  pos_ = static_cast<uint64_t>(block) * kRc4BlockSize;
}

void TRc4Keystream::MoveTo(uint64_t offset) {
  uint32_t block = static_cast<uint32_t>(offset / kRc4BlockSize);
  // RC4 cannot run backwards, so an earlier offset in the same block also needs a new start from
  // the block's beginning. Going forward, the gap, such as a record header, is skipped.
  if (block_ != static_cast<int64_t>(block) || offset < pos_) KeyBlock(block);
  rc4_.Skip(static_cast<size_t>(offset - pos_));
  pos_ = offset;
}

void TRc4Keystream::Apply(uint64_t offset, MutableByteSpan data) {
  if (!has_key_) Raise("The workbook keystream has no key");
  size_t done = 0;
  while (done < data.size()) {
    uint64_t at = offset + done;
    MoveTo(at);
    // A pass stops at the block's end because the next byte needs another key. For 10 bytes
    // starting 2 before the end, the first pass handles 2 and the second, after rekeying, 8.
    size_t room = kRc4BlockSize - static_cast<size_t>(at % kRc4BlockSize);
    size_t n = std::min(room, data.size() - done);
    rc4_.Process(data.subspan(done, n));
    pos_ += n;
    done += n;
  }
}

// data_start is where the record's data begins and offset where this piece of it begins, so a
// record may come in pieces. For a BOUNDSHEET with both at 100 and 20 bytes, clear_end is 104 and
// 16 bytes are processed from offset 104.
void TRc4Keystream::ApplyToRecordData(uint16_t id, uint64_t data_start, uint64_t offset, MutableByteSpan data) {
  if (IsRecordLeftClear(id)) return;
  uint64_t clear_end = data_start + ClearDataPrefix(id);
  if (offset < clear_end) {
    size_t skip = static_cast<size_t>(std::min<uint64_t>(clear_end - offset, data.size()));
    data = data.subspan(skip);
    offset += skip;
  }
  if (!data.empty()) Apply(offset, data);
}

namespace {

// Raises for unsupported encryption, so that a false result from VerifyRc4Password means only that
// the password did not match.
void CheckRc4Body(ByteSpan body) {
  switch (FilePassKind(body)) {
    case TFilePassKind::Rc4:
      break;
    case TFilePassKind::XorObfuscation:
      Raise("File encrypted with non-standard key. French?");
    default:
      Raise("Can not read file, unknown type of encryption.");
  }
  if (body.size() < kRc4FilePassSize)
    Raise("FILEPASS record of %d bytes is too short for RC4", {static_cast<int>(body.size())});
}

}  // namespace

// The body holds the salt at 6, the encrypted verifier at 22 and its encrypted MD5 at 38.
// Decryption works on a copy, so body is unchanged, and key is written only on a match.
bool VerifyRc4Password(ByteSpan body, std::u16string_view password, TRc4KeyMaterial& key) {
  CheckRc4Body(body);
  TRc4KeyMaterial candidate = DeriveRc4KeyMaterial(password, body.subspan(6, 16));
  uint8_t check[32];
  std::memcpy(check, body.data() + 22, 32);
  TRc4Keystream stream(candidate);
  // Verifier and hash are one run of 32 bytes from keystream offset 0; deciphering them separately
  // from 0 would give a wrong hash.
  stream.Apply(0, MutableByteSpan(check, 32));
  TDigest hash = TMD5::Digest(ByteSpan(check, 16));
  if (std::memcmp(hash.data(), check + 16, 16) != 0) return false;
  key = candidate;
  return true;
}

// Writes bytes 6 to 53 only; the type and version words before them stay as the caller set them.
// The returned key is the one VerifyRc4Password derives from this body and the same password.
TRc4KeyMaterial FillRc4FilePass(MutableByteSpan body, std::u16string_view password, ByteSpan salt,
                                ByteSpan verifier) {
  if (body.size() < kRc4FilePassSize)
    Raise("FILEPASS record of %d bytes is too short for RC4", {static_cast<int>(body.size())});
  if (verifier.size() != 16) Raise("RC4 verifier must be 16 bytes, not %d", {static_cast<int>(verifier.size())});
  TRc4KeyMaterial key = DeriveRc4KeyMaterial(password, salt);
  uint8_t check[32];
  std::memcpy(check, verifier.data(), 16);
  TDigest hash = TMD5::Digest(verifier);
  std::memcpy(check + 16, hash.data(), 16);
  TRc4Keystream stream(key);
  stream.Apply(0, MutableByteSpan(check, 32));
  std::memcpy(body.data() + 6, salt.data(), 16);
  std::memcpy(body.data() + 22, check, 32);
  return key;
}

namespace {

// The data of the first FILEPASS record: offset and length.
std::pair<size_t, size_t> FindFilePassBody(ByteSpan stream) {
  size_t pos = 0;
  while (pos + 4 <= stream.size()) {
    uint16_t id = GetU16(stream, pos);
    size_t length = GetU16(stream, pos + 2);
    // Compared by subtraction from the space left, which the loop condition keeps from going below
    // zero. A record cut short ends the search.
    if (length > stream.size() - pos - 4) break;
    if (id == kFilePassRecordId) return {pos + 4, length};
    pos += 4 + length;
  }
  Raise("The workbook stream holds no FILEPASS record");
}

}  // namespace

size_t FindFilePassEnd(ByteSpan stream) {
  auto [body, length] = FindFilePassBody(stream);
  return body + length;
}

// start must be a record boundary, since each step reads an id and a length there. Headers stay
// clear, so the walk works the same on plain and encrypted streams; fewer than 4 bytes left at the
// end are not touched.
void ApplyRc4ToWorkbookStream(MutableByteSpan stream, size_t start, TRc4Keystream& keystream) {
  CheckRange(stream.size(), start, 0);
  size_t pos = start;
  while (pos + 4 <= stream.size()) {
    uint16_t id = GetU16(stream, pos);
    size_t length = GetU16(stream, pos + 2);
    size_t data = pos + 4;
    if (length > stream.size() - data)
      Raise("Record %.4X at offset %d runs past the end of the workbook stream", {id, static_cast<long long>(pos)});
    keystream.ApplyToRecordData(id, data, data, stream.subspan(data, length));
    pos = data + length;
  }
}

// A wrong password returns false with the stream unchanged. Otherwise decryption begins right
// after the FILEPASS record, and that record itself stays in the stream.
bool DecryptWorkbookStream(MutableByteSpan stream, std::u16string_view password) {
  auto [body, length] = FindFilePassBody(stream);
  TRc4KeyMaterial key;
  if (!VerifyRc4Password(ByteSpan(stream.data() + body, length), password, key)) return false;
  TRc4Keystream keystream(key);
  ApplyRc4ToWorkbookStream(stream, body + length, keystream);
  return true;
}

void FillRandomBytes(MutableByteSpan out) { RandomBytes(out); }

}  // namespace korvane
