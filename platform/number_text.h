// Numbers as text, as the original run-time library writes and reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// General format: at most 15 significant digits, fixed when 1e-4 <= |x| < 1e15 after rounding,
// otherwise scientific ("1E15", "1E-5", "1.23456789012346E15"); trailing zeros stripped,
// no grouping, the locale's decimal separator; -0 gives "0".
std::u16string FloatToText(double value);
std::u16string FloatToText(double value, char16_t decimal_separator);

// Strict parser: optional sign, digits, decimal separator, exponent. No hex, inf, nan, grouping,
// no surrounding spaces. Uses the locale's decimal separator unless one is given.
std::optional<double> TextToFloat(std::u16string_view text);
std::optional<double> TextToFloat(std::u16string_view text, char16_t decimal_separator);

// Fixed ("1234.50"), number ("1,234.50") and currency ("$1,234.50") formats with the locale.
std::u16string FormatFixed(double value, int decimals);
std::u16string FormatNumber(double value, int decimals);
std::u16string FormatCurrency(double value, int decimals);

// Half-to-even rounding to an integer, wherever the original rounds.
double RoundHalfEven(double value);

}  // namespace korvane
