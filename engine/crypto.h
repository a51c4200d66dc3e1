// RC4, MD5 and MD4, and the RC4 encryption of BIFF8 workbook streams (password to open).
//
// Workbook encryption keys the RC4 keystream by absolute stream offset: the byte at offset p
// is combined with byte p mod 1024 of the keystream of block p div 1024. Record headers and a
// fixed set of records stay clear but still occupy keystream, so reading and writing agree
// as long as both use IsRecordLeftClear and ClearDataPrefix below.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/bytes.h"

namespace korvane {

using TDigest = std::array<uint8_t, 16>;

// The RC4 stream cipher; encryption and decryption are the same XOR.
class TRC4 {
 public:
  TRC4() = default;
  explicit TRC4(ByteSpan key) { Init(key); }
  // Key schedule over a key of 1 to 256 bytes; other lengths raise.
  void Init(ByteSpan key);
  // XORs the data with the next keystream bytes.
  void Process(MutableByteSpan data);
  // Discards count keystream bytes.
  void Skip(size_t count);

 private:
  std::array<uint8_t, 256> s_{};
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

// MD5 (RFC 1321). Final pads as the RFC says and leaves the context initialised afresh.
class TMD5 {
 public:
  TMD5() { Init(); }
  void Init();
  void Update(ByteSpan data);
  TDigest Final();
  static TDigest Digest(ByteSpan data);

 private:
  void Transform(const uint8_t* block);
  uint64_t count_ = 0;  // bytes fed so far
  std::array<uint32_t, 4> state_{};
  std::array<uint8_t, 64> buffer_{};
};

// MD4 (RFC 1320), used to name pictures by their data. Update and Final need Init first
// ("Hash not initialized"); Final returns the object to the uninitialised state.
class TMD4Hash {
 public:
  void Init();
  void Update(ByteSpan data);
  TDigest Final();
  bool Initialized() const { return initialized_; }
  static TDigest Digest(ByteSpan data);

 private:
  void Transform(const uint8_t* block);
  bool initialized_ = false;
  uint64_t count_ = 0;
  std::array<uint32_t, 4> state_{};
  std::array<uint8_t, 64> buffer_{};
};

// ---- Workbook stream encryption ----

inline constexpr uint16_t kFilePassRecordId = 0x002F;
inline constexpr uint16_t kBoundSheetRecordId = 0x0085;
inline constexpr size_t kRc4FilePassSize = 54;   // type, major, minor, salt, verifier, hash
inline constexpr size_t kRc4BlockSize = 1024;    // bytes per key block
inline constexpr size_t kMaxPasswordLength = 31;  // characters that take part in the key

// Any record id whose low byte is 0x09 (the BOF of every BIFF version).
inline bool IsBofRecordId(uint16_t id) { return (id & 0xFF) == 0x09; }

// Records whose data stay clear in an encrypted stream: BOF, FILEPASS, INTERFACEHDR,
// USREXCL, FILELOCK, RRDINFO and RRDHEAD. Their bytes still consume keystream.
bool IsRecordLeftClear(uint16_t id);
// Bytes at the start of a record's data that stay clear: 4 for BOUNDSHEET (the sheet's
// stream offset), else 0.
size_t ClearDataPrefix(uint16_t id);

// What a FILEPASS body announces.
enum class TFilePassKind {
  XorObfuscation,  // type 0
  Rc4,             // type 1, version 1.1: the scheme handled here
  Rc4CryptoApi,    // type 1 with any other version
  Unknown,         // any other type, or a body too short to tell
};
TFilePassKind FilePassKind(ByteSpan body);

using TRc4KeyMaterial = std::array<uint8_t, 5>;

// The password's key material: MD5 of the first 31 characters as UTF-16LE, then MD5 of 16
// repetitions of (its first 5 bytes, the 16-byte salt); the first 5 bytes of that digest.
TRc4KeyMaterial DeriveRc4KeyMaterial(std::u16string_view password, ByteSpan salt);

// The offset-keyed keystream of one encrypted workbook stream.
class TRc4Keystream {
 public:
  TRc4Keystream() = default;
  explicit TRc4Keystream(const TRc4KeyMaterial& key) { SetKeyMaterial(key); }
  void SetKeyMaterial(const TRc4KeyMaterial& key);
  bool HasKey() const { return has_key_; }
  const TRc4KeyMaterial& KeyMaterial() const { return key_; }

  // XORs data with the keystream of stream offsets [offset, offset + data.size()).
  // Moving backwards, or to another block, re-keys.
  void Apply(uint64_t offset, MutableByteSpan data);
  // As Apply for bytes of the data of record id, whose data begin at data_start: parts that
  // the format leaves clear are left as they are.
  void ApplyToRecordData(uint16_t id, uint64_t data_start, uint64_t offset, MutableByteSpan data);

 private:
  void MoveTo(uint64_t offset);
  void KeyBlock(uint32_t block);

  TRc4KeyMaterial key_{};
  bool has_key_ = false;
  TRC4 rc4_;
  int64_t block_ = -1;  // none
  uint64_t pos_ = 0;    // stream offset the keystream stands at
};

// Checks the password against an RC4 FILEPASS body (version 1.1, 54 bytes or more).
// True gives the key material; a wrong password gives false. A body of another kind or too
// short for its kind raises.
bool VerifyRc4Password(ByteSpan body, std::u16string_view password, TRc4KeyMaterial& key);

// Fills salt, encrypted verifier and encrypted verifier hash of a 54-byte FILEPASS body
// (type and versions at 0..5 are the caller's) from the 16-byte salt and verifier given;
// returns the key material.
TRc4KeyMaterial FillRc4FilePass(MutableByteSpan body, std::u16string_view password, ByteSpan salt,
                                ByteSpan verifier);

// Offset just behind the first FILEPASS record of a workbook stream; raises when the
// stream holds none before its first damaged header.
size_t FindFilePassEnd(ByteSpan stream);

// Combines every encrypted byte behind offset start with the keystream: record by record,
// headers and clear records untouched. Encrypts a clear stream and decrypts an encrypted
// one alike. A record running past the end raises.
void ApplyRc4ToWorkbookStream(MutableByteSpan stream, size_t start, TRc4Keystream& keystream);

// Decrypts a whole encrypted workbook stream in place with the password; false when the
// password does not fit (the stream is then unchanged).
bool DecryptWorkbookStream(MutableByteSpan stream, std::u16string_view password);

// Cryptographically sound random bytes (the platform's kernel source).
void FillRandomBytes(MutableByteSpan out);

}  // namespace korvane
