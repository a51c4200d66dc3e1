// TExcelMask: validates a number-format text and splits it into up to four sections of typed
// items (digit placeholders, literals, date and time parts, point, percent, exponent).
// Setting a number format by text runs it first; its only outside effect is the length check.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Item kinds of a parsed section.
enum TMaskItemKind : uint8_t {
  mikTextOrExponent = 0,  // "@" or an exponent mark
  mikChar = 1,            // literal character
  mikText = 2,            // literal text (quoted or "[$...]")
  mikDigitOptional = 3,   // "#"
  mikDigitSpace = 4,      // "?"
  mikDigitZero = 5,       // "0"
  mikYearShort = 6,
  mikYearLong = 7,
  mikMonth1 = 8,   // "m" .. "mmmmm" and longer: 8 to 12
  mikMonth5 = 12,
  mikDay1 = 13,    // "d" .. "dddd" and longer: 13 to 16
  mikDay4 = 16,
  mikHour1 = 17,
  mikHour2 = 18,
  mikHour12_1 = 19,
  mikHour12_2 = 20,
  mikElapsedHours = 21,
  mikMinute1 = 22,
  mikMinute2 = 23,
  mikElapsedMinutes = 24,
  mikSecond1 = 25,
  mikSecond2 = 26,
  mikElapsedSeconds = 27,
  mikAMPM = 28,       // "AM/PM"
  mikAmPmLower = 29,  // "am/pm"
  mikAP = 30,         // "a/p"
  mikPoint = 31,
  mikPercent = 32,
  mikNumberStart = 33,
};

// Section flags.
enum : uint8_t {
  msfText = 0x01,
  msfThousands = 0x02,
  msfPoint = 0x04,
  msfPercent = 0x08,
  msfExponent = 0x10,
  msfDateTime = 0x20,
  msfThirdSection = 0x40,
};

struct TMaskItem {
  uint8_t Kind = 0;
  char Char = 0;     // kind 1
  std::string Text;  // kind 2
};

struct TMaskSection {
  std::vector<TMaskItem> Items;
  uint32_t Color = 0;  // system colour value (blue in the high byte); 0 when none
  uint8_t Flags = 0;
  int PointPosition = -1;  // item count right after the point item
  int Decimals = 0;        // "#" and "0" after the point
  int ScalingCommas = 0;   // "," since the last digit placeholder, at most 4
};

class TExcelMask {
 public:
  static constexpr size_t kMaxSections = 4;

  // Validates the 8-bit text (system code page) and replaces the sections by its own.
  // Raises "Format string more than 255 characthers" for 256 bytes or more (sections kept).
  void ParseMask(std::string_view text);

  const std::string& Text() const { return text_; }
  // Slot 0..3; nullptr when the slot is empty or out of range.
  const TMaskSection* Section(size_t slot) const;

 private:
  std::string text_;
  std::array<std::optional<TMaskSection>, kMaxSections> sections_;
};

}  // namespace korvane
