/*
 * Checks the conversions between doubles and text in both directions, plus fixed, grouped and
 * currency output and half-even rounding. The locale is shared state that calls without an
 * explicit separator read, so the fixture sets default settings before each test and resets them
 * afterwards. Tests that need other separators call SetLocale part-way, and that setting then
 * holds for every later call in the same test.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/codepage.h"
#include "platform/locale_settings.h"

namespace korvane {
namespace {

// Every test pins the locale and gives it back.
class NumberTextTest : public ::testing::Test {
 protected:
  // Default settings instead of the machine's own are what let the tests expect a literal point,
  // comma or dollar sign.
  void SetUp() override { SetLocale(LocaleSettings{}); }
  void TearDown() override { ResetLocale(); }
  // The default thousands separator is itself a comma, so it has to change together with the
  // decimal one or the two would be the same character.
  static void UseDecimalComma() {
    LocaleSettings s;
    s.decimal_separator = u',';
    s.thousands_separator = u'.';
    s.list_separator = u';';
    SetLocale(s);
  }
};

// Output carries at most 15 significant digits, so 0.1 + 0.2 prints as 0.3. The rows sit on both
// sides of each switch to exponent form: 123456789012345 stays fixed while 1e15 does not, and
// 0.0001 stays fixed while 1e-5 does not. Negative zero loses its sign.
TEST_F(NumberTextTest, GeneralFormat) {
  struct {
    double value;
    const char* point;
    const char* comma;
  } const cases[] = {
      {0.5, "0.5", "0,5"},
      {1.0 / 3, "0.333333333333333", "0,333333333333333"},
      {2.0 / 3, "0.666666666666667", "0,666666666666667"},
      {1e15, "1E15", "1E15"},
      {123456789012345.0, "123456789012345", "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15", "1,23456789012346E15"},
      {999999999999999.9, "1E15", "1E15"},  // fixed or not is decided after rounding
      {0.0001, "0.0001", "0,0001"},
      {0.00015, "0.00015", "0,00015"},
      {1e-5, "1E-5", "1E-5"},
      {1.25e-7, "1.25E-7", "1,25E-7"},
      {1.5e20, "1.5E20", "1,5E20"},
      {-2.5, "-2.5", "-2,5"},
      {-0.0, "0", "0"},
      {0.0, "0", "0"},
      {100.0, "100", "100"},
      {0.1 + 0.2, "0.3", "0,3"},
      {-1234.5678, "-1234.5678", "-1234,5678"},
      {1e300, "1E300", "1E300"},
      {5e-324, "4.94065645841247E-324", "4,94065645841247E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN", "NAN"},
      {std::numeric_limits<double>::infinity(), "INF", "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF", "-INF"},
  };
  for (const auto& c : cases) {
    // The first call takes the point from the pinned locale; the second passes a comma, which
    // overrides that locale.
    EXPECT_EQ(ToUtf8(FloatToText(c.value)), c.point) << c.point;
    EXPECT_EQ(ToUtf8(FloatToText(c.value, u',')), c.comma) << c.comma;
  }
  UseDecimalComma();
  EXPECT_EQ(FloatToText(0.5), u"0,5");
  EXPECT_EQ(FloatToText(1234567.25), u"1234567,25");  // never grouped
}

// The whole text must be a number: blanks, grouping, hex and names such as "inf" are refused.
// Range errors differ by direction, since 1e-400 is accepted as 0 but 1e400 is refused.
TEST_F(NumberTextTest, StrictParser) {
  struct {
    const char* text;
    double value;
  } const good[] = {
      {"0.5", 0.5},      {"-2.5", -2.5},   {"+3", 3},         {"1E15", 1e15},   {"1e-5", 1e-5},
      {"1.5E+20", 1.5e20}, {".5", 0.5},    {"5.", 5},         {"007", 7},       {"-0", -0.0},
      {"123456789012345", 123456789012345.0}, {"1e-400", 0},  {"0.333333333333333", 0.333333333333333},
  };
  for (const auto& c : good) {
    const auto v = TextToFloat(FromUtf8(c.text));
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // -0.0 == 0.0 holds, so the comparison in the loop cannot see the sign; signbit can.
  EXPECT_TRUE(std::signbit(*TextToFloat(u"-0")));
  const char* bad[] = {"",     " 1",   "1 ",   "0x10", "inf",  "nan", "INF",   "1,000", "1.2.3",
                       "1e",   "e5",   "-",    "+",    ".",    "1e+", "--1",   "1e400", "1_0",
                       "\xD9\xA1", "1d", "0,5"};
  for (const char* text : bad) EXPECT_FALSE(TextToFloat(FromUtf8(text)).has_value()) << text;
}

TEST_F(NumberTextTest, ParserFollowsTheDecimalSeparator) {
  EXPECT_EQ(TextToFloat(u"0,5", u','), 0.5);
  EXPECT_FALSE(TextToFloat(u"0.5", u',').has_value());
  UseDecimalComma();
  EXPECT_EQ(TextToFloat(u"-2,5E3"), -2500.0);
  EXPECT_FALSE(TextToFloat(u"2.5").has_value());
  EXPECT_FALSE(TextToFloat(u"1.000,5").has_value());  // no grouping
  // Writer and parser agree on every separator.
  for (double v : {0.5, 1.0 / 3, 1e15, 123456789012345.0, 1e-5, 1.5e20, -2.5}) {
    // Both calls run under the decimal comma set above, so a writer and parser that disagreed on
    // it would fail here.
    const auto back = TextToFloat(FloatToText(v));
    ASSERT_TRUE(back.has_value());
    // Fifteen digits do not restore every double. 1.0 / 3 comes back as 0.333333333333333, about
    // 3e-16 lower, which is well inside the relative tolerance of 1e-14.
    EXPECT_NEAR(*back, v, std::fabs(v) * 1e-14);
  }
}

TEST_F(NumberTextTest, FixedNumberAndCurrency) {
  EXPECT_EQ(FormatFixed(1234.5, 2), u"1234.50");
  // The nearest double to 2.675 lies slightly below it, so rounding the binary value directly
  // would give 2.67.
  EXPECT_EQ(FormatFixed(2.675, 2), u"2.68");  // rounded on the 15-digit decimal form
  // A value that rounds to zero drops its minus sign.
  EXPECT_EQ(FormatFixed(-0.001, 2), u"0.00");
  EXPECT_EQ(FormatFixed(9.995, 2), u"10.00");
  // Halves go away from zero here, so 0.5 gives 1, whereas RoundHalfEven below turns it into 0.
  EXPECT_EQ(FormatFixed(0.5, 0), u"1");
  EXPECT_EQ(FormatFixed(-1.5, 0), u"-2");
  EXPECT_EQ(FormatNumber(1234567.891, 2), u"1,234,567.89");
  // Rounding comes before grouping: 999.999 first becomes 1000.00 and only then needs a separator.
  EXPECT_EQ(FormatNumber(-999.999, 2), u"-1,000.00");
  EXPECT_EQ(FormatNumber(12, 0), u"12");
  EXPECT_EQ(FormatCurrency(1234.5, 2), u"$1,234.50");
  EXPECT_EQ(FormatCurrency(-1234.5, 2), u"($1,234.50)");

  LocaleSettings s;
  s.decimal_separator = u',';
  s.thousands_separator = u'.';
  s.currency_symbol = u"\u20AC";
  s.currency_format = 3;
  s.negative_currency_format = 8;
  SetLocale(s);
  EXPECT_EQ(FormatFixed(1234.5, 1), u"1234,5");
  EXPECT_EQ(FormatNumber(1234567.5, 1), u"1.234.567,5");
  EXPECT_EQ(FormatCurrency(1234.5, 2), u"1.234,50 \u20AC");
  EXPECT_EQ(FormatCurrency(-1234.5, 2), u"-1.234,50 \u20AC");

  // The positive and negative layouts are separate codes, so each row pairs one of each and checks
  // them with the amounts 1 and -1.
  struct {
    int positive, negative;
    const char16_t* pos_text;
    const char16_t* neg_text;
  } const formats[] = {
      {0, 1, u"$1.00", u"-$1.00"},  {1, 2, u"1.00$", u"$-1.00"},  {2, 3, u"$ 1.00", u"$1.00-"},
      {3, 4, u"1.00 $", u"(1.00$)"}, {0, 5, u"$1.00", u"-1.00$"}, {0, 9, u"$1.00", u"-$ 1.00"},
      {0, 12, u"$1.00", u"$ -1.00"}, {0, 14, u"$1.00", u"($ 1.00)"}, {0, 15, u"$1.00", u"(1.00 $)"},
  };
  for (const auto& f : formats) {
    // Fresh settings in each round undo the euro setup above and leave the two layout codes as the
    // only difference between rows.
    LocaleSettings t;
    t.currency_format = f.positive;
    t.negative_currency_format = f.negative;
    SetLocale(t);
    EXPECT_EQ(FormatCurrency(1, 2), f.pos_text) << f.positive;
    EXPECT_EQ(FormatCurrency(-1, 2), f.neg_text) << f.negative;
  }
}

TEST_F(NumberTextTest, RoundHalfEven) {
  // Exact halves go to the even neighbour, so 1.5 and 2.5 both give 2, while 2.5001 is past the
  // half and gives 3. 1e300 must come back unchanged, which a detour through an integer type would
  // not manage.
  const double cases[][2] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, -0.0}, {-1.5, -2}, {-2.5, -2},
                             {2.4999, 2}, {2.5001, 3}, {1e300, 1e300}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c[0]), c[1]) << c[0];
}

TEST_F(NumberTextTest, LocaleIsPinnedAndReset) {
  LocaleSettings s;
  s.list_separator = u';';
  s.default_paper_size = 1;
  SetLocale(s);
  EXPECT_EQ(Locale().list_separator, u';');
  EXPECT_EQ(Locale().default_paper_size, 1);
  // TearDown resets once more after this, so a repeated reset has to work.
  ResetLocale();
  EXPECT_EQ(Locale().decimal_separator, u'.');
  EXPECT_EQ(Locale().list_separator, u',');
  // Either paper size is accepted after a reset, unlike the separators, which must have fixed
  // values.
  EXPECT_TRUE(Locale().default_paper_size == 1 || Locale().default_paper_size == 9);
}

}  // namespace
}  // namespace korvane
