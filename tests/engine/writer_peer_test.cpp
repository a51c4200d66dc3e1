// Written workbooks in the peers: python3-olefile, python3-xlrd (with formatting_info),
// python3-msoffcrypto-tool and LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "engine/cell_areas.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

void Save(TBrambell2& book, const fs::path& path) {
  RegisterBiffWriter();
  Bytes out;
  book.WriteWorkbookToStream(&out);
  test::WriteFileBytes(path, out);
}

bool Load(TBrambell2& book, const fs::path& path, const std::u16string& password = u"") {
  RegisterBiffReader();
  const Bytes data = test::ReadFileBytes(path);
  book.SetPassword(password);
  try {
    ByteSpan span(data);
    book.ReadWorkbookFromStream(&span);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

std::string Python(const std::string& code, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  test::CommandResult r = test::RunCommand(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Every cell of every sheet as "sheet:row:col=value" lines, values as xlrd gives them.
const char* kXlrdCells = R"(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1])
for s in b.sheets():
    for r in range(s.nrows):
        for c in range(s.row_len(r)):
            cell = s.cell(r, c)
            if cell.ctype in (0, 6):
                continue
            v = cell.value
            if isinstance(v, float) and v == int(v) and abs(v) < 1e15:
                v = int(v)
            print("%s:%d:%d=%s" % (s.name, r, c, v))
)";

// "" when the texts are equal, else their first differing lines.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::istringstream ia(a), ib(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool ga = static_cast<bool>(std::getline(ia, la)), gb = static_cast<bool>(std::getline(ib, lb));
    if (!ga && !gb) return "";
    if (!ga || !gb || la != lb) return "line " + std::to_string(line) + ": " + la + " | " + lb;
  }
}

class WriterPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SystemAnsiCodePage();
    SetSystemAnsiCodePage(1252);
  }
  void TearDown() override { SetSystemAnsiCodePage(saved_); }
  static bool HaveXlrd() { return test::HavePythonModule("xlrd"); }
  int saved_ = 0;
  test::TempDir dir_;
};

TEST_F(WriterPeerTest, ANewWorkbookOpensInOlefileAndXlrd) {
  if (!test::HavePythonModule("olefile") || !HaveXlrd()) GTEST_SKIP() << "python3-olefile or python3-xlrd missing";
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  sheet.SetName(u"Data");
  sheet.StoreText(0, 0, u"name", 15);
  sheet.StoreText(1, 0, u"\u540D\u79F0", 15);
  sheet.StoreFloat(0, 1, 1.25, 15);
  sheet.StoreFloat(1, 1, 123456789012345.0, 15);
  sheet.StoreBoolean(2, 1, true, 15);
  sheet.MergedCells().AddArea(0, 3, 2, 4);
  const fs::path file = dir_ / "new.xls";
  Save(book, file);
  EXPECT_EQ(Python("import sys, olefile; print(olefile.OleFileIO(sys.argv[1]).listdir())", {file.string()}),
            "[['Workbook']]\n");
  EXPECT_EQ(Python(kXlrdCells, {file.string()}),
            "Data:0:0=name\nData:0:1=\u540D\u79F0\nData:1:0=1.25\nData:1:1=123456789012345\nData:1:2=1\n");
  EXPECT_EQ(Python("import sys, xlrd; print(xlrd.open_workbook(sys.argv[1], formatting_info=True)"
                   ".sheet_by_index(0).merged_cells)",
                   {file.string()}),
            "[(3, 5, 0, 3)]\n");
}

TEST_F(WriterPeerTest, CorpusRewritesMatchInXlrdWithFormatting) {
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd missing";
  const fs::path corpus = test::CorpusDir() / "real";
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus";
  std::vector<std::string> args = {
      "/usr/bin/python3", (test::SourceDir() / "tests/support/xlrd_compare_written.py").string(),
      (test::SourceDir() / "tests/engine/writer_xlrd_exceptions.txt").string()};
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus))
    if (e.path().extension() == ".xls") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  int written = 0;
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    if (name == "password.xls" || name == "50833.xls") continue;  // xlrd reads no encrypted files
    if (fs::file_size(path) > 250000) continue;  // xlrd takes long over the big ones
    TBrambell2 book;
    if (!Load(book, path)) continue;
    if (book.Version() < xvExcel50) book.SetVersion(xvExcel97);
    const fs::path out = dir_ / name;
    ASSERT_NO_THROW(Save(book, out)) << name;
    args.push_back(path.string() + "=" + out.string());
    ++written;
  }
  EXPECT_GT(written, 120);
  test::CommandResult r = test::RunCommand(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(", 0 differences"), std::string::npos) << r.out;
}

TEST_F(WriterPeerTest, AnEncryptedWorkbookDecryptsWithMsoffcrypto) {
  if (!test::HavePythonModule("msoffcrypto") || !HaveXlrd()) GTEST_SKIP() << "python3-msoffcrypto-tool or xlrd missing";
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  sheet.SetName(u"Locked");
  for (int r = 0; r < 50; ++r) {
    sheet.StoreText(0, r, u"row " + std::u16string(1, static_cast<char16_t>(u'A' + r % 26)), 15);
    sheet.StoreFloat(1, r, r * 1.5, 15);
  }
  book.SetPassword(u"Secret 1");
  const fs::path file = dir_ / "enc.xls", plain = dir_ / "dec.xls";
  Save(book, file);
  Python(R"(
import sys, msoffcrypto
f = msoffcrypto.OfficeFile(open(sys.argv[1], "rb"))
f.load_key(password=sys.argv[2])
f.decrypt(open(sys.argv[3], "wb"))
)",
         {file.string(), "Secret 1", plain.string()});
  const std::string xlrd_cells = Python(kXlrdCells, {plain.string()});
  EXPECT_NE(xlrd_cells.find("Locked:49:0=row X\nLocked:49:1=73.5\n"), std::string::npos) << xlrd_cells;
  // The engine reads the encrypted file and the decrypted one alike.
  TBrambell2 a, b;
  ASSERT_TRUE(Load(a, file, u"Secret 1"));
  ASSERT_TRUE(Load(b, plain));
  for (int r = 0; r < 50; ++r)
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(a.Sheets().GetSheet(0).CellText(c, r), b.Sheets().GetSheet(0).CellText(c, r));
  EXPECT_EQ(b.Sheets().GetSheet(0).CellText(1, 3), u"4.5");

  // A corpus workbook that was encrypted keeps its password when written again.
  const fs::path source = test::CorpusDir() / "real" / "password.xls";
  if (!fs::exists(source)) return;
  TBrambell2 c;
  ASSERT_TRUE(Load(c, source, u"password"));
  const fs::path again = dir_ / "again.xls", again_plain = dir_ / "again-dec.xls";
  Save(c, again);
  Python(R"(
import sys, msoffcrypto
f = msoffcrypto.OfficeFile(open(sys.argv[1], "rb"))
f.load_key(password="password")
f.decrypt(open(sys.argv[2], "wb"))
)",
         {again.string(), again_plain.string()});
  TBrambell2 d;
  ASSERT_TRUE(Load(d, again_plain));
  ASSERT_EQ(d.Sheets().Count(), c.Sheets().Count());
  EXPECT_EQ(d.Sheets().GetSheet(0).CellText(0, 0), c.Sheets().GetSheet(0).CellText(0, 0));
}

// One LibreOffice run converts originals and rewrites to csv (first sheet each); the written
// BIFF8, BIFF5 and BIFF4 files must give the csv of the file they were made from.
TEST_F(WriterPeerTest, LibreOfficeReadsTheWrittenVersionsWithTheSameValues) {
  if (!test::HaveProgram("soffice") || !HaveXlrd()) GTEST_SKIP() << "LibreOffice or python3-xlrd missing";
  // LibreOffice's own BIFF8 form of the peer workbook (it stores formula results).
  const fs::path peer = test::CorpusDir() / "peer" / "libreoffice-excel97-features.xls";
  if (!fs::exists(peer)) GTEST_SKIP() << "no corpus";
  const fs::path src = dir_ / "src", out = dir_ / "out", csv = dir_ / "csv";
  fs::create_directories(src);
  fs::create_directories(out);
  // testEXCEL_95.xls is a workbook that an OpenOffice/LibreOffice Calc wrote as "MS Excel 95"
  // (this LibreOffice writes BIFF8 only).
  const fs::path excel95 = test::CorpusDir() / "real" / "testEXCEL_95.xls";
  if (!fs::exists(excel95)) GTEST_SKIP() << "no corpus";
  fs::copy_file(peer, src / "features.xls");
  fs::copy_file(excel95, src / "excel95.xls");
  test::CommandResult r;

  std::vector<std::pair<std::string, std::string>> pairs;  // (original, written) base names
  // BIFF4 and BIFF5 text is in the system code page: pinned to one that holds the file's text.
  auto rewrite = [&](const fs::path& from, const std::string& as, TExcelVersion version, bool recalc,
                     int codepage = 1252) {
    SetSystemAnsiCodePage(codepage);
    TBrambell2 book;
    ASSERT_TRUE(Load(book, from)) << from;
    book.SetVersion(version);
    // Without the recalculation flag LibreOffice shows the results the file holds.
    for (int i = 0; i < book.Sheets().Count(); ++i) book.Sheets().GetSheet(i).SetRecalcFormulas(recalc);
    Save(book, out / as);
    pairs.emplace_back(from.stem().string(), as.substr(0, as.size() - 4));
    SetSystemAnsiCodePage(1252);
  };
  rewrite(src / "features.xls", "features-8.xls", xvExcel97, true);
  rewrite(src / "features.xls", "features-5.xls", xvExcel50, false, 936);
  rewrite(src / "features.xls", "features-4.xls", xvExcel40, false, 936);
  rewrite(src / "excel95.xls", "excel95-5.xls", xvExcel50, false);
  rewrite(src / "excel95.xls", "excel95-8.xls", xvExcel97, false);
  // BIFF8 corpus files of every kind, written back as read and as BIFF5.
  const char* corpus[] = {"13796.xls", "46137.xls", "49581.xls", "SimpleMultiCell.xls",
                          "WithChart.xls", "43493.xls", "Formate.xls", "15556.xls"};
  for (const char* name : corpus) {
    const fs::path p = test::CorpusDir() / "real" / name;
    if (!fs::exists(p)) continue;
    fs::copy_file(p, src / name);
    const std::string stem = fs::path(name).stem().string();
    rewrite(src / name, stem + "-8.xls", xvExcel97, false);
    rewrite(src / name, stem + "-5.xls", xvExcel50, false, stem == "15556" ? 949 : 1252);
  }
  // A new one-sheet workbook.
  {
    TBrambell2 book;
    TSheet& sheet = book.Sheets().GetSheet(0);
    sheet.StoreText(0, 0, u"name", 15);
    sheet.StoreText(1, 0, u"\u540D\u79F0", 15);
    sheet.StoreFloat(0, 1, 1.25, 15);
    sheet.StoreFloat(1, 1, -7, 15);
    sheet.StoreBoolean(2, 1, true, 15);
    Save(book, out / "new.xls");
  }
  std::vector<std::string> argv = test::SofficeCommand(dir_.Path());
  argv.insert(argv.end(), {"--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", csv.string()});
  for (const auto& e : fs::directory_iterator(src)) argv.push_back(e.path().string());
  for (const auto& e : fs::directory_iterator(out)) argv.push_back(e.path().string());
  r = test::RunCommand(argv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto text = [&](const std::string& stem) {
    std::ifstream in(csv / (stem + ".csv"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // GBK has no "Ä": in the BIFF5 and BIFF4 files written with code page 936 it is "?".
  auto without_a_umlaut = [](std::string t) {
    for (size_t at; (at = t.find("\xC3\x84pfel")) != std::string::npos;) t.replace(at, 2, "?");
    return t;
  };
  for (const auto& [from, to] : pairs) {
    std::string a = text(from);
    const std::string b = text(to);
    if (to == "features-5" || to == "features-4") a = without_a_umlaut(a);
    EXPECT_FALSE(a.empty()) << from;
    EXPECT_EQ(FirstDifference(a, b), "") << from << " vs " << to;
  }
  // LibreOffice shows a boolean cell of the General format as 1 (as in the peers' files).
  EXPECT_EQ(text("new"), "name,\u540D\u79F0,\n1.25,-7,1\n");
  // xlrd gives the BIFF5 and BIFF4 files the values of the first sheet of their originals.
  auto first_sheet = [&](const fs::path& p) {
    std::string all = Python(kXlrdCells, {p.string()});
    std::string first_name = all.substr(0, all.find(':'));
    std::string lines, line;
    std::istringstream in(all);
    while (std::getline(in, line))
      if (line.compare(0, first_name.size() + 1, first_name + ":") == 0) lines += line.substr(first_name.size()) + "\n";
    return lines;
  };
  EXPECT_EQ(FirstDifference(first_sheet(out / "features-5.xls"), without_a_umlaut(first_sheet(src / "features.xls"))), "");
  EXPECT_EQ(FirstDifference(first_sheet(out / "features-4.xls"), without_a_umlaut(first_sheet(src / "features.xls"))), "");
  EXPECT_EQ(FirstDifference(first_sheet(out / "excel95-5.xls"), first_sheet(src / "excel95.xls")), "");
  EXPECT_EQ(FirstDifference(Python(kXlrdCells, {(out / "13796-5.xls").string()}),
                            Python(kXlrdCells, {(src / "13796.xls").string()})),
            "");
}

}  // namespace
}  // namespace korvane
