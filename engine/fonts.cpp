/*
 * Finds, adds and deletes the fonts of the workbook's table and turns platform fonts into table
 * fonts. The FindOrAdd methods return the first match and append a font only when there is none;
 * they leave the usage count to the caller, who gives a use back through ReleaseFont. A font's
 * position_ must equal its slot in fonts_, so AddFont sets it and DeleteFont renumbers. Holders
 * name fonts by that index and can stop a deletion in ReleaseFont.
 */
#include "engine/fonts.h"

#include <algorithm>
#include <atomic>

#include "platform/codepage.h"

namespace korvane {

namespace {

std::atomic<uint32_t> g_next_serial{1};

struct StandardColor {
  uint32_t Color;
  int Index;
};

// The standard colours of the platform map to fixed palette entries; the rest goes to the
// nearest entry.
constexpr StandardColor kStandardColors[] = {
    {WinRGB(0, 0, 0), 8},         {WinRGB(128, 0, 0), 16},    {WinRGB(255, 0, 0), 10},
    {WinRGB(0, 128, 0), 17},      {WinRGB(128, 128, 0), 19},  {WinRGB(0, 255, 0), 11},
    {WinRGB(255, 255, 0), 13},    {WinRGB(0, 0, 128), 18},    {WinRGB(128, 0, 128), 36},
    {WinRGB(0, 128, 128), 49},    {WinRGB(128, 128, 128), 55}, {WinRGB(192, 192, 192), 22},
    {WinRGB(0, 0, 255), 12},      {WinRGB(255, 0, 255), 33},  {WinRGB(0, 255, 255), 15},
};

// Underline is left out because TXFont keeps it in a field of its own; callers must handle it
// separately.
TXFontStyles PlatformStyle(const TFont& f) {
  TXFontStyles s = 0;
  if (f.Bold) s |= FontStyleBit(xfsBold);
  if (f.Italic) s |= FontStyleBit(xfsItalic);
  if (f.StrikeOut) s |= FontStyleBit(xfsStrikeOut);
  return s;
}

}  // namespace

// The top byte is masked off for both lookups, so 0x01000000 counts as black and gives 8.
int PlatformColorIndex(uint32_t color) {
  for (const auto& c : kStandardColors)
    if (c.Color == (color & 0x00FFFFFF)) return c.Index;
  return NearestPaletteIndex(color & 0x00FFFFFF);
}

// ---- TXFont -------------------------------------------------------------------------------

TXFont::TXFont() : serial_(g_next_serial.fetch_add(1)) {}

std::unique_ptr<TXFont> TXFont::CreateCopy(const TXFont& font) {
  auto copy = std::make_unique<TXFont>();
  copy->AssignFont(font);
  return copy;
}

// Position, usage, chart flag and serial stay as they are, so a font in the table can be
// overwritten without losing its place.
void TXFont::AssignFont(const TXFont& font) {
  name_ = font.name_;
  charset_ = font.charset_;
  family_ = font.family_;
  color_ = font.color_;
  size20_ = font.size20_;
  style_ = font.style_;
  sub_super_ = font.sub_super_;
  underline_ = font.underline_;
}

void TXFont::AssignPlatformFont(const TFont& font) {
  charset_ = font.Charset;
  family_ = 2;
  color_ = static_cast<TExcelColor>(PlatformColorIndex(font.Color));
  name_ = font.Name;
  size20_ = font.Size * 20;
  style_ = PlatformStyle(font);
  sub_super_ = xssNone;
  underline_ = font.Underline ? xulSingle : xulNone;
}

void TXFont::SetSize(int points) {
  if (points <= 0) return;
  size20_ = points * 20;
}

bool TXFont::SameAttributes(const TXFont& o) const {
  return charset_ == o.charset_ && family_ == o.family_ && color_ == o.color_ &&
         size20_ == o.size20_ && style_ == o.style_ && sub_super_ == o.sub_super_ &&
         underline_ == o.underline_;
}

// A chart font in the table fails here, so FindOrAddFont does not hand it out for sharing.
bool TXFont::Equals(const TXFont& wanted) const {
  if (chart_font_) return false;
  return SameAttributes(wanted) && LowerCase(name_) == LowerCase(wanted.name_);
}

// Colours are compared as palette indexes, so two platform colours that map to the same entry
// match the same font. Family is not compared, since TFont has none.
bool TXFont::MatchesPlatformFont(const TFont& p) const {
  if (chart_font_) return false;
  if (underline_ != (p.Underline ? xulSingle : xulNone)) return false;
  return p.Charset == charset_ && p.Name == name_ && p.Size * 20 == size20_ &&
         PlatformStyle(p) == style_ && sub_super_ == xssNone &&
         PlatformColorIndex(p.Color) == color_;
}

// ---- TXFonts ------------------------------------------------------------------------------

TXFonts::TXFonts() { AddDefaultFonts(); }

// Holders stay registered and are not told; references to the old fonts become invalid.
void TXFonts::Clear() {
  fonts_.clear();
  fixed_count_ = 0;
}

void TXFonts::AddDefaultFonts() {
  for (int i = 0; i < 5; ++i) AddFont();
  fixed_count_ = Count();
}

// Each font is its own heap object, so the returned reference stays valid when the vector grows or
// other fonts are deleted.
TXFont& TXFonts::AddFont() {
  fonts_.push_back(std::make_unique<TXFont>());
  fonts_.back()->position_ = Count() - 1;
  return *fonts_.back();
}

TXFont& TXFonts::FontAt(int index) {
  return const_cast<TXFont&>(static_cast<const TXFonts&>(*this).FontAt(index));
}

const TXFont& TXFonts::FontAt(int index) const {
  if (index < 0 || index >= Count()) Raise("Font index %d out of range", {index});
  return *fonts_[static_cast<size_t>(index)];
}

// Positions are corrected before the holders are told. Deleting 6 of nine fonts moves 7 and 8 to 6
// and 7, and the holders receive 6.
void TXFonts::DeleteFont(int index) {
  if (index < 0 || index >= Count()) Raise("Font index %d out of range", {index});
  fonts_.erase(fonts_.begin() + index);
  for (int i = index; i < Count(); ++i) fonts_[static_cast<size_t>(i)]->position_ = i;
  for (TFontHolder* h : holders_) h->FontDeleted(index);
}

int TXFonts::FindFont(const TXFont& font) const {
  for (int i = 0; i < Count(); ++i) {
    if (i == kPlaceholderPosition) continue;
    if (fonts_[static_cast<size_t>(i)]->Equals(font)) return i;
  }
  return -1;
}

TXFont& TXFonts::FindOrAddFont(const TXFont& font) {
  int i = FindFont(font);
  if (i >= 0) return *fonts_[static_cast<size_t>(i)];
  // A table that still lacks its placeholder gets it first, so the new font is never at 4.
  while (Count() < kPlaceholderPosition + 1) AddFont();
  TXFont& added = AddFont();
  added.AssignFont(font);
  return added;
}

TXFont& TXFonts::FindOrAddPlatformFont(const TFont& font) {
  for (int i = 0; i < Count(); ++i) {
    if (i == kPlaceholderPosition) continue;
    if (fonts_[static_cast<size_t>(i)]->MatchesPlatformFont(font)) return *fonts_[static_cast<size_t>(i)];
  }
  while (Count() < kPlaceholderPosition + 1) AddFont();
  TXFont& added = AddFont();
  added.AssignPlatformFont(font);
  return added;
}

bool TXFonts::ReleaseFont(TXFont& font) {
  --font.usage_;
  if (font.usage_ > 0) return false;
  const int index = font.position_;
  if (index < fixed_count_ || index <= kPlaceholderPosition || font.chart_font_) return false;
  // The position must lead back to this very object; otherwise deleting by index would remove a
  // different font.
  if (index >= Count() || fonts_[static_cast<size_t>(index)].get() != &font) return false;
  for (TFontHolder* h : holders_)
    if (h->RefersToFont(index)) return false;
  DeleteFont(index);
  return true;
}

// The table does not own its holders, so one must be removed before it is destroyed. Adding it
// twice has no effect, so FontDeleted reaches it once per deletion.
void TXFonts::AddHolder(TFontHolder* holder) {
  if (std::find(holders_.begin(), holders_.end(), holder) == holders_.end())
    holders_.push_back(holder);
}

void TXFonts::RemoveHolder(TFontHolder* holder) {
  holders_.erase(std::remove(holders_.begin(), holders_.end(), holder), holders_.end());
}

}  // namespace korvane
