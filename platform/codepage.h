// 8-bit text <-> UTF-16 through Windows code pages (ICU converters), UTF-8, and case mapping.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korvane {

// The system ANSI code page: the Windows code page of the locale's language, computed once.
int SystemAnsiCodePage();
void SetSystemAnsiCodePage(int codepage);  // tests pin it
int AnsiCodePageForLocale(std::string_view locale_name);  // "zh_CN.UTF-8" -> 936 ...
// True when a converter exists for the code page; others decode and encode as the ANSI code page.
bool IsKnownCodePage(int codepage);

// Decodes 8-bit text of the given Windows code page (e.g. 1252, 936, 1200 is not 8-bit).
std::u16string DecodeCodePage(std::string_view bytes, int codepage);
// Encodes to 8-bit text; characters the code page can't hold become '?'.
std::string EncodeCodePage(std::u16string_view text, int codepage);
inline std::u16string DecodeAnsi(std::string_view bytes) { return DecodeCodePage(bytes, SystemAnsiCodePage()); }
inline std::string EncodeAnsi(std::u16string_view text) { return EncodeCodePage(text, SystemAnsiCodePage()); }

// BIFF8 "compressed" strings: each byte widened (Latin-1), never through a code page.
std::u16string WidenLatin1(std::string_view bytes);

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Simple one-to-one case mapping per code unit (lengths are kept).
char16_t UpperChar(char16_t c);
char16_t LowerChar(char16_t c);
std::u16string UpperCase(std::u16string_view text);
std::u16string LowerCase(std::u16string_view text);
bool SameTextIgnoreCase(std::u16string_view a, std::u16string_view b);

}  // namespace korvane
