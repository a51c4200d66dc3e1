/*
 * Tests a sheet's page setup, page breaks, pane, selection and selected areas through their model
 * objects. Page setup and selection are also compared with the sheet's raw records: a test sets a
 * value and reads the bytes, or patches the bytes and reads the value, so both sides must agree on
 * one state. The helpers look up the first sheet through the fixture's component on every call. A
 * test that needs another paper code therefore calls Make first and fetches its references
 * afterwards.
 */
#include "engine/print_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/component.h"
#include "engine/record_storage.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale_settings.h"
#include "tests/engine/component_fixture.h"
#include "tests/support/exception_messages.h"

namespace korvane {
namespace {

using test::MessageOf;

class PrintSettingsTest : public test::FreshComponentTest {
 protected:
  TSheet& Sheet() { return component_->Sheets().GetSheet(0); }
  TPrintSettings& Print() { return Sheet().PrintSettings(); }
  // Returns a copy of the record's bytes, so a result taken before a setter call does not show
  // what that setter wrote.
  Bytes Record(uint16_t id) {
    ByteSpan d = Sheet().Records().RecordData(id);
    return Bytes(d.begin(), d.end());
  }
  // The option word is the two bytes at offset 10 of the SETUP record, after paper, scaling,
  // starting page, fit width and fit height.
  uint16_t SetupOptionWord() { return GetU16(Record(0x00A1), 10); }
};

TEST_F(PrintSettingsTest, NewSheetSetupBytesAndDefaults) {
  Bytes want;
  // Eight 16-bit words, two 8-byte margins and the copies word give 34 bytes. This puts the option
  // word at offset 10, the header margin at 16, the footer margin at 24 and the copies at 32, the
  // offsets other tests here read directly.
  for (uint16_t w : {9, 100, 1, 1, 1, 0x0002, 600, 600}) AppendU16(want, w);
  AppendF64(want, 0.5);
  AppendF64(want, 0.5);
  AppendU16(want, 0);
  EXPECT_EQ(Record(0x00A1), want);

  TPrintSettings& p = Print();
  EXPECT_EQ(p.Options(), PrintOptionBit(TPrintSetupOption::psoPortrait));
  EXPECT_EQ(p.PaperSize(), TPaperSize::psA4);
  EXPECT_EQ(p.StartingPage(), 1);
  EXPECT_EQ(p.FitWidth(), 1);
  EXPECT_EQ(p.FitHeight(), 1);
  EXPECT_EQ(p.Resolution(), 600);
  EXPECT_EQ(p.ScalingFactor(), 100);
  EXPECT_EQ(p.Copies(), 0);
  EXPECT_EQ(p.MarginLeft(), 0.75);
  EXPECT_EQ(p.MarginRight(), 0.75);
  EXPECT_EQ(p.MarginTop(), 1);
  EXPECT_EQ(p.MarginBottom(), 1);
  EXPECT_EQ(p.HeaderMargin(), 0.5);
  EXPECT_EQ(p.FooterMargin(), 0.5);
  EXPECT_TRUE(p.Header().empty());
  EXPECT_EQ(Record(0x002A), (Bytes{0, 0}));
  EXPECT_EQ(Record(0x002B), (Bytes{0, 0}));
}

TEST_F(PrintSettingsTest, DefaultPaperFollowsTheLocale) {
  // Codes 1, 5, 8 and 9 select their own paper; 3 and 0 stand for codes without one and must fall
  // back to A4.
  const std::pair<int, TPaperSize> cases[] = {{1, TPaperSize::psLetter},
                                              {5, TPaperSize::psLegal},
                                              {8, TPaperSize::psA3},
                                              {9, TPaperSize::psA4},
                                              {3, TPaperSize::psA4},
                                              {0, TPaperSize::psA4}};
  for (const auto& [code, paper] : cases) {
    SCOPED_TRACE(code);
    Make(code);
    EXPECT_EQ(component_->DefaultPaperSize(), paper);
    EXPECT_EQ(Print().PaperSize(), paper);
    // A sheet added later must take the same default as the one the component starts with.
    EXPECT_EQ(component_->Sheets().AddSheet(0).PrintSettings().PaperSize(), paper);
  }
}

TEST_F(PrintSettingsTest, EachOptionMapsToItsBitOrRecord) {
  struct Case {
    TPrintSetupOption option;
    uint16_t setup_bit;  // 0: a boolean record instead
    uint16_t record;
  };
  const Case cases[] = {
      {TPrintSetupOption::psoLeftToRight, 0x01, 0},
      {TPrintSetupOption::psoPortrait, 0x02, 0},
      {TPrintSetupOption::psoNoColor, 0x08, 0},
      {TPrintSetupOption::psoDraftQuality, 0x10, 0},
      {TPrintSetupOption::psoNotes, 0x20, 0},
      {TPrintSetupOption::psoRowColHeading, 0, 0x002A},
      {TPrintSetupOption::psoGridlines, 0, 0x002B},
      {TPrintSetupOption::psoHorizCenter, 0, 0x0083},
      {TPrintSetupOption::psoVertCenter, 0, 0x0084},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.option));
    Print().SetOptions(PrintOptionBit(c.option));
    EXPECT_EQ(Print().Options(), PrintOptionBit(c.option));
    // SetOptions replaces the whole set, so the word must equal the one bit. For psoNotes it is
    // 0x20, with the default portrait bit 0x02 gone; for an option kept in a boolean record it is
    // 0.
    EXPECT_EQ(SetupOptionWord(), c.setup_bit);
    for (uint16_t id : {0x002A, 0x002B, 0x0083, 0x0084}) {
      // When the option lives in the setup word, c.record is 0 and matches no id, so all four
      // boolean records must read 0.
      EXPECT_EQ(GetU16(Record(id), 0), id == c.record ? 1 : 0) << id;
    }
  }
  Print().SetOptions(0);
  EXPECT_EQ(Print().Options(), 0);
}

TEST_F(PrintSettingsTest, OptionsKeepTheSetupBitsTheyDoNotModel) {
  // No printer data (0x04), no orientation (0x40), end notes and error bits (0x0E00).
  PutU16(Sheet().Records().SetupData(), 10, 0x0E44 | 0x01);
  Print().SetOptions(PrintOptionBit(TPrintSetupOption::psoPortrait) |
                     PrintOptionBit(TPrintSetupOption::psoNotes));
  // The word started as 0x0E45. The modelled bit 0x01 is cleared, 0x02 and 0x20 are set, and the
  // rest stays, which gives 0x0E66.
  EXPECT_EQ(SetupOptionWord(), 0x0E44 | 0x02 | 0x20);

  Print().SetStartingPage(3);
  // Bit 0x80 marks a starting page other than the automatic one. SetStartingPage owns it: 3 sets
  // it, 1 clears it, and SetOptions in between must leave it alone.
  EXPECT_EQ(SetupOptionWord() & 0x80, 0x80);
  Print().SetOptions(PrintOptionBit(TPrintSetupOption::psoDraftQuality));
  EXPECT_EQ(SetupOptionWord(), 0x0E44 | 0x80 | 0x10);
  EXPECT_EQ(Print().StartingPage(), 3);
  Print().SetStartingPage(1);
  EXPECT_EQ(SetupOptionWord() & 0x80, 0);
  EXPECT_EQ(GetU16(Record(0x00A1), 4), 1);
}

TEST_F(PrintSettingsTest, PaperCodesOutsideTheListAreKept) {
  MutableByteSpan setup = Sheet().Records().SetupData();
  PutU16(setup, 0, 0x0100 | 200);  // as read: a code the list lacks
  // The word is 0x01C8 and only its low byte, 0xC8 or 200, is the paper code.
  EXPECT_EQ(static_cast<int>(Print().PaperSize()), 200);
  Print().SetPaperSize(TPaperSize::psA5);
  EXPECT_EQ(GetU16(Record(0x00A1), 0), 0x0100 | 11);  // only the low byte is written
  EXPECT_EQ(Print().PaperSize(), TPaperSize::psA5);
  EXPECT_EQ(static_cast<int>(TPaperSize::psA3ExtraTransverse), 68);
}

TEST_F(PrintSettingsTest, ResetRestoresDefaultsAndTheComponentsPaper) {
  // Code 1 makes the default Letter, so the reset below can be told apart from one that puts in a
  // fixed A4.
  Make(1);
  TPrintSettings& p = Print();
  p.SetPaperSize(TPaperSize::psA3);
  p.SetStartingPage(7);
  p.SetOptions(PrintOptionBit(TPrintSetupOption::psoGridlines));
  p.SetMarginLeft(3);
  p.HorizPagebreaks().Add();
  p.VertPagebreaks().Add();
  p.ResetPrintSettings();
  EXPECT_EQ(p.PaperSize(), TPaperSize::psLetter);
  EXPECT_EQ(p.StartingPage(), 1);
  EXPECT_EQ(p.Options(), PrintOptionBit(TPrintSetupOption::psoPortrait));
  // Starting page 7 had set 0x80 as well; the exact value shows that the reset clears it along
  // with the options.
  EXPECT_EQ(SetupOptionWord(), 0x0002);
  EXPECT_EQ(p.MarginLeft(), 0.75);
  EXPECT_EQ(p.HorizPagebreaks().Count(), 0u);
  EXPECT_EQ(p.VertPagebreaks().Count(), 0u);
}

TEST_F(PrintSettingsTest, SetupFieldsAndUnits) {
  TPrintSettings& p = Print();
  // Values outside 0 to 65535 are stored as 0 and not cut to 16 bits, which would turn 70000 into
  // 4464 and -1 into 65535.
  for (int v : {-1, 70000}) {
    p.SetFitWidth(v);
    p.SetFitHeight(v);
    EXPECT_EQ(p.FitWidth(), 0) << v;
    EXPECT_EQ(p.FitHeight(), 0) << v;
  }
  p.SetFitWidth(65535);
  EXPECT_EQ(p.FitWidth(), 65535);
  // Margins are kept in inches, and the Cm methods convert at 2.54 cm to the inch: 2 inches read
  // as 5.08 cm.
  p.SetMarginLeftCm(2.54);
  EXPECT_DOUBLE_EQ(p.MarginLeft(), 1);
  p.SetMarginBottom(2);
  EXPECT_DOUBLE_EQ(p.MarginBottomCm(), 5.08);
  p.SetHeaderMarginCm(1.27);
  EXPECT_DOUBLE_EQ(p.HeaderMargin(), 0.5);
  p.SetFooterMargin(1);
  EXPECT_DOUBLE_EQ(GetF64(Record(0x00A1), 24), 1);
  p.SetScalingFactor(85);
  p.SetResolution(300);
  p.SetCopies(2);
  // Taken after the last setter, because Record returns a snapshot.
  Bytes setup = Record(0x00A1);
  EXPECT_EQ(GetU16(setup, 2), 85);
  EXPECT_EQ(GetU16(setup, 12), 300);
  EXPECT_EQ(GetU16(setup, 32), 2);
}

TEST_F(PrintSettingsTest, PageBreaksDefaultsAndAssign) {
  TPrintSettings& p = Print();
  THorizPagebreak& h = p.HorizPagebreaks().Add();
  EXPECT_EQ(h.Row, 0);
  EXPECT_EQ(h.Col1, 0);
  EXPECT_EQ(h.Col2, 255);
  TVertPagebreak& v = p.VertPagebreaks().Add();
  EXPECT_EQ(v.Row2, 65535);
  h.Row = 10;
  v.Col = 4;
  p.SetHeader(u"&P");
  p.SetMarginRight(2);
  p.SetScalingFactor(50);
  TSheet& other = component_->Sheets().AddSheet(0);
  other.PrintSettings().Assign(p);
  EXPECT_EQ(other.PrintSettings().HorizPagebreaks()[0].Row, 10);
  EXPECT_EQ(other.PrintSettings().VertPagebreaks()[0].Col, 4);
  EXPECT_EQ(ToUtf8(other.PrintSettings().Header()), "&P");
  EXPECT_EQ(other.PrintSettings().MarginRight(), 2);
  // Assign carries over breaks, header and margins, but the target keeps its own scaling of 100
  // although the source has 50.
  EXPECT_EQ(other.PrintSettings().ScalingFactor(), 100);
  EXPECT_EQ(&p.HorizPagebreaks().Owner(), &p);
  EXPECT_EQ(MessageOf([&] { p.HorizPagebreaks()[1]; }), "List index out of bounds (1)");
}

TEST_F(PrintSettingsTest, PaneActivePaneAndReset) {
  TPane& pane = Sheet().Pane();
  EXPECT_EQ(pane.ActivePane(), 3);
  for (int bad : {4, -1, 255}) {
    // A rejected value must leave the active pane as it was, which the check after the loop
    // confirms.
    EXPECT_EQ(MessageOf([&] { pane.SetActivePane(bad); }), "Value out of range") << bad;
  }
  EXPECT_EQ(pane.ActivePane(), 3);
  for (int good : {0, 1, 2, 3}) {
    pane.SetActivePane(good);
    EXPECT_EQ(pane.ActivePane(), good);
  }
  pane.SetPaneType(TPaneType::ptFrozen);
  pane.SetSplitColX(2);
  pane.SetTopRow(5);
  // Moves away from the default 3, so that the value after ResetPane proves a reset.
  pane.SetActivePane(0);
  const Bytes sel = {3, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1};
  pane.Selections().AddRecord(RecordHeaderValue(0x001D, 15), sel);
  pane.ResetPane();
  EXPECT_EQ(pane.PaneType(), TPaneType::ptNone);
  EXPECT_EQ(pane.SplitColX(), 0);
  EXPECT_EQ(pane.TopRow(), 0);
  EXPECT_EQ(pane.ActivePane(), 3);
  EXPECT_EQ(pane.Selections().Count(), 0);
}

TEST_F(PrintSettingsTest, SelectionIsTheSelectionRecord) {
  TSelection& s = Sheet().Selection();
  // The default record: the second row and column.
  EXPECT_EQ(s.ActiveRow(), 1);
  EXPECT_EQ(s.ActiveCol(), 1);
  s.SetActiveCol(5);
  s.SetActiveRow(300);
  // Setting the active cell moves both ends of the reference too. Row 300 is 0x012C, stored as 2C
  // 01 at offset 1 and again as first and last row at 9 and 11; column 5 takes two bytes at offset
  // 3 but one byte each at 13 and 14.
  EXPECT_EQ(Record(0x001D), (Bytes{3, 0x2C, 0x01, 5, 0, 0, 0, 1, 0, 0x2C, 0x01, 0x2C, 0x01, 5, 5}));
  // SetCol2 and SetRow2 move only the far end; the first row and column stay at the active cell.
  s.SetCol2(9);
  s.SetRow2(400);
  EXPECT_EQ(s.Col1(), 5);
  EXPECT_EQ(s.Col2(), 9);
  EXPECT_EQ(s.Row1(), 300);
  EXPECT_EQ(s.Row2(), 400);
  s.SetActiveCol(0x1FF);  // the reference keeps the low byte
  EXPECT_EQ(s.ActiveCol(), 0x1FF);
  EXPECT_EQ(s.Col1(), 0xFF);
  s.ResetSelection();
  // ResetSelection goes to the first cell, row 0 and column 0, and not back to the new sheet's
  // default of row 1 and column 1.
  EXPECT_EQ(Record(0x001D), (Bytes{3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PrintSettingsTest, SelectionWithoutReferenceStaysInItsRecord) {
  // A SELECTION as read from a file whose reference count is 0: nine bytes.
  const Bytes short_sel = {3, 2, 0, 4, 0, 0, 0, 0, 0};
  TRecordStorageSheet& records = Sheet().Records();
  records.StoreDefault(RecordHeaderValue(0x001D, 9), short_sel);
  TSelection& s = Sheet().Selection();
  EXPECT_EQ(s.ActiveRow(), 2);
  EXPECT_EQ(s.ActiveCol(), 4);
  s.SetActiveCol(7);
  s.SetActiveRow(8);
  // The last row would sit at offset 11, beyond these nine bytes. The call must not disturb the
  // active cell, which lies at offsets 1 and 3.
  s.SetRow2(9);
  ByteSpan data = records.RecordData(0x001D);
  EXPECT_EQ(GetU16(data, 1), 8);
  EXPECT_EQ(GetU16(data, 3), 7);
  EXPECT_GE(data.size(), 9u);
}

TEST_F(PrintSettingsTest, SelectedAreas) {
  TSelectedAreas& a = Sheet().SelectedAreas();
  ASSERT_EQ(a.Count(), 1u);
  EXPECT_EQ(a[0].Col2, 0);
  // The column comes first and the row second; the new area is that single cell, and it becomes
  // the active one.
  a.AddCellArea(3, 9);
  ASSERT_EQ(a.Count(), 2u);
  EXPECT_EQ(a[1].Col1, 3);
  EXPECT_EQ(a[1].Row2, 9);
  EXPECT_EQ(a.ActiveCol(), 3);
  EXPECT_EQ(a.ActiveRow(), 9);
  a.AddArea();
  EXPECT_EQ(a[2].Row1, 0);
  EXPECT_EQ(MessageOf([&] { a[3]; }), "List index out of bounds (3)");
}

}  // namespace
}  // namespace korvane
