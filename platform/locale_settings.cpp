// The process-wide locale settings: separators and currency of the C locale, paper size of
// the environment's locale.
#include "platform/locale_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <mutex>

namespace korvane {

namespace {

// DMPAPER code of the environment's LC_PAPER: letter for 216 x 279 mm, else A4.
int EnvironmentPaperSize() {
  locale_t loc = newlocale(LC_PAPER_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return 9;
  // glibc answers these two items with an integer stored in the pointer.
  const auto height = static_cast<int>(reinterpret_cast<intptr_t>(nl_langinfo_l(_NL_PAPER_HEIGHT, loc)));
  const auto width = static_cast<int>(reinterpret_cast<intptr_t>(nl_langinfo_l(_NL_PAPER_WIDTH, loc)));
  freelocale(loc);
  if (width == 216 && height == 279) return 1;
  return 9;
}

LocaleSettings EnvironmentSettings() {
  LocaleSettings s;
  s.default_paper_size = EnvironmentPaperSize();
  return s;
}

std::mutex g_mutex;
LocaleSettings& Current() {
  static LocaleSettings settings = EnvironmentSettings();
  return settings;
}

}  // namespace

const LocaleSettings& Locale() { return Current(); }

void SetLocale(const LocaleSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Current() = settings;
}

void ResetLocale() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Current() = EnvironmentSettings();
}

}  // namespace korvane
