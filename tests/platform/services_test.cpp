// Executable folder, random bytes, dialog filters and the spreadsheet hand-over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/spreadsheet_app.h"
#include "platform/ui_services.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

TEST(PathsTest, ExecutableFolderIsTheTestProgramsAndSettable) {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  // readlink does not add a terminating zero, so the string is built from the returned length.
  const std::filesystem::path exe(std::string(buf, static_cast<size_t>(n)));
  EXPECT_EQ(ExecutableFolder(), exe.parent_path());
  EXPECT_EQ(ExecutableFolderText(), FromUtf8(exe.parent_path().string() + "/"));

  SetExecutableFolder("/tmp/some folder");
  EXPECT_EQ(ExecutableFolder(), std::filesystem::path("/tmp/some folder"));
  EXPECT_EQ(ExecutableFolderText(), u"/tmp/some folder/");
  // The root already ends in a slash, and the text form must not add a second one.
  SetExecutableFolder("/");
  EXPECT_EQ(ExecutableFolderText(), u"/");
  // An empty path drops the override. It also restores the process-wide setting for tests that run
  // later.
  SetExecutableFolder({});
  EXPECT_EQ(ExecutableFolder(), exe.parent_path());
}

TEST(RandomTest, FillsTheWholeBuffer) {
  std::vector<uint8_t> a(4096, 0), b(4096, 0);
  RandomBytes(a);
  RandomBytes(b);
  // Both buffers start as zeros, so this fails if the calls write nothing as well as if they
  // repeat the same bytes.
  EXPECT_NE(a, b);
  // Every byte is written: with 4096 random bytes all 256 values almost surely occur.
  std::vector<bool> seen(256);
  for (uint8_t v : a) seen[v] = true;
  // On average far less than one of the 256 values is missing from 4096 random bytes, so a limit
  // of 200 leaves wide room for chance.
  EXPECT_GT(std::count(seen.begin(), seen.end(), true), 200);
  RandomBytes({});  // nothing asked, nothing done
}

TEST(UiServicesTest, ParsesDialogFilters) {
  const auto f = ParseFileFilter("支持的Excel文件(*.xls)|*.xls");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].description, "支持的Excel文件(*.xls)");
  EXPECT_EQ(f[0].patterns, std::vector<std::string>{"*.xls"});
  // Parts are read in pairs of description and patterns. "Broken" has no partner and is dropped,
  // which leaves two entries.
  const auto g = ParseFileFilter("Books|*.xls;*.xlt|All|*|Broken");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].patterns, (std::vector<std::string>{"*.xls", "*.xlt"}));
  EXPECT_EQ(g[1].description, "All");
  EXPECT_TRUE(ParseFileFilter("").empty());
  EXPECT_TRUE(ParseFileFilter("NoPatterns|").empty());
}

// The temporary stream closes at the end of its statement. That matters because Linux refuses to
// execute a file that is still open for writing.
void WriteScript(const std::filesystem::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

TEST(SpreadsheetAppTest, FindsTheFirstProgramInOrder) {
  test::TempDir a, b;
  // The list also holds an empty and a relative entry, and neither may yield a program.
  const std::string path = a.Path().string() + "::relative:" + b.Path().string();
  EXPECT_FALSE(FindSpreadsheetProgram(path).has_value());
  WriteScript(b / "xdg-open", "");
  EXPECT_EQ(FindSpreadsheetProgram(path), (std::vector<std::string>{(b / "xdg-open").string()}));
  WriteScript(a / "gnumeric", "");
  EXPECT_EQ(FindSpreadsheetProgram(path), (std::vector<std::string>{(a / "gnumeric").string()}));
  // Programs are added from least to most preferred. This one wins from the later folder b
  // although gnumeric sits in a, so the order of program names outranks the order of folders.
  WriteScript(b / "libreoffice", "");
  EXPECT_EQ(FindSpreadsheetProgram(path), (std::vector<std::string>{(b / "libreoffice").string(), "--calc"}));
  WriteScript(b / "soffice", "");
  EXPECT_EQ(FindSpreadsheetProgram(path), (std::vector<std::string>{(b / "soffice").string(), "--calc"}));
  // Not executable, or a folder of that name: passed over.
  std::filesystem::create_directory(a / "soffice");
  std::ofstream(a / "libreoffice") << "";
  // Folder a stands before b in the list, so a/soffice would be chosen if its name alone counted.
  EXPECT_EQ(FindSpreadsheetProgram(path)->front(), (b / "soffice").string());
}

// Sets PATH for one test and gives the old value back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    // The value is copied before setenv runs, because changing the environment may invalidate the
    // pointer from getenv. had_ keeps an unset PATH apart from an empty one.
    if (had_) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (had_) setenv("PATH", old_.c_str(), 1);
    else unsetenv("PATH");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(SpreadsheetAppTest, OpenStartsTheProgramWithTheFileAsArgument) {
  test::TempDir dir;
  const auto out = dir / "args.txt";
  // The fake program writes its arguments, one per line, then renames the file into place.
  WriteScript(dir / "soffice", "PATH=/usr/bin:/bin\nfor a in \"$@\"; do echo \"$a\"; done > '" + out.string() + ".part'\nmv '" +
                                   out.string() + ".part' '" + out.string() + "'\n");
  // From here PATH holds only the temporary folder, so the fake program is the one that can be
  // found. This is also why the script sets a PATH of its own before calling mv.
  ScopedPath path(dir.Path().string());
  auto app = CreateSpreadsheetApp("Excel.Application");
  ASSERT_NE(app, nullptr);
  app->SetVisible(true);
  // A shell would split this name at the blanks and run the part in $(...), so it arrives intact
  // only if no shell is involved.
  const std::u16string report = u"/tmp/a folder/report \u00E9; $(rm -rf x).xls";
  app->WorkBooksOpen(report);
  app->RowsAutoFit();
  app->ColumnsAutoFit();
  // The object is gone before the wait begins, so the output must not depend on it staying alive.
  app.reset();
  // Waits at most about 5 seconds (500 times 10 ms). Since the script renames a finished file, its
  // existence means the content is complete.
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(out));
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  // One argument each, passed without a shell.
  EXPECT_EQ(text.str(), "--calc\n" + ToUtf8(report) + "\n");
}

TEST(SpreadsheetAppTest, CreationFailsWithoutAProgram) {
  test::TempDir dir;
  ScopedPath path(dir.Path().string());
  EXPECT_THROW(CreateSpreadsheetApp("Excel.Application"), Exception);
  WriteScript(dir / "gnumeric", "");
  EXPECT_NE(CreateSpreadsheetApp("Excel.Application"), nullptr);
  // A suitable program is present by now, so this refusal comes from the application name alone.
  EXPECT_THROW(CreateSpreadsheetApp("Word.Application"), Exception);
}

}  // namespace
}  // namespace korvane
