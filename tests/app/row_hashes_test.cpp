#include "app/row_hashes.h"

#include <gtest/gtest.h>

#include "tests/app/app_fixtures.h"
#include "tests/support/exception_messages.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/codepage.h"

namespace korvane {
namespace {

using test::FillSheet;
using test::Table;

TEST(RowHashesTest, CrcAndHashOptions) {
  EXPECT_EQ(CalcCrc32("123456789", 9), 0xCBF43926u);  // the standard check value
  EXPECT_EQ(CalcCrc32("", 0), 0u);
  EXPECT_EQ(CalcCrc32("abc", -1), 0u);
  EXPECT_EQ(HashText("", false, false), 0u);
  EXPECT_EQ(HashText("a b\tc", false, false), CalcCrc32("a b\tc", 5));
  struct Case {
    const char* a;
    const char* b;
    bool lower, strip, equal;
  } cases[] = {
      {"a b", "ab", false, true, true},     {"a\tb ", "ab", false, true, true},
      {"a b", "ab", false, false, false},   {"ABC", "abc", true, false, true},
      {"ÄÖ", "äö", true, false, true},      {"ABC", "abc", false, false, false},
      {"A B", "ab", true, true, true},      {"a-b", "ab", true, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HashText(c.a, c.lower, c.strip) == HashText(c.b, c.lower, c.strip), c.equal)
        << c.a << " / " << c.b << " lower=" << c.lower << " strip=" << c.strip;
}

// Two one-row sheets side by side: are their rows equal for the comparison?
struct RowPair {
  const char* what;
  Table a, b;
  bool equal;
};

TEST(RowHashesTest, RowsEqualExactlyWhenTheirCellsAre) {
  SetSystemAnsiCodePage(936);
  const RowPair pairs[] = {
      {"cells joined differently", {{"ab", "c"}}, {{"a", "bc"}}, false},
      {"a value moved to the next column", {{"x", ""}}, {{"", "x"}}, false},
      {"a value moved across an empty cell", {{"x", "", "y"}}, {{"x", "y", ""}}, false},
      {"trailing empty cells of a wider sheet", {{"x", "y"}}, {{"x", "y", "", ""}}, true},
      {"characters outside the code page", {{"€"}}, {{"Ω"}}, false},
      {"same Chinese text", {{"螺丝 M3", "500"}}, {{"螺丝 M3", "500"}}, true},
      {"case differs", {{"Abc"}}, {{"abc"}}, false},
  };
  for (const RowPair& p : pairs) {
    TBrambell2 x1, x2;
    TSheet& s1 = x1.Sheets().GetSheet(0);
    TSheet& s2 = x2.Sheets().GetSheet(0);
    FillSheet(s1, p.a);
    FillSheet(s2, p.b);
    const std::string t1 = RowText(s1, 0, 3), t2 = RowText(s2, 0, 3);
    EXPECT_EQ(t1 == t2, p.equal) << p.what;
    EXPECT_EQ(HashText(t1, false, false) == HashText(t2, false, false), p.equal) << p.what;
  }
}

TEST(RowHashesTest, LineLayoutAndCellKinds) {
  TBrambell2 x;
  TSheet& s = x.Sheets().GetSheet(0);
  FillSheet(s, {{"a", "", "b", "", ""}, {}, {"", "", "", "", "z"}});
  s.StoreFloat(0, 3, 1.0, 15);
  s.SetCellText(1, 3, u"1");
  s.StoreBoolean(2, 3, true, 15);
  s.SetCellText(0, 4, u"€Ω");
  s.UpdateDimensions();
  EXPECT_EQ(RowText(s, 0, 4), std::string("a\0\0b\0", 5));
  EXPECT_EQ(RowText(s, 1, 4), "");
  EXPECT_EQ(RowText(s, 2, 4), std::string("\0\0\0\0z\0", 6));
  EXPECT_EQ(RowText(s, 3, 4), std::string("1\0" "1\0" "TRUE\0", 9));
  EXPECT_EQ(RowText(s, 4, 4), std::string("\xE2\x82\xAC\xCE\xA9\0", 6));  // UTF-8, nothing lost
  // Only columns up to last_col count.
  EXPECT_EQ(RowText(s, 2, 3), "");
}

TEST(RowHashesTest, LongAndWideTextsKeepEveryCharacter) {
  // Shared strings of every storage form: 8-bit above 127 (at the start, in pairs, at and
  // around the eight-byte steps of the ASCII scan, at the end), UTF-16 with surrogate pairs
  // placed around the converter's 256-unit steps, a lone surrogate.
  const std::u16string pair = u"\U0001F600";
  const std::u16string texts[] = {
      u"caf\u00e9 \u00ff",
      u"\u00e9\u00e8abcdefgh",
      u"abcdefg\u00e9hijklmno",
      u"abcdefgh\u00e9ijklmnop\u00c4",
      u"abcdefghijklmnopq",
      u"\u0080",
      std::u16string(255, u'a') + pair + u"\u20ac",
      std::u16string(254, u'b') + pair + pair,
      std::u16string(600, u'\u4e2d') + pair,
      u"x\xD800y",
  };
  for (const std::u16string& text : texts) {
    TBrambell2 x;
    TSheet& s = x.Sheets().GetSheet(0);
    s.SetCellText(1, 0, text);
    s.UpdateDimensions();
    std::string expected = std::string(1, '\0') + ToUtf8(text) + std::string(1, '\0');
    if (text == u"x\xD800y") expected = std::string("\0x\xEF\xBF\xBDy\0", 7);
    EXPECT_EQ(RowText(s, 0, 1), expected) << text.size();
  }
}

// The flat list of lines: lines end to end in one buffer, so where each ends is what tells them
// apart.
TEST(RowTextsTest, LinesKeepTheirBoundsAndBytes) {
  TRowTexts none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none, TRowTexts{});
  EXPECT_EQ(test::ExpectRaises([&] { none.at(0); }), "Row 1 is outside the row texts of the comparison");

  const std::string with_zeros("a\0\0b\0", 5);
  TRowTexts texts{"", "x", with_zeros, ""};
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "");
  EXPECT_EQ(texts[1], "x");
  EXPECT_EQ(texts.at(2), with_zeros);
  EXPECT_EQ(texts[3], "");
  EXPECT_EQ(test::ExpectRaises([&] { texts.at(4); }), "Row 5 is outside the row texts of the comparison");

  // The same bytes split otherwise are other lines.
  EXPECT_NE((TRowTexts{"ab", "c"}), (TRowTexts{"a", "bc"}));
  EXPECT_NE((TRowTexts{"ab"}), (TRowTexts{"ab", ""}));
  EXPECT_EQ((TRowTexts{"ab", "c"}), (TRowTexts{"ab", "c"}));

  // Emptied and filled again, the list holds only the new lines.
  texts.clear();
  EXPECT_TRUE(texts.empty());
  texts.push_back("new");
  EXPECT_EQ(texts, TRowTexts{"new"});
}

TEST(RowTextsTest, LinesWrittenInPlace) {
  TRowTexts texts;
  // Many lines of changing length, well past any first room of the buffer.
  for (int r = 0; r < 70000; ++r)
    texts.AddLine([r](std::string& bytes) { bytes.append(static_cast<size_t>(r % 37), static_cast<char>('a' + r % 26)); });
  ASSERT_EQ(texts.size(), 70000u);
  for (int r : {0, 1, 36, 37, 4095, 65535, 69999})
    EXPECT_EQ(texts[static_cast<size_t>(r)], std::string(static_cast<size_t>(r % 37), static_cast<char>('a' + r % 26)))
        << r;

  // A writer that raises adds nothing, whatever it wrote first.
  TRowTexts small{"keep"};
  EXPECT_THROW(small.AddLine([](std::string& bytes) {
    bytes += "partial";
    Raise("cell failed");
  }),
               Exception);
  EXPECT_EQ(small, TRowTexts{"keep"});
  small.AddLine([](std::string& bytes) { bytes += "next"; });
  EXPECT_EQ(small, (TRowTexts{"keep", "next"}));

  // A writer that cuts into the lines before is refused; every line keeps its length, so no
  // line reaches past the buffer.
  EXPECT_THROW(small.AddLine([](std::string& bytes) { bytes.resize(2); }), Exception);
  ASSERT_EQ(small.size(), 2u);
  EXPECT_EQ(small[0].size(), 4u);
  EXPECT_EQ(small[1].size(), 4u);
}

// Lines around and beyond the size of a block: each stays whole and in its place, and a list
// emptied and refilled equals one filled fresh.
TEST(RowTextsTest, LinesAcrossBlocks) {
  const size_t block = TRowTexts::kBlockBytes, room = TRowTexts::kLineRoom;
  const size_t sizes[] = {block - room - 1, room - 1, room, 1, 0, 3 * block, room + 1, block, 5};
  auto line = [](size_t n, size_t i) {
    std::string text(n, static_cast<char>('A' + i % 26));
    if (n > 0) text.back() = '#';  // the last byte shows a line cut short or run into the next
    return text;
  };
  auto fill = [&](TRowTexts& texts, size_t rounds) {
    for (size_t k = 0; k < rounds; ++k)
      for (size_t i = 0; i < std::size(sizes); ++i) texts.push_back(line(sizes[i], k + i));
  };
  auto check = [&](const TRowTexts& texts, size_t rounds) {
    ASSERT_EQ(texts.size(), rounds * std::size(sizes));
    for (size_t k = 0; k < rounds; ++k)
      for (size_t i = 0; i < std::size(sizes); ++i)
        EXPECT_EQ(texts[k * std::size(sizes) + i], line(sizes[i], k + i)) << "round " << k << ", line " << i;
  };
  TRowTexts texts;
  fill(texts, 2);
  check(texts, 2);

  // Refilled with fewer lines, then with more than before.
  texts.clear();
  fill(texts, 1);
  check(texts, 1);
  TRowTexts fresh;
  fill(fresh, 1);
  EXPECT_EQ(texts, fresh);
  texts.clear();
  fill(texts, 3);
  check(texts, 3);

  // A line that raises at a block's start leaves the list as it was.
  TRowTexts failing;
  failing.push_back(line(block - room + 1, 0));  // the block is full after it
  EXPECT_THROW(failing.AddLine([](std::string& bytes) {
    bytes.append(100, 'x');
    Raise("cell failed");
  }),
               Exception);
  failing.push_back("after");
  EXPECT_EQ(failing, (TRowTexts{line(block - room + 1, 0), "after"}));
}

TEST(RowHashesTest, ReadSheetRowsAndHashes) {
  TBrambell2 x;
  TSheet& s = x.Sheets().GetSheet(0);
  Table rows(250);
  for (size_t r = 0; r < rows.size(); ++r) rows[r] = {"r" + std::to_string(r % 3), ""};
  rows[7] = {};
  FillSheet(s, rows);
  std::vector<std::string> statuses;
  std::vector<int> progress;
  TRunFeedback fb;
  fb.Status = [&](const std::string& t) { statuses.push_back(t); };
  fb.Progress = [&](int p) { progress.push_back(p); };
  TRowTexts texts{"stale"};
  ReadSheetRows(s, 249, 1, 2, texts, fb);
  ASSERT_EQ(texts.size(), 250u);
  EXPECT_EQ(texts[4], std::string("r1\0", 3));
  EXPECT_EQ(texts[7], "");
  EXPECT_EQ(statuses, std::vector<std::string>{"处理进度:读取工作表2"});
  EXPECT_EQ(progress, (std::vector<int>{0, 40, 80}));  // every 100 rows, r * 100 / last_row

  TRowHashes hashes{1, 2, 3};
  BuildRowHashes(texts, hashes);
  ASSERT_EQ(hashes.size(), 250u);
  EXPECT_EQ(hashes[7], 0u);  // the empty row
  EXPECT_EQ(hashes[1], hashes[4]);
  EXPECT_NE(hashes[1], hashes[2]);
  EXPECT_EQ(hashes[1], CalcCrc32("r1\0", 3));

  // A sheet without cells still gives one (empty) row, and the bar does not move.
  TBrambell2 empty;
  progress.clear();
  statuses.clear();
  ReadSheetRows(empty.Sheets().GetSheet(0), 0, 0, 1, texts, fb);
  EXPECT_EQ(texts, TRowTexts{""});
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(statuses, std::vector<std::string>{"处理进度:读取工作表1"});
}

}  // namespace
}  // namespace korvane
