/*
 * Tests the command line at three levels: the parser alone, a headless comparison inside the test
 * process with string streams and a fake spreadsheet program, and the built program run as a child
 * process. The last two read the example workbooks and expect report.xls in the executable folder,
 * so each points that folder at a temporary one. The in-process test does so through process-wide
 * state, which it resets at its end.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/app/app_fixtures.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(CommandLineTest, Parse) {
  using M = TCommandLine::TMode;
  // One row per command line. For cmBadUsage rows the columns after the mode are not compared,
  // since the loop checks only that an error text is present.
  struct Case {
    std::vector<std::string> args;
    M mode;
    std::vector<std::string> files;
    std::string sheet1, sheet2;
    bool open;
  } cases[] = {
      {{}, M::cmWindow, {}, "", "", false},
      {{"a.xls"}, M::cmWindow, {"a.xls"}, "", "", false},
      {{"a.xls", "b.xls"}, M::cmWindow, {"a.xls", "b.xls"}, "", "", false},
      {{"--compare", "a.xls", "b.xls"}, M::cmCompare, {"a.xls", "b.xls"}, "", "", false},
      {{"--compare", "a.xls", "b.xls", "--sheet1", "库存", "--sheet2", "S 2", "--open"},
       M::cmCompare, {"a.xls", "b.xls"}, "库存", "S 2", true},
      {{"a.xls", "--sheet2", "x", "--compare", "b.xls"}, M::cmCompare, {"a.xls", "b.xls"}, "", "x", false},
      {{"--help"}, M::cmHelp, {}, "", "", false},
      {{"--compare", "a.xls", "--help"}, M::cmHelp, {}, "", "", false},
      {{"--compare", "a.xls"}, M::cmBadUsage, {}, "", "", false},
      {{"--compare", "a", "b", "c"}, M::cmBadUsage, {}, "", "", false},
      {{"--compare", "a", "b", "--sheet1"}, M::cmBadUsage, {}, "", "", false},
      {{"a", "b", "c"}, M::cmBadUsage, {}, "", "", false},
      {{"--sheet1", "x", "a"}, M::cmBadUsage, {}, "", "", false},
      {{"--open", "a", "b"}, M::cmBadUsage, {}, "", "", false},
      {{"--frobnicate"}, M::cmBadUsage, {}, "", "", false},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Names the failing row in the test output.
    for (const std::string& a : c.args) joined += a + " ";
    const TCommandLine got = ParseCommandLine(c.args);
    EXPECT_EQ(got.Mode, c.mode) << joined;
    if (got.Mode == M::cmBadUsage) {
      EXPECT_FALSE(got.Error.empty()) << joined;
      continue;
    }
    EXPECT_EQ(got.Files, c.files) << joined;
    EXPECT_EQ(got.Sheet1, c.sheet1) << joined;
    EXPECT_EQ(got.Sheet2, c.sheet2) << joined;
    EXPECT_EQ(got.Open, c.open) << joined;
  }
}

std::string Example(const char* name) { return (test::SourceDir() / "examples" / name).string(); }

TEST(CommandLineTest, HeadlessRunAndHandOver) {
  test::TempDir tmp;
  // Decides where the report goes, so that it lands in the temporary folder.
  SetExecutableFolder(tmp.Path());
  test::CallLog log;
  // FakeAppFactory keeps a reference to this variable, so it has to be a named object that
  // outlives the factory.
  test::AppMode mode = test::AppMode::works;
  TCommandLine cmd = ParseCommandLine({"--compare", Example("inventory-old.xls"), Example("inventory-new.xls"), "--open"});
  std::ostringstream out, err;
  ASSERT_EQ(RunHeadlessComparison(cmd, out, err, false, test::FakeAppFactory(log, mode)), kExitSuccess) << err.str();
  const std::string report = (tmp / "report.xls").string();
  EXPECT_EQ(out.str(),
            "处理进度:读取工作表1\n处理进度:读取工作表2\n处理进度:进行内容比较\n处理进度:输出比较报告\n"
            "处理进度:比较报告输出完毕\n" + report + "\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(fs::exists(report));
  // The release entry comes from the fake's destructor, so it shows that the run let go of the
  // object before returning.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"app:create:Excel.Application", "app:visible:true", "app:open:" + report,
                                                 "app:rows.autofit", "app:columns.autofit", "app:release"}));

  // No spreadsheet program: the report is written, the message goes to stderr, status 1.
  fs::remove(report);
  mode = test::AppMode::none_found;
  std::ostringstream out2, err2;
  EXPECT_EQ(RunHeadlessComparison(cmd, out2, err2, true, test::FakeAppFactory(log, mode)), kExitFailure);
  // With the fourth argument true, stderr may also hold text ended by carriage returns; only what
  // follows the last one is compared. If there is none, find_last_of gives npos, and npos + 1
  // wraps to 0, which takes the whole text.
  EXPECT_EQ(err2.str().substr(err2.str().find_last_of('\r') + 1), "无法启动Excel，请确认是否安装EXCEL\n");
  EXPECT_TRUE(fs::exists(report));
  EXPECT_EQ(out2.str().find(report), std::string::npos);  // no path printed for a failed run

  // Without --open nothing is handed over.
  log.calls.clear();
  // The fake still stands at none_found, so an attempted hand-over would fail the run as well as
  // fill the log.
  cmd.Open = false;
  std::ostringstream out3, err3;
  EXPECT_EQ(RunHeadlessComparison(cmd, out3, err3, false, test::FakeAppFactory(log, mode)), kExitSuccess);
  EXPECT_TRUE(log.calls.empty());
  SetExecutableFolder({});
}

TEST(CommandLineTest, ProgramExitStatus) {
  const fs::path built = test::BinaryDir() / "app" / "excelkorvane";
  if (!fs::exists(built)) GTEST_SKIP() << "excelkorvane is not built";
  test::TempDir tmp;
  const fs::path exe = tmp / "excelkorvane";
  // The child takes its own folder as the executable folder, so running a copy keeps the report
  // out of the build tree.
  fs::copy_file(built, exe);
  const test::CommandResult help = test::RunCommand({exe.string(), "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("excelkorvane --compare FILE1 FILE2"), std::string::npos);

  const test::CommandResult bad = test::RunCommand({exe.string(), "--compare", "only-one.xls"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("Usage:"), std::string::npos);

  const test::CommandResult missing =
      test::RunCommand({exe.string(), "--compare", (tmp / "nope.xls").string(), Example("inventory-new.xls")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_FALSE(missing.err.empty());
  // An input that can't be opened ends the run before a report is written.
  EXPECT_FALSE(fs::exists(tmp / "report.xls"));

  const test::CommandResult ok = test::RunCommand(
      {exe.string(), "--compare", Example("inventory-old.xls"), Example("inventory-new.xls"), "--sheet1", "库存"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  // Takes the last line: the search starts at size - 2 to step over the final newline. For
  // "a\nb\n" it finds index 1 and leaves "b\n".
  EXPECT_EQ(ok.out.substr(ok.out.rfind('\n', ok.out.size() - 2) + 1), (tmp / "report.xls").string() + "\n");
  EXPECT_TRUE(fs::exists(tmp / "report.xls"));
}

}  // namespace
}  // namespace korvane
