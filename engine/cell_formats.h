// The workbook's cell formats (the XF table). A TCellFormat holds one XF as the 20-byte BIFF8
// XF payload plus a usage count; its position in TCellFormats is the XF index of cells, rows,
// columns and the file. Formats are shared by formatted objects and never changed in place by
// them (see formatted_object.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/biff_defs.h"
#include "engine/cell_pool.h"
#include "engine/fonts.h"
#include "platform/bytes.h"

namespace korvane {

class TCellFormats;
class TNumberFormats;

enum TCellBorderStyle : uint8_t {
  cbsNone,
  cbsThin,
  cbsMedium,
  cbsDashed,
  cbsDotted,
  cbsThick,
  cbsDouble,
  cbsHair,
  cbsMediumDashed,
  cbsDashDot,
  cbsMediumDashDot,
  cbsDashDotDot,
  cbsMediumDashDotDot,
  cbsSlantedDashDot,
};

// Text options: bit set of wrap text (bit 0) and shrink to fit (bit 1).
enum TTextOption : uint8_t { toWrapText, toShrinkToFit };
using TTextOptions = uint8_t;
constexpr TTextOptions TextOptionBit(TTextOption o) { return static_cast<TTextOptions>(1u << o); }

// Protection: bit set of locked (bit 0) and hidden (bit 1).
enum TCellProtection : uint8_t { cpLocked, cpHidden };
using TCellProtections = uint8_t;
constexpr TCellProtections ProtectionBit(TCellProtection p) {
  return static_cast<TCellProtections>(1u << p);
}

// Diagonal lines of a cell: 0 none, 1 down, 2 up, 3 both.
using TDiagonalLines = uint8_t;

// The XF index of the default cell format (cells, rows and columns without a format of their own).
constexpr int kDefaultCellFormatIndex = 15;
// The number of XFs of a new workbook.
constexpr int kDefaultFormatCount = 21;

class TCellFormat {
 public:
  static constexpr size_t kBodySize = 20;
  using TBody = std::array<uint8_t, kBodySize>;

  // Create: the default XF (locked, bottom aligned, automatic colours); index and usage 0.
  explicit TCellFormat(TCellFormats* owner);
  // CreateCopy: a free-standing copy of the owner's XF at index (AssignBody); index, usage 0.
  static std::unique_ptr<TCellFormat> CreateCopy(TCellFormats& owner, int index);
  // Releases the number format of the body when the owner has a number-format table.
  ~TCellFormat();
  TCellFormat(const TCellFormat&) = delete;
  TCellFormat& operator=(const TCellFormat&) = delete;

  TCellFormats* Owner() const { return owner_; }
  int Index() const { return index_; }
  void SetIndex(int index) { index_ = index; }
  int Usage() const { return usage_; }
  void SetUsage(int usage) { usage_ = usage; }
  void AddUsage() { ++usage_; }

  const TBody& Body() const { return body_; }
  // Copies the source's body and takes one usage of its number format.
  void AssignBody(const TCellFormat& source);
  bool SameBody(const TCellFormat& other) const { return body_ == other.body_; }

  uint16_t FontIndex() const;
  void SetFontIndex(uint16_t index);
  uint16_t NumberFormatId() const;
  void SetNumberFormatId(uint16_t id);
  // The owner's font at the body's font index.
  TXFont& Font() const;
  // "" without an owner; a number-format id without an entry raises the list's index error.
  std::u16string NumberFormatText() const;
  // "" gives id 0; other texts are validated by the mask parser and found or added.
  void SetNumberFormatText(const std::u16string& text);

  // Attributes (getters and setters; setters keep the used-attribute flags of word 8).
  TExcelColor BackColor() const;
  void SetBackColor(TExcelColor v);
  TExcelColor ForeColor() const;
  void SetForeColor(TExcelColor v);  // not automatic: also solid pattern and background 9
  TExcelColor BottomColor() const;
  void SetBottomColor(TExcelColor v);
  TCellBorderStyle BottomStyle() const;
  void SetBottomStyle(TCellBorderStyle v);
  TExcelColor DiagonalColor() const;
  void SetDiagonalColor(TExcelColor v);
  TDiagonalLines DiagonalLines() const;
  void SetDiagonalLines(TDiagonalLines v);
  TCellBorderStyle DiagonalStyle() const;
  void SetDiagonalStyle(TCellBorderStyle v);
  TExcelColor LeftColor() const;
  void SetLeftColor(TExcelColor v);
  TCellBorderStyle LeftStyle() const;
  void SetLeftStyle(TCellBorderStyle v);
  TExcelColor RightColor() const;
  void SetRightColor(TExcelColor v);
  TCellBorderStyle RightStyle() const;
  void SetRightStyle(TCellBorderStyle v);
  TExcelColor TopColor() const;
  void SetTopColor(TExcelColor v);
  TCellBorderStyle TopStyle() const;
  void SetTopStyle(TCellBorderStyle v);
  TTextOptions TextOptions() const;
  void SetTextOptions(TTextOptions v);
  uint8_t Indent() const;
  void SetIndent(uint8_t v);
  std::u16string NumberFormat() const { return NumberFormatText(); }
  void SetNumberFormat(const std::u16string& v) { SetNumberFormatText(v); }
  TCellProtections Protection() const;
  void SetProtection(TCellProtections v);
  int16_t Rotation() const;  // 0..90, 255 vertical, -1..-90 clockwise
  void SetRotation(int16_t v);
  uint8_t HorizAlign() const;
  void SetHorizAlign(uint8_t v);
  uint8_t VertAlign() const;
  void SetVertAlign(uint8_t v);
  TExcelFillPattern FillPattern() const;
  void SetFillPattern(TExcelFillPattern v);

  // XF record payloads. Loads raise when the data is shorter than the image and take one usage
  // of a workbook number format (id 50 and above).
  void LoadBIFF8(ByteSpan data);  // 20 bytes
  void LoadBIFF5(ByteSpan data);  // 16 bytes
  void StoreBIFF8(MutableByteSpan out) const;  // 20 bytes
  void StoreBIFF5(MutableByteSpan out) const;  // 16 bytes
  void StoreBIFF4(MutableByteSpan out) const;  // 12 bytes

 private:
  uint16_t Word(size_t off) const;
  void SetWord(size_t off, uint16_t v);
  uint32_t DWord(size_t off) const;
  void SetDWord(size_t off, uint32_t v);
  void SetUsedFlag(unsigned bit, bool on);
  void UpdatePatternFlag();
  void UpdateBorderFlag();
  void UpdateAlignmentFlag(bool with_vertical);
  TNumberFormats* NumberFormatTable() const;

  TCellFormats* owner_;
  int index_ = 0;
  int usage_ = 0;
  TBody body_{};
};

class TCellFormats : public TFontHolder {
 public:
  // Create: the empty list and its number formats, then the defaults.
  explicit TCellFormats(TXFonts& fonts);
  ~TCellFormats() override;
  TCellFormats(const TCellFormats&) = delete;
  TCellFormats& operator=(const TCellFormats&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  int FixedCount() const { return fixed_count_; }
  TXFonts& Fonts() const { return fonts_; }
  TNumberFormats& NumberFormats() const { return *number_formats_; }
  // Where the workbook's small cells live (see NewCell in cells.h).
  TCellPool& CellPool() { return cell_pool_; }

  // The 21 default XFs over freshly reset built-in number formats; raises
  // "Add default formats when not empty." when the table holds an XF.
  void ResetDefaults();
  // Frees every XF, then empties the number-format table (built-ins included).
  void Clear();
  void FixFormats();  // fixed count := count
  void SetFixedCount(int v) { fixed_count_ = v; }  // the component fixes all while reading

  // A bad index raises the list's index error.
  TCellFormat& FormatAt(int index) const {
    if (index < 0 || index >= Count()) RaiseFormatIndex(index);
    return *items_[static_cast<size_t>(index)];
  }
  // The XF at index, or XF 15 for an index outside the table (which raises as FormatAt when
  // the table holds no XF 15).
  TCellFormat& FormatOrDefault(int index) const {
    if (static_cast<size_t>(index) < items_.size()) return *items_[static_cast<size_t>(index)];
    return FormatAt(kDefaultCellFormatIndex);
  }
  TCellFormat& AddFormat();                // a new default XF at the end
  int FindFormat(const TCellFormat& format) const;  // lowest equal body, -1 when none
  void DeleteFormat(int index);                      // renumbers the later XFs

  // Font holder (registered with the font table): whether any XF names the font; after the
  // font table deleted a font, every XF naming a later font is moved down by one.
  bool RefersToFont(int font_index) const override;
  void FontDeleted(int font_index) override;

 private:
  [[noreturn]] static void RaiseFormatIndex(int index);

  TXFonts& fonts_;
  TCellPool cell_pool_;
  // Declared before the XFs: they give their number formats back when freed.
  std::unique_ptr<TNumberFormats> number_formats_;
  std::vector<std::unique_ptr<TCellFormat>> items_;
  int fixed_count_ = 0;
};

}  // namespace korvane
