#include "engine/format_mask.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace korvane {
namespace {

std::vector<int> Kinds(const TMaskSection& s) {
  std::vector<int> kinds;
  for (const TMaskItem& item : s.Items) kinds.push_back(item.Kind);
  return kinds;
}

TEST(ExcelMask, LengthLimitKeepsPreviousSections) {
  TExcelMask mask;
  mask.ParseMask("0.00");
  mask.ParseMask(std::string(255, '#'));  // 255 bytes are accepted
  ASSERT_NE(mask.Section(0), nullptr);
  EXPECT_EQ(mask.Section(0)->Items.size(), 256u);  // 255 "#" and the start item

  mask.ParseMask("0%");
  try {
    mask.ParseMask(std::string(256, '0'));
    FAIL() << "256 bytes must fail";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Format string more than 255 characthers");
  }
  ASSERT_NE(mask.Section(0), nullptr);
  EXPECT_EQ(Kinds(*mask.Section(0)), (std::vector<int>{33, 5, 32}));
  EXPECT_EQ(mask.Text(), "0%");
}

// One-section texts and the item kinds, flags, point position and decimals they give.
TEST(ExcelMask, SectionItems) {
  struct Case {
    const char* text;
    std::vector<int> kinds;
    int flags;
    int point;
    int decimals;
  };
  const Case cases[] = {
      {"GENERAL", {0}, 0x01, -1, 0},
      {"General", {1, 1, 1, 1, 1, 1, 1}, 0x00, -1, 0},  // only the upper-case word is special
      {"@", {0}, 0x01, -1, 0},
      {"h:mm", {17, 1, 23}, 0x20, -1, 0},
      {"mm:ss", {23, 1, 26}, 0x20, -1, 0},
      {"h:mm AM/PM", {19, 1, 23, 1, 28}, 0x20, -1, 0},
      {"hh:mm am/pm", {20, 1, 23, 1, 29}, 0x20, -1, 0},
      {"h a/p", {19, 1, 30}, 0x20, -1, 0},
      {"[h]:mm:ss", {21, 1, 23, 1, 26}, 0x20, -1, 0},
      {"[MM]:SS", {24, 1, 26}, 0x20, -1, 0},
      {"[ss]", {27}, 0x20, -1, 0},
      {"yyyy-mm-dd", {7, 1, 9, 1, 14}, 0x20, -1, 0},
      {"yy m d", {6, 1, 8, 1, 13}, 0x20, -1, 0},
      {"mmm mmmm mmmmmm", {10, 1, 11, 1, 12}, 0x20, -1, 0},
      {"ddd dddd ddddd", {15, 1, 16, 1, 16}, 0x20, -1, 0},
      {"mm:ss.0", {23, 1, 26, 33, 31, 5}, 0x24, 4, 1},  // the point keeps the date flag
      {"d 0", {13, 1, 33, 5}, 0x00, -1, 0},            // a digit clears it
      {"0.00", {33, 5, 31, 5, 5}, 0x04, 2, 2},
      {"#,##0", {33, 3, 3, 3, 5}, 0x02, -1, 0},
      {"0%", {33, 5, 32}, 0x08, -1, 0},
      {"0.00E+00", {33, 5, 31, 5, 5, 0, 5, 5}, 0x14, 2, 4},
      {"0e-0", {33, 5, 0, 5}, 0x10, -1, 0},
      {"0E", {33, 5, 1}, 0x00, -1, 0},  // no sign: a literal letter
      {"# ?/?", {33, 3, 1, 4, 1, 4}, 0x00, -1, 0},
      {"\"abc\"0", {2, 33, 5}, 0x00, -1, 0},
      {"0\"abc", {33, 5}, 0x00, -1, 0},  // an unclosed quote ends the section
      {"\\a0\\", {1, 33, 5}, 0x00, -1, 0},
      {"_(0_)", {33, 5}, 0x00, -1, 0},
      {"*-0", {1, 33, 5}, 0x00, -1, 0},
      {"[$USD-409] 0", {2, 1, 33, 5}, 0x00, -1, 0},
      {"[>100]0", {33, 5}, 0x00, -1, 0},  // unknown brackets are ignored
      {"0[Red", {33, 5}, 0x00, -1, 0},    // an unclosed bracket ends the section
  };
  for (const Case& c : cases) {
    TExcelMask mask;
    mask.ParseMask(c.text);
    const TMaskSection* s = mask.Section(0);
    ASSERT_NE(s, nullptr) << c.text;
    EXPECT_EQ(Kinds(*s), c.kinds) << c.text;
    EXPECT_EQ(s->Flags, c.flags) << c.text;
    EXPECT_EQ(s->PointPosition, c.point) << c.text;
    EXPECT_EQ(s->Decimals, c.decimals) << c.text;
    EXPECT_EQ(mask.Section(1), nullptr) << c.text;
  }
}

TEST(ExcelMask, LiteralTextsAndScaling) {
  TExcelMask mask;
  mask.ParseMask("\"x\"[$abc]0.0,,,,,,");
  const TMaskSection* s = mask.Section(0);
  ASSERT_NE(s, nullptr);
  ASSERT_GE(s->Items.size(), 2u);
  EXPECT_EQ(s->Items[0].Text, "x");
  EXPECT_EQ(s->Items[1].Text, "$ABC");  // no "-": the whole upper-cased contents
  EXPECT_EQ(s->ScalingCommas, 4);       // capped

  mask.ParseMask("[$eur-1809]#,0");
  ASSERT_NE(mask.Section(0), nullptr);
  EXPECT_EQ(mask.Section(0)->Items[0].Text, "EUR");
  EXPECT_EQ(mask.Section(0)->ScalingCommas, 0);  // reset by the digit after it

  mask.ParseMask("\\\"0");
  EXPECT_EQ(mask.Section(0)->Items[0].Kind, mikChar);
  EXPECT_EQ(mask.Section(0)->Items[0].Char, '"');
}

TEST(ExcelMask, SectionsAndColours) {
  TExcelMask mask;
  mask.ParseMask("0;[RED]0");
  ASSERT_NE(mask.Section(1), nullptr);
  EXPECT_EQ(mask.Section(0)->Color, 0u);
  EXPECT_EQ(mask.Section(1)->Color, 0x0000FFu);
  EXPECT_EQ(Kinds(*mask.Section(1)), (std::vector<int>{33, 5}));

  // A ";" inside double quotes does not split.
  mask.ParseMask("\"a;b\"0");
  ASSERT_NE(mask.Section(0), nullptr);
  EXPECT_EQ(mask.Section(0)->Items[0].Text, "a;b");
  EXPECT_EQ(mask.Section(1), nullptr);

  // Empty sections leave their slots empty; the third slot is marked; a fifth is ignored.
  mask.ParseMask(";;0;@;0");
  EXPECT_EQ(mask.Section(0), nullptr);
  EXPECT_EQ(mask.Section(1), nullptr);
  ASSERT_NE(mask.Section(2), nullptr);
  EXPECT_EQ(mask.Section(2)->Flags, 0x40);
  ASSERT_NE(mask.Section(3), nullptr);
  EXPECT_EQ(mask.Section(3)->Flags, 0x01);
  EXPECT_EQ(mask.Section(4), nullptr);

  // Colour names in any case; CYAN and MAGENTA are the real colours (blue in the high byte).
  const std::pair<const char*, uint32_t> colours[] = {
      {"[Black]", 0x000000}, {"[cyan]", 0xFFFF00},  {"[Magenta]", 0xFF00FF},
      {"[WHITE]", 0xFFFFFF}, {"[Blue]", 0xFF0000},  {"[Green]", 0x008000},
      {"[Red]", 0x0000FF},   {"[Yellow]", 0x00FFFF}, {"[Purple]", 0},
  };
  for (const auto& [text, colour] : colours) {
    mask.ParseMask(std::string(text) + "0");
    ASSERT_NE(mask.Section(0), nullptr) << text;
    EXPECT_EQ(mask.Section(0)->Color, colour) << text;
  }
}

}  // namespace
}  // namespace korvane
