/*
 * Feeds message patterns and arguments to the formatter, then checks that the exception helpers
 * carry the finished text through to what().
 */
#include "platform/errors.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(FormatMessage, Patterns) {
  struct Case { const char* pattern; std::string expected; std::string got; };
  const Case cases[] = {
      {"Error on reading record # %d, %.4X Offs: %.8X", "Error on reading record # 12, 00FD Offs: 0000ABCD",
       FormatMessage("Error on reading record # %d, %.4X Offs: %.8X", {12, 0xFD, 0xABCD})},
      {"[int] Unknown default record %.4X", "[int] Unknown default record 8001",
       FormatMessage("[int] Unknown default record %.4X", {0x8001})},
      {"%.2X", "0A", FormatMessage("%.2X", {10})},
      {"%.8D", "00000042", FormatMessage("%.8D", {42})},
      {"%s", "a%sb", FormatMessage("%s", {"a%sb"})},
      {"100%%", "100%", FormatMessage("100%%", {})},
      {"neg hex", "FFFFFFFF", FormatMessage("%.8X", {-1})},
  };
  // The first field only labels a failure, so the last row can hold a plain name there. Its real
  // pattern is %.8X, and -1 comes out as the 32-bit FFFFFFFF.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.pattern;
}

TEST(Exception, WrapJoinsWithCarriageReturn) {
  EXPECT_EQ(WrapMessage("outer", "inner"), std::string("outer\rinner"));
  try {
    Raise("Error on writing record # %d", {3});
    // Reached only if Raise returns, which would otherwise let the test pass unnoticed.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Error on writing record # 3");
  }
}

}  // namespace
}  // namespace korvane
