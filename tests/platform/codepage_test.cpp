/*
 * Checks the conversions between code-page bytes, UTF-8 and UTF-16, the choice of a code page for
 * a locale, and the case mapping, by comparing results with literal values. The system ANSI code
 * page is shared state: DecodeAnsi and EncodeAnsi use it, and so do conversions given an unknown
 * code page. The fixture reads it before a test and puts it back afterwards, so a test may change
 * it without affecting the ones that follow.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

class CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = SystemAnsiCodePage(); }
  void TearDown() override { SetSystemAnsiCodePage(saved_); }
  int saved_ = 1252;
};

TEST_F(CodePageTest, DecodesAndEncodesWindowsCodePages) {
  struct {
    int codepage;
    // Read as a NUL-terminated string, so a row can't hold a zero byte. The UTF-16 input below
    // needs one and is built with an explicit length instead.
    const char* bytes;
    std::u16string text;
  } const cases[] = {
      {1252, "caf\xE9 \x80 \x93" "x\x94", u"caf\u00E9 \u20AC \u201Cx\u201D"},
      {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},  // undefined bytes as Windows maps them
      {1250, "\x8A\xB9", u"\u0160\u0105"},
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
      {1253, "\xC1\xE1", u"\u0391\u03B1"},
      {936, "\xC4\xE3\xBA\xC3" "A", u"\u4F60\u597DA"},
      {950, "\xA7\x41\xA6\x6E", u"\u4F60\u597D"},
      {932, "\x82\xA0\x83\x41\xB1", u"\u3042\u30A2\uFF71"},
      {949, "\xC7\xD1\xB1\xDB", u"\uD55C\uAE00"},
      {874, "\xA1", u"\u0E01"},
      {32769, "\xE9", u"\u00E9"},  // the ANSI Latin I number of old BIFF files
      {65001, "\xE4\xBD\xA0", u"\u4F60"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeCodePage(c.bytes, c.codepage), c.text) << c.codepage;
    // Encoding must give back the very bytes that were decoded, so a row has to be a mapping that
    // works both ways.
    EXPECT_EQ(EncodeCodePage(c.text, c.codepage), c.bytes) << c.codepage;
  }
  // Code page 1200 is little-endian UTF-16: 41 00 gives U+0041 and 60 4F gives U+4F60.
  EXPECT_EQ(DecodeCodePage(std::string("A\0\x60\x4F", 4), 1200), u"A\u4F60");
  EXPECT_EQ(DecodeCodePage("", 936), u"");
  EXPECT_EQ(EncodeCodePage(u"", 936), "");
}

TEST_F(CodePageTest, UnmappableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(EncodeCodePage(u"a\u4F60b", 1252), "a?b");
  EXPECT_EQ(EncodeCodePage(u"\u0416", 1252), "?");
  EXPECT_EQ(EncodeCodePage(u"x\u00E9", 936), "x\xA8\xA6");  // GBK has é
  EXPECT_EQ(EncodeCodePage(u"\u0E01", 936), "?");
  // The emoji is a surrogate pair in UTF-16, so one or two question marks are both accepted, but
  // not an empty result.
  const std::string emoji = EncodeCodePage(u"\U0001F600", 936);
  EXPECT_FALSE(emoji.empty());
  EXPECT_EQ(emoji.find_first_not_of('?'), std::string::npos);
  EXPECT_EQ(EncodeCodePage(u"\xD800z", 1252), "?z");  // an unpaired surrogate
}

TEST_F(CodePageTest, UnknownCodePagesFallBackToTheAnsiCodePage) {
  // 936 makes the fallback visible: C4 E3 is the single character U+4F60 there, but two characters
  // in 1252.
  SetSystemAnsiCodePage(936);
  EXPECT_FALSE(IsKnownCodePage(12345));
  EXPECT_TRUE(IsKnownCodePage(936));
  EXPECT_EQ(DecodeCodePage("\xC4\xE3", 12345), u"\u4F60");
  EXPECT_EQ(EncodeCodePage(u"\u4F60", 12345), "\xC4\xE3");
  EXPECT_EQ(DecodeAnsi("\xC4\xE3"), u"\u4F60");
  EXPECT_EQ(EncodeAnsi(u"\u4F60"), "\xC4\xE3");
  SetSystemAnsiCodePage(1252);
  EXPECT_EQ(DecodeAnsi("\xC4\xE3"), u"\u00C4\u00E3");
}

TEST_F(CodePageTest, CompressedStringsAreLatin1) {
  // With 936 active, a widening that consulted the ANSI code page would turn C4 E3 into one
  // character. Byte 80 must likewise become U+0080, not the euro sign of 1252.
  SetSystemAnsiCodePage(936);
  EXPECT_EQ(WidenLatin1("\xC4\xE3\x80\xFF"), u"\u00C4\u00E3\u0080\u00FF");
  EXPECT_EQ(WidenLatin1(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

// The charset suffix doesn't decide the result: zh_TW.UTF-8 and zh_HK.Big5 both give 950. A
// modifier can, as sr_RS@latin gives 1250 where sr_RS gives 1251.
TEST_F(CodePageTest, AnsiCodePageOfLocales) {
  struct {
    const char* locale;
    int codepage;
  } const cases[] = {
      {"zh_CN.UTF-8", 936}, {"zh_SG", 936},        {"zh_TW.UTF-8", 950}, {"zh_HK.Big5", 950},
      {"ja_JP.UTF-8", 932}, {"ko_KR.EUC-KR", 949}, {"ru_RU.UTF-8", 1251}, {"uk_UA", 1251},
      {"bg_BG", 1251},      {"sr_RS", 1251},       {"sr_RS@latin", 1250}, {"pl_PL.UTF-8", 1250},
      {"cs_CZ", 1250},      {"hu_HU", 1250},       {"el_GR.UTF-8", 1253}, {"tr_TR", 1254},
      {"he_IL", 1255},      {"ar_EG", 1256},       {"lt_LT", 1257},       {"lv_LV", 1257},
      {"et_EE", 1257},      {"vi_VN", 1258},       {"th_TH", 874},        {"en_US.UTF-8", 1252},
      {"de_DE@euro", 1252}, {"C", 1252},           {"POSIX", 1252},       {"C.UTF-8", 1252},
      {"", 1252},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiCodePageForLocale(c.locale), c.codepage) << c.locale;
  SetSystemAnsiCodePage(949);
  EXPECT_EQ(SystemAnsiCodePage(), 949);
}

TEST_F(CodePageTest, Utf8RoundTrip) {
  const std::u16string text = u"A\u00E9\u4F60\U0001F600z";
  const std::string utf8 = ToUtf8(text);
  EXPECT_EQ(utf8, "A\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80z");
  EXPECT_EQ(FromUtf8(utf8), text);
  // Broken input gives U+FFFD, never a crash or a read past the end.
  EXPECT_EQ(FromUtf8("a\xFF" "b"), u"a\uFFFDb");
  // A sequence cut short gives one U+FFFD per byte here, while the encoded surrogate below gives
  // one for its three bytes.
  EXPECT_EQ(FromUtf8("\xE4\xBD"), u"\uFFFD\uFFFD");
  EXPECT_EQ(FromUtf8("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(FromUtf8("\xED\xA0\x80"), u"\uFFFD");     // an encoded surrogate
  EXPECT_EQ(ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
}

TEST_F(CodePageTest, CaseMappingKeepsLengths) {
  EXPECT_EQ(UpperCase(u"abc\u00E9\u0447\u03C9xyz"), u"ABC\u00C9\u0427\u03A9XYZ");
  EXPECT_EQ(LowerCase(u"ABC\u00C9\u0427\u03A9"), u"abc\u00E9\u0447\u03C9");
  EXPECT_EQ(UpperCase(u"\u00DF\uFB01"), u"\u00DF\uFB01");  // no expansion to SS or FI
  EXPECT_EQ(UpperCase(u"\U0001F600"), u"\U0001F600");
  // The capital of U+00FF lies outside Latin-1, so the result needs the full 16 bits.
  EXPECT_EQ(UpperChar(u'\u00FF'), u'\u0178');
  EXPECT_TRUE(SameTextIgnoreCase(u"Sheet\u00E9", u"SHEET\u00C9"));
  EXPECT_FALSE(SameTextIgnoreCase(u"Sheet1", u"Sheet2"));
  // A name that is only a prefix of the other must not match.
  EXPECT_FALSE(SameTextIgnoreCase(u"Sheet", u"Sheet1"));
}

}  // namespace
}  // namespace korvane
