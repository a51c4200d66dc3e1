/*
 * Drives TComparisonRun through its buttons and its direct calls with fakes in place of the
 * window, the dialogs, the report writer and the spreadsheet program. The fakes append to one
 * shared log, so a test can check the order of calls across services, not just that they happened.
 * Input workbooks are real example files read by the real reader, while the report stays in memory
 * and can be inspected cell by cell. Harness wires this up and must be built before a workbook is
 * opened, since it registers the reader.
 */
#include "app/comparison_run.h"

#include <gtest/gtest.h>

#include "tests/app/app_fixtures.h"
#include "engine/biff_defs.h"
#include "engine/biff_reader.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using test::CallLog;

std::string Example(const char* name) { return (test::SourceDir() / "examples" / name).string(); }

// A run with every service faked; the report is "written" by a logging writer.
struct Harness {
  // Declared first because the fakes below hold a reference to it, and members are built in
  // declaration order and destroyed in reverse.
  CallLog log;
  test::FakeView view{log};
  test::FakeSink sink{log};
  test::FakePump pump;
  test::FakeDialog dialog1{log}, dialog2{log};
  test::FakeStayOnTop on_top{log};
  // The factory made in the constructor refers to this member, so a test can change it later and
  // the next hand-over follows the new value.
  test::AppMode app_mode = test::AppMode::works;
  bool fail_write = false;
  test::TempDir folder;
  // Declared last so that it is destroyed first, while the services it was given pointers to still
  // exist.
  std::unique_ptr<TComparisonRun> run;

  Harness() {
    RegisterBiffReader();
    SetExecutableFolder(folder.Path());
    TRunServices s;
    s.View = &view;
    s.Messages = &sink;
    s.Pump = &pump;
    s.OpenDialog1 = &dialog1;
    s.OpenDialog2 = &dialog2;
    s.StayOnTop = &on_top;
    s.CreateSpreadsheetApp = test::FakeAppFactory(log, app_mode);
    run = std::make_unique<TComparisonRun>(s);
    // Captures this, so fail_write is read when a writer is made and not when the harness is set
    // up.
    run->Workbook(3).SetWriterFactory(
        [this](TBrambell2&) { return std::make_unique<test::FakeWriter>(log, fail_write); });
  }
  // The executable folder is process-wide; without this, later tests would inherit a folder that
  // is deleted with the harness.
  ~Harness() { SetExecutableFolder({}); }

  std::string ReportPath() const { return (folder.Path() / "report.xls").string(); }
  // Clears the log at the end, so that the checks see only what the run itself does and not the
  // calls made by opening.
  void OpenBoth(const std::string& a, const std::string& b) {
    run->OpenWorkbook(1, FromUtf8(a));
    run->OpenWorkbook(2, FromUtf8(b));
    log.calls.clear();
  }
  TSheet& Report() { return run->Workbook(3).Sheets().GetSheet(0); }
};

const std::vector<std::string> kPhases = {"status:处理进度:读取工作表1", "status:处理进度:读取工作表2",
                                          "status:处理进度:进行内容比较", "status:处理进度:输出比较报告",
                                          "status:处理进度:比较报告输出完毕"};

TEST(ComparisonRunTest, CaptionAndErrorDisplay) {
  EXPECT_EQ(TComparisonRun::Caption(), "ExcelKorvane V0.03 ");
  EXPECT_EQ(TComparisonRun::DisplayText(WrapMessage("outer", "inner")), "outer\ninner");
}

TEST(ComparisonRunTest, GuardWithoutBothWorkbooks) {
  Harness h;
  h.run->OpenWorkbook(1, FromUtf8(Example("inventory-old.xls")));
  h.log.calls.clear();
  h.run->Button3Click();
  // Here the message comes while the buttons are still off, unlike the failures of a started run,
  // where the buttons return first.
  EXPECT_EQ(h.log.calls, (std::vector<std::string>{"buttons:off", "message:没有选择待比较的文件", "buttons:on"}));
  EXPECT_TRUE(h.view.enabled_);
  EXPECT_FALSE(h.run->Running());
}

TEST(ComparisonRunTest, FullRunPhasesReportAndHandOver) {
  Harness h;
  h.OpenBoth(Example("inventory-old.xls"), Example("inventory-new.xls"));
  h.run->Button3Click();
  EXPECT_EQ(h.log.With("status:"), kPhases);
  EXPECT_EQ(h.log.With("message:"), std::vector<std::string>{});
  EXPECT_FALSE(h.view.status_while_enabled_);  // every phase ran with the buttons off
  EXPECT_TRUE(h.view.enabled_);
  EXPECT_EQ(h.view.progress_.back(), 100);
  EXPECT_GT(h.pump.count, 0);
  // The report is written, then handed over with the window on top, then the window returns.
  const std::vector<std::string> tail(h.log.calls.end() - 11, h.log.calls.end());
  // The 11 entries are the last status, the write, ontop:on, six calls on the program, ontop:off
  // and buttons:on. Comparing them as one list fixes their order as well as their presence.
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "status:处理进度:比较报告输出完毕", "write:" + h.ReportPath(), "ontop:on",
                      "app:create:Excel.Application", "app:visible:true", "app:open:" + h.ReportPath(),
                      "app:rows.autofit", "app:columns.autofit", "app:release", "ontop:off",
                      "buttons:on"}));
  EXPECT_EQ(ToUtf8(h.run->ReportPath()), h.ReportPath());
  // The run's row texts and report: 9 and 10 rows of 5 columns.
  EXPECT_EQ(h.run->RowTexts(1).size(), 9u);
  // Checks the two sides separately; the first two report lines below must state the same 9 and 10
  // rows.
  EXPECT_EQ(h.run->RowTexts(2).size(), 10u);
  EXPECT_EQ(ToUtf8(h.Report().CellText(0, 0)), "工作表1共计9行5列");
  EXPECT_EQ(ToUtf8(h.Report().CellText(0, 1)), "工作表2共计10行5列");
}

TEST(ComparisonRunTest, EveryFailureLeavesTheWindowUsable) {
  struct Case {
    const char* what;
    bool fail_write;
    test::AppMode app;
    std::string message;
  } cases[] = {
      {"report can't be written", true, test::AppMode::works, "message:Can not create file "},
      {"no spreadsheet program", false, test::AppMode::none_found, "message:无法启动Excel，请确认是否安装EXCEL"},
      {"the program fails to open it", false, test::AppMode::open_fails,
       "message:The spreadsheet program did not open the report"},
  };
  for (const Case& c : cases) {
    // A fresh harness for each case keeps one failure from affecting the next.
    Harness h;
    h.fail_write = c.fail_write;
    h.app_mode = c.app;
    h.OpenBoth(Example("inventory-old.xls"), Example("inventory-new.xls"));
    h.run->Button3Click();
    const std::vector<std::string> messages = h.log.With("message:");
    // Exactly one message: a failure must be neither swallowed nor reported twice.
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_EQ(messages[0].rfind(c.message, 0), 0u) << c.what << ": " << messages[0];
    // The buttons come back before the message is shown.
    ASSERT_GE(h.log.calls.size(), 2u);
    EXPECT_EQ(h.log.calls[h.log.calls.size() - 2], "buttons:on") << c.what;
    EXPECT_TRUE(h.view.enabled_) << c.what;
    EXPECT_FALSE(h.on_top.on_) << c.what;
    EXPECT_FALSE(h.run->Running()) << c.what;
    // A failed write stops the run before the hand-over, so no program object is asked for; the
    // other two cases get as far as the factory once.
    EXPECT_EQ(h.log.With("app:create").size(), c.fail_write ? 0u : 1u) << c.what;
    // The window is usable: the next run goes through once the cause is gone.
    h.fail_write = false;
    // Works on the existing run object because its factories look at these members on each call.
    h.app_mode = test::AppMode::works;
    h.log.calls.clear();
    h.run->Button3Click();
    EXPECT_EQ(h.log.With("message:"), std::vector<std::string>{}) << c.what;
    // One release shows that the repeated run went all the way through the hand-over.
    EXPECT_EQ(h.log.With("app:release").size(), 1u) << c.what;
  }
}

TEST(ComparisonRunTest, OpenDialogAndFailedOpenClearsTheGroup) {
  Harness h;
  h.dialog1.next = "";  // cancelled
  h.run->Button1Click();
  // A cancelled dialog leaves just its own entry: nothing is shown and nothing is reported.
  EXPECT_EQ(h.log.calls, std::vector<std::string>{"dialog:支持的Excel文件(*.xls)|*.xls"});

  h.dialog1.next = Example("inventory-old.xls");
  h.run->Button1Click();
  // The fake view logs side, path and sheet names, so this entry reads as side 1, the file, and
  // the single sheet.
  EXPECT_EQ(h.log.calls.back(), "show:1:" + Example("inventory-old.xls") + ":库存");
  EXPECT_EQ(ToUtf8(h.run->SheetChoice(1)), "库存");

  // Then a file that is no workbook: path, sheet list and component are all cleared.
  test::TempDir tmp;
  const auto bad = tmp / "bad.xls";
  // 600 equal bytes give the reader something to read that has no workbook structure.
  test::WriteFileBytes(bad, std::vector<uint8_t>(600, 0xAB));
  h.dialog1.next = bad.string();
  h.log.calls.clear();
  h.run->Button1Click();
  ASSERT_EQ(h.log.calls.size(), 3u);
  // Side 1 with an empty path and an empty name list, shown before the message is.
  EXPECT_EQ(h.log.calls[1], "show:1::");
  EXPECT_EQ(h.log.calls[2].rfind("message:", 0), 0u);
  EXPECT_TRUE(h.run->FileName(1).empty());
  EXPECT_TRUE(h.run->SheetNames(1).empty());
  EXPECT_TRUE(h.run->Workbook(1).Filename().empty());
  // A cleared workbook is not without sheets: it keeps one, which has no cells.
  EXPECT_EQ(h.run->Workbook(1).Sheets().Count(), 1);
  EXPECT_EQ(h.run->Workbook(1).Sheets().GetSheet(0).Cells().CellCount(), 0u);
  // And the start button then asks for a file.
  h.run->OpenWorkbook(2, FromUtf8(Example("inventory-new.xls")));
  h.log.calls.clear();
  h.run->Button3Click();
  EXPECT_EQ(h.log.With("message:"), std::vector<std::string>{"message:没有选择待比较的文件"});
}

TEST(ComparisonRunTest, MissingSheetFallsBackToTheFirst) {
  Harness h;
  h.OpenBoth(Example("inventory-old.xls"), Example("inventory-new.xls"));
  // One choice names a sheet that does not exist and the other is empty; both must end in the same
  // row counts as a run with the default choice, without a message.
  h.run->SetSheetChoice(1, u"no such sheet");
  h.run->SetSheetChoice(2, u"");
  h.run->Button3Click();
  EXPECT_EQ(h.log.With("message:"), std::vector<std::string>{});
  EXPECT_EQ(ToUtf8(h.Report().CellText(0, 0)), "工作表1共计9行5列");
  EXPECT_EQ(ToUtf8(h.Report().CellText(0, 1)), "工作表2共计10行5列");
}

TEST(ComparisonRunTest, EachRunStartsAFreshReport) {
  Harness h;
  h.OpenBoth(Example("inventory-old.xls"), Example("inventory-new.xls"));
  h.run->SetHandOver(false);
  ASSERT_TRUE(h.run->Compare());
  // Kept to bound the later search for cells left over from this longer report.
  const int first_rows = h.run->LastReport().Rows;
  ASSERT_GT(first_rows, 5);
  // The second run compares a sheet with itself: a short report, no fills, and the report
  // workbook still holds the report sheet and one empty sheet.
  h.run->OpenWorkbook(2, FromUtf8(Example("inventory-old.xls")));
  ASSERT_TRUE(h.run->Compare());
  EXPECT_EQ(h.run->Workbook(3).Sheets().Count(), 2);
  EXPECT_EQ(ToUtf8(h.run->Workbook(3).Sheets().GetSheet(0).Name()), "Sheet1");
  EXPECT_EQ(ToUtf8(h.run->Workbook(3).Sheets().GetSheet(1).Name()), "Sheet2");
  EXPECT_EQ(ToUtf8(h.Report().CellText(0, 3)), "被比较的两个工作表没有发现差异");
  EXPECT_EQ(ToUtf8(h.Report().CellText(0, 4)), "比较报告输出结束");
  // The short report ends at row 4, so a cell from row 5 down to where the first report reached
  // would be a leftover.
  for (int r = 5; r <= first_rows + 2; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(h.Report().CellAt(c, r), nullptr) << r << "," << c;
  for (int r = 0; r <= 4; ++r)
    EXPECT_EQ(static_cast<int>(h.Report().CellAt(0, r)->ForeColor()), 64) << r;
  EXPECT_EQ(h.log.With("app:").size(), 0u);  // no hand-over asked for
}

TEST(ComparisonRunTest, ReportWritesDefaultPaletteColours) {
  Harness h;
  h.OpenBoth(Example("inventory-old.xls"), Example("inventory-new.xls"));
  // A source workbook's PALETTE changed the process-wide palette.
  CurrentPalette()[47] = 0x000000u;
  CurrentPalette()[52] = 0x123456u;
  h.run->SetHandOver(false);
  ASSERT_TRUE(h.run->Compare());
  // Both entries were overwritten before the run, so getting the defaults back shows that Compare
  // restored the palette itself.
  EXPECT_EQ(PaletteColor(47), DefaultPalette[47]);
  EXPECT_EQ(PaletteColor(52), DefaultPalette[52]);
  // The palette is shared by the whole process, so it is put back for the tests that follow.
  ResetPalette();
}

TEST(ComparisonRunTest, ARunIsNotStartedTwice) {
  Harness h;
  h.OpenBoth(Example("inventory-old.xls"), Example("inventory-new.xls"));
  h.run->SetHandOver(false);
  // The pump runs the start button again in the middle of the run, as a queued click would.
  struct ReentrantPump : IMessagePump {
    TComparisonRun* run = nullptr;
    int nested = 0;
    void ProcessMessages() override {
      // Counts pump calls made during the run but tries the nested start on the first only.
      if (run && run->Running() && nested++ == 0) {
        EXPECT_FALSE(run->Compare());
      }
    }
  } pump;
  // Only the pump is supplied here. The harness still provides the registered reader, the
  // executable folder and the log.
  TRunServices s;
  s.Pump = &pump;
  TComparisonRun run(s);
  // Set afterwards because each needs the other: the run takes the pump's address when it is
  // built.
  pump.run = &run;
  run.SetHandOver(false);
  run.Workbook(3).SetWriterFactory([&](TBrambell2&) { return std::make_unique<test::FakeWriter>(h.log, false); });
  run.OpenWorkbook(1, FromUtf8(Example("inventory-old.xls")));
  run.OpenWorkbook(2, FromUtf8(Example("inventory-new.xls")));
  EXPECT_TRUE(run.Compare());
  EXPECT_EQ(pump.nested > 0, true);
  // A single write shows that the refused inner call produced no report of its own.
  EXPECT_EQ(h.log.With("write:").size(), 1u);
}

}  // namespace
}  // namespace korvane
