// Code-page tables checked against Python's codecs, an implementation we did not write.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "platform/codepage.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

// Python prints "byte-hex code-point-hex" for every single byte and every lead/trail pair of
// the code page that its codec decodes to exactly one character.
const char* kScript = R"(
import sys
cp = sys.argv[1]
double = sys.argv[2] == '1'
out = []
def emit(b):
    try:
        s = b.decode(cp)
    except UnicodeDecodeError:
        return
    if len(s) == 1:
        out.append('%s %x' % (b.hex(), ord(s)))
for x in range(0x20, 0x100):
    emit(bytes([x]))
if double:
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            emit(bytes([lead, trail]))
print('\n'.join(out))
)";

TEST(CodePagePeerTest, TablesMatchPythonCodecs) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  struct {
    int codepage;
    const char* codec;
    bool double_byte;
  } const pages[] = {
      {1250, "cp1250", false}, {1251, "cp1251", false}, {1252, "cp1252", false}, {1253, "cp1253", false},
      {1254, "cp1254", false}, {1255, "cp1255", false}, {1256, "cp1256", false}, {1257, "cp1257", false},
      {1258, "cp1258", false}, {874, "cp874", false},   {936, "gbk", true},      {950, "cp950", true},
      {932, "cp932", true},    {949, "cp949", true},
  };
  for (const auto& page : pages) {
    const test::CommandResult r =
        test::RunCommand({"/usr/bin/python3", "-c", kScript, page.codec, page.double_byte ? "1" : "0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string bytes_hex, cp_hex;
    int checked = 0, differing = 0;
    std::string differences;
    while (lines >> bytes_hex >> cp_hex) {
      std::string bytes;
      for (size_t i = 0; i + 1 < bytes_hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(bytes_hex.substr(i, 2), nullptr, 16)));
      const auto expected = static_cast<char32_t>(std::stoul(cp_hex, nullptr, 16));
      if (expected > 0xFFFF) continue;
      // Python's cp950 adds the ETEN kana in C6A1..C8FE, which Windows keeps as private-use
      // characters; Python's cp932 maps 80, A0 and FD..FF, for which ICU has no character.
      const auto b0 = static_cast<unsigned char>(bytes[0]);
      if (page.codepage == 950 && bytes.size() == 2 && b0 >= 0xC6 && b0 <= 0xC8) continue;
      if (page.codepage == 932 && bytes.size() == 1 && (b0 == 0x80 || b0 == 0xA0 || b0 >= 0xFD)) continue;
      const std::u16string got = DecodeCodePage(bytes, page.codepage);
      ++checked;
      if (got != std::u16string(1, static_cast<char16_t>(expected))) {
        if (differing++ < 5) differences += bytes_hex + " ";
      }
    }
    EXPECT_GT(checked, page.double_byte ? 5000 : 100) << page.codec;
    EXPECT_EQ(differing, 0) << page.codec << " differs at " << differences;
  }
}

}  // namespace
}  // namespace korvane
