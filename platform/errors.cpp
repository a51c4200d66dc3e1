/*
 * Expands message patterns from left to right, taking one argument per conversion, and throws the
 * result as an Exception. The pattern form of Raise goes through FormatMessage; the string form
 * throws its text as it stands, so a '%' in it stays untouched.
 */
#include "platform/errors.h"

#include <cstdio>

namespace korvane {

std::string FormatMessage(std::string_view pattern, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(pattern.size() + 16);
  auto arg = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%' || i + 1 >= pattern.size()) {
      out += c;
      continue;
    }
    if (pattern[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    int precision = -1;
    if (pattern[j] == '.') {
      precision = 0;
      ++j;
      while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') precision = precision * 10 + (pattern[j++] - '0');
    }
    // A pattern that ends inside a precision, such as "%.2", is copied as it stands.
    if (j >= pattern.size()) {
      out.append(pattern.substr(i));
      break;
    }
    char conv = pattern[j];
    // An unknown conversion uses up no argument: the '%' is copied and scanning resumes right
    // after it, so "%5d" comes out unchanged.
    if (conv != 'd' && conv != 'D' && conv != 'x' && conv != 'X' && conv != 's' && conv != 'S') {
      out += c;
      continue;
    }
    i = j;
    if (arg == args.end()) continue;  // missing argument: the conversion expands to nothing
    const FormatArg& a = *arg++;
    if (conv == 's' || conv == 'S') {
      if (a.IsText())
        out.append(a.Text());
      else
        out += std::to_string(a.Number());
      continue;
    }
    int64_t v = a.IsText() ? 0 : a.Number();
    char buf[64];
    // The cap of 40 keeps digits, sign and terminator within the 64 bytes of buf.
    int p = precision < 0 ? 1 : (precision > 40 ? 40 : precision);
    if (conv == 'd' || conv == 'D') {
      std::snprintf(buf, sizeof buf, "%.*lld", p, static_cast<long long>(v));
    } else {
      // Hexadecimal shows the value's 32-bit pattern unless it needs more.
      uint64_t u = static_cast<uint64_t>(v);
      // An int of -1 arrives widened to 64 bits; the mask makes it FFFFFFFF instead of sixteen Fs.
      if (v < 0 && v >= INT32_MIN) u &= 0xFFFFFFFFu;
      std::snprintf(buf, sizeof buf, conv == 'X' ? "%.*llX" : "%.*llx", p, static_cast<unsigned long long>(u));
    }
    out += buf;
  }
  return out;
}

void Raise(std::string message) { throw Exception(std::move(message)); }

void Raise(std::string_view pattern, std::initializer_list<FormatArg> args) {
  throw Exception(FormatMessage(pattern, args));
}

std::string WrapMessage(std::string_view outer, std::string_view inner) {
  std::string s(outer);
  s += '\r';
  s.append(inner);
  return s;
}

}  // namespace korvane
