#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(Crc32Test, RegisterAndChecksumOfKnownTexts) {
  struct Case {
    std::string text;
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
  for (size_t cut = 0; cut <= text.size(); cut += 7) {
    uint32_t reg = CrcRegister32Update(kCrcRegisterStart, std::string_view(text).substr(0, cut));
    reg = CrcRegister32Update(reg, std::string_view(text).substr(cut));
    EXPECT_EQ(reg, CrcRegister32(text)) << cut;
  }
}

TEST(Crc32Test, TableOfTheReflectedPolynomial) {
  const auto& t = Crc32Table();
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 0x77073096u);
  EXPECT_EQ(t[128], 0xEDB88320u);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
}

}  // namespace
}  // namespace korvane
