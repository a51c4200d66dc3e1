// The workbook's font table: TXFont is one font of the BIFF FONT table, TXFonts the table.
// A font's position is its BIFF font index; position 4 is the placeholder that BIFF skips.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/biff_defs.h"

namespace korvane {

enum TXFontStyle : uint8_t { xfsBold, xfsItalic, xfsStrikeOut };
using TXFontStyles = uint8_t;  // bit set: 1 << TXFontStyle
constexpr TXFontStyles FontStyleBit(TXFontStyle s) { return static_cast<TXFontStyles>(1u << s); }

enum TXSubSuperscript : uint8_t { xssNone, xssSuperscript, xssSubscript };
enum TXUnderline : uint8_t { xulNone, xulSingle, xulDouble, xulSingleAccount, xulDoubleAccount };

// The platform font of a rich-text run given from outside (the stand-in for the GUI font).
struct TFont {
  std::u16string Name = u"Arial";
  uint8_t Charset = 0;
  int Size = 10;        // points
  uint32_t Color = 0;   // WinRGB
  bool Bold = false;
  bool Italic = false;
  bool StrikeOut = false;
  bool Underline = false;
};

// The palette index of a platform colour: the 15 standard colours map to fixed indexes,
// any other colour to the nearest palette entry 8..63.
int PlatformColorIndex(uint32_t color);

class TXFont {
 public:
  TXFont();
  static std::unique_ptr<TXFont> CreateCopy(const TXFont& font);  // position, usage, chart flag 0
  TXFont(const TXFont&) = delete;
  TXFont& operator=(const TXFont&) = delete;

  void AssignFont(const TXFont& font);  // name and the seven attributes
  void AssignPlatformFont(const TFont& font);

  const std::u16string& Name() const { return name_; }
  void SetName(std::u16string v) { name_ = std::move(v); }
  uint8_t Charset() const { return charset_; }
  void SetCharset(uint8_t v) { charset_ = v; }
  uint8_t Family() const { return family_; }
  void SetFamily(uint8_t v) { family_ = v; }
  TExcelColor Color() const { return color_; }
  void SetColor(TExcelColor v) { color_ = v; }
  int Size() const { return size20_ / 20; }
  void SetSize(int points);  // <= 0 is ignored
  int Size20() const { return size20_; }
  void SetSize20(int v) { size20_ = v; }
  TXFontStyles Style() const { return style_; }
  void SetStyle(TXFontStyles v) { style_ = v; }
  TXSubSuperscript SubSuperScript() const { return sub_super_; }
  void SetSubSuperScript(TXSubSuperscript v) { sub_super_ = v; }
  TXUnderline Underline() const { return underline_; }
  void SetUnderline(TXUnderline v) { underline_ = v; }

  // Unpublished members.
  int Position() const { return position_; }
  int UsageCount() const { return usage_; }
  void SetUsageCount(int v) { usage_ = v; }
  bool IsChartFont() const { return chart_font_; }
  void SetChartFont(bool v) { chart_font_ = v; }
  // A number unique to this font object for the life of the process: what hashed data keys a
  // font by (positions change when fonts are deleted, pointers differ from run to run).
  uint32_t Serial() const { return serial_; }

  bool SameAttributes(const TXFont& other) const;  // the seven attributes, not the name
  bool Equals(const TXFont& wanted) const;         // table-font equality: not a chart font,
                                                   // names equal ignoring case, same attributes
  bool MatchesPlatformFont(const TFont& font) const;

 private:
  friend class TXFonts;
  std::u16string name_ = u"Arial";
  uint8_t charset_ = 0;
  uint8_t family_ = 2;
  TExcelColor color_ = xcBlack;
  int32_t size20_ = 200;
  TXFontStyles style_ = 0;
  TXSubSuperscript sub_super_ = xssNone;
  TXUnderline underline_ = xulNone;
  int32_t position_ = 0;
  int32_t usage_ = 0;
  bool chart_font_ = false;
  uint32_t serial_;
};

// Something that names fonts by index (the cell formats): asked before a font is deleted and
// told afterwards, so that every index above the deleted one is lowered.
class TFontHolder {
 public:
  virtual ~TFontHolder() = default;
  virtual bool RefersToFont(int index) const = 0;
  virtual void FontDeleted(int index) = 0;
};

class TXFonts {
 public:
  static constexpr int kPlaceholderPosition = 4;

  TXFonts();  // five default fonts, fixed count 5
  TXFonts(const TXFonts&) = delete;
  TXFonts& operator=(const TXFonts&) = delete;

  int Count() const { return static_cast<int>(fonts_.size()); }
  int FixedCount() const { return fixed_count_; }
  void SetFixedCount(int v) { fixed_count_ = v; }
  void FixFontCount() { fixed_count_ = Count(); }
  void Clear();  // frees all fonts, fixed count 0
  void AddDefaultFonts();

  TXFont& AddFont();
  TXFont& FontAt(int index);  // raises on an index out of range
  const TXFont& FontAt(int index) const;
  void DeleteFont(int index);  // renumbers the later fonts and tells every holder
  int FindFont(const TXFont& font) const;  // never the placeholder at 4; -1 when none
  TXFont& FindOrAddFont(const TXFont& font);
  TXFont& FindOrAddPlatformFont(const TFont& font);

  // One rule for users: the usage falls by one; at 0 or less the font is deleted unless it is
  // fixed (below the fixed count, or at or before the placeholder), a chart font, or still named
  // by a holder. True when it was deleted.
  bool ReleaseFont(TXFont& font);
  void AddHolder(TFontHolder* holder);
  void RemoveHolder(TFontHolder* holder);

 private:
  std::vector<std::unique_ptr<TXFont>> fonts_;
  int fixed_count_ = 0;
  std::vector<TFontHolder*> holders_;
};

}  // namespace korvane
