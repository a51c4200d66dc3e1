// Rows, columns and merged cells of real workbooks, as read by the engine, against python3-xlrd.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/biff_reader.h"
#include "engine/cell_areas.h"
#include "engine/cell_formats.h"
#include "engine/component.h"
#include "engine/rows_columns.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

// Prints, per workbook xlrd reads (BIFF3 and later), its version and every sheet's merged areas, COLINFO
// columns and ROW records. Sheet names are hex UTF-8 so that any name fits on one line.
constexpr const char* kDumpScript = R"PY(
import sys, xlrd
for path in sys.argv[1:]:
    try:
        bk = xlrd.open_workbook(path, formatting_info=True, logfile=open('/dev/null', 'w'))
    except Exception:
        continue
    if bk.biff_version < 30:
        continue
    print("FILE", bk.biff_version, path)
    for sh in bk.sheets():
        print("SHEET", sh.name.encode('utf-8').hex())
        for (rlo, rhi, clo, chi) in sh.merged_cells:
            print("M", clo, rlo, chi - 1, rhi - 1)
        for colx, ci in sorted(sh.colinfo_map.items()):
            print("C", colx, ci.width, ci.xf_index, ci.hidden, ci.outline_level, ci.collapsed)
        for rowx, ri in sorted(sh.rowinfo_map.items()):
            print("R", rowx, ri.height | (ri.has_default_height << 15), ri.xf_index,
                  ri.has_default_xf_index, ri.additional_space_above, ri.additional_space_below)
)PY";

// What the script printed for one sheet. Merged areas are "col1,row1-col2,row2" with both ends
// included, since the script takes one off xlrd's exclusive ends. In the maps the first printed
// number is the key and the others stay in printed order.
struct PeerSheet {
  std::string name;  // UTF-8
  std::vector<std::string> merged;
  std::map<int, std::vector<long>> columns;  // col -> width, xf, hidden, level, collapsed
  std::map<int, std::vector<long>> rows;     // row -> height word, xf, has xf, above, below
};

struct PeerBook {
  int biff = 0;  // 30, 40, 50, 70, 80
  std::string path;
  std::vector<PeerSheet> sheets;
};

// Turns each pair of digits into one byte, so "4142" gives "AB". Bytes above 0x7F pass through
// unchanged, which keeps UTF-8 names whole, and a single digit left at the end is ignored.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Lines belong to the last FILE and the last SHEET before them, so the order of the dump matters.
// A line with no owner yet or with the wrong number of fields is dropped. "C 3 2560 15 0 0 0"
// gives six numbers and becomes columns[3] = {2560, 15, 0, 0, 0}.
std::vector<PeerBook> ParseDump(const std::string& text) {
  std::vector<PeerBook> books;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string tag;
    f >> tag;
    if (tag == "FILE") {
      int biff = 0;
      f >> biff;
      std::string path;
      // Takes the rest of the line instead of one word, so a path with blanks in it stays whole.
      std::getline(f >> std::ws, path);
      books.push_back({biff, path, {}});
    } else if (tag == "SHEET" && !books.empty()) {
      std::string hex;
      f >> hex;
      books.back().sheets.push_back({FromHex(hex), {}, {}, {}});
    } else if (!books.empty() && !books.back().sheets.empty()) {
      PeerSheet& s = books.back().sheets.back();
      std::vector<long> v;
      long x;
      while (f >> x) v.push_back(x);
      if (tag == "M" && v.size() == 4) {
        s.merged.push_back(std::to_string(v[0]) + "," + std::to_string(v[1]) + "-" + std::to_string(v[2]) + "," +
                           std::to_string(v[3]));
      } else if (tag == "C" && v.size() == 6) {
        s.columns[static_cast<int>(v[0])] = std::vector<long>(v.begin() + 1, v.end());
      } else if (tag == "R" && v.size() == 6) {
        s.rows[static_cast<int>(v[0])] = std::vector<long>(v.begin() + 1, v.end());
      }
    }
  }
  return books;
}

// Joined text shows a whole mismatch in one line of the failure. The blank after each number keeps
// {1, 23} and {12, 3} apart.
std::string Join(const std::vector<long>& v) {
  std::string s;
  for (long x : v) s += std::to_string(x) + " ";
  return s;
}

TEST(RowsColumnsPeer, RealWorkbooksMatchXlrd) {
  if (!test::HavePythonModule("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  namespace fs = std::filesystem;
  std::vector<std::string> argv = {"/usr/bin/python3"};
  test::TempDir tmp;
  {
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before Python opens it.
    std::ofstream(tmp / "dump.py") << kDumpScript;
  }
  argv.push_back((tmp / "dump.py").string());
  for (const char* folder : {"real", "peer"}) {
    fs::path dir = test::CorpusDir() / folder;
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".xls") argv.push_back(e.path().string());
  }
  // The interpreter and the script are the first two arguments, so fewer than three means that no
  // workbook was found.
  if (argv.size() < 3) GTEST_SKIP() << "no corpus workbooks";
  test::CommandResult r = test::RunCommand(argv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<PeerBook> books = ParseDump(r.out);
  // The script passes silently over files it can't open. This floor stops the test from passing
  // when hardly anything was dumped.
  ASSERT_GT(books.size(), 50u);

  RegisterBiffReader();
  int compared_sheets = 0, merged = 0, columns = 0, rows = 0;
  for (const PeerBook& book : books) {
    SCOPED_TRACE(book.path);
    TBrambell2 c;
    c.SetFilename(FromUtf8(book.path));
    try {
      c.ReadWorkbook();
    } catch (const Exception&) {
      continue;  // readability is the reader's concern; this test compares what both read
    }
    const int xf_count = c.CellFormats().Count();
    // xlrd reports the index as stored, while the engine falls back to XF 15 for an index outside
    // the table. With 21 XFs, 20 stays 20 and 21 becomes 15.
    auto effective_xf = [xf_count](long xf) { return xf < xf_count ? xf : 15; };
    for (const PeerSheet& ps : book.sheets) {
      SCOPED_TRACE(ps.name);
      TSheet* s = c.Sheets().FindSheet(FromUtf8(ps.name));
      // A single-sheet file of BIFF4 or older has no sheet name; xlrd makes one up.
      if (!s && book.sheets.size() == 1 && c.Sheets().Count() == 1) s = &c.Sheets().GetSheet(0);
      // A missing sheet is recorded as a failure, but the loop goes on so that the other sheets
      // are still compared.
      if (!s) {
        ADD_FAILURE() << "sheet missing";
        continue;
      }
      ++compared_sheets;

      std::vector<std::string> our_merged;
      TMergedCells& m = s->MergedCells();
      for (int i = 0; i < m.Count(); ++i) {
        const TCellArea& a = m.AreaAt(i);
        our_merged.push_back(std::to_string(a.Col1()) + "," + std::to_string(a.Row1()) + "-" +
                             std::to_string(a.Col2()) + "," + std::to_string(a.Row2()));
      }
      // The lists are compared in order, so the engine must also keep the areas in the sequence
      // xlrd gives them.
      EXPECT_EQ(our_merged, ps.merged);
      merged += static_cast<int>(ps.merged.size());

      // COLINFO of BIFF4 and older stays a raw record.
      for (int col = 0; col < 256 && book.biff >= 50; ++col) {
        TXLSColumn* ours = s->Columns().GetColumn(col);
        auto it = ps.columns.find(col);
        if (it == ps.columns.end()) {
          EXPECT_EQ(ours, nullptr) << "column " << col;
          continue;
        }
        ++columns;
        const std::vector<long>& p = it->second;
        // This ends the whole test, since the pointer is used right below.
        ASSERT_NE(ours, nullptr) << "column " << col;
        std::vector<long> want = {p[0], effective_xf(p[1]), p[2], p[3], p[4]};
        std::vector<long> got = {ours->Width(), ours->FormatIndex(), ours->Hidden(), ours->OutlineLevel(),
                                 ours->Collapsed()};
        EXPECT_EQ(Join(got), Join(want)) << "column " << col;
      }

      // A row read twice: the later record counts, as in xlrd.
      std::map<int, TXLSRow*> our_rows;
      for (int i = 0; i < s->Rows().Count(); ++i) our_rows[s->Rows().RowAt(i).Row()] = &s->Rows().RowAt(i);
      // The loop below visits xlrd's rows alone, so this count is what reveals an additional row
      // on the engine's side.
      EXPECT_EQ(our_rows.size(), ps.rows.size());
      for (const auto& [row, p] : ps.rows) {
        auto it = our_rows.find(row);
        if (it == our_rows.end()) {
          ADD_FAILURE() << "row " << row << " missing";
          continue;
        }
        ++rows;
        const TXLSRow& ours = *it->second;
        // The height is the raw word: the script puts the default-height flag back into bit 15, so
        // 255 with the flag is 33023. The XF counts just when the row says it has one, otherwise
        // 15 is expected.
        std::vector<long> want = {p[0], p[2] ? effective_xf(p[1]) : 15, p[3], p[4]};
        // Bits 12 and 13 of the XF word are the extra space above and below the row, which xlrd
        // reports as two separate fields.
        std::vector<long> got = {ours.Height(), ours.FormatIndex(), (ours.XFFlags() >> 12) & 1,
                                 (ours.XFFlags() >> 13) & 1};
        EXPECT_EQ(Join(got), Join(want)) << "row " << row;
      }
    }
  }
  // These floors make sure that the loops really compared something. Books the engine can't read
  // are skipped above and would otherwise reduce the test to nothing unnoticed.
  EXPECT_GT(compared_sheets, 100);
  EXPECT_GT(merged, 100);
  EXPECT_GT(columns, 1000);
  EXPECT_GT(rows, 1000);
}

}  // namespace
}  // namespace korvane
