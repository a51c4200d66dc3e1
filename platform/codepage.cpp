// 8-bit text through ICU converters named for the Windows code pages, UTF-8 and case mapping.
#include "platform/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace korvane {

namespace {

// ICU name of a Windows code page number, or nullptr when we know none.
const char* ConverterName(int codepage) {
  // A number left out here counts as unknown even if ICU has a converter for it; decoding and
  // encoding then fall back to the system code page.
  switch (codepage) {
    case 367: case 20127: return "US-ASCII";
    case 437: return "ibm-437_P100-1995";
    case 720: return "ibm-720_P100-1997";
    case 737: return "ibm-737_P100-1997";
    case 775: return "ibm-775_P100-1996";
    case 850: return "ibm-850_P100-1995";
    case 852: return "ibm-852_P100-1995";
    case 855: return "ibm-855_P100-1995";
    case 857: return "ibm-857_P100-1995";
    case 858: return "ibm-858_P100-1997";
    case 860: return "ibm-860_P100-1995";
    case 861: return "ibm-861_P100-1995";
    case 862: return "ibm-862_P100-1995";
    case 863: return "ibm-863_P100-1995";
    case 864: return "ibm-864_X110-1999";
    case 865: return "ibm-865_P100-1995";
    case 866: return "ibm-866_P100-1995";
    case 869: return "ibm-869_P100-1995";
    case 874: return "windows-874-2000";
    case 932: return "ibm-943_P15A-2003";  // windows-31j
    case 936: return "windows-936-2000";
    case 949: return "windows-949-2000";
    case 950: return "windows-950-2000";
    // The one entry whose text is not ASCII byte for byte; AsciiCompatible must name any other
    // such entry added here.
    case 1200: return "UTF-16LE";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: case 32769: return "windows-1252";  // 32769: the ANSI Latin I of old BIFF files
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 10000: case 32768: return "macintosh";  // 32768: Apple Roman of old BIFF files
    case 65001: return "UTF-8";
    default: return nullptr;
  }
}

// Lets unique_ptr release converters through ICU's own close function when a thread's cache is
// destroyed.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// One converter per code page and thread (ICU converters keep state and are not shared).
UConverter* ConverterFor(int codepage) {
  // The cache owns the converters: callers must not close the pointer, nor hand it to another
  // thread or keep it past the end of this one.
  thread_local std::map<int, ConverterPtr> cache;
  auto it = cache.find(codepage);
  if (it != cache.end()) return it->second.get();
  const char* name = ConverterName(codepage);
  UConverter* conv = nullptr;
  if (name != nullptr) {
    UErrorCode err = U_ZERO_ERROR;
    conv = ucnv_open(name, &err);
    // An ICU installation without this converter is treated like an unknown code page.
    if (U_FAILURE(err)) conv = nullptr;
  }
  if (conv != nullptr) {
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setSubstChars(conv, "?", 1, &err);  // what the code page can't hold becomes '?'
  }
  // Failures are stored as null too, so a missing converter is looked up once per thread and not
  // at every conversion.
  cache.emplace(codepage, ConverterPtr(conv));
  return conv;
}

// Every Windows 8-bit and double-byte code page keeps ASCII as is; UTF-16 does not.
bool AsciiCompatible(int codepage) { return codepage != 1200; }

bool AllAscii(std::string_view s) {
  // Through unsigned char, because where char is signed a byte such as 0xE9 would be negative and
  // pass as ASCII.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
bool AllAscii(std::u16string_view s) {
  for (char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}

// Shared by all threads; 0 means not determined yet.
std::atomic<int> g_ansi_codepage{0};

// Cuts the name at the first separator and lowers ASCII letters only, so "de_DE.UTF-8" gives "de".
std::string LanguageOf(std::string_view locale_name) {
  std::string lang;
  for (char c : locale_name) {
    if (c == '_' || c == '.' || c == '@' || c == '-') break;
    lang.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return lang;
}

}  // namespace

// Only language, territory and the @latin modifier count; a charset suffix is ignored.
// "zh_TW.UTF-8" gives language "zh" and territory "TW", hence 950, while "zh_CN.UTF-8" gives 936.
int AnsiCodePageForLocale(std::string_view locale_name) {
  const std::string lang = LanguageOf(locale_name);
  std::string territory;
  if (auto p = locale_name.find('_'); p != std::string_view::npos) {
    for (size_t i = p + 1; i < locale_name.size(); ++i) {
      char c = locale_name[i];
      if (c == '.' || c == '@') break;
      territory.push_back(c);
    }
  }
  // Matters for Serbian alone, which is written in both scripts: "sr_RS@latin" gives 1250, "sr_RS"
  // gives 1251.
  const bool latin_script = locale_name.find("@latin") != std::string_view::npos;
  if (lang == "zh") return (territory == "TW" || territory == "HK" || territory == "MO") ? 950 : 936;
  if (lang == "ja") return 932;
  if (lang == "ko") return 949;
  if (lang == "th") return 874;
  if (lang == "vi") return 1258;
  if (lang == "el") return 1253;
  if (lang == "tr" || lang == "az") return 1254;
  if (lang == "he" || lang == "yi") return 1255;
  if (lang == "ar" || lang == "fa" || lang == "ur") return 1256;
  if (lang == "et" || lang == "lv" || lang == "lt") return 1257;
  if (lang == "sr") return latin_script ? 1250 : 1251;
  for (const char* l : {"ru", "uk", "be", "bg", "mk", "kk", "ky", "tt", "mn", "ba", "tg", "cv"})
    if (lang == l) return 1251;
  for (const char* l : {"cs", "hu", "pl", "ro", "sk", "sl", "hr", "sq", "bs", "hsb", "dsb"})
    if (lang == l) return 1250;
  // Western European languages end here, and so do names not listed above, including "C".
  return 1252;
}

// The first call derives the value from the environment and later calls return the stored one, so
// a later change of the variables has no effect.
int SystemAnsiCodePage() {
  int cp = g_ansi_codepage.load(std::memory_order_acquire);
  if (cp != 0) return cp;
  const char* name = nullptr;
  // In the POSIX order of precedence; a variable set to an empty string is passed over like an
  // unset one.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') {
      name = v;
      break;
    }
  }
  cp = AnsiCodePageForLocale(name != nullptr ? name : "C");
  int expected = 0;
  // Stores only if the value is still 0. If another thread stored one meanwhile, that one stays
  // and is returned, so a concurrent SetSystemAnsiCodePage is not overwritten by the locale's
  // guess.
  g_ansi_codepage.compare_exchange_strong(expected, cp, std::memory_order_acq_rel);
  return g_ansi_codepage.load(std::memory_order_acquire);
}

// Overrides the locale's choice for the whole process; storing 0 makes the next query derive it
// from the environment again.
void SetSystemAnsiCodePage(int codepage) { g_ansi_codepage.store(codepage, std::memory_order_release); }

// Opens the converter to find out and leaves it in this thread's cache for the conversions that
// follow.
bool IsKnownCodePage(int codepage) { return ConverterFor(codepage) != nullptr; }

std::u16string WidenLatin1(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  // Each byte becomes the code unit of the same value, 0xE9 giving U+00E9; without the unsigned
  // cast, sign extension could make it U+FFE9.
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

// Tries the given code page, then the system one, then Latin-1, so an unknown number still yields
// text. Byte 0x80 gives U+20AC under 1252 but U+0080 in the Latin-1 fallback.
std::u16string DecodeCodePage(std::string_view bytes, int codepage) {
  if (bytes.empty()) return {};
  // Pure ASCII needs no converter, so it also decodes the same under an unknown code page.
  if (AsciiCompatible(codepage) && AllAscii(bytes)) return WidenLatin1(bytes);
  UConverter* conv = ConverterFor(codepage);
  if (conv == nullptr && codepage != SystemAnsiCodePage()) conv = ConverterFor(SystemAnsiCodePage());
  if (conv == nullptr) return WidenLatin1(bytes);
  // Every byte gives at most one UTF-16 code unit, except UTF-8 (never more than bytes either).
  std::u16string out(bytes.size() + 1, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  ucnv_reset(conv);
  int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  // On overflow ICU still returns the full length needed, so the second attempt gets a buffer of
  // that size plus the terminator.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n) + 1, u'\0');
    err = U_ZERO_ERROR;
    ucnv_reset(conv);
    n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                      bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  }
  if (U_FAILURE(err)) Raise("Can not convert text from code page %d", {codepage});
  // Drops the spare room and the terminator; n doesn't count it.
  out.resize(static_cast<size_t>(n));
  return out;
}

// Mirrors DecodeCodePage with the same fallbacks. The result may be longer than the text: U+3042
// becomes the two bytes 82 A0 under 932.
std::string EncodeCodePage(std::u16string_view text, int codepage) {
  if (text.empty()) return {};
  if (AsciiCompatible(codepage) && AllAscii(text)) {
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i]);
    return out;
  }
  UConverter* conv = ConverterFor(codepage);
  if (conv == nullptr && codepage != SystemAnsiCodePage()) conv = ConverterFor(SystemAnsiCodePage());
  if (conv == nullptr) {
    std::string out(text.size(), '\0');
    // Latin-1 holds only code units below 0x100; each other unit becomes '?', so a surrogate pair
    // gives two.
    for (size_t i = 0; i < text.size(); ++i) out[i] = text[i] < 0x100 ? static_cast<char>(text[i]) : '?';
    return out;
  }
  // A generous first guess of four bytes per code unit, meant to make the second pass rare.
  std::string out(text.size() * 4 + 4, '\0');
  UErrorCode err = U_ZERO_ERROR;
  ucnv_reset(conv);
  int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n) + 1, '\0');
    err = U_ZERO_ERROR;
    ucnv_reset(conv);
    n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                        reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
  }
  if (U_FAILURE(err)) Raise("Can not convert text to code page %d", {codepage});
  out.resize(static_cast<size_t>(n));
  return out;
}

// Needs no converter and doesn't fail on malformed text. The pair D83D DE00 joins to U+1F600 and
// is written as F0 9F 98 80.
std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = text[i++];
    // The bounds test comes before text[i] is read, so a lead surrogate at the very end counts as
    // unpaired.
    if (U16_IS_LEAD(cp) && i < text.size() && U16_IS_TRAIL(text[i])) {
      cp = U16_GET_SUPPLEMENTARY(cp, text[i]);
      ++i;
    } else if (U16_IS_SURROGATE(cp)) {
      cp = 0xFFFD;  // an unpaired surrogate has no UTF-8 form
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Malformed input is replaced, not refused. A byte that starts no complete sequence gives one
// U+FFFD and the scan resumes at the next byte, so a cut-off E2 82 gives two.
std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // Tests the bounds as well, so the branches below can look ahead without running past the end.
  auto cont = [&](size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char b = byte(i);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b < 0xE0 && cont(i + 1)) {
      cp = ((b & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
      len = 2;
    } else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2)) {
      cp = ((b & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
      len = 3;
      // Overlong forms and encoded surrogates are refused after len is set, so ED A0 80 (D800)
      // gives a single U+FFFD for its three bytes.
      if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    } else if (b >= 0xF0 && b < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((b & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) |
           (byte(i + 3) & 0x3Fu);
      len = 4;
      // F0 and F4 can still start values below 0x10000 or above the Unicode limit.
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    i += len;
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Maps one code unit to one code unit, whatever the locale. Letters whose capital form is longer
// stay as they are, such as U+00DF, and so do surrogates, since half a pair has no case.
char16_t UpperChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (U16_IS_SURROGATE(c)) return c;
  UChar32 u = u_toupper(c);
  // A result beyond 16 bits would be cut to a different character, so the original is kept.
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

char16_t LowerChar(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (U16_IS_SURROGATE(c)) return c;
  UChar32 u = u_tolower(c);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

// Works unit by unit, so the length and all positions stay the same.
std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpperChar(c);
  return out;
}

std::u16string LowerCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = LowerChar(c);
  return out;
}

// Lengths can be compared first because UpperChar never changes them; "SS" therefore doesn't match
// U+00DF. Characters stored as surrogate pairs must match exactly.
bool SameTextIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

}  // namespace korvane
