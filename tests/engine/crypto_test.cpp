/*
 * Checks the MD5, MD4 and RC4 primitives against fixed hex answers, then the workbook encryption
 * built on them. The later tests depend on the earlier ones, because they use MD5 and RC4 to
 * rebuild the expected keystream block by block and compare the engine's output with it. A
 * synthetic workbook stream carries a FILEPASS record whose salt and verifier yield the key. That
 * stream is encrypted, compared byte by byte with the rebuilt keystream, and decrypted again.
 * Errors are tested through a helper that hands back the message raised.
 */
#include "engine/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "tests/support/exception_messages.h"

namespace korvane {
namespace {

// Writes the high half of each byte first and in lower case, so 0xD4 becomes "d4". Expected
// strings must be lower case too, since they are compared as text.
std::string Hex(ByteSpan b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Takes two digits at a time; the loop bound needs a full pair, so an odd last digit is dropped
// and "01020" gives two bytes. std::stoi throws when a pair does not start with a hex digit.
Bytes FromHex(std::string_view hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return b;
}

// The span is made from the caller's own pointer, so the characters must stay alive while it is in
// use.
ByteSpan Text(std::string_view s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The byte pattern behind the block-edge digests: (i * 7 + 1) mod 256.
Bytes Pattern(size_t n) {
  Bytes b(n);
  // The cast does the wrap: i = 36 gives 253 and i = 37 gives 260, stored as 4. The pattern
  // repeats only after 256 bytes, so neighbouring 64-byte blocks differ and a repeated or swapped
  // block would change the digest.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

using test::ExpectRaises;

// ---- Digests ----

struct DigestCase {
  std::string input;
  const char* md5;
  const char* md4;
};

// At 80 bytes this is the one input in the suite that fills a whole 64-byte block, with 16 bytes
// left for the next.
const std::string k80Digits =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// The 62-byte alphabet case matters for padding: 62 + 1 marker byte + 8 length bytes is 71, so it
// needs a second block although its data fits in one.
TEST(Digests, RfcTestSuites) {
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "0cc175b9c0f1b6a831c399e269772661", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f",
       "043f8582f241db351ce627e153e7f0e4"},
      {k80Digits, "57edf4a22be3c955ac49da2e2107b67a", "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(TMD5::Digest(Text(c.input))), c.md5) << '"' << c.input << '"';
    EXPECT_EQ(Hex(TMD4Hash::Digest(Text(c.input))), c.md4) << '"' << c.input << '"';
  }
}

// Lengths around the padding edges: the length field fits (55), just does not (56), and the
// data ends just before, on and after a block boundary.
TEST(Digests, LengthsAroundTheBlockEdge) {
  struct Edge {
    size_t length;
    const char* md5;
    const char* md4;
  };
  // 55 + 1 + 8 is exactly 64, so one block is enough; 56 + 1 + 8 is 65, so padding spills into a
  // second. At 64 the padding takes a block of its own.
  const Edge cases[] = {
      {55, "8c3eb046bcdb1f0ffe75fdbaf890cf13", "b518598bd5c116f1c74e3ba59a0366c3"},
      {56, "d5e0fa3122448ddd3d843a9c5ed9e839", "465276ccd192195e78c2948424b60b1e"},
      {63, "1dd0d6ddeb881b118518c2881555f34b", "5eea0dec4586e96692b657a75e090540"},
      {64, "7b412e00d38c31b0845a4f502d39d5e3", "5f9bfeed33fb8f223546db101ab2db18"},
      {65, "ba03b626aceb7b09c86c2d544afe1dce", "8418070eb7c93e555fef8ee27e9dc380"},
  };
  for (const auto& c : cases) {
    Bytes data = Pattern(c.length);
    EXPECT_EQ(Hex(TMD5::Digest(data)), c.md5) << c.length;
    EXPECT_EQ(Hex(TMD4Hash::Digest(data)), c.md4) << c.length;
  }
}

// Feeding the data in uneven pieces gives the digest of the whole.
TEST(Digests, PiecewiseUpdatesMatchOneUpdate) {
  Bytes data = Pattern(300);
  // Sizes 1 and 3 fill a block slowly, 64 always lands on an edge, and 65 and 100 finish a block
  // while leaving a remainder behind. Each size gets new hash objects.
  const size_t pieces[] = {1, 3, 55, 64, 65, 100};
  for (size_t piece : pieces) {
    TMD5 md5;
    TMD4Hash md4;
    md4.Init();
    for (size_t at = 0; at < data.size(); at += piece) {
      // The minimum shortens the last piece: with pieces of 64, the fifth starts at 256 and holds
      // the remaining 44 bytes.
      ByteSpan part(data.data() + at, std::min(piece, data.size() - at));
      md5.Update(part);
      md4.Update(part);
    }
    EXPECT_EQ(md5.Final(), TMD5::Digest(data)) << piece;
    EXPECT_EQ(md4.Final(), TMD4Hash::Digest(data)) << piece;
  }
  // MD5 starts afresh after Final.
  TMD5 md5;
  // This first digest is thrown away. If any of its state survived Final, the next result would be
  // the digest of "abca" instead of "a".
  md5.Update(Text("abc"));
  md5.Final();
  md5.Update(Text("a"));
  EXPECT_EQ(Hex(md5.Final()), "0cc175b9c0f1b6a831c399e269772661");
}

// Unlike MD5, MD4 has to be started by hand. Final also ends the session, so each new message
// needs another Init, and both Update and Final raise the same message without it.
TEST(Digests, Md4NeedsInit) {
  TMD4Hash fresh;
  EXPECT_EQ(ExpectRaises([&] { fresh.Update(Text("a")); }), "Hash not initialized");
  EXPECT_EQ(ExpectRaises([&] { fresh.Final(); }), "Hash not initialized");
  TMD4Hash used;
  used.Init();
  used.Update(Text("abc"));
  EXPECT_EQ(Hex(used.Final()), "a448017aaf21d8525fc10ae87aa6729d");
  EXPECT_FALSE(used.Initialized());
  EXPECT_EQ(ExpectRaises([&] { used.Update(Text("a")); }), "Hash not initialized");
  EXPECT_EQ(ExpectRaises([&] { used.Final(); }), "Hash not initialized");
  used.Init();
  // No Update follows the second Init, so the expected value is the digest of empty input;
  // leftovers of "abc" would show here.
  EXPECT_EQ(Hex(used.Final()), "31d6cfe0d16ae931b73c59d7e0c089c0");
}

// ---- RC4 ----

TEST(RC4, KnownAnswers) {
  struct Case {
    Bytes key;
    Bytes plain;
    const char* cipher;
  };
  auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  // Not const, because Process overwrites the plain bytes with the result. Where the plain bytes
  // are all zero, the XOR leaves the bare keystream.
  Case cases[] = {
      {text("Key"), text("Plaintext"), "bbf316e8d940af0ad3"},
      {text("Wiki"), text("pedia"), "1021bf0420"},
      {text("Secret"), text("Attack at dawn"), "4543cb48deea40ac797757fb1333"},
      // Keystream of the 40-bit and 128-bit keys 01 02 03 ... (first 32 and 16 bytes).
      {FromHex("0102030405"), Bytes(32, 0),
       "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
      {FromHex("0102030405060708090a0b0c0d0e0f10"), Bytes(16, 0), "9ac7cc9a609d1ef7b2932899cde41b97"},
  };
  for (auto& c : cases) {
    TRC4 rc4(c.key);
    rc4.Process(c.plain);
    EXPECT_EQ(Hex(c.plain), c.cipher);
  }
  // Skipping 1024 bytes reaches the keystream at offset 1024.
  TRC4 skipper(FromHex("0102030405060708090a0b0c0d0e0f10"));
  skipper.Skip(1024);
  Bytes out(16, 0);
  skipper.Process(out);
  EXPECT_EQ(Hex(out), "bdf0324e6083dcc6d3cedd3ca8c53c16");
}

// RC4 mixes the key into a table of 256 entries, so it can use 1 to 256 key bytes. Both lengths
// just outside that range must raise; the wording is left open.
TEST(RC4, KeyLengthIsChecked) {
  TRC4 rc4;
  EXPECT_NE(ExpectRaises([&] { rc4.Init(ByteSpan()); }), "");
  Bytes long_key(257, 1);
  EXPECT_NE(ExpectRaises([&] { rc4.Init(long_key); }), "");
}

// ---- Workbook keys ----

TEST(WorkbookKeys, DerivedKeyMaterial) {
  Bytes salt(16);
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>(i);
  // Computed independently from the two MD5 steps of the scheme.
  EXPECT_EQ(Hex(DeriveRc4KeyMaterial(u"password", salt)), "67616b45c6");
  // Only the first 31 characters count.
  std::u16string p31(31, u'x');
  EXPECT_EQ(DeriveRc4KeyMaterial(p31, salt), DeriveRc4KeyMaterial(p31 + u"yyyyyyyyy", salt));
  // Dropping from 31 to 30 characters must change the key, which proves that the 31st character
  // still counts and the limit is not lower.
  EXPECT_NE(DeriveRc4KeyMaterial(p31, salt), DeriveRc4KeyMaterial(p31.substr(0, 30), salt));
  // A salt one byte short of 16 raises instead of being padded.
  EXPECT_NE(ExpectRaises([&] { DeriveRc4KeyMaterial(u"a", ByteSpan(salt.data(), 15)); }), "");
}

// Each field is written only when the body has room for it, so a size of 3 holds the type and one
// zero byte. This lets the tests build truncated records; bytes past the header stay zero.
Bytes FilePassHeader(uint16_t type, uint16_t major, uint16_t minor, size_t size = kRc4FilePassSize) {
  Bytes body(size, 0);
  if (size >= 2) PutU16(body, 0, type);
  if (size >= 4) PutU16(body, 2, major);
  if (size >= 6) PutU16(body, 4, minor);
  return body;
}

TEST(WorkbookKeys, FilePassFilledHereVerifies) {
  Bytes body = FilePassHeader(1, 1, 1);
  Bytes salt = Pattern(16), verifier = Pattern(32);
  // Keeps the second half of the pattern, which starts at 16 * 7 + 1 = 113. Salt and verifier
  // therefore differ, and mixing them up would be noticed.
  verifier.erase(verifier.begin(), verifier.begin() + 16);
  TRc4KeyMaterial written = FillRc4FilePass(body, u"Secret", salt, verifier);
  // The salt sits right after the three 16-bit header fields, hence offset 6.
  EXPECT_TRUE(std::equal(salt.begin(), salt.end(), body.begin() + 6));
  TRc4KeyMaterial read{};
  ASSERT_TRUE(VerifyRc4Password(body, u"Secret", read));
  EXPECT_EQ(read, written);
  EXPECT_FALSE(VerifyRc4Password(body, u"secret", read));
  EXPECT_FALSE(VerifyRc4Password(body, u"", read));
}

TEST(WorkbookKeys, FilePassKinds) {
  struct Case {
    Bytes body;
    TFilePassKind kind;
    const char* message;
  };
  // The type is judged first: with type 0 the version numbers are ignored. With type 1, minor
  // version 2 selects CryptoApi whatever the major version here, and a body too short to hold the
  // version is Unknown. The last case is recognised as Rc4 by its header alone; only the password
  // check notices that 30 bytes are too few.
  const Case cases[] = {
      {FilePassHeader(0, 0x1234, 0x5678, 6), TFilePassKind::XorObfuscation,
       "File encrypted with non-standard key. French?"},
      {FilePassHeader(1, 2, 2, 200), TFilePassKind::Rc4CryptoApi, "Can not read file, unknown type of encryption."},
      {FilePassHeader(1, 4, 2, 200), TFilePassKind::Rc4CryptoApi, "Can not read file, unknown type of encryption."},
      {FilePassHeader(1, 1, 2), TFilePassKind::Rc4CryptoApi, "Can not read file, unknown type of encryption."},
      {FilePassHeader(2, 1, 1), TFilePassKind::Unknown, "Can not read file, unknown type of encryption."},
      {FilePassHeader(1, 0, 0, 3), TFilePassKind::Unknown, "Can not read file, unknown type of encryption."},
      {Bytes{1}, TFilePassKind::Unknown, "Can not read file, unknown type of encryption."},
      {FilePassHeader(1, 1, 1, 30), TFilePassKind::Rc4, "FILEPASS record of 30 bytes is too short for RC4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilePassKind(c.body), c.kind);
    TRc4KeyMaterial key;
    // These bodies must raise. A false result is reserved for a well-formed record with the wrong
    // password.
    EXPECT_EQ(ExpectRaises([&] { VerifyRc4Password(c.body, u"VelvetSweatshop", key); }), c.message);
  }
}

// The keystream at stream offset p: byte p mod 1024 of RC4 keyed by MD5(key material, block).
Bytes ReferenceKeystream(const TRc4KeyMaterial& key, size_t length) {
  Bytes out(length, 0);
  // Each pass covers one block and the last may be partial: 5000 bytes take blocks 0 to 4, with
  // 904 bytes in block 4.
  for (size_t block = 0; block * kRc4BlockSize < length; ++block) {
    uint8_t material[9];
    std::memcpy(material, key.data(), 5);
    PutU32(MutableByteSpan(material + 5, 4), 0, static_cast<uint32_t>(block));
    // A new cipher per block restarts the keystream at each edge. All 16 digest bytes are the key,
    // although only 5 bytes of key material went in.
    TRC4 rc4(TMD5::Digest(ByteSpan(material, 9)));
    size_t start = block * kRc4BlockSize;
    rc4.Process(MutableByteSpan(out.data() + start, std::min(kRc4BlockSize, length - start)));
  }
  return out;
}

TEST(WorkbookKeys, KeystreamIsKeyedByOffsetInAnyOrder) {
  const TRc4KeyMaterial key = {1, 2, 3, 4, 5};
  const Bytes reference = ReferenceKeystream(key, 5000);
  // Pieces in stream order, across block edges, then backwards, then a gap and a jump back.
  struct Piece {
    size_t offset, length;
  };
  // {4, 1020} stops exactly on the first edge, {1020, 10} goes back and crosses it, and {10, 3000}
  // runs through three blocks. {2047, 2} takes the last byte of one block and the first of the
  // next.
  const Piece pieces[] = {{0, 4},     {4, 1020},  {1024, 1},  {1020, 10}, {10, 3000},
                          {4000, 1000}, {2047, 2}, {3072, 1},   {0, 1},     {4999, 1}};
  // One object serves all pieces, so a position remembered from the previous call must not affect
  // the next one.
  TRc4Keystream keystream(key);
  for (const auto& p : pieces) {
    Bytes data(p.length, 0);
    keystream.Apply(p.offset, data);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), reference.begin() + p.offset))
        << "offset " << p.offset << " length " << p.length;
  }
  TRc4Keystream none;
  Bytes data(4, 0);
  EXPECT_NE(ExpectRaises([&] { none.Apply(0, data); }), "");
}

// ---- Whole workbook streams ----

void AddRecord(Bytes& stream, uint16_t id, const Bytes& data) {
  AppendU16(stream, id);
  AppendU16(stream, static_cast<uint16_t>(data.size()));
  AppendBytes(stream, data);
}

struct Layout {
  uint16_t id;
  size_t offset;  // of the header
  size_t length;
};

// A globals substream, a sheet substream, and records that sit on block edges.
Bytes SampleStream(std::vector<Layout>& layout, const std::u16string& password) {
  Bytes s;
  auto add = [&](uint16_t id, Bytes data) {
    // The offset has to be noted before AddRecord makes the stream grow; afterwards s.size() would
    // point past the record.
    layout.push_back({id, s.size(), data.size()});
    AddRecord(s, id, data);
  };
  Bytes bof(16, 0);
  PutU16(bof, 0, 0x0600);
  PutU16(bof, 2, 0x0005);
  add(0x0809, bof);
  Bytes filepass = FilePassHeader(1, 1, 1);
  Bytes salt = Pattern(16), verifier(16, 0x5A);
  FillRc4FilePass(filepass, password, salt, verifier);
  // Must stay the second record, since the round-trip test finds it as layout[1].
  add(kFilePassRecordId, filepass);
  add(0x00E1, Bytes{0xB0, 0x04});  // INTERFACEHDR
  add(0x00C1, Bytes{0, 0});        // MMS
  add(0x00E2, Bytes{});            // INTERFACEEND
  add(0x0194, Pattern(30));        // USREXCL
  add(0x0195, Pattern(20));        // FILELOCK
  add(0x0138, Pattern(12));        // RRDHEAD
  add(0x0196, Pattern(18));        // RRDINFO
  Bytes boundsheet = {0x78, 0x56, 0x34, 0x12, 0, 0, 6, 0, 'S', 'h', 'e', 'e', 't', '1'};
  add(kBoundSheetRecordId, boundsheet);
  add(0x00FC, Pattern(1500));  // crosses the first block edge
  // A header that straddles the second block edge.
  size_t to_edge = 2 * kRc4BlockSize - s.size();
  // The header takes 4 bytes, so this record ends 2 bytes before the edge: with to_edge at 100, 94
  // data bytes make a record of 98. The next header then has its id before the edge and its length
  // after it. Records added earlier must leave at least 6 bytes, or the unsigned size wraps round.
  add(0x003C, Pattern(to_edge - 4 - 2));
  add(0x0203, Pattern(14));
  add(0x000A, Bytes{});
  Bytes sheet_bof = bof;
  PutU16(sheet_bof, 2, 0x0010);
  add(0x0809, sheet_bof);
  // This header starts at 2046 + 18 + 4 + 20 = 2088, so the data runs from 2092 to 4191 and covers
  // the edges at 3072 and 4096.
  add(0x0204, Pattern(2100));  // spans two whole block edges
  add(0x000A, Bytes{});
  return s;
}

TEST(WorkbookStreams, EncryptionLeavesTheFormatsClearPartsAndRoundTrips) {
  std::vector<Layout> layout;
  const Bytes clear = SampleStream(layout, u"Secret");
  TRc4KeyMaterial key;
  // SampleStream drops the key that filling the record returned, so it is recovered from the
  // record itself, skipping the 4-byte header.
  ASSERT_TRUE(VerifyRc4Password(ByteSpan(clear.data() + layout[1].offset + 4, layout[1].length), u"Secret", key));
  // Covers the whole stream, because clear headers and records still use up their keystream
  // positions.
  const Bytes keystream = ReferenceKeystream(key, clear.size());

  Bytes encrypted = clear;
  TRc4Keystream writer(key);
  ApplyRc4ToWorkbookStream(encrypted, FindFilePassEnd(encrypted), writer);

  for (const auto& r : layout) {
    size_t data = r.offset + 4;
    EXPECT_TRUE(std::equal(clear.begin() + r.offset, clear.begin() + data, encrypted.begin() + r.offset))
        << "header of " << std::hex << r.id;
    bool clear_record = r.id == 0x0809 || r.id == kFilePassRecordId || r.id == 0x00E1 || r.id == 0x0194 ||
                        r.id == 0x0195 || r.id == 0x0138 || r.id == 0x0196;
    // Number of leading data bytes expected unchanged: the whole record, the first 4 bytes of a
    // BOUNDSHEET, or none. Of the 14 BOUNDSHEET bytes here, bytes 4 to 13 are encrypted.
    size_t clear_prefix = clear_record ? r.length : (r.id == kBoundSheetRecordId ? 4 : 0);
    for (size_t k = 0; k < r.length; ++k) {
      uint8_t expected = k < clear_prefix ? clear[data + k] : clear[data + k] ^ keystream[data + k];
      ASSERT_EQ(encrypted[data + k], expected) << "record " << std::hex << r.id << std::dec << " byte " << k;
    }
  }

  Bytes decrypted = encrypted;
  EXPECT_FALSE(DecryptWorkbookStream(decrypted, u"secret"));
  // A wrong password must leave the buffer untouched, so that the caller can try another on the
  // same bytes, as the next line does.
  EXPECT_EQ(decrypted, encrypted);
  ASSERT_TRUE(DecryptWorkbookStream(decrypted, u"Secret"));
  EXPECT_EQ(decrypted, clear);
}

TEST(WorkbookStreams, DamagedStreamsRaise) {
  std::vector<Layout> layout;
  Bytes stream = SampleStream(layout, u"Secret");
  // No FILEPASS at all.
  Bytes plain;
  AddRecord(plain, 0x0809, Bytes(16, 0));
  AddRecord(plain, 0x000A, Bytes{});
  EXPECT_EQ(ExpectRaises([&] { FindFilePassEnd(plain); }), "The workbook stream holds no FILEPASS record");
  // A record whose length runs past the end.
  Bytes cut(stream.begin(), stream.end() - 10);
  TRc4Keystream keystream(TRc4KeyMaterial{1, 2, 3, 4, 5});
  std::string message = ExpectRaises([&] { ApplyRc4ToWorkbookStream(cut, FindFilePassEnd(cut), keystream); });
  EXPECT_NE(message.find("runs past the end"), std::string::npos) << message;
}

// Two equal 16-byte results would be a practically impossible coincidence for random data, so
// equality means the output is fixed or was never written.
TEST(WorkbookStreams, RandomBytesDiffer) {
  Bytes a(16), b(16);
  FillRandomBytes(a);
  FillRandomBytes(b);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace korvane
