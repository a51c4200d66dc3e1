/*
 * Moves an object from one shared XF to another when an attribute changes, and keeps the usage
 * counts of XFs and fonts in step. An XF setter edits a copy and hands it to ShareFormat; a font
 * setter edits a copy of the font, and SetFont then shares an XF that names it. Both paths take
 * the new entry before giving the old one back, because giving back can delete it. The notifying
 * subclass wraps the same setters and reports a move afterwards.
 */
#include "engine/formatted_object.h"

#include <memory>

namespace korvane {

namespace {

// Gives one usage of an XF back; an XF above the fixed count that nobody uses any more goes.
void ReleaseUsage(TCellFormats& formats, TCellFormat& format) {
  // Fixed XFs are not counted down, so no number of releases deletes them. With a fixed count of
  // 21, index 20 would return here and index 21 would lose a usage.
  if (format.Index() < formats.FixedCount()) return;
  format.SetUsage(format.Usage() - 1);
  if (format.Usage() <= 0) formats.DeleteFormat(format.Index());
}

}  // namespace

void TFormattedObject::ShareFormat(const TCellFormat& format) {
  if (&format == format_) return;  // already the object's XF
  // Take the new XF before giving the old one back, so that an XF equal to the old one (or the
  // old one itself) is never freed while it is still needed.
  TCellFormats& formats = Formats();
  TCellFormat* target;
  // The object's own XF can be the one found. If it is not fixed and has usage 1, it goes to 2
  // below and back to 1 in ReleaseUsage, so the object stays where it is.
  const int found = formats.FindFormat(format);
  if (found >= 0) {
    target = &formats.FormatAt(found);
    target->AddUsage();
  } else {
    target = &formats.AddFormat();
    target->AssignBody(format);
    target->SetUsage(1);
  }
  TCellFormat* old = format_;
  // The pointer must change before the release: ReleaseUsage may delete the old XF, and Formats()
  // reaches the table through format_.
  format_ = target;
  ReleaseUsage(formats, *old);
}

void TFormattedObject::SetFormatIndex(int index) {
  TCellFormats& formats = Formats();
  TCellFormat* target = &formats.FormatAt(index);
  // Counts up just the XFs that ReleaseUsage counts down. For the index the object already has,
  // the two steps cancel out.
  if (target->Index() >= formats.FixedCount()) target->AddUsage();
  TCellFormat* old = format_;
  format_ = target;
  ReleaseUsage(formats, *old);
}

void TFormattedObject::ReleaseSharedFormat() { ReleaseUsage(Formats(), *format_); }

void TFormattedObject::SetFont(const TXFont& font) {
  TXFonts& fonts = Formats().Fonts();
  // Read now, because ShareFormat below may delete the XF that holds this index.
  const int old_index = format_->FontIndex();

  // An equal font gets one more selection; a new one (never at the placeholder) starts at 1.
  const bool existed = fonts.FindFont(font) >= 0;
  TXFont* wanted = &fonts.FindOrAddFont(font);
  wanted->SetUsageCount(existed ? wanted->UsageCount() + 1 : 1);

  {
    auto copy = TCellFormat::CreateCopy(Formats(), FormatIndex());
    copy->SetFontIndex(static_cast<uint16_t>(wanted->Position()));
    ShareFormat(*copy);
  }

  // The old font's selection is given back only now: the font table keeps it while any XF
  // still names it, and renumbers the XFs when it goes.
  if (old_index >= 0 && old_index < fonts.Count()) {
    TXFont& old_font = fonts.FontAt(old_index);
    // Chart fonts and fonts below the fixed count are not given back. If the wanted font is the
    // old one, this offsets the selection added above.
    if (!old_font.IsChartFont() && old_index >= fonts.FixedCount()) fonts.ReleaseFont(old_font);
  }
}

const TXFont& TFormattedObject::CurrentFont() const { return format_->Font(); }

// The change is made on a copy because other objects may share the XF and would change with it.
template <typename Change>
void TFormattedObject::ChangeFormat(Change change) {
  auto copy = TCellFormat::CreateCopy(Formats(), FormatIndex());
  change(*copy);
  ShareFormat(*copy);
}

// One font change can add two entries: SetFont first finds or adds the edited font, then an XF
// that names it.
template <typename Change>
void TFormattedObject::ChangeFont(Change change) {
  auto copy = TXFont::CreateCopy(CurrentFont());
  change(*copy);
  SetFont(*copy);
}

// The equality test spares the copy and the table search, and leaves the usage counts alone.
#define KORVANE_XF_SETTER(Name, Type)                            \
  void TFormattedObject::Set##Name(Type v) {                     \
    if (v == Name()) return;                                     \
    ChangeFormat([&](TCellFormat& f) { f.Set##Name(v); });       \
  }

KORVANE_XF_SETTER(BackColor, TExcelColor)
KORVANE_XF_SETTER(ForeColor, TExcelColor)
KORVANE_XF_SETTER(BottomColor, TExcelColor)
KORVANE_XF_SETTER(BottomStyle, TCellBorderStyle)
KORVANE_XF_SETTER(DiagonalColor, TExcelColor)
KORVANE_XF_SETTER(DiagonalLines, TDiagonalLines)
KORVANE_XF_SETTER(DiagonalStyle, TCellBorderStyle)
KORVANE_XF_SETTER(LeftColor, TExcelColor)
KORVANE_XF_SETTER(LeftStyle, TCellBorderStyle)
KORVANE_XF_SETTER(RightColor, TExcelColor)
KORVANE_XF_SETTER(RightStyle, TCellBorderStyle)
KORVANE_XF_SETTER(TopColor, TExcelColor)
KORVANE_XF_SETTER(TopStyle, TCellBorderStyle)
KORVANE_XF_SETTER(TextOptions, TTextOptions)
KORVANE_XF_SETTER(Indent, uint8_t)
KORVANE_XF_SETTER(NumberFormat, const std::u16string&)
KORVANE_XF_SETTER(Protection, TCellProtections)
KORVANE_XF_SETTER(Rotation, int16_t)
KORVANE_XF_SETTER(HorizAlign, uint8_t)
KORVANE_XF_SETTER(VertAlign, uint8_t)
KORVANE_XF_SETTER(FillPattern, TExcelFillPattern)

#undef KORVANE_XF_SETTER

#define KORVANE_FONT_SETTER(Name, Type, FontSetter)                \
  void TFormattedObject::Set##Name(Type v) {                       \
    if (v == Name()) return;                                       \
    ChangeFont([&](TXFont& font) { font.FontSetter(v); });         \
  }

KORVANE_FONT_SETTER(FontCharset, uint8_t, SetCharset)
KORVANE_FONT_SETTER(FontColor, TExcelColor, SetColor)
KORVANE_FONT_SETTER(FontFamily, uint8_t, SetFamily)
KORVANE_FONT_SETTER(FontName, const std::u16string&, SetName)
KORVANE_FONT_SETTER(FontSize20, int, SetSize20)
KORVANE_FONT_SETTER(FontSubSuperScript, TXSubSuperscript, SetSubSuperScript)
KORVANE_FONT_SETTER(FontUnderline, TXUnderline, SetUnderline)
KORVANE_FONT_SETTER(FontStyle, TXFontStyles, SetStyle)

#undef KORVANE_FONT_SETTER

void TFormattedObject::SetFontSize(int points) {
  if (points <= 0 || points == FontSize()) return;  // sizes of 0 or less are ignored
  ChangeFont([&](TXFont& font) { font.SetSize(points); });
}

// ---------------------------------------------------------------------------------------------
// TFormattedObjectNotify

TFormattedObjectNotify::TFormattedObjectNotify(TCellFormats& formats, int xf_index,
                                               TFormatChangeEvent on_change)
    : TFormattedObject(formats, xf_index), on_change_(std::move(on_change)) {}

// Runs a base setter, then calls back if the object has another XF. FormatChanged follows even
// when the value was the same, but neither call is made if the setter throws. Direct calls of
// ShareFormat, SetFormatIndex or SetFont send no callback.
template <typename Setter>
void TFormattedObjectNotify::Notify(Setter setter) {
  // Compare the XF itself: an XF appended after the old one was freed can take its index.
  const TCellFormat* before = &Format();
  setter();
  // The addresses differ after a move because the new XF is created before the old one is freed.
  // By index, an XF added at 30 could slide down to 29 when the old one at 29 goes, and look
  // unchanged. Calling an empty std::function would throw, hence the second test.
  if (&Format() != before && on_change_) on_change_(Format(), NotifyIndex());
  FormatChanged();
}

// The call must name the base class: a plain Set call is virtual and would enter this override
// again without end.
#define KORVANE_NOTIFY_SETTER(Name, Type)                                    \
  void TFormattedObjectNotify::Set##Name(Type v) {                           \
    Notify([&] { TFormattedObject::Set##Name(v); });                         \
  }

KORVANE_NOTIFY_SETTER(BackColor, TExcelColor)
KORVANE_NOTIFY_SETTER(ForeColor, TExcelColor)
KORVANE_NOTIFY_SETTER(BottomColor, TExcelColor)
KORVANE_NOTIFY_SETTER(BottomStyle, TCellBorderStyle)
KORVANE_NOTIFY_SETTER(DiagonalColor, TExcelColor)
KORVANE_NOTIFY_SETTER(DiagonalLines, TDiagonalLines)
KORVANE_NOTIFY_SETTER(DiagonalStyle, TCellBorderStyle)
KORVANE_NOTIFY_SETTER(LeftColor, TExcelColor)
KORVANE_NOTIFY_SETTER(LeftStyle, TCellBorderStyle)
KORVANE_NOTIFY_SETTER(RightColor, TExcelColor)
KORVANE_NOTIFY_SETTER(RightStyle, TCellBorderStyle)
KORVANE_NOTIFY_SETTER(TopColor, TExcelColor)
KORVANE_NOTIFY_SETTER(TopStyle, TCellBorderStyle)
KORVANE_NOTIFY_SETTER(TextOptions, TTextOptions)
KORVANE_NOTIFY_SETTER(Indent, uint8_t)
KORVANE_NOTIFY_SETTER(NumberFormat, const std::u16string&)
KORVANE_NOTIFY_SETTER(Protection, TCellProtections)
KORVANE_NOTIFY_SETTER(Rotation, int16_t)
KORVANE_NOTIFY_SETTER(HorizAlign, uint8_t)
KORVANE_NOTIFY_SETTER(VertAlign, uint8_t)
KORVANE_NOTIFY_SETTER(FillPattern, TExcelFillPattern)
KORVANE_NOTIFY_SETTER(FontCharset, uint8_t)
KORVANE_NOTIFY_SETTER(FontColor, TExcelColor)
KORVANE_NOTIFY_SETTER(FontFamily, uint8_t)
KORVANE_NOTIFY_SETTER(FontName, const std::u16string&)
KORVANE_NOTIFY_SETTER(FontSize, int)
KORVANE_NOTIFY_SETTER(FontSize20, int)
KORVANE_NOTIFY_SETTER(FontSubSuperScript, TXSubSuperscript)
KORVANE_NOTIFY_SETTER(FontUnderline, TXUnderline)
KORVANE_NOTIFY_SETTER(FontStyle, TXFontStyles)

#undef KORVANE_NOTIFY_SETTER

}  // namespace korvane
