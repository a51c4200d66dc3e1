/*
 * Breaks a dialog filter string into entries by splitting on '|' and then splitting each pattern
 * part on ';'.
 */
#include "platform/ui_services.h"

namespace korvane {

namespace {
// Keeps empty parts, so descriptions and patterns stay at even and odd positions.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    parts.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return parts;
}
}  // namespace

std::vector<FileFilter> ParseFileFilter(std::string_view filter) {
  std::vector<FileFilter> out;
  if (filter.empty()) return out;
  const std::vector<std::string> parts = Split(filter, '|');
  // Takes parts in pairs; in "a|*.x|b" the lone "b" is left out.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    FileFilter f;
    f.description = parts[i];
    for (std::string& p : Split(parts[i + 1], ';'))
      if (!p.empty()) f.patterns.push_back(std::move(p));
    if (!f.patterns.empty()) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace korvane
