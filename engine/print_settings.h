// Print settings, page breaks, panes and selections of a sheet. Most properties are views onto
// the sheet's default records (SETUP, PRINTHEADERS, PRINTGRIDLINES, HCENTER, VCENTER, SELECTION),
// so a property and the record the writer writes are the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace korvane {

class TSheet;
class TBaseRecordStorage;
class TRecordStorageSheet;

// Paper sizes; the ordinal is the Excel paper code. A code outside this list read from a file is
// kept as it is (the enum's underlying byte holds it).
enum class TPaperSize : uint8_t {
  psNone, psLetter, psLetterSmall, psTabloid, psLedger, psLegal, psStatement, psExecutive, psA3,
  psA4, psA4Small, psA5, psB4, psB5, psFolio, psQuarto, ps10x14, ps11x17, psNote, psEnv9,
  psEnv10, psEnv11, psEnv12, psEnv14, psCSheet, psDSheet, psESheet, psEnvDL, psEnvC5, psEnvC3,
  psEnvC4, psEnvC6, psEnvC65, psEnvB4, psEnvB5, psEnvB6, psEnvItaly, psEnvMonarch,
  psEnvPersonal, psFanfoldUS, psFanfoldStdGerman, psFanfoldLglGerman, psISO_B4,
  psJapanesePostcard, ps9x11, ps10x11, ps15x11, psEnvInvite, psReserved48, psReserved49,
  psLetterExtra, psLegalExtra, psTabloidExtra, psA4Extra, psLetterTransverse, psA4Transverse,
  psLetterExtraTransverse, psAPlus, psBPlus, psLetterPlus, psA4Plus, psA5Transverse,
  psB5Transverse, psA3Extra, psA5Extra, psB5Extra, psA2, psA3Transverse, psA3ExtraTransverse
};

enum class TPrintSetupOption : uint8_t {
  psoLeftToRight, psoPortrait, psoNoColor, psoDraftQuality, psoNotes, psoRowColHeading,
  psoGridlines, psoHorizCenter, psoVertCenter
};
using TPrintSetupOptions = uint16_t;  // bit set: 1 << TPrintSetupOption
constexpr TPrintSetupOptions PrintOptionBit(TPrintSetupOption o) {
  return static_cast<TPrintSetupOptions>(1u << static_cast<unsigned>(o));
}

class THorizPagebreak {
 public:
  int Row = 0;
  int Col1 = 0;
  int Col2 = 255;
};

class TVertPagebreak {
 public:
  int Col = 0;
  int Row1 = 0;
  int Row2 = 65535;
};

class TPrintSettings;

template <typename Item>
class TPagebreaks {
 public:
  explicit TPagebreaks(TPrintSettings& owner) : owner_(owner) {}
  Item& Add() {
    items_.push_back(std::make_unique<Item>());
    return *items_.back();
  }
  size_t Count() const { return items_.size(); }
  Item& operator[](size_t index);  // raises for an index outside the list
  const Item& operator[](size_t index) const;
  void Clear() { items_.clear(); }
  void Delete(size_t index);
  void Assign(const TPagebreaks& source);
  TPrintSettings& Owner() const { return owner_; }

 private:
  TPrintSettings& owner_;
  std::vector<std::unique_ptr<Item>> items_;
};
using THorizPagebreaks = TPagebreaks<THorizPagebreak>;
using TVertPagebreaks = TPagebreaks<TVertPagebreak>;

class TPrintSettings {
 public:
  explicit TPrintSettings(TSheet& sheet);
  ~TPrintSettings();

  void ResetPrintSettings();
  // Copies Header, Footer, the four margins and the page breaks.
  void Assign(const TPrintSettings& source);

  const std::u16string& Header() const { return header_; }
  void SetHeader(const std::u16string& v) { header_ = v; }
  const std::u16string& Footer() const { return footer_; }
  void SetFooter(const std::u16string& v) { footer_ = v; }

  double MarginLeft() const { return margin_left_; }
  void SetMarginLeft(double v) { margin_left_ = v; }
  double MarginRight() const { return margin_right_; }
  void SetMarginRight(double v) { margin_right_ = v; }
  double MarginTop() const { return margin_top_; }
  void SetMarginTop(double v) { margin_top_ = v; }
  double MarginBottom() const { return margin_bottom_; }
  void SetMarginBottom(double v) { margin_bottom_ = v; }
  double MarginLeftCm() const { return margin_left_ * 2.54; }
  void SetMarginLeftCm(double v) { margin_left_ = v / 2.54; }
  double MarginRightCm() const { return margin_right_ * 2.54; }
  void SetMarginRightCm(double v) { margin_right_ = v / 2.54; }
  double MarginTopCm() const { return margin_top_ * 2.54; }
  void SetMarginTopCm(double v) { margin_top_ = v / 2.54; }
  double MarginBottomCm() const { return margin_bottom_ * 2.54; }
  void SetMarginBottomCm(double v) { margin_bottom_ = v / 2.54; }

  // SETUP record views.
  TPaperSize PaperSize() const;
  void SetPaperSize(TPaperSize v);  // writes only the low byte of the paper word
  uint16_t ScalingFactor() const;
  void SetScalingFactor(uint16_t v);
  uint16_t StartingPage() const;
  void SetStartingPage(uint16_t v);  // 1 clears the use-first-page bit, anything else sets it
  int FitWidth() const;
  void SetFitWidth(int v);  // outside 0..65535 stores 0
  int FitHeight() const;
  void SetFitHeight(int v);
  TPrintSetupOptions Options() const;
  void SetOptions(TPrintSetupOptions v);
  int Resolution() const;
  void SetResolution(int v);
  double HeaderMargin() const;
  void SetHeaderMargin(double v);
  double FooterMargin() const;
  void SetFooterMargin(double v);
  double HeaderMarginCm() const { return HeaderMargin() * 2.54; }
  void SetHeaderMarginCm(double v) { SetHeaderMargin(v / 2.54); }
  double FooterMarginCm() const { return FooterMargin() * 2.54; }
  void SetFooterMarginCm(double v) { SetFooterMargin(v / 2.54); }
  uint16_t Copies() const;
  void SetCopies(uint16_t v);

  THorizPagebreaks& HorizPagebreaks() { return horiz_; }
  const THorizPagebreaks& HorizPagebreaks() const { return horiz_; }
  TVertPagebreaks& VertPagebreaks() { return vert_; }
  const TVertPagebreaks& VertPagebreaks() const { return vert_; }

  TSheet& Sheet() const { return sheet_; }

 private:
  MutableByteSpan Setup() const;
  uint16_t SetupWord(size_t offset) const;
  void SetSetupWord(size_t offset, uint16_t v);

  TSheet& sheet_;
  std::u16string header_;
  std::u16string footer_;
  double margin_left_ = 0.75;
  double margin_right_ = 0.75;
  double margin_top_ = 1;
  double margin_bottom_ = 1;
  THorizPagebreaks horiz_;
  TVertPagebreaks vert_;
};

enum class TPaneType : uint8_t { ptNone, ptFrozen, ptSplit };

class TPane {
 public:
  TPane();
  ~TPane();
  void ResetPane();
  TPaneType PaneType() const { return pane_type_; }
  void SetPaneType(TPaneType v) { pane_type_ = v; }
  int SplitColX() const { return split_col_x_; }
  void SetSplitColX(int v) { split_col_x_ = v; }
  int SplitRowY() const { return split_row_y_; }
  void SetSplitRowY(int v) { split_row_y_ = v; }
  int LeftCol() const { return left_col_; }
  void SetLeftCol(int v) { left_col_ = v; }
  int TopRow() const { return top_row_; }
  void SetTopRow(int v) { top_row_ = v; }
  uint8_t ActivePane() const { return active_pane_; }
  void SetActivePane(int v);  // above 3 (or negative) raises "Value out of range"
  // The SELECTION records that belong to the pane, kept as read.
  TBaseRecordStorage& Selections() { return *selections_; }

 private:
  TPaneType pane_type_ = TPaneType::ptNone;
  int split_col_x_ = 0;
  int split_row_y_ = 0;
  int left_col_ = 0;
  int top_row_ = 0;
  uint8_t active_pane_ = 3;
  std::unique_ptr<TBaseRecordStorage> selections_;
};

// View onto the sheet's SELECTION default record: pane u8 at 0, active row u16 at 1, active
// column u16 at 3, active reference u16 at 5, reference count u16 at 7, then the first
// reference (rows u16 at 9 and 11, columns u8 at 13 and 14). A record too short for a field
// reads 0 there and ignores writes to it.
class TSelection {
 public:
  explicit TSelection(TSheet& sheet) : sheet_(sheet) {}
  void ResetSelection();
  int ActiveRow() const;
  void SetActiveRow(int v);  // also the reference's first and last row
  int ActiveCol() const;
  void SetActiveCol(int v);  // also the reference's first and last column (low byte)
  int Row1() const;
  void SetRow1(int v);
  int Row2() const;
  void SetRow2(int v);
  int Col1() const;
  void SetCol1(int v);
  int Col2() const;
  void SetCol2(int v);

 private:
  MutableByteSpan Data() const;
  int Field(size_t offset, size_t size) const;
  void SetField(size_t offset, size_t size, int v);
  TSheet& sheet_;
};

struct TSelectedArea {
  int32_t Col1 = 0;
  int32_t Row1 = 0;
  int32_t Col2 = 0;
  int32_t Row2 = 0;
};

class TSelectedAreas {
 public:
  TSelectedAreas();  // one area at column 0, row 0
  size_t Count() const { return items_.size(); }
  TSelectedArea& operator[](size_t index);
  const TSelectedArea& operator[](size_t index) const;
  TSelectedArea& AddArea();
  TSelectedArea& AddCellArea(int col, int row);  // also makes (col, row) the active cell
  void Clear() { items_.clear(); }
  int ActiveCol() const { return active_col_; }
  void SetActiveCol(int v) { active_col_ = v; }
  int ActiveRow() const { return active_row_; }
  void SetActiveRow(int v) { active_row_ = v; }

 private:
  std::vector<std::unique_ptr<TSelectedArea>> items_;
  int active_col_ = 0;
  int active_row_ = 0;
};

}  // namespace korvane
