/*
 * Checks a CRC-32 implementation against published values and against itself. The raw register and
 * the finished checksum are tested apart, because the register is what gets carried from one piece
 * of input to the next. Known texts and table entries pin down the absolute values; the other
 * tests compare two routes to the same register, split against whole input and the library against
 * a plain table loop.
 */
#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(Crc32Test, RegisterAndChecksumOfKnownTexts) {
  struct Case {
    std::string text;
    // Register before the final inversion, so it is the complement of crc: ~0xCBF43926 is
    // 0x340BC6D9.
    uint32_t reg;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0xFFFFFFFFu, 0x00000000u},
      {"123456789", 0x340BC6D9u, 0xCBF43926u},
      {"a", ~0xE8B7BE43u, 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", ~0x414FA339u, 0x414FA339u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CrcRegister32(c.text), c.reg) << c.text;
    EXPECT_EQ(Crc32(c.text), c.crc) << c.text;
  }
}

TEST(Crc32Test, FeedingInPiecesEqualsTheWhole) {
  const std::string text = "shared strings are hashed piece by piece";
  // Cut 0 makes the first piece empty, which must leave the register unchanged.
  for (size_t cut = 0; cut <= text.size(); cut += 7) {
    uint32_t reg = CrcRegister32Update(kCrcRegisterStart, std::string_view(text).substr(0, cut));
    reg = CrcRegister32Update(reg, std::string_view(text).substr(cut));
    EXPECT_EQ(reg, CrcRegister32(text)) << cut;
  }
}

// A three-byte prefix given apart is the same as feeding it first, whatever the register.
TEST(Crc32Test, PrefixOfThreeBytesThenData) {
  const std::string text = "a prefix kept apart from its text";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (const uint32_t reg : {kCrcRegisterStart, 0u, 0x12345678u}) {
    for (size_t len = 0; len <= bytes.size(); ++len) {
      const std::array<uint8_t, 3> prefix = {static_cast<uint8_t>(len * 37), 0x80, static_cast<uint8_t>(255 - len)};
      // The first prefix byte sits in the lowest bits, so the word is fed from its low end up.
      const uint32_t word = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) | 0xAB000000u;  // the top byte is not fed
      EXPECT_EQ(CrcRegister32Update3(reg, word, bytes.first(len)),
                CrcRegister32Update(CrcRegister32Update(reg, prefix), bytes.first(len)))
          << reg << " " << len;
    }
  }
}

TEST(Crc32Test, TableOfTheReflectedPolynomial) {
  const auto& t = Crc32Table();
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 0x77073096u);
  // Index 128 has only bit 7 set, which reaches the bottom on the eighth shift, so the entry is
  // the polynomial itself.
  EXPECT_EQ(t[128], 0xEDB88320u);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
}

// The eight-byte fold must agree with the one-byte loop at every length and start offset
// (lengths around the fold width, unaligned starts, long runs).
TEST(Crc32Test, AgreesWithTheBytewiseLoopAtEveryLengthAndOffset) {
  std::string data;
  uint32_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    // The fixed seed and wrapping unsigned arithmetic give the same bytes on every run.
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 24));
  }
  const auto& t = Crc32Table();
  for (size_t start = 0; start < 9; ++start) {
    // Every length up to 40 is tried, then 77, 114 and so on.
    for (size_t len = 0; start + len <= data.size(); len += (len < 40 ? 1 : 37)) {
      uint32_t expect = kCrcRegisterStart;
      for (size_t i = start; i < start + len; ++i)
        expect = t[(expect ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (expect >> 8);
      EXPECT_EQ(CrcRegister32(std::string_view(data).substr(start, len)), expect)
          << start << " " << len;
    }
  }
}

}  // namespace
}  // namespace korvane
