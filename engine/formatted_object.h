// TFormattedObject: the base of cells, rows and columns. It refers to one shared XF of the
// workbook's TCellFormats; a setter copies that XF, changes one attribute and then shares an
// equal XF or appends the copy with a usage of 1. XFs below the table's fixed count are permanent.
// The object keeps only its XF: the table is the XF's owner (every XF of a table has one).
// TFormattedObjectNotify adds the change callback of rows and columns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/cell_formats.h"
#include "engine/fonts.h"

namespace korvane {

class TFormattedObject {
 public:
  // The XF at xf_index, or XF 15 when the index is negative or not below the count. Takes no
  // usage: the creator passes a fixed XF or one whose usage it already raised for this object.
  TFormattedObject(TCellFormats& formats, int xf_index)
      : format_(&formats.FormatOrDefault(xf_index)) {}
  virtual ~TFormattedObject() = default;
  TFormattedObject(const TFormattedObject&) = delete;
  TFormattedObject& operator=(const TFormattedObject&) = delete;

  TCellFormats& Formats() const { return *format_->Owner(); }
  TCellFormat& Format() const { return *format_; }
  int FormatIndex() const { return format_->Index(); }

  // Moves the object to an XF with the same body as format (found, or appended with usage 1).
  void ShareFormat(const TCellFormat& format);
  void AssignFormat(const TCellFormat& format) { ShareFormat(format); }
  // Moves the object to the XF at index (a bad index raises the list's index error).
  void SetFormatIndex(int index);
  // Moves the object to an XF that differs only in naming a font equal to font.
  void SetFont(const TXFont& font);
  // Gives the object's usage of its XF back (a freed cell does this); an XF above the fixed
  // count whose usage falls to 0 is deleted. The object must take another XF or go away.
  void ReleaseSharedFormat();

  // Attributes of the shared XF.
  TExcelColor BackColor() const { return format_->BackColor(); }
  TExcelColor ForeColor() const { return format_->ForeColor(); }
  TExcelColor BottomColor() const { return format_->BottomColor(); }
  TCellBorderStyle BottomStyle() const { return format_->BottomStyle(); }
  TExcelColor DiagonalColor() const { return format_->DiagonalColor(); }
  TDiagonalLines DiagonalLines() const { return format_->DiagonalLines(); }
  TCellBorderStyle DiagonalStyle() const { return format_->DiagonalStyle(); }
  TExcelColor LeftColor() const { return format_->LeftColor(); }
  TCellBorderStyle LeftStyle() const { return format_->LeftStyle(); }
  TExcelColor RightColor() const { return format_->RightColor(); }
  TCellBorderStyle RightStyle() const { return format_->RightStyle(); }
  TExcelColor TopColor() const { return format_->TopColor(); }
  TCellBorderStyle TopStyle() const { return format_->TopStyle(); }
  TTextOptions TextOptions() const { return format_->TextOptions(); }
  uint8_t HorizAlign() const { return format_->HorizAlign(); }
  uint8_t Indent() const { return format_->Indent(); }
  std::u16string NumberFormat() const { return format_->NumberFormatText(); }
  TCellProtections Protection() const { return format_->Protection(); }
  int16_t Rotation() const { return format_->Rotation(); }
  uint8_t VertAlign() const { return format_->VertAlign(); }
  TExcelFillPattern FillPattern() const { return format_->FillPattern(); }

  // Attributes of the XF's font.
  const TXFont& CurrentFont() const;
  uint8_t FontCharset() const { return CurrentFont().Charset(); }
  TExcelColor FontColor() const { return CurrentFont().Color(); }
  uint8_t FontFamily() const { return CurrentFont().Family(); }
  std::u16string FontName() const { return CurrentFont().Name(); }
  int FontSize() const { return CurrentFont().Size(); }
  int FontSize20() const { return CurrentFont().Size20(); }
  TXSubSuperscript FontSubSuperScript() const { return CurrentFont().SubSuperScript(); }
  TXUnderline FontUnderline() const { return CurrentFont().Underline(); }
  TXFontStyles FontStyle() const { return CurrentFont().Style(); }

  // The thirty setters. A value equal to the current one changes nothing.
  virtual void SetBackColor(TExcelColor v);
  virtual void SetForeColor(TExcelColor v);
  virtual void SetBottomColor(TExcelColor v);
  virtual void SetBottomStyle(TCellBorderStyle v);
  virtual void SetDiagonalColor(TExcelColor v);
  virtual void SetDiagonalLines(TDiagonalLines v);
  virtual void SetDiagonalStyle(TCellBorderStyle v);
  virtual void SetLeftColor(TExcelColor v);
  virtual void SetLeftStyle(TCellBorderStyle v);
  virtual void SetRightColor(TExcelColor v);
  virtual void SetRightStyle(TCellBorderStyle v);
  virtual void SetTopColor(TExcelColor v);
  virtual void SetTopStyle(TCellBorderStyle v);
  virtual void SetTextOptions(TTextOptions v);
  virtual void SetIndent(uint8_t v);
  virtual void SetNumberFormat(const std::u16string& v);
  virtual void SetProtection(TCellProtections v);
  virtual void SetRotation(int16_t v);
  virtual void SetHorizAlign(uint8_t v);
  virtual void SetVertAlign(uint8_t v);
  virtual void SetFillPattern(TExcelFillPattern v);
  virtual void SetFontCharset(uint8_t v);
  virtual void SetFontColor(TExcelColor v);
  virtual void SetFontFamily(uint8_t v);
  virtual void SetFontName(const std::u16string& v);
  virtual void SetFontSize(int points);  // <= 0 changes nothing
  virtual void SetFontSize20(int v);
  virtual void SetFontSubSuperScript(TXSubSuperscript v);
  virtual void SetFontUnderline(TXUnderline v);
  virtual void SetFontStyle(TXFontStyles v);

 private:
  // Copies the XF, lets change alter the copy and shares the result.
  template <typename Change>
  void ChangeFormat(Change change);
  // Copies the XF's font, lets change alter the copy and selects the result.
  template <typename Change>
  void ChangeFont(Change change);

  TCellFormat* format_;  // an XF of a TCellFormats, so its owner is never null
};

// Rows and columns: a setter that moves the object to another XF calls the owner back with the
// new XF and NotifyIndex (row or column number); FormatChanged runs after every setter.
class TFormattedObjectNotify : public TFormattedObject {
 public:
  using TFormatChangeEvent = std::function<void(TCellFormat& format, int index)>;

  TFormattedObjectNotify(TCellFormats& formats, int xf_index, TFormatChangeEvent on_change);

  void SetBackColor(TExcelColor v) override;
  void SetForeColor(TExcelColor v) override;
  void SetBottomColor(TExcelColor v) override;
  void SetBottomStyle(TCellBorderStyle v) override;
  void SetDiagonalColor(TExcelColor v) override;
  void SetDiagonalLines(TDiagonalLines v) override;
  void SetDiagonalStyle(TCellBorderStyle v) override;
  void SetLeftColor(TExcelColor v) override;
  void SetLeftStyle(TCellBorderStyle v) override;
  void SetRightColor(TExcelColor v) override;
  void SetRightStyle(TCellBorderStyle v) override;
  void SetTopColor(TExcelColor v) override;
  void SetTopStyle(TCellBorderStyle v) override;
  void SetTextOptions(TTextOptions v) override;
  void SetIndent(uint8_t v) override;
  void SetNumberFormat(const std::u16string& v) override;
  void SetProtection(TCellProtections v) override;
  void SetRotation(int16_t v) override;
  void SetHorizAlign(uint8_t v) override;
  void SetVertAlign(uint8_t v) override;
  void SetFillPattern(TExcelFillPattern v) override;
  void SetFontCharset(uint8_t v) override;
  void SetFontColor(TExcelColor v) override;
  void SetFontFamily(uint8_t v) override;
  void SetFontName(const std::u16string& v) override;
  void SetFontSize(int points) override;
  void SetFontSize20(int v) override;
  void SetFontSubSuperScript(TXSubSuperscript v) override;
  void SetFontUnderline(TXUnderline v) override;
  void SetFontStyle(TXFontStyles v) override;

  virtual int NotifyIndex() const = 0;
  virtual void FormatChanged() {}

  void SetOnFormatChange(TFormatChangeEvent on_change) { on_change_ = std::move(on_change); }

 private:
  template <typename Setter>
  void Notify(Setter setter);

  TFormatChangeEvent on_change_;
};

}  // namespace korvane
