/*
 * Turns a number format string into sections of typed items with flags, decimals, scaling commas
 * and a colour. ParseMask splits the text at semicolons outside quotes and gives each non-empty
 * part to a fresh SectionParser, which reads it once from left to right. Some characters get their
 * meaning only from later ones, so the parser goes back and changes the kind of items already
 * stored. Finish then marks where the number begins, and Section hands out the result.
 */
#include "engine/format_mask.h"

#include "platform/errors.h"

namespace korvane {

namespace {

constexpr size_t kMaxMaskBytes = 255;

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Depends on the enum order: a date or time kind must lie between mikYearShort and mikAP to count
// here.
bool IsDateTimeKind(uint8_t kind) { return kind >= mikYearShort && kind <= mikAP; }

// Colour names of a bracket, as system colour values (red in the low byte).
bool ColorByName(std::string_view name, uint32_t& color) {
  struct Entry {
    std::string_view name;
    uint32_t color;
  };
  static constexpr Entry kColors[] = {
      {"BLACK", 0x000000}, {"CYAN", 0xFFFF00},  {"MAGENTA", 0xFF00FF}, {"WHITE", 0xFFFFFF},
      {"BLUE", 0xFF0000},  {"GREEN", 0x008000}, {"RED", 0x0000FF},     {"YELLOW", 0x00FFFF},
  };
  for (const Entry& e : kColors) {
    if (e.name == name) {
      color = e.color;
      return true;
    }
  }
  return false;
}

class SectionParser {
 public:
  SectionParser(std::string_view text, size_t slot) : s_(text) {
    if (slot == 2) sec_.Flags = msfThirdSection;
  }

  TMaskSection Parse() {
    size_t i = 0;
    const size_t n = s_.size();
    while (i < n) {
      const char c = s_[i];
      switch (c) {
        case '@':
          Add(mikTextOrExponent);
          // Assigned, not added: flags gathered earlier in the section are dropped.
          sec_.Flags = msfText;
          ++i;
          break;
        case '#':
        case '0':
          Add(c == '#' ? mikDigitOptional : mikDigitZero);
          if (sec_.Flags & msfPoint) ++sec_.Decimals;
          // A digit after a comma shows that the comma only groups, so the count starts again:
          // "#,##0" ends with 0 scaling commas, "0,," with 2. The thousands flag stays set in
          // both.
          sec_.ScalingCommas = 0;
          ++i;
          break;
        case '?':
          Add(mikDigitSpace);
          sec_.ScalingCommas = 0;
          ++i;
          break;
        case '%':
          sec_.Flags |= msfPercent;
          Add(mikPercent);
          ++i;
          break;
        case ',':
          sec_.Flags |= msfThousands;
          ++sec_.ScalingCommas;
          ++i;
          break;
        case '.':
          sec_.Flags |= msfPoint;
          Add(mikPoint);
          // Taken after the point is added, so it is one more than the point's index. Finish
          // inserts an item before it, which makes the two equal: in "0.00" the value is 2, and
          // the point ends at index 2.
          sec_.PointPosition = static_cast<int>(sec_.Items.size());
          ++i;
          break;
        case 'E':
        case 'e':
          if (i + 1 < n && (s_[i + 1] == '+' || s_[i + 1] == '-')) {
            // The sign is consumed but not stored. The item kind is the same as for '@'; the flags
            // tell the two apart.
            Add(mikTextOrExponent);
            sec_.Flags |= msfExponent;
            i += 2;
          } else {
            AddChar(c);
            ++i;
          }
          break;
        case '"': {
          const size_t close = s_.find('"', i + 1);
          if (close == std::string_view::npos) return Finish();  // unclosed: the section ends
          AddText(std::string(s_.substr(i + 1, close - i - 1)));
          i = close + 1;
          break;
        }
        case '\\':
          // A backslash at the very end adds nothing, and the step of 2 ends the loop.
          if (i + 1 < n) AddChar(s_[i + 1]);
          i += 2;
          break;
        case '_':
          i += 2;  // the padding character is skipped
          break;
        case '*':
          ++i;  // the fill mark is dropped, its character read as usual
          break;
        case '[': {
          const size_t close = s_.find(']', i + 1);
          if (close == std::string_view::npos) return Finish();
          Bracket(s_.substr(i + 1, close - i - 1));
          i = close + 1;
          break;
        }
        default:
          i = Other(i);
          break;
      }
    }
    return Finish();
  }

 private:
  void Add(uint8_t kind) {
    TMaskItem item;
    item.Kind = kind;
    sec_.Items.push_back(std::move(item));
    // The stored index stays right because items are only appended until Finish runs.
    if (IsDateTimeKind(kind)) last_date_time_ = sec_.Items.size() - 1;
  }
  void AddChar(char c) {
    Add(mikChar);
    sec_.Items.back().Char = c;
  }
  void AddText(std::string text) {
    Add(mikText);
    sec_.Items.back().Text = std::move(text);
  }
  // Kind of the most recent date or time item, 0 when none.
  uint8_t LastDateTimeKind() const {
    return last_date_time_ == kNone ? 0 : sec_.Items[last_date_time_].Kind;
  }

  void Bracket(std::string_view raw) {
    std::string u(raw);
    for (char& ch : u) ch = UpperAscii(ch);
    if (!u.empty() && u[0] == '$') {
      const size_t dash = u.find('-');
      // "[$EUR-407]" has its dash at 4 and yields the text "EUR"; "[$-409]" yields an empty text
      // item.
      AddText(dash == std::string::npos ? u : u.substr(1, dash - 1));
    } else if (u == "H" || u == "HH") {
      Add(mikElapsedHours);
      sec_.Flags |= msfDateTime;
    } else if (u == "M" || u == "MM") {
      Add(mikElapsedMinutes);
      sec_.Flags |= msfDateTime;
    } else if (u == "S" || u == "SS") {
      Add(mikElapsedSeconds);
      sec_.Flags |= msfDateTime;
    } else {
      uint32_t color = 0;
      if (ColorByName(u, color)) sec_.Color = color;
      // anything else (conditions, locale ids) is ignored
    }
  }

  size_t Other(size_t i) {
    const char c = s_[i];
    const char up = UpperAscii(c);
    if (up == 'D' || up == 'H' || up == 'M' || up == 'S' || up == 'Y') {
      size_t run = 1;
      while (i + run < s_.size() && UpperAscii(s_[i + run]) == up) ++run;
      sec_.Flags |= msfDateTime;
      DateTime(up, run);
      return i + run;
    }
    struct Marker {
      std::string_view text;
      uint8_t kind;
    };
    static constexpr Marker kMarkers[] = {
        {"AM/PM", mikAMPM}, {"am/pm", mikAmPmLower}, {"a/p", mikAP}};
    for (const Marker& m : kMarkers) {
      if (s_.substr(i, m.text.size()) == m.text) {
        // Only the nearest hour before the marker becomes a 12-hour one; in "h:mm AM/PM" that is
        // the "h".
        for (size_t k = sec_.Items.size(); k-- > 0;) {
          uint8_t& kind = sec_.Items[k].Kind;
          if (kind == mikHour1 || kind == mikHour2) {
            kind = kind == mikHour1 ? mikHour12_1 : mikHour12_2;
            break;
          }
        }
        Add(m.kind);
        return i + m.text.size();
      }
    }
    AddChar(c);
    return i + 1;
  }

  void DateTime(char letter, size_t run) {
    switch (letter) {
      case 'D':
        Add(static_cast<uint8_t>(mikDay1 + (run >= 4 ? 3 : run - 1)));
        break;
      case 'H':
        Add(run == 1 ? mikHour1 : mikHour2);
        break;
      case 'M': {
        // M means minutes directly after an hour, with literals such as ':' ignored, and months
        // otherwise. "h:mm" therefore gives mikMinute2 at once.
        const uint8_t last = LastDateTimeKind();
        if (last == mikHour1 || last == mikHour2)
          Add(run == 1 ? mikMinute1 : mikMinute2);
        else
          Add(static_cast<uint8_t>(mikMonth1 + (run >= 5 ? 4 : run - 1)));
        break;
      }
      case 'S': {
        // Seconds show that an M or MM just before them meant minutes: in "mm:ss" the month item
        // becomes mikMinute2. Longer month forms stay months.
        if (last_date_time_ != kNone) {
          uint8_t& kind = sec_.Items[last_date_time_].Kind;
          if (kind == mikMonth1) kind = mikMinute1;
          else if (kind == mikMonth1 + 1) kind = mikMinute2;
        }
        Add(run == 1 ? mikSecond1 : mikSecond2);
        break;
      }
      case 'Y':
        Add(run <= 2 ? mikYearShort : mikYearLong);
        break;
    }
  }

  TMaskSection Finish() {
    for (size_t k = 0; k < sec_.Items.size(); ++k) {
      const uint8_t kind = sec_.Items[k].Kind;
      if (kind == mikDigitOptional || kind == mikDigitSpace || kind == mikDigitZero ||
          kind == mikPoint) {
        // A digit as the first number item makes the section numeric. A leading point does not, so
        // "ss.00" keeps its date-time flag.
        if (kind != mikPoint) sec_.Flags &= static_cast<uint8_t>(~msfDateTime);
        TMaskItem start;
        start.Kind = mikNumberStart;
        sec_.Items.insert(sec_.Items.begin() + static_cast<std::ptrdiff_t>(k), std::move(start));
        break;
      }
    }
    if (sec_.ScalingCommas > 4) sec_.ScalingCommas = 4;
    return std::move(sec_);
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);
  std::string_view s_;
  TMaskSection sec_;
  size_t last_date_time_ = kNone;
};

}  // namespace

void TExcelMask::ParseMask(std::string_view text) {
  if (text.size() > kMaxMaskBytes) Raise("Format string more than 255 characthers");
  text_ = std::string(text);
  // Only the parsed view changes; text_ keeps "GENERAL".
  if (text == "GENERAL") text = "@";
  for (auto& s : sections_) s.reset();

  size_t slot = 0;
  size_t start = 0;
  bool quoted = false;
  // Runs one step past the last character so that the final section is closed too.
  for (size_t i = 0; i <= text.size() && slot < kMaxSections; ++i) {
    if (i < text.size()) {
      if (text[i] == '"') quoted = !quoted;
      if (quoted || text[i] != ';') continue;
    }
    const std::string_view part = text.substr(start, i - start);
    // An empty part still uses up its slot: "0;;@" fills slots 0 and 2, and Section(1) returns
    // null.
    if (!part.empty()) sections_[slot] = SectionParser(part, slot).Parse();
    ++slot;
    start = i + 1;
  }
}

// The pointer refers to the stored section and is valid only until the next ParseMask.
const TMaskSection* TExcelMask::Section(size_t slot) const {
  if (slot >= kMaxSections || !sections_[slot]) return nullptr;
  return &*sections_[slot];
}

}  // namespace korvane
