// Workbooks written by peers read right: python3-xlwt (BIFF8), LibreOffice (BIFF8, and BIFF5
// where its "MS Excel 95" export works), gnumeric's ssconvert (excel_biff7 and excel_biff8).
// python3-xlrd is the oracle where it reads the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/biff_reader.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/print_settings.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

const char* kMakeWorkbook = R"(import sys, xlwt
book = xlwt.Workbook(encoding='utf-8')
s = book.add_sheet('Data')
for c, t in enumerate(['name', 'qty', 'price', 'total']):
    s.write(0, c, t)
rows = [('apple', 3, 1.25), ('pear', 10, 0.5), ('\u00c4pfel', 7, 1e-5), ('big', 123456789012345, 3.14159265358979)]
for i, (n, q, p) in enumerate(rows, 1):
    s.write(i, 0, n); s.write(i, 1, q); s.write(i, 2, p)
    s.write(i, 3, xlwt.Formula('B%d*C%d' % (i + 1, i + 1)))
s.write(6, 0, True); s.write(6, 1, xlwt.Formula('1/0'))
for r in range(8, 30):
    s.write(r, 0, r); s.write(r, 1, xlwt.Formula('A%d*2' % (r + 1)))
s.horz_page_breaks = [(10, 0, 255), (20, 0, 255)]
s.vert_page_breaks = [(2, 0, 65535)]
t = book.add_sheet('Zweite')
t.write(0, 0, 'x'); t.write(1, 0, 1.5)
book.save(sys.argv[1])
)";

struct Book {
  TBrambell2 book;
  explicit Book(const fs::path& file) {
    RegisterBiffReader();
    book.SetFilename(FromUtf8(file.string()));
    book.ReadWorkbook();
  }
  TSheet& Sheet(int i) { return book.Sheets().GetSheet(i); }
};

TEST(ReaderPeerFixtures, PeerWrittenWorkbooksReadRight) {
  if (!test::HavePythonModule("xlwt") || !test::HavePythonModule("xlrd"))
    GTEST_SKIP() << "python3-xlwt or python3-xlrd is not installed";
  if (!test::HaveProgram("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  fs::path dump = test::BinaryDir() / "tools" / "xlsdump";
  if (!fs::exists(dump)) GTEST_SKIP() << "xlsdump is not built";
  test::TempDir tmp;
  fs::path script = tmp / "make.py";
  std::ofstream(script) << kMakeWorkbook;
  fs::path src = tmp / "src.xls";
  auto made = test::RunCommand({"/usr/bin/python3", script.string(), src.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  // LibreOffice computes the cached results; its BIFF8 file is the base of the others.
  fs::path lo97_dir = tmp / "lo97", lo95_dir = tmp / "lo95";
  auto convert = [&](const char* filter, const fs::path& out) {
    std::vector<std::string> argv = test::SofficeCommand(tmp.Path());
    argv.insert(argv.end(), {"--convert-to", filter, "--outdir", out.string(), src.string()});
    test::RunCommand(argv);
  };
  convert("xls:MS Excel 97", lo97_dir);
  fs::path lo97 = lo97_dir / "src.xls";
  ASSERT_TRUE(fs::exists(lo97)) << "LibreOffice did not write its BIFF8 file";
  convert("xls:MS Excel 95", lo95_dir);
  fs::path lo95 = lo95_dir / "src.xls";
  if (!fs::exists(lo95)) std::cout << "note: this LibreOffice does not export \"MS Excel 95\"\n";

  std::vector<std::string> compared = {src.string(), lo97.string()};
  if (fs::exists(lo95)) compared.push_back(lo95.string());
  fs::path gn7 = tmp / "gn7.xls", gn8 = tmp / "gn8.xls";
  bool gnumeric = test::HaveProgram("ssconvert");
  if (gnumeric) {
    test::RunCommand({"ssconvert", "-T", "Gnumeric_Excel:excel_biff7", lo97.string(), gn7.string()});
    test::RunCommand({"ssconvert", "-T", "Gnumeric_Excel:excel_biff8", lo97.string(), gn8.string()});
    ASSERT_TRUE(fs::exists(gn7) && fs::exists(gn8)) << "ssconvert wrote no file";
    compared.push_back(gn8.string());
  }

  // Names and display texts against xlrd.
  fs::path none = tmp / "no-exceptions.txt";
  std::ofstream(none) << "";
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   (test::SourceDir() / "tests/support/compare_with_xlrd.py").string(),
                                   dump.string(), none.string()};
  argv.insert(argv.end(), compared.begin(), compared.end());
  auto cmp = test::RunCommand(argv);
  ASSERT_EQ(cmp.exit_code, 0) << cmp.err;
  EXPECT_NE(cmp.out.find("compared " + std::to_string(compared.size()) + " files, 0 differences"),
            std::string::npos)
      << cmp.out;

  // Page breaks as LibreOffice writes them: after rows 10 and 20 over all columns, after
  // column 2 over all rows; the model keeps the row (column) before each break.
  Book lo(lo97);
  auto& h = lo.Sheet(0).PrintSettings().HorizPagebreaks();
  ASSERT_EQ(h.Count(), 2u);
  EXPECT_EQ(h[0].Row, 9);
  EXPECT_EQ(h[1].Row, 19);
  EXPECT_EQ(h[0].Col1, 0);
  EXPECT_EQ(h[0].Col2, 255);
  auto& v = lo.Sheet(0).PrintSettings().VertPagebreaks();
  ASSERT_EQ(v.Count(), 1u);
  EXPECT_EQ(v[0].Col, 1);
  EXPECT_EQ(v[0].Row1, 0);
  EXPECT_EQ(v[0].Row2, 65535);

  if (!gnumeric) GTEST_SKIP() << "gnumeric (ssconvert) is not installed";
  // gnumeric's BIFF5 file: xlrd cannot open it (its NAME text is taken as UTF-16 under code
  // page 1200), so it is compared with the LibreOffice file it was made from.
  Book g7(gn7);
  EXPECT_EQ(g7.book.Version(), xvExcel50);
  ASSERT_EQ(g7.book.Sheets().Count(), lo.book.Sheets().Count());
  for (int s = 0; s < lo.book.Sheets().Count(); ++s) {
    EXPECT_EQ(g7.Sheet(s).Name(), lo.Sheet(s).Name());
    TCellValues& cells = lo.Sheet(s).Cells();
    cells.BeginIterate();
    int count = 0;
    while (TCell* cell = cells.NextCell()) {
      int col = cell->Col(), row = cell->Row();
      // gnumeric writes text outside ASCII as UTF-16 bytes into its 8-bit records.
      if (s == 0 && col == 0 && row == 3) continue;
      EXPECT_EQ(ToUtf8(g7.Sheet(s).CellText(col, row)), ToUtf8(lo.Sheet(s).CellText(col, row)))
          << "sheet " << s << " cell " << col << "," << row;
      ++count;
    }
    EXPECT_GT(count, 0);
  }
  auto& h7 = g7.Sheet(0).PrintSettings().HorizPagebreaks();
  ASSERT_EQ(h7.Count(), 2u);
  EXPECT_EQ(h7[0].Row, 9);
  EXPECT_EQ(h7[1].Col2, 255);
}

}  // namespace
}  // namespace korvane
