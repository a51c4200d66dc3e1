// The report as another program reads it (python3-xlrd), and the whole program run from the
// command line on workbooks that other programs wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/comparison_run.h"
#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Writes workbooks with python3-xlwt from a table: make(path, rows, palette) where rows is a
// list of lists (None = no cell) and palette maps colour indexes to RGB triples.
const char* kXlwtScript = R"PY(
import sys, json, xlwt
spec = json.load(open(sys.argv[1], encoding="utf-8"))
for path, item in spec.items():
    book = xlwt.Workbook(encoding="utf-8")
    for index, rgb in item.get("palette", {}).items():
        book.set_colour_RGB(int(index), *rgb)
    sheet = book.add_sheet(item.get("name", "Sheet1"))
    for r, row in enumerate(item["rows"]):
        for c, value in enumerate(row):
            if value is not None:
                sheet.write(r, c, value)
    book.save(path)
)PY";

// Dumps a workbook read with xlrd (formatting_info): a line per sheet name, a line per cell that
// holds text or a fill ("r c text" or "r c text #pattern/colour"), and the RGB of colours 47
// and 52.
const char* kXlrdScript = R"PY(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
out = open(sys.argv[2], "w", encoding="utf-8")
for s in book.sheets():
    out.write("sheet %s %d %d\n" % (s.name, s.nrows, s.ncols))
s = book.sheet_by_index(0)
for r in range(s.nrows):
    for c in range(s.ncols):
        cell = s.cell(r, c)
        xf = book.xf_list[cell.xf_index]
        fill = ""
        if xf.background.fill_pattern:
            fill = " #%d/%d" % (xf.background.fill_pattern, xf.background.pattern_colour_index)
        if cell.value != "" or fill:
            out.write("%d %d %s%s\n" % (r, c, cell.value, fill))
out.write("colour47 %s\ncolour52 %s\n" % (book.colour_map.get(47), book.colour_map.get(52)))
)PY";

bool HavePeers() { return test::HavePythonModule("xlwt") && test::HavePythonModule("xlrd"); }

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A JSON string literal of UTF-8 text (the table texts here need no escapes but quotes).
std::string Json(const std::string& s) { return "\"" + s + "\""; }

using Rows = std::vector<std::vector<std::string>>;  // "" = no cell; "#12" = the number 12

std::string JsonRows(const Rows& rows) {
  std::string out = "[";
  for (size_t r = 0; r < rows.size(); ++r) {
    out += r ? ",[" : "[";
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& v = rows[r][c];
      out += c ? "," : "";
      out += v.empty() ? "null" : v[0] == '#' ? v.substr(1) : Json(v);
    }
    out += "]";
  }
  return out + "]";
}

struct Book {
  fs::path path;
  Rows rows;
  std::string palette;  // JSON object or empty
};

void WriteBooks(const test::TempDir& tmp, const std::vector<Book>& books) {
  std::string spec = "{";
  for (size_t i = 0; i < books.size(); ++i) {
    spec += (i ? "," : "") + Json(books[i].path.string()) + ":{\"rows\":" + JsonRows(books[i].rows);
    if (!books[i].palette.empty()) spec += ",\"palette\":" + books[i].palette;
    spec += "}";
  }
  spec += "}";
  std::ofstream(tmp / "spec.json") << spec;
  std::ofstream(tmp / "make.py") << kXlwtScript;
  const test::CommandResult r =
      test::RunCommand({"/usr/bin/python3", (tmp / "make.py").string(), (tmp / "spec.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

std::vector<std::string> DumpReport(const test::TempDir& tmp, const fs::path& report) {
  std::ofstream(tmp / "dump.py") << kXlrdScript;
  const test::CommandResult r = test::RunCommand(
      {"/usr/bin/python3", (tmp / "dump.py").string(), report.string(), (tmp / "dump.txt").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return Lines(ReadText(tmp / "dump.txt"));
}

// Compares two workbooks in-process with the real reader and writer; the report goes to tmp.
std::vector<std::string> CompareAndDump(const test::TempDir& tmp, const Book& a, const Book& b) {
  WriteBooks(tmp, {a, b});
  RegisterBiffReader();
  RegisterBiffWriter();
  SetExecutableFolder(tmp.Path());
  TComparisonRun run(TRunServices{});
  run.SetHandOver(false);
  run.OpenWorkbook(1, FromUtf8(a.path.string()));
  run.OpenWorkbook(2, FromUtf8(b.path.string()));
  EXPECT_TRUE(run.Compare());
  SetExecutableFolder({});
  EXPECT_EQ(ToUtf8(run.ReportPath()), (tmp / "report.xls").string());
  return DumpReport(tmp, tmp / "report.xls");
}

TEST(ReportPeerTest, ReportReadBackWithXlrd) {
  if (!HavePeers()) GTEST_SKIP() << "python3-xlwt or python3-xlrd is missing";
  test::TempDir tmp;
  // The old workbook brings its own palette: the report's fills must still be the default
  // light brown and light orange.
  const Book old_book{tmp / "old.xls",
                      {{"编号", "品名", "数量"}, {"#1", "螺丝", "#500"}, {"#2", "螺母", "#480", "", "旧"},
                       {"#3", "垫圈", "#1000"}},
                      "{\"47\":[1,2,3],\"52\":[4,5,6]}"};
  const Book new_book{tmp / "new.xls",
                      {{"编号", "品名", "数量"}, {"#9", "Washer", "#200"}, {"#1", "螺丝", "#500"},
                       {"#2", "螺母", "#950"}},
                      ""};
  const std::vector<std::string> dump = CompareAndDump(tmp, old_book, new_book);
  const std::vector<std::string> expected = {
      "sheet Sheet1 11 5",
      "sheet Sheet2 0 0",
      "0 0 工作表1共计4行5列",
      "1 0 工作表2共计4行3列",
      "2 0 比较报告输出开始",
      "3 0 工作表2的第2行被插入",
      "4 0 9",
      "4 1 Washer",
      "4 2 200",
      "5 0 工作表1的第3行被修改为工作表2的第4行",
      "6 0 2",
      "6 1 螺母",
      "6 2 480 #1/47",
      "6 4 旧 #1/47",  // the old row's extra column
      "7 0 2",
      "7 1 螺母",
      "7 2 950 #1/52",
      "8 0 工作表1的第4行被删除",
      "9 0 3",
      "9 1 垫圈",
      "9 2 1000",
      "10 0 比较报告输出结束",
      "colour47 (255, 204, 153)",
      "colour52 (255, 153, 0)",
  };
  EXPECT_EQ(dump, expected);
}

TEST(ReportPeerTest, EqualSheetsAndCutOffReadBack) {
  if (!HavePeers()) GTEST_SKIP() << "python3-xlwt or python3-xlrd is missing";
  {
    test::TempDir tmp;
    const Rows rows = {{"a", "#1"}, {"b", "#2"}};
    const std::vector<std::string> dump = CompareAndDump(tmp, {tmp / "a.xls", rows, ""}, {tmp / "b.xls", rows, ""});
    EXPECT_EQ(dump, (std::vector<std::string>{"sheet Sheet1 5 1", "sheet Sheet2 0 0", "0 0 工作表1共计2行2列",
                                              "1 0 工作表2共计2行2列", "2 0 比较报告输出开始",
                                              "3 0 被比较的两个工作表没有发现差异", "4 0 比较报告输出结束",
                                              "colour47 (255, 204, 153)", "colour52 (255, 153, 0)"}));
  }
  {
    // 32,764 inserted rows before ten common ones: the report ends with the cut-off line,
    // which counts the five inserted rows it could not show.
    test::TempDir tmp;
    Rows old_rows, new_rows;
    for (int i = 0; i < 32764; ++i) new_rows.push_back({"n" + std::to_string(i)});
    for (int i = 0; i < 10; ++i) {
      old_rows.push_back({"c" + std::to_string(i)});
      new_rows.push_back({"c" + std::to_string(i)});
    }
    const std::vector<std::string> dump =
        CompareAndDump(tmp, {tmp / "a.xls", old_rows, ""}, {tmp / "b.xls", new_rows, ""});
    ASSERT_GE(dump.size(), 5u);
    EXPECT_EQ(dump[0], "sheet Sheet1 65522 1");
    EXPECT_EQ(dump[dump.size() - 5], "65519 0 工作表2的第32759行被插入");
    EXPECT_EQ(dump[dump.size() - 4], "65520 0 n32758");
    EXPECT_EQ(dump[dump.size() - 3], "65521 0 由于页面行数不够，仍有5个差异未被显示");
  }
}

// The titles of the report's change lines, in order.
std::vector<std::string> Titles(const std::vector<std::string>& dump) {
  std::vector<std::string> out;
  for (const std::string& line : dump) {
    const size_t at = line.find(" 0 工作表");
    if (at != std::string::npos && line.find("的第") != std::string::npos) out.push_back(line.substr(at + 3));
  }
  return out;
}

// Twelve rows, and three revisions of them with rows inserted, deleted and modified at the
// start, in the middle and at the end; with the titles the report must give.
struct Revision {
  const char* name;
  Rows rows;
  std::vector<std::string> titles;
};

Rows BaseRows() {
  Rows rows;
  for (int i = 0; i < 12; ++i) rows.push_back({"id" + std::to_string(i), "名称" + std::to_string(i), "#" + std::to_string(i * 10)});
  return rows;
}

std::vector<Revision> Revisions() {
  const Rows base = BaseRows();
  Revision a{"a", base, {}};
  a.rows[0][2] = "#1";                                            // modified at the start
  a.rows[7][1] = "改名";                                           // modified in the middle
  a.rows.erase(a.rows.begin() + 5);                               // deleted in the middle
  a.rows.insert(a.rows.begin() + 3, {"x", "插入", "#7"});          // inserted in the middle
  a.rows.push_back({"y", "末尾", ""});                             // inserted at the end
  a.titles = {"工作表1的第1行被修改为工作表2的第1行", "工作表2的第4行被插入", "工作表1的第6行被删除",
              "工作表1的第8行被修改为工作表2的第8行", "工作表2的第13行被插入"};
  Revision b{"b", base, {}};
  b.rows[11][0] = "id11b";                                        // modified at the end
  b.rows.erase(b.rows.begin() + 5);                               // deleted in the middle
  b.rows.insert(b.rows.begin(), {"z", "开头", "#0"});              // inserted at the start
  b.titles = {"工作表2的第1行被插入", "工作表1的第6行被删除", "工作表1的第12行被修改为工作表2的第12行"};
  Revision c{"c", base, {}};
  c.rows.erase(c.rows.begin() + 11);                              // deleted at the end
  c.rows.erase(c.rows.begin());                                   // deleted at the start
  c.titles = {"工作表1的第1行被删除", "工作表1的第12行被删除"};
  return {a, b, c};
}

// Runs the program from a copy in its own folder, so that its report.xls is this test's.
struct Program {
  test::TempDir dir;
  fs::path exe;
  Program() {
    exe = dir / "excelkorvane";
    fs::copy_file(test::BinaryDir() / "app" / "excelkorvane", exe);
  }
  test::CommandResult Compare(const fs::path& a, const fs::path& b) const {
    return test::RunCommand({exe.string(), "--compare", a.string(), b.string()});
  }
};

void CheckCompareOutput(const Program& program, const test::TempDir& tmp, const fs::path& a,
                        const fs::path& b, const std::vector<std::string>& titles, const std::string& what) {
  const test::CommandResult r = program.Compare(a, b);
  ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
  const std::vector<std::string> out = Lines(r.out);
  ASSERT_EQ(out.size(), 6u) << what << ": " << r.out;
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 5),
            (std::vector<std::string>{"处理进度:读取工作表1", "处理进度:读取工作表2", "处理进度:进行内容比较",
                                      "处理进度:输出比较报告", "处理进度:比较报告输出完毕"}));
  EXPECT_EQ(out[5], (program.dir / "report.xls").string());
  EXPECT_EQ(Titles(DumpReport(tmp, program.dir / "report.xls")), titles) << what;
}

TEST(CommandLinePeerTest, CompareWorkbooksOfPeers) {
  if (!HavePeers()) GTEST_SKIP() << "python3-xlwt or python3-xlrd is missing";
  if (!fs::exists(test::BinaryDir() / "app" / "excelkorvane")) GTEST_SKIP() << "excelkorvane is not built";
  test::TempDir tmp;
  const fs::path xlwt_dir = tmp / "xlwt";
  fs::create_directories(xlwt_dir);
  std::vector<Book> books{{xlwt_dir / "base.xls", BaseRows(), ""}};
  for (const Revision& rev : Revisions()) books.push_back({xlwt_dir / (std::string(rev.name) + ".xls"), rev.rows, ""});
  // ASCII copies of the base and of revision b, for comparing a BIFF5 file with a BIFF8 one
  // (gnumeric's BIFF5 files keep their text in UTF-16, which the comparison should not depend on).
  for (Book b : {books[0], books[2]}) {
    for (auto& row : b.rows)
      for (auto& cell : row)
        for (const char* cjk : {"名称", "开头"})
          if (cell.rfind(cjk, 0) == 0) cell = "name" + cell.substr(std::string(cjk).size());
    b.path = xlwt_dir / ("ascii_" + b.path.filename().string());
    books.push_back(b);
  }
  WriteBooks(tmp, books);
  Program program;
  for (const Revision& rev : Revisions())
    CheckCompareOutput(program, tmp, xlwt_dir / "base.xls", xlwt_dir / (std::string(rev.name) + ".xls"), rev.titles,
                       std::string("xlwt ") + rev.name);

  // The same workbooks saved again by LibreOffice (BIFF8, one start for all) and by gnumeric
  // (BIFF5).
  if (test::HaveProgram("soffice")) {
    const fs::path lo_dir = tmp / "lo";
    std::vector<std::string> argv = test::SofficeCommand(tmp.Path());
    argv.insert(argv.end(), {"--convert-to", "xls:MS Excel 97", "--outdir", lo_dir.string()});
    for (const Book& b : books) argv.push_back(b.path.string());
    const test::CommandResult r = test::RunCommand(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const Revision& rev : Revisions())
      CheckCompareOutput(program, tmp, lo_dir / "base.xls", lo_dir / (std::string(rev.name) + ".xls"), rev.titles,
                         std::string("LibreOffice ") + rev.name);
  }
  if (test::HaveProgram("ssconvert")) {
    const fs::path gn_dir = tmp / "gnumeric";
    fs::create_directories(gn_dir);
    for (const Book& b : books) {
      const test::CommandResult r = test::RunCommand(
          {"ssconvert", "-T", "Gnumeric_Excel:excel_biff7", b.path.string(), (gn_dir / b.path.filename()).string()});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    for (const Revision& rev : Revisions())
      CheckCompareOutput(program, tmp, gn_dir / "base.xls", gn_dir / (std::string(rev.name) + ".xls"), rev.titles,
                         std::string("gnumeric ") + rev.name);
    // A BIFF5 workbook against a BIFF8 one.
    CheckCompareOutput(program, tmp, gn_dir / "ascii_base.xls", xlwt_dir / "ascii_b.xls", Revisions()[1].titles,
                       "BIFF5 against BIFF8");
  }
}

}  // namespace
}  // namespace korvane
