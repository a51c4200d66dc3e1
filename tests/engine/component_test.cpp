/*
 * Exercises the workbook component through its public interface and checks what ends up in its
 * records, sheets, fonts, formats and shared strings. Small fake readers and writers, installed
 * through the component's factories, stand in for real file code, so a test can script a read or
 * record which write path was taken. Later tests install the real BIFF reader and feed it junk
 * bytes and sample files. Many tests end in one shared check of the empty state, because creation,
 * clearing and a failed read must all lead to the same model.
 */
#include "engine/component.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/biff_reader.h"
#include "engine/cell_areas.h"
#include "engine/cell_formats.h"
#include "engine/cells.h"
#include "engine/fonts.h"
#include "engine/number_formats.h"
#include "engine/record_storage.h"
#include "engine/sheet.h"
#include "engine/sst.h"
#include "formula/formula_handler.h"
#include "formula/names.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale_settings.h"
#include "platform/ui_services.h"
#include "tests/support/test_support.h"
#include "tests/engine/component_fixture.h"
#include "tests/support/exception_messages.h"

namespace korvane {
namespace {

using test::MessageOf;

// A reader that runs a given script against the component.
class ScriptReader : public TWorkbookReader {
 public:
  explicit ScriptReader(std::function<void(TBrambell2&)> script) : script_(std::move(script)) {}
  // The stream argument is ignored, so a script runs the same whether the component is given bytes
  // or only a file name.
  void Read(TBrambell2& c, const ByteSpan*) override { script_(c); }

 private:
  std::function<void(TBrambell2&)> script_;
};

// A writer that records which entry point ran and can step the progress.
struct WriterLog {
  int workbook = 0;
  int single_sheet = 0;
  int steps = 0;  // ProgressStep calls to make
};
// Each entry point appends its own marker byte, 1 for a workbook and 4 for a single sheet, so the
// output alone shows which one ran. Output may be null, in which case only the log is updated.
class LogWriter : public TWorkbookWriter {
 public:
  explicit LogWriter(WriterLog& log) : log_(log) {}
  void WriteWorkbook(TBrambell2& c, Bytes* out) override {
    ++log_.workbook;
    for (int i = 0; i < log_.steps; ++i) c.ProgressStep();
    if (out) out->push_back(1);
  }
  void WriteSingleSheet(TBrambell2& c, Bytes* out) override {
    ++log_.single_sheet;
    if (out) out->push_back(4);
  }

 private:
  WriterLog& log_;
};

class ComponentTest : public test::FreshComponentTest {
 protected:
  // Returns a copy of a globals record's payload. It is a snapshot, so call it again after each
  // setter instead of keeping an earlier result.
  Bytes Globals(uint16_t id) {
    ByteSpan d = component_->Globals().RecordData(id);
    return Bytes(d.begin(), d.end());
  }
  // The script is captured by value, so it outlives the calling statement, and each reader the
  // factory makes gets its own copy.
  void InstallReader(std::function<void(TBrambell2&)> script) {
    component_->SetReaderFactory([script](TBrambell2&) { return std::make_unique<ScriptReader>(script); });
  }
  // The log is captured by reference and must outlive every write made through this factory; the
  // writers themselves may come and go.
  void InstallWriter(WriterLog& log) {
    component_->SetWriterFactory([&log](TBrambell2&) { return std::make_unique<LogWriter>(log); });
  }
  // The component is one consistent empty workbook.
  void ExpectEmptyWorkbook() {
    // A failed ASSERT leaves only this helper, not the test that called it, so the calling test
    // carries on after it.
    ASSERT_EQ(component_->Sheets().Count(), 1);
    EXPECT_EQ(component_->Sheets().GetSheet(0).Cells().CellCount(), 0u);
    ASSERT_NE(component_->DefaultCellFormat(), nullptr);
    // Compares addresses, not contents: the default format has to be the very entry at index 15 of
    // the current table, not a leftover from a table that was replaced.
    EXPECT_EQ(component_->DefaultCellFormat(), &component_->CellFormats().FormatAt(15));
    EXPECT_EQ(component_->CellFormats().Count(), 21);
    EXPECT_EQ(component_->CellFormats().FixedCount(), 21);
    EXPECT_EQ(component_->Fonts().Count(), 5);
    EXPECT_EQ(component_->SST().CountItems(), 0u);
    EXPECT_TRUE(component_->IsNewWorkbook());
    // The formula handler keeps its own list of cell stores, which has to stay in step with the
    // sheets; one sheet means one store.
    EXPECT_EQ(component_->FormulaHandler().CellStores().Count(), 1);
  }
};

TEST_F(ComponentTest, CreationGivesOneEmptyWorksheetAndTheDefaults) {
  ExpectEmptyWorkbook();
  EXPECT_EQ(ToUtf8(component_->Sheets().GetSheet(0).Name()), "Sheet1");
  EXPECT_EQ(component_->Version(), xvExcel97);
  EXPECT_EQ(component_->MaxRecordSize(), 8224u);
  EXPECT_EQ(component_->Sheets().GetMaxRecordSize(), 8224u);
  EXPECT_TRUE(component_->PreserveMacros());
  EXPECT_FALSE(component_->IsMac());
  EXPECT_FALSE(component_->ShowFormulas());
  EXPECT_EQ(component_->ComponentVersion(), "3.01.02");
  // The setter has no effect: the version text stays what it was.
  component_->SetComponentVersion("9");
  EXPECT_EQ(component_->ComponentVersion(), "3.01.02");
  EXPECT_EQ(ToUtf8(component_->StrTRUE()), "TRUE");
  EXPECT_EQ(ToUtf8(component_->StrFALSE()), "FALSE");
  EXPECT_EQ(ToUtf8(component_->Font().Name()), "Arial");
  EXPECT_TRUE(component_->UserName().empty());
  EXPECT_FALSE(component_->RecomendReadOnly());

  TOptionsDialog& o = component_->OptionsDialog();
  EXPECT_EQ(o.CalcMode(), TCalcMode::cmAutomatic);
  EXPECT_EQ(o.CalcCount(), 100);
  EXPECT_EQ(o.Delta(), 0.001);
  EXPECT_FALSE(o.Iteration());
  EXPECT_FALSE(o.R1C1Mode());
  EXPECT_TRUE(o.SaveRecalc());
  EXPECT_TRUE(o.PrecisionAsDisplayed());
  EXPECT_FALSE(o.SaveExtLinkVal());
  EXPECT_EQ(o.ShowObjects(), TShowObjects::soShowAll);

  // WINDOW1: left 100, top 100, width 10000, height 7000, options 0x38.
  EXPECT_EQ(Globals(0x003D),
            (Bytes{100, 0, 100, 0, 0x10, 0x27, 0x58, 0x1B, 0x38, 0, 0, 0, 0, 0, 1, 0, 0x58, 0x02}));
  TWorkbookData& w = component_->Workbook();
  // The three options are the bits 0x08, 0x10 and 0x20, which add up to the 0x38 in the record
  // above.
  EXPECT_EQ(w.Options(), WorkbookOptionBit(TWorkbookOption::woHScroll) |
                             WorkbookOptionBit(TWorkbookOption::woVScroll) |
                             WorkbookOptionBit(TWorkbookOption::woTabs));
  EXPECT_FALSE(w.Date1904());
}

// The limit is held in the component, the sheets and the string table, and a version change must
// reach all three. The cases begin with a drop from the initial 8224 to 2080 and end with the rise
// back, so both directions are covered.
TEST_F(ComponentTest, VersionSetsTheRecordLimitEverywhere) {
  const std::pair<TExcelVersion, uint32_t> cases[] = {
      {xvExcel50, 2080}, {xvExcel40, 2080}, {xvExcel21, 2080}, {xvExcel97, 8224}};
  for (const auto& [version, limit] : cases) {
    SCOPED_TRACE(static_cast<int>(version));
    component_->SetVersion(version);
    EXPECT_EQ(component_->Version(), version);
    EXPECT_EQ(component_->MaxRecordSize(), limit);
    EXPECT_EQ(component_->Sheets().GetMaxRecordSize(), limit);
    EXPECT_EQ(component_->SST().MaxRecordSize(), limit);
  }
}

TEST_F(ComponentTest, PublishedPropertiesAreTheirGlobalsRecords) {
  struct Case {
    const char* what;
    uint16_t id;
    std::function<void(bool)> set;
    std::function<bool()> get;
  };
  TOptionsDialog& o = component_->OptionsDialog();
  const std::vector<Case> cases = {
      {"BookProtected", 0x0019, [&](bool v) { component_->SetBookProtected(v); },
       [&] { return component_->BookProtected(); }},
      {"Backup", 0x0040, [&](bool v) { component_->SetBackup(v); }, [&] { return component_->Backup(); }},
      {"RefreshAll", 0x01B7, [&](bool v) { component_->SetRefreshAll(v); },
       [&] { return component_->RefreshAll(); }},
      {"SaveExtLinkVal", 0x00DA, [&](bool v) { o.SetSaveExtLinkVal(v); },
       [&] { return o.SaveExtLinkVal(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record must already be there with a zero word before the first set, and setting false
    // later writes the zero back instead of removing the record.
    EXPECT_EQ(Globals(c.id), (Bytes{0, 0}));
    c.set(true);
    EXPECT_EQ(Globals(c.id), (Bytes{1, 0}));
    EXPECT_TRUE(c.get());
    c.set(false);
    EXPECT_EQ(Globals(c.id), (Bytes{0, 0}));
    EXPECT_FALSE(c.get());
  }
  o.SetPrecisionAsDisplayed(false);
  EXPECT_EQ(Globals(0x000E), (Bytes{0, 0}));
  o.SetShowObjects(TShowObjects::soHideAll);
  EXPECT_EQ(Globals(0x008D), (Bytes{2, 0}));
  EXPECT_EQ(o.ShowObjects(), TShowObjects::soHideAll);
  // Writes the record behind the property's back: the getter sees the change at once, which shows
  // that it reads the record and keeps no copy of its own.
  PutU16(component_->Globals().RecordData(0x0022), 0, 1);
  EXPECT_TRUE(component_->Workbook().Date1904());

  component_->SetUserName(u"J\u00FCrgen");
  // The payload has a fixed size of 112 bytes. Byte 0 is the length, 6 for this name, the
  // characters start at byte 3 with one byte each, and byte 9 (3 + 6) is the first one after the
  // name, filled with a space.
  Bytes wa = Globals(0x005C);
  ASSERT_EQ(wa.size(), 112u);
  EXPECT_EQ(wa[0], 6);
  EXPECT_EQ(wa[3], 'J');
  EXPECT_EQ(wa[4], 0xFC);
  EXPECT_EQ(wa[9], 0x20);
  EXPECT_EQ(ToUtf8(component_->UserName()), "J\xC3\xBCrgen");
}

TEST_F(ComponentTest, WorkbookWindowPropertiesAreWindow1) {
  TWorkbookData& w = component_->Workbook();
  w.SetLeft(1);
  w.SetTop(2);
  w.SetWidth(3);
  w.SetHeight(4);
  w.SetSelectedTab(5);
  Bytes win1 = Globals(0x003D);
  // The four setters were given 1 to 4 in record order, so the words at offsets 0, 2, 4 and 6 must
  // read 1, 2, 3 and 4. A swapped pair of fields would show up here.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(GetU16(win1, i * 2), i + 1);
  EXPECT_EQ(GetU16(win1, 10), 5);
  struct Case {
    TWorkbookOption option;
    uint16_t bit;
  };
  const Case cases[] = {{TWorkbookOption::woHidden, 0x01},
                        {TWorkbookOption::woIconized, 0x02},
                        {TWorkbookOption::woHScroll, 0x08},
                        {TWorkbookOption::woVScroll, 0x10},
                        {TWorkbookOption::woTabs, 0x20}};
  for (const Case& c : cases) {
    PutU16(component_->Globals().Window1Data(), 8, 0xFFFF);  // setting writes the whole word
    w.SetOptions(WorkbookOptionBit(c.option));
    EXPECT_EQ(GetU16(Globals(0x003D), 8), c.bit);
    EXPECT_EQ(w.Options(), WorkbookOptionBit(c.option));
  }
}

TEST_F(ComponentTest, RecomendReadOnlyIsTheFileSharingPayload) {
  component_->SetRecomendReadOnly(true);
  // Setting the flag with no payload present creates a six-byte one with just the first word set;
  // clearing it again leaves nothing worth keeping, and the payload becomes empty.
  EXPECT_EQ(component_->GetFileSharing(), (Bytes{1, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(component_->RecomendReadOnly());
  component_->SetRecomendReadOnly(false);
  EXPECT_TRUE(component_->GetFileSharing().empty());

  // A payload with more than the flag in it must survive the flag being cleared: only the first
  // word turns to 0, the rest stays byte for byte, and setting the flag again restores the
  // original.
  const Bytes kept = {1, 0, 0x35, 0x9A, 2, 0, 'a', 'b'};
  component_->SetFileSharing(kept);
  EXPECT_TRUE(component_->RecomendReadOnly());
  component_->SetRecomendReadOnly(false);
  EXPECT_EQ(component_->GetFileSharing(), (Bytes{0, 0, 0x35, 0x9A, 2, 0, 'a', 'b'}));
  component_->SetRecomendReadOnly(true);
  EXPECT_EQ(component_->GetFileSharing(), kept);

  component_->SetFileSharing(Bytes{1});  // one byte: not a recommendation
  EXPECT_FALSE(component_->RecomendReadOnly());
  component_->SetRecomendReadOnly(false);
  EXPECT_TRUE(component_->GetFileSharing().empty());
}

// The options live in the dialog object and reach the sheets' records only through
// StoreCalcOptions; LoadCalcOptions goes the other way and reads them from the first sheet.
TEST_F(ComponentTest, CalculationOptionsGoToEverySheetAndBack) {
  TOptionsDialog& o = component_->OptionsDialog();
  const std::pair<int, int> counts[] = {{0, 1}, {5, 5}, {32767, 32767}, {32768, 32767},
                                        {40000, 32767}, {65535, 32767}};
  // The count is held within 1 to 32767: 0 is raised to 1, and 32768 and above come down to 32767,
  // the largest value of a signed 16-bit word.
  for (const auto& [set, want] : counts) {
    o.SetCalcCount(static_cast<uint16_t>(set));
    EXPECT_EQ(o.CalcCount(), want) << set;
  }
  component_->Sheets().AddSheet(0);
  o.SetCalcMode(TCalcMode::cmAutoExTables);
  o.SetCalcCount(7);
  o.SetR1C1Mode(true);
  o.SetIteration(true);
  o.SetSaveRecalc(false);
  o.SetDelta(0.5);
  component_->StoreCalcOptions();
  for (int i = 0; i < 2; ++i) {
    TRecordStorageSheet& r = component_->Sheets().GetSheet(i).Records();
    // Automatic except tables is stored as 0xFFFF, that is -1 in a 16-bit word.
    EXPECT_EQ(r.GetCalcMode(), 0xFFFF);
    EXPECT_EQ(r.GetCalcCount(), 7);
    // The record's sense is the reverse of the property's: R1C1 mode on is stored as 0, and the 1
    // set further down loads as off.
    EXPECT_EQ(r.GetRefMode(), 0);
    EXPECT_TRUE(r.IsIteration());
    EXPECT_FALSE(r.IsSaveRecalc());
    EXPECT_EQ(r.GetDelta(), 0.001);  // DELTA is not written back
  }

  struct LoadCase {
    uint16_t mode;
    TCalcMode want;
  };
  // The order of the rows matters. Mode 7 is unknown and leaves the option alone, so its expected
  // value is simply what the row before it loaded.
  const LoadCase modes[] = {{0, TCalcMode::cmManual},
                            {1, TCalcMode::cmAutomatic},
                            {0xFFFF, TCalcMode::cmAutoExTables},
                            {7, TCalcMode::cmAutoExTables}};  // unknown: unchanged
  TRecordStorageSheet& first = component_->Sheets().GetSheet(0).Records();
  for (const LoadCase& m : modes) {
    // Only the first sheet's record changes; the second still holds 0xFFFF from the store above,
    // so a load from the wrong sheet would fail on the first row.
    first.SetCalcMode(m.mode);
    component_->LoadCalcOptions();
    EXPECT_EQ(o.CalcMode(), m.want) << m.mode;
  }
  // A count of 0 coming from a record passes through the same lower limit as the setter and loads
  // as 1.
  first.SetCalcCount(0);
  first.SetRefMode(1);
  first.SetDelta(0.25);
  component_->LoadCalcOptions();
  EXPECT_EQ(o.CalcCount(), 1);
  EXPECT_FALSE(o.R1C1Mode());
  EXPECT_EQ(o.Delta(), 0.25);
}

TEST_F(ComponentTest, FontPropertyAndTheEmptyFontTable) {
  TXFont wanted;
  wanted.SetName(u"Tahoma");
  wanted.SetSize20(240);
  // The component's font property is entry 0 of the font table, so setting it must change that
  // entry. With the table emptied, both getter and setter raise an error instead of touching a
  // missing entry.
  component_->SetFont(wanted);
  EXPECT_EQ(ToUtf8(component_->Fonts().FontAt(0).Name()), "Tahoma");
  EXPECT_EQ(component_->Font().Size20(), 240);
  component_->Fonts().Clear();
  EXPECT_EQ(MessageOf([&] { component_->Font(); }), "No Fonts");
  EXPECT_EQ(MessageOf([&] { component_->SetFont(wanted); }), "No Fonts");
}

TEST_F(ComponentTest, ClearWorkbookResetsTheWholeModel) {
  // Everything changed from here on is something that the empty-workbook check or the lines after
  // it would notice: a second sheet, cells, strings, an extra font, globals records, styles and
  // the new-workbook flag.
  TSheets& sheets = component_->Sheets();
  sheets.GetSheet(0).SetCellText(0, 0, u"a");
  sheets.AddSheet(0).StoreFloat(1, 1, 2, 15);
  sheets.GetSheet(0).CellAt(0, 0)->SetForeColor(xcRed);
  component_->Fonts().AddFont();
  component_->SetBackup(true);
  component_->SetRecomendReadOnly(true);
  component_->Styles().Add(Bytes{1, 2, 3});
  component_->SetNewWorkbook(false);
  component_->ClearWorkbook();
  ExpectEmptyWorkbook();
  EXPECT_FALSE(component_->Backup());
  EXPECT_TRUE(component_->GetFileSharing().empty());
  EXPECT_EQ(component_->Styles().Count(), 0u);
  // The sheet still works: strings and formats of the new model.
  component_->Sheets().GetSheet(0).SetCellText(3, 3, u"b");
  EXPECT_EQ(ToUtf8(component_->Sheets().GetSheet(0).CellText(3, 3)), "b");
}

TEST_F(ComponentTest, ReadFillsTheModelAndFixesFormatsAndFonts) {
  // The checks inside the script pin the state a reader starts from: no sheets, cell formats or
  // fonts, but the 50 built-in number formats already present. A reader therefore has to supply
  // its own fonts and formats.
  InstallReader([](TBrambell2& c) {
    EXPECT_EQ(c.Sheets().Count(), 0);
    EXPECT_EQ(c.CellFormats().Count(), 0);
    EXPECT_EQ(c.Fonts().Count(), 0);
    EXPECT_EQ(c.NumberFormats().Count(), 50);
    c.SetNewWorkbook(false);
    for (int i = 0; i < 5; ++i) c.Fonts().AddFont();
    for (int i = 0; i < 3; ++i) c.CellFormats().AddFormat();  // a file with three XFs
    // The text is given as code page bytes: 0xB0 is the degree sign in 1252, which comes out below
    // as the UTF-8 pair C2 B0.
    c.AddNumberFormat("0.0\xB0", 164);
    TSheet& s = c.Sheets().AddSheet(0);
    s.SetName(u"Data");
    s.StoreFloat(2, 5, 1, 2);
    s.StoreFloat(2, 5, 2, 2);  // replaces a cell: its XF must survive the read
    s.StoreText(4, 1, u"x", 1);
  });
  // Has to be set before the read; the folder part, with its closing slash, becomes the base path
  // for external names.
  component_->SetFilename(u"/some/folder/book.xls");
  component_->ReadWorkbook();
  EXPECT_FALSE(component_->IsNewWorkbook());
  ASSERT_EQ(component_->Sheets().Count(), 1);
  TSheet& s = component_->Sheets().GetSheet(0);
  EXPECT_EQ(ToUtf8(s.Name()), "Data");
  EXPECT_EQ(s.CellAt(2, 5)->FormatIndex(), 2);
  // The script added just three formats, yet entry 15 is needed as the default and the fallback,
  // so the read fills the table up to at least 16 entries.
  EXPECT_GE(component_->CellFormats().Count(), 16);
  // After a read the whole table counts as fixed, so formats that came with the file are not
  // dropped when the cells using them go away.
  EXPECT_EQ(component_->CellFormats().FixedCount(), component_->CellFormats().Count());
  EXPECT_EQ(component_->Fonts().FixedCount(), component_->Fonts().Count());
  EXPECT_EQ(component_->DefaultCellFormat(), &component_->CellFormats().FormatAt(15));
  // Formats added after the read fall back to an XF 15 that exists.
  s.StoreText(5, 1, u"y", 40);
  EXPECT_EQ(s.CellAt(5, 1)->FormatIndex(), 15);
  int id = component_->NumberFormats().IndexOfFormatId(164);
  ASSERT_GE(id, 0);
  EXPECT_EQ(ToUtf8(component_->NumberFormats().NumberFormatAt(id).Text()), "0.0\xC2\xB0");
  // After reading, the used range covers the cells.
  EXPECT_EQ(s.FirstRow(), 1);
  EXPECT_EQ(s.LastRow(), 5);
  // The cells read were at (2, 5) and (4, 1), column first. The one stored at column 5 after the
  // read does not widen the range, so the last column is still 4.
  EXPECT_EQ(s.LastCol(), 4);
  EXPECT_EQ(component_->FormulaHandler().ExternalNames().BasePath(), u"/some/folder/");
}

TEST_F(ComponentTest, FailedReadLeavesAConsistentEmptyWorkbook) {
  InstallReader([](TBrambell2& c) {
    c.Fonts().AddFont();
    c.CellFormats().AddFormat();
    TSheet& s = c.Sheets().AddSheet(0);
    s.StoreText(0, 0, u"half read", 0);
    // Fails with a font, a format, a sheet and a string already in the model. The error must reach
    // the caller, and none of these parts may remain.
    Raise("Damaged record");
  });
  EXPECT_EQ(MessageOf([&] { component_->ReadWorkbook(); }), "Damaged record");
  ExpectEmptyWorkbook();

  InstallReader([](TBrambell2&) {});  // a file without any sheet
  component_->ReadWorkbook();
  ExpectEmptyWorkbook();
}

TEST_F(ComponentTest, WriteRefusesVersionsItCannotWrite) {
  WriterLog log;
  InstallWriter(log);
  const std::pair<TExcelVersion, const char*> refused[] = {
      {xvExcel21, "Can not write Excel 2.1/3.0 files"},
      {xvExcel30, "Can not write Excel 2.1/3.0 files"},
      {xvNone, "Can not write a workbook of unknown Excel version"},
      {xvExcelUnknown, "Can not write a workbook of unknown Excel version"}};
  Bytes out;
  for (const auto& [version, message] : refused) {
    // The version is checked before any writer runs, so a refusal leaves both the output and the
    // log untouched.
    component_->SetVersion(version);
    EXPECT_EQ(MessageOf([&] { component_->WriteWorkbookToStream(&out); }), message);
  }
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.workbook + log.single_sheet, 0);

  // Only Excel 4.0 takes the single-sheet path (marker 4); 5.0 and 97 write a workbook (marker 1).
  const std::pair<TExcelVersion, int> written[] = {{xvExcel40, 4}, {xvExcel50, 1}, {xvExcel97, 1}};
  for (const auto& [version, marker] : written) {
    out.clear();
    component_->SetVersion(version);
    component_->WriteWorkbookToStream(&out);
    EXPECT_EQ(out, Bytes{static_cast<uint8_t>(marker)});
  }
  EXPECT_EQ(log.workbook, 2);
  EXPECT_EQ(log.single_sheet, 1);
}

TEST_F(ComponentTest, WriteProgressCountsCellsAndStaysWithinRange) {
  WriterLog log;
  InstallWriter(log);
  TSheet& s = component_->Sheets().GetSheet(0);
  for (int r = 0; r < 250; ++r) s.StoreFloat(0, r, r, 15);
  struct CountingPump : IMessagePump {
    int calls = 0;
    void ProcessMessages() override { ++calls; }
  } pump;
  component_->SetMessagePump(&pump);
  std::vector<int> seen;
  component_->OnProgress = [&](int v) { seen.push_back(v); };
  log.steps = 5;  // the cell writer steps every 100 cells; more steps than cells must not overshoot
  component_->WriteWorkbookToStream(nullptr);
  // One value per step for 250 cells: 0, then 100/250 = 40 and 200/250 = 80 percent; the last two
  // steps would give 120 and 160 and are held at 100.
  EXPECT_EQ(seen, (std::vector<int>{0, 40, 80, 100, 100}));
  EXPECT_EQ(pump.calls, 5);  // every step lets the window breathe
  for (int v : seen) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 100);
  }
  // StoreCalcOptions ran: the sheet has the component's calculation records.
  EXPECT_EQ(s.Records().GetCalcCount(), component_->OptionsDialog().CalcCount());
}

TEST_F(ComponentTest, TwoComponentsShareThePaletteAndTheBooleanTexts) {
  auto other = std::make_unique<TBrambell2>();
  TSheet& mine = component_->Sheets().GetSheet(0);
  TSheet& theirs = other->Sheets().GetSheet(0);
  mine.StoreBoolean(0, 0, true, 15);
  theirs.StoreBoolean(0, 0, false, 15);
  other->SetStrTRUE(u"VRAI");
  component_->SetStrFALSE(u"FAUX");
  // Each text was set through the other component, so these two lines prove that the sharing works
  // in both directions.
  EXPECT_EQ(ToUtf8(mine.CellText(0, 0)), "VRAI");
  EXPECT_EQ(ToUtf8(theirs.CellText(0, 0)), "FAUX");
  EXPECT_EQ(ToUtf8(component_->StrTRUE()), "VRAI");
  CurrentPalette()[10] = WinRGB(1, 2, 3);  // as a PALETTE record read by one of them
  EXPECT_EQ(PaletteColor(10), WinRGB(1, 2, 3));
  // A new component starts from the default palette and texts again, for everyone.
  auto third = std::make_unique<TBrambell2>();
  EXPECT_EQ(PaletteColor(10), DefaultPalette[10]);
  EXPECT_EQ(ToUtf8(mine.CellText(0, 0)), "TRUE");
}

TEST_F(ComponentTest, FormulaHandlerCallbacksAnswerSheetQuestions) {
  component_->Sheets().AddSheet(0).SetName(u"Data");
  component_->Sheets().GetSheet(1).StoreFloat(1, 2, 0.5, 15);
  // Starting at 99 shows that both outputs are written even when the name is not found; the lookup
  // ignores case.
  int index = 99, count = 99;
  component_->SheetIndexByName(u"DATA", index, count);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(count, 2);
  component_->SheetIndexByName(u"Nope", index, count);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(count, 0);
  std::u16string text = u"keep";
  // The first argument picks the answer: 0 gives the sheet's name, 1 the text of the cell at the
  // given column and row, and another value such as 2 leaves the text as it was.
  component_->SheetNameOrCellText(0, 1, 0, 0, text);
  EXPECT_EQ(ToUtf8(text), "Data");
  component_->SheetNameOrCellText(1, 1, 1, 2, text);
  EXPECT_EQ(ToUtf8(text), "0.5");
  text = u"keep";
  component_->SheetNameOrCellText(2, 1, 1, 2, text);
  EXPECT_EQ(ToUtf8(text), "keep");
}

// ---- copying and moving cell blocks ----

constexpr uint32_t kCells = 0x08, kFormulas = 0x01, kMerged = 0x100;

// The cell must exist and hold a string, as neither the pointer nor the cast is checked.
int RefCount(TSheet& s, int col, int row) {
  return static_cast<TStringCell*>(s.CellAt(col, row))->Entry()->RefCount;
}

TEST_F(ComponentTest, CopiedAndMovedCellsLandByColumnAndRowAndAreClipped) {
  TSheet& s = component_->Sheets().GetSheet(0);
  s.StoreFloat(0, 0, 1, 15);
  s.StoreFloat(1, 0, 2, 15);
  s.StoreFloat(0, 1, 3, 15);
  s.StoreFloat(1, 1, 4, 15);
  s.StoreFloat(0, 2, 99, 15);  // would receive (1, 1) if keys were offset instead
  // Columns end at 255, so the block's second column would land on 256 and is dropped. Only the
  // values 1 and 3 arrive, which takes the count from 5 to 7.
  component_->CopyCellArea(0, 0, 0, 1, 1, 0, 255, 1, kCells);
  EXPECT_EQ(s.CellNumber(255, 1), 1);
  EXPECT_EQ(s.CellNumber(255, 2), 3);
  EXPECT_EQ(s.CellNumber(0, 2), 99);
  EXPECT_EQ(s.Cells().CellCount(), 7u);

  // A move down past the last row drops what falls off and leaves the rest in place.
  component_->MoveCellArea(0, 1, 1, 0, 0, 0, 0, 65535, kCells);  // given reversed: (0,0)-(1,1)
  EXPECT_EQ(s.CellNumber(0, 65535), 1);
  EXPECT_EQ(s.CellNumber(1, 65535), 2);
  EXPECT_EQ(s.CellKindAt(0, 0), 0);
  EXPECT_EQ(s.CellKindAt(1, 1), 0);
  EXPECT_EQ(s.CellNumber(0, 2), 99);
  // The block's second row would have landed on row 65536. Its two cells are gone from the old
  // place and not stored at the new one, so 7 becomes 5.
  EXPECT_EQ(s.Cells().CellCount(), 5u);

  component_->CopyCellArea(0, 0, 65535, 1, 65535, 0, 0, 65535, kCells);  // onto itself: nothing
  EXPECT_EQ(s.Cells().CellCount(), 5u);
}

TEST_F(ComponentTest, MovingStringCellsKeepsStringReferencesBalanced) {
  TSheets& sheets = component_->Sheets();
  TSheet& a = sheets.GetSheet(0);
  TSheet& b = sheets.AddSheet(0);
  a.SetCellText(0, 0, u"s");
  a.SetCellText(1, 0, u"s");
  a.SetCellText(2, 0, u"gone");
  b.SetCellText(5, 5, u"old");
  component_->MoveCellArea(0, 0, 0, 1, 0, 1, 4, 5, kCells);  // onto b: (4,5) and (5,5)
  // Both cells still share one entry, and a move must leave its count at 2; the copy further down
  // adds two more users and makes it 4.
  EXPECT_EQ(RefCount(b, 4, 5), 2);
  EXPECT_EQ(ToUtf8(b.CellText(5, 5)), "s");
  EXPECT_EQ(component_->SST().CountItems(), 2u);  // "old" left the table
  component_->CopyCellArea(1, 4, 5, 5, 5, 1, 4, 6, kCells);
  EXPECT_EQ(RefCount(b, 4, 5), 4);
  // Moving the string beyond the last column drops it and gives its reference back.
  component_->MoveCellArea(0, 2, 0, 2, 0, 0, 255, 0, kCells);
  EXPECT_EQ(ToUtf8(a.CellText(255, 0)), "gone");
  component_->MoveCellArea(0, 255, 0, 255, 0, 0, 254, 0, kCells);
  // Source and target overlap: column 254 moves to 255, while 255, empty by now, would go to 256.
  // The string must not be lost when the target lies inside the source block.
  component_->MoveCellArea(0, 254, 0, 255, 0, 0, 255, 0, kCells);
  EXPECT_EQ(ToUtf8(a.CellText(255, 0)), "gone");
  component_->MoveCellArea(0, 255, 0, 255, 0, 0, 300, 0, kCells);
  EXPECT_EQ(a.Cells().CellCount(), 0u);
  for (int i = 0; i < 2; ++i) sheets.GetSheet(i).ClearCells();
  // A reference not given back by one of the moves would keep its string in the table after all
  // cells are gone.
  EXPECT_EQ(component_->SST().CountItems(), 0u);
}

TEST_F(ComponentTest, MergedAreasMoveWholeOrTheMoveFailsUnchanged) {
  TSheet& s = component_->Sheets().GetSheet(0);
  s.MergedCells().AddArea(2, 2, 4, 4);    // inside the block below
  s.MergedCells().AddArea(20, 20, 21, 21);  // outside
  s.StoreFloat(3, 3, 7, 15);
  // The block moves down by two rows, so the merged area (2,2)-(4,4) becomes (2,4)-(4,6) and the
  // cell (3,3) goes to (3,5).
  component_->MoveCellArea(0, 2, 2, 10, 10, 0, 2, 4, kCells | kMerged);
  EXPECT_EQ(s.MergedCells().AreaAt(0).Rect(), (CellRect{2, 4, 4, 6}));
  EXPECT_EQ(s.MergedCells().AreaAt(1).Rect(), (CellRect{20, 20, 21, 21}));
  EXPECT_EQ(s.CellNumber(3, 5), 7);

  // The block (3,5)-(10,10) cuts the merged area (2,4)-(4,6): nothing moves.
  EXPECT_EQ(MessageOf([&] { component_->MoveCellArea(0, 3, 5, 10, 10, 0, 3, 8, kCells | kMerged); }),
            "Can not change part of a merged cell");
  // The merged areas have to be checked before any cell is moved, or the error would leave the
  // sheet half changed.
  EXPECT_EQ(s.CellNumber(3, 5), 7);
  EXPECT_EQ(s.MergedCells().AreaAt(0).Rect(), (CellRect{2, 4, 4, 6}));

  // To another sheet: the merged areas are copied there and removed here.
  TSheet& t = component_->Sheets().AddSheet(0);
  component_->MoveCellArea(0, 0, 0, 9, 9, 1, 10, 10, kCells | kMerged);
  ASSERT_EQ(t.MergedCells().Count(), 1);
  EXPECT_EQ(t.MergedCells().AreaAt(0).Rect(), (CellRect{12, 14, 14, 16}));
  EXPECT_EQ(s.MergedCells().Count(), 1);
  EXPECT_EQ(t.CellNumber(13, 15), 7);
  // A copy keeps the source's.
  component_->CopyCellArea(0, 15, 15, 25, 25, 1, 0, 0, kMerged);
  EXPECT_EQ(s.MergedCells().Count(), 1);
  ASSERT_EQ(t.MergedCells().Count(), 2);
  // The offset is -15 in both directions, so (20,20)-(21,21) lands on (5,5)-(6,6).
  EXPECT_EQ(t.MergedCells().AreaAt(1).Rect(), (CellRect{5, 5, 6, 6}));
}

TEST_F(ComponentTest, CopyWithFormulasShiftsRelativeReferences) {
  TSheet& s = component_->Sheets().GetSheet(0);
  // tRef to C6, both parts relative (BIFF8: row u16, column u16 with the relative flags).
  const Bytes tokens = {0x24, 0x05, 0x00, 0x02, 0xC0};
  s.StoreNumberFormula(0, 0, 1, 5, tokens, 15);
  // The copy goes one column right and two rows down, so row 5 becomes 7 and column 2 becomes 3,
  // while the relative flags 0xC0 in the high byte stay.
  component_->CopyCellArea(0, 0, 0, 0, 0, 0, 1, 2, kCells | kFormulas);
  auto& moved = static_cast<TFormulaCell&>(*s.CellAt(1, 2));
  EXPECT_EQ(Bytes(moved.Tokens().begin(), moved.Tokens().end()),
            (Bytes{0x24, 0x07, 0x00, 0x03, 0xC0}));
  auto& original = static_cast<TFormulaCell&>(*s.CellAt(0, 0));
  EXPECT_EQ(Bytes(original.Tokens().begin(), original.Tokens().end()), tokens);
  component_->CopyCellArea(0, 0, 0, 0, 0, 0, 3, 3, kCells);  // without the formula bit: unchanged
  auto& plain = static_cast<TFormulaCell&>(*s.CellAt(3, 3));
  EXPECT_EQ(Bytes(plain.Tokens().begin(), plain.Tokens().end()), tokens);
}

// ---- with the real reader ----

TEST_F(ComponentTest, ReadingSomethingThatIsNoWorkbookLeavesOneEmptySheet) {
  RegisterBiffReader();
  component_->Sheets().GetSheet(0).SetCellText(0, 0, u"before");
  const Bytes junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'x', 'l', 's', 0, 1, 2, 3};
  ByteSpan stream(junk);
  // Only the fact of an error is pinned, not its wording. The old cell is gone as well: a failed
  // read does not bring back the previous contents.
  EXPECT_NE(MessageOf([&] { component_->ReadWorkbookFromStream(&stream); }), "");
  ExpectEmptyWorkbook();
}

TEST_F(ComponentTest, UsedRangeCoversEveryCellOfFilesOfEveryVersion) {
  RegisterBiffReader();
  const char* files[] = {"sheetjs-biff2.xls", "sheetjs-biff3.xls", "sheetjs-biff4.xls",
                         "sheetjs-biff5.xls", "sheetjs-biff8.xls", "xlwt-features.xls"};
  // One component reads all the files in turn, so each read also has to clear away what the file
  // before it left.
  for (const char* name : files) {
    SCOPED_TRACE(name);
    Bytes data = test::ReadFileBytes(test::CorpusDir() / "peer" / name);
    ByteSpan stream(data);
    component_->ReadWorkbookFromStream(&stream);
    ASSERT_GE(component_->Sheets().Count(), 1);
    EXPECT_FALSE(component_->IsNewWorkbook());
    EXPECT_EQ(component_->DefaultCellFormat(), &component_->CellFormats().FormatAt(15));
    for (int i = 0; i < component_->Sheets().Count(); ++i) {
      TSheet& s = component_->Sheets().GetSheet(i);
      // Without this, an empty sheet would pass the loop below with nothing checked.
      EXPECT_GT(s.Cells().CellCount(), 0u);
      s.Cells().BeginIterate();
      while (TCell* cell = s.Cells().NextCell()) {
        EXPECT_GE(cell->Row(), s.FirstRow());
        EXPECT_LE(cell->Row(), s.LastRow());
        EXPECT_GE(cell->Col(), s.FirstCol());
        EXPECT_LE(cell->Col(), s.LastCol());
      }
    }
  }
}

}  // namespace
}  // namespace korvane
