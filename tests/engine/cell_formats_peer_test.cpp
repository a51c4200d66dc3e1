// XF records of real workbooks, decoded by python3-xlrd and by TCellFormat: every field the
// reader knows must agree, and the Excel 5 image must be written back as it was read.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cell_formats.h"
#include "engine/fonts.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// For each readable BIFF5/BIFF8 file: one line per XF record of the globals, with the record
// bytes and xlrd's fields.
constexpr const char* kXFScript = R"PY(
import os, sys, struct, olefile, xlrd
for path in sys.argv[1:]:
    try:
        ole = olefile.OleFileIO(path)
        name = 'Workbook' if ole.exists('Workbook') else ('Book' if ole.exists('Book') else None)
        if name is None:
            continue
        data = ole.openstream(name).read()
        bk = xlrd.open_workbook(path, formatting_info=True, on_demand=True,
                                logfile=open(os.devnull, 'w'))
    except Exception:
        continue
    if bk.biff_version not in (50, 70, 80):
        continue
    pos, xfs = 0, []
    while pos + 4 <= len(data):
        rid, ln = struct.unpack_from('<HH', data, pos)
        body = data[pos + 4:pos + 4 + ln]
        pos += 4 + ln
        if rid == 0x002F:
            xfs = []
            break
        if rid == 0x00E0:
            xfs.append(body)
        if rid == 0x000A:
            break
    if not xfs or len(xfs) != len(bk.xf_list):
        continue
    v = 8 if bk.biff_version == 80 else 5
    for body, xf in zip(xfs, bk.xf_list):
        a, b, g, p = xf.alignment, xf.border, xf.background, xf.protection
        vals = [xf.font_index, xf.format_key, p.cell_locked, p.formula_hidden, a.hor_align,
                a.vert_align, a.rotation, a.text_wrapped, a.indent_level, a.shrink_to_fit,
                b.left_line_style, b.right_line_style, b.top_line_style, b.bottom_line_style,
                b.left_colour_index, b.right_colour_index, b.top_colour_index,
                b.bottom_colour_index, b.diag_colour_index, b.diag_line_style, b.diag_down,
                b.diag_up, g.fill_pattern, g.pattern_colour_index, g.background_colour_index]
        print('XF', path.rsplit('/', 1)[-1], v, body.hex(), *[int(x) for x in vals])
)PY";

// One output line of the script. The test reads v by fixed position, 0 to 24 in the order of vals,
// so inserting a field in the script shifts the later indexes here. The version is 8 or 5; the
// script maps both 50 and 70 to 5.
struct XFLine {
  std::string file;
  int version = 0;
  Bytes body;
  std::vector<int> v;  // xlrd's fields in script order
};

// Turns two digits into one byte, so "2f00" gives 0x2F, 0x00. A lone last digit is ignored, and
// std::stoi throws when a pair does not start with a hex digit.
Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

std::vector<XFLine> XFsByXlrd() {
  std::vector<fs::path> files;
  for (const char* dir : {"real", "peer"}) {
    const fs::path d = test::CorpusDir() / dir;
    if (!fs::is_directory(d)) continue;
    for (const auto& e : fs::directory_iterator(d))
      if (e.path().extension() == ".xls") files.push_back(e.path());
  }
  // The directory iterator gives no fixed order; sorting makes runs and their first failure
  // repeatable.
  std::sort(files.begin(), files.end());
  std::vector<std::string> argv{"/usr/bin/python3", "-c", kXFScript};
  for (const auto& f : files) argv.push_back(f.string());
  const test::CommandResult r = test::RunCommand(argv);
  // An ASSERT is not possible here, since it returns without a value and this function returns a
  // vector.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<XFLine> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag, hex;
    XFLine x;
    fields >> tag >> x.file >> x.version >> hex;
    if (tag != "XF") continue;
    x.body = FromHex(hex);
    for (int n; fields >> n;) x.v.push_back(n);
    // Lines with another number of fields are dropped, which keeps the fixed indexes in the test
    // within range.
    if (x.v.size() == 25) out.push_back(std::move(x));
  }
  return out;
}

TEST(XFRecordsPeer, FieldsAgreeWithXlrd) {
  if (!test::HavePythonModule("xlrd") || !test::HavePythonModule("olefile"))
    GTEST_SKIP() << "python3-xlrd or python3-olefile is not installed";
  const std::vector<XFLine> xfs = XFsByXlrd();
  // Without this lower bound an empty corpus, or a script that skipped its files, would pass with
  // nothing compared.
  ASSERT_GT(xfs.size(), 1000u);
  size_t biff5 = 0;
  TXFonts fonts;
  TCellFormats formats(fonts);
  for (const XFLine& x : xfs) {
    SCOPED_TRACE(x.file);
    TCellFormat& f = formats.AddFormat();
    // Reads the body when called, not here, so it sees the record loaded further down.
    const auto word18 = [&] { return GetU16(f.Body(), 18); };
    if (x.version == 8) {
      f.LoadBIFF8(x.body);
    } else {
      ++biff5;
      f.LoadBIFF5(x.body);
      // Written back: every bit the image defines (bits 14-15 at 8 and 30-31 at 12 are unused).
      Bytes again(16);
      f.StoreBIFF5(again);
      // The image is 16 bytes long, so bytes of the record beyond that are left out of the
      // comparison.
      Bytes expected(x.body.begin(), x.body.begin() + 16);
      // The store writes zeros in the unused bits, so stray bits from the file are cleared before
      // comparing.
      PutU32(expected, 8, GetU32(expected, 8) & 0xFFFF3FFFu);
      PutU32(expected, 12, GetU32(expected, 12) & 0x3FFFFFFFu);
      EXPECT_EQ(again, expected);
    }
    const std::vector<int>& v = x.v;
    EXPECT_EQ(f.FontIndex(), v[0]);
    EXPECT_EQ(f.NumberFormatId(), v[1]);
    // Protection() is a bit mask and xlrd gives 0 or 1, so both sides are reduced to a bool.
    EXPECT_EQ((f.Protection() & ProtectionBit(cpLocked)) != 0, v[2] != 0);
    EXPECT_EQ((f.Protection() & ProtectionBit(cpHidden)) != 0, v[3] != 0);
    EXPECT_EQ(f.HorizAlign(), v[4]);
    EXPECT_EQ(f.VertAlign(), v[5]);
    // Rotation() would turn a stored 135 into -45, hence the raw byte.
    EXPECT_EQ(f.Body()[7], v[6]);  // rotation as stored
    EXPECT_EQ((f.TextOptions() & TextOptionBit(toWrapText)) != 0, v[7] != 0);
    EXPECT_EQ(f.LeftStyle(), v[10]);
    EXPECT_EQ(f.RightStyle(), v[11]);
    EXPECT_EQ(f.TopStyle(), v[12]);
    EXPECT_EQ(f.BottomStyle(), v[13]);
    EXPECT_EQ(f.LeftColor(), v[14]);
    EXPECT_EQ(f.RightColor(), v[15]);
    EXPECT_EQ(f.TopColor(), v[16]);
    EXPECT_EQ(f.BottomColor(), v[17]);
    EXPECT_EQ(f.FillPattern(), v[22]);
    EXPECT_EQ(f.ForeColor(), v[23]);
    // BackColor() reports a stored 65 as 64, so the seven bits are taken from the word itself.
    EXPECT_EQ((word18() >> 7) & 0x7F, v[24]);  // background as stored (65 included)
    // The Excel 5 XF record has no fields for indent, shrink to fit or diagonal borders.
    if (x.version == 8) {
      EXPECT_EQ(f.Indent(), v[8]);
      EXPECT_EQ((f.TextOptions() & TextOptionBit(toShrinkToFit)) != 0, v[9] != 0);
      EXPECT_EQ(f.DiagonalColor(), v[18]);
      EXPECT_EQ(f.DiagonalStyle(), v[19]);
      // Bit 0 is the line xlrd calls diag_down, bit 1 diag_up.
      EXPECT_EQ((f.DiagonalLines() & 1) != 0, v[20] != 0);
      EXPECT_EQ((f.DiagonalLines() & 2) != 0, v[21] != 0);
    }
    // HasFailure also sees a failed exit code check from XFsByXlrd; the loop then stops after one
    // record and the count below fails as well.
    if (HasFailure()) break;  // one file's worth of messages is enough
  }
  // Ensures that the write-back branch ran on a fair number of real records.
  EXPECT_GT(biff5, 20u);
}

}  // namespace
}  // namespace korvane
