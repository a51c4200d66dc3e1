// Process-wide locale settings: defaults from the C locale and the locale's paper size.
#pragma once

#include <string>

namespace korvane {

struct LocaleSettings {
  char16_t decimal_separator = u'.';
  char16_t list_separator = u',';
  char16_t thousands_separator = u',';
  std::u16string currency_symbol = u"$";
  int currency_format = 0;           // positive currency format (0: "$1", 1: "1$", 2: "$ 1", 3: "1 $")
  int negative_currency_format = 0;  // negative currency format, Windows numbering 0..15
  int currency_decimals = 2;
  int default_paper_size = 9;        // Windows DMPAPER code: 1 letter, 9 A4
};

const LocaleSettings& Locale();
void SetLocale(const LocaleSettings& settings);  // tests pin it
void ResetLocale();                              // back to the values taken from the environment

}  // namespace korvane
