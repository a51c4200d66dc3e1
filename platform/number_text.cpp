// Numbers as text in the original run-time library's general, fixed, number and currency forms.
#include "platform/number_text.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/locale_settings.h"

namespace korvane {

namespace {

// A finite value as decimal digits: digits d1 d2 ... (no leading zeros unless the value is 0)
// meaning 0.d1d2... * 10^(exponent+1), i.e. d1 stands at 10^exponent.
struct Decimal {
  // Taken from the sign bit, so it is also set for -0; callers decide whether the sign is shown.
  bool negative = false;
  std::string digits;  // at least one digit
  int exponent = 0;
};

// Rounds to `significant` significant digits (1..17), correctly rounded from the binary value.
Decimal ToDecimal(double value, int significant) {
  Decimal d;
  d.negative = std::signbit(value);
  char buf[64];
  // One digit stands before the point, hence significant - 1 after it. With 15 digits, 1234.5
  // prints as "1.23450000000000e+03", which becomes digits "123450000000000" and exponent 3.
  std::snprintf(buf, sizeof buf, "%.*e", significant - 1, std::fabs(value));
  // buf: "d.ddddde[+-]xx"
  const char* p = buf;
  d.digits.push_back(*p++);
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') d.digits.push_back(*p++);
  }
  if (*p == 'e') d.exponent = std::atoi(p + 1);
  return d;
}

// Keeps at least one digit, so "0" survives and digits[0] stays valid for the callers.
void StripTrailingZeros(std::string& digits) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Widens char by char, which is right only for ASCII input; the digit strings here meet that.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string NonFinite(double value) {
  if (std::isnan(value)) return u"NAN";
  return value < 0 ? u"-INF" : u"INF";
}

// Scientific form of the general format: "1.5E20", "1E-5".
std::string Scientific(const Decimal& d, char16_t sep) {
  std::string digits = d.digits;
  StripTrailingZeros(digits);
  std::string out;
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    // The cast keeps only separators that fit a char, so FloatToText passes '.' and swaps in the
    // real separator afterwards.
    out.push_back(static_cast<char>(sep));
    out.append(digits, 1, std::string::npos);
  }
  out.push_back('E');
  out += std::to_string(d.exponent);
  return out;
}

// Rounds a decimal at `decimals` places after the point, half away from zero on the digits.
// Returns the integer part and the fraction of exactly `decimals` digits.
void RoundAt(const Decimal& d, int decimals, std::string& int_part, std::string& frac_part) {
  // All digits with the point placed: position of the point is exponent + 1 digits in.
  std::string all = d.digits;
  int point = d.exponent + 1;  // digits before the point
  // Values below 1 get leading zeros so that one digit stands before the point: 0.05 has exponent
  // -2, so two zeros go in front, giving "005..." with the point after the first digit.
  if (point <= 0) {
    all.insert(0, static_cast<size_t>(-point) + 1, '0');
    point = 1;
  }
  const size_t keep = static_cast<size_t>(point) + static_cast<size_t>(decimals);
  if (all.size() < keep) all.append(keep - all.size(), '0');
  // Only the first dropped digit decides. 1.005 at two decimals has digits "1005...", keep is 3
  // and the digit at index 3 is '5', so "100" becomes "101" and the result is 1.01, although the
  // binary value lies slightly below 1.005.
  bool round_up = all.size() > keep && all[keep] >= '5';
  all.resize(keep);
  if (round_up) {
    int i = static_cast<int>(keep) - 1;
    while (i >= 0 && all[static_cast<size_t>(i)] == '9') all[static_cast<size_t>(i--)] = '0';
    if (i >= 0) {
      ++all[static_cast<size_t>(i)];
    } else {
      // The carry ran through every kept digit, so the number grows by one place: 9.995 at two
      // decimals goes from "999" to "000", then to "1000" with the point after two digits, giving
      // 10.00.
      all.insert(all.begin(), '1');
      ++point;
    }
  }
  int_part = all.substr(0, static_cast<size_t>(point));
  frac_part = all.substr(static_cast<size_t>(point));
  // Drops the leading zeros but leaves a single "0" when the integer part is zero.
  size_t nz = int_part.find_first_not_of('0');
  int_part = nz == std::string::npos ? "0" : int_part.substr(nz);
}

// Fixed digits with optional grouping; the sign is left to the caller. Separators may be
// outside ASCII, so the result is built as UTF-16.
std::u16string FixedDigits(double value, int decimals, bool grouped, bool& negative) {
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  const LocaleSettings& loc = Locale();
  // Rounding to 15 significant digits first removes binary noise, so RoundAt works on the decimal
  // value a user would see. Places beyond those digits are filled with zeros.
  Decimal d = ToDecimal(value, 15);
  std::string int_part, frac_part;
  RoundAt(d, decimals, int_part, frac_part);
  // The sign is judged after rounding: -0.004 at two decimals leaves only zeros, so it is reported
  // as not negative and no "-0.00" appears.
  negative = d.negative && (int_part.find_first_not_of('0') != std::string::npos ||
                            frac_part.find_first_not_of('0') != std::string::npos);
  std::u16string out;
  if (grouped) {
    const size_t n = int_part.size();
    for (size_t i = 0; i < n; ++i) {
      out.push_back(static_cast<char16_t>(int_part[i]));
      // Counts the integer digits still to come; a separator follows when that is a nonzero
      // multiple of three, so 1234567 is split after the 1 and the 4. A zero separator character
      // turns grouping off.
      size_t left = n - 1 - i;
      if (left > 0 && left % 3 == 0 && loc.thousands_separator != 0) out.push_back(loc.thousands_separator);
    }
  } else {
    out = Ascii(int_part);
  }
  if (decimals > 0) {
    out.push_back(loc.decimal_separator);
    out += Ascii(frac_part);
  }
  return out;
}

// A fixed "C" locale for strtod_l, so '.' is the decimal point whatever locale the process has
// set. It is created on first use and kept until the process ends.
locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::u16string FloatToText(double value) { return FloatToText(value, Locale().decimal_separator); }

std::u16string FloatToText(double value, char16_t decimal_separator) {
  if (!std::isfinite(value)) return NonFinite(value);
  // -0 compares equal to 0 and leaves here, before its sign bit could put a '-' in front.
  if (value == 0) return u"0";
  Decimal d = ToDecimal(value, 15);
  std::u16string out;
  if (d.negative) out.push_back(u'-');
  // The exponent is the one after rounding, so 999999999999999.9 rounds up to exponent 15 and is
  // written "1E15".
  if (d.exponent < -4 || d.exponent >= 15) {
    // The separator may be outside ASCII: build with a placeholder and substitute.
    std::string s = Scientific(d, u'.');
    for (char c : s) out.push_back(c == '.' ? decimal_separator : static_cast<char16_t>(c));
    return out;
  }
  std::string digits = d.digits;
  StripTrailingZeros(digits);
  if (d.exponent < 0) {
    out += u"0";
    out.push_back(decimal_separator);
    // The leading digit stands at 10^exponent, so 0.00012 with exponent -4 needs three zeros
    // between the separator and "12".
    out.append(static_cast<size_t>(-d.exponent - 1), u'0');
    out += Ascii(digits);
    return out;
  }
  const size_t int_len = static_cast<size_t>(d.exponent) + 1;
  // The stripped zeros of a whole number are put back: 1500 has digits "15" and int_len 4, so two
  // zeros are appended. With 12.5, digits "125" and int_len 2, the other branch splits after "12".
  if (digits.size() <= int_len) {
    out += Ascii(digits);
    out.append(int_len - digits.size(), u'0');
  } else {
    out += Ascii(digits.substr(0, int_len));
    out.push_back(decimal_separator);
    out += Ascii(digits.substr(int_len));
  }
  return out;
}

std::optional<double> TextToFloat(std::u16string_view text) {
  return TextToFloat(text, Locale().decimal_separator);
}

// Checks the grammar itself and copies only accepted characters into an ASCII buffer, with the
// separator turned into '.', so strtod_l gets no chance to accept spaces, hex or "inf". A leading
// '+' is consumed but not copied.
std::optional<double> TextToFloat(std::u16string_view text, char16_t decimal_separator) {
  std::string ascii;
  ascii.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    if (text[i] == u'-') ascii.push_back('-');
    ++i;
  }
  size_t mantissa_digits = 0;
  while (i < n && text[i] >= u'0' && text[i] <= u'9') {
    ascii.push_back(static_cast<char>(text[i++]));
    ++mantissa_digits;
  }
  if (i < n && text[i] == decimal_separator) {
    ascii.push_back('.');
    ++i;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
      ascii.push_back(static_cast<char>(text[i++]));
      ++mantissa_digits;
    }
  }
  // One digit on either side of the separator is enough: ".5" and "5." pass, while an empty text,
  // "-" or a lone separator gives no value.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < n && (text[i] == u'E' || text[i] == u'e')) {
    ascii.push_back('e');
    ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ascii.push_back(static_cast<char>(text[i++]));
    size_t exp_digits = 0;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
      ascii.push_back(static_cast<char>(text[i++]));
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over, such as a trailing space or a grouping separator, rejects the whole text.
  if (i != n) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = strtod_l(ascii.c_str(), &end, CLocale());
  if (end != ascii.c_str() + ascii.size()) return std::nullopt;
  // Overflow such as "1E999" is refused, whereas a value too small for a double is accepted as
  // strtod_l rounds it.
  if (std::isinf(v)) return std::nullopt;  // too large for a double
  return v;
}

std::u16string FormatFixed(double value, int decimals) {
  if (!std::isfinite(value)) return NonFinite(value);
  // From 1e15 on, the general format takes over and decimals is ignored: 1e15 gives "1E15".
  if (std::fabs(value) >= 1e15) return FloatToText(value);
  bool negative = false;
  std::u16string digits = FixedDigits(value, decimals, false, negative);
  return negative ? u"-" + digits : digits;
}

// Same steps as FormatFixed, but with the integer part grouped.
std::u16string FormatNumber(double value, int decimals) {
  if (!std::isfinite(value)) return NonFinite(value);
  if (std::fabs(value) >= 1e15) return FloatToText(value);
  bool negative = false;
  std::u16string digits = FixedDigits(value, decimals, true, negative);
  return negative ? u"-" + digits : digits;
}

std::u16string FormatCurrency(double value, int decimals) {
  if (!std::isfinite(value)) return NonFinite(value);
  if (std::fabs(value) >= 1e15) return FloatToText(value);
  const LocaleSettings& loc = Locale();
  bool negative = false;
  // The digits come without a sign; the two switches place the sign or parentheses around them and
  // the symbol.
  const std::u16string n = FixedDigits(value, decimals, true, negative);
  const std::u16string& c = loc.currency_symbol;
  if (!negative) {
    switch (loc.currency_format) {
      case 1: return n + c;
      case 2: return c + u" " + n;
      case 3: return n + u" " + c;
      default: return c + n;
    }
  }
  // Code 0 and any code outside 1 to 15 end in the default, which writes -5 at two decimals as
  // "($5.00)" with the default settings.
  switch (loc.negative_currency_format) {
    case 1: return u"-" + c + n;
    case 2: return c + u"-" + n;
    case 3: return c + n + u"-";
    case 4: return u"(" + n + c + u")";
    case 5: return u"-" + n + c;
    case 6: return n + u"-" + c;
    case 7: return n + c + u"-";
    case 8: return u"-" + n + u" " + c;
    case 9: return u"-" + c + u" " + n;
    case 10: return n + u" " + c + u"-";
    case 11: return c + u" " + n + u"-";
    case 12: return c + u" -" + n;
    case 13: return n + u"- " + c;
    case 14: return u"(" + c + u" " + n + u")";
    case 15: return u"(" + n + u" " + c + u")";
    default: return u"(" + c + n + u")";
  }
}

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  const double r = std::floor(value);
  const double frac = value - r;
  if (frac > 0.5) return r + 1;
  if (frac < 0.5) return r;
  // An exact half goes to the even neighbour: 2.5 has floor 2 and stays 2, 3.5 has floor 3 and
  // becomes 4. For -2.5 the floor is -3, which is odd, so the result is -2.
  return std::fmod(r, 2.0) == 0 ? r : r + 1;
}

}  // namespace korvane
