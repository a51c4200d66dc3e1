// Compound documents written here, read by peers: python3-olefile lists the same elements
// with the same bytes and class ids, LibreOffice reads rewritten workbooks as the originals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "platform/compound_file.h"
#include "platform/compound_format.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// One line per element: "S <path as UTF-8 hex> <size> <crc32> <clsid>" or "D <path> <clsid>";
// the root is "R <clsid>". The class id is olefile's text form, empty when all zero.
const char* kListScript = R"PY(
import sys, zlib, olefile
def clsid(c): return c if c else '-'
for i, path in enumerate(sys.argv[1:]):
    print('F', i)
    try:
        ole = olefile.OleFileIO(path)
        print('R', clsid(ole.root.clsid))
        for e in ole.listdir(streams=True, storages=True):
            p = '/'.join(e)
            h = p.encode('utf-8').hex()
            if ole.get_type(p) == olefile.STGTY_STREAM:
                data = ole.openstream(p).read()
                print('S', h, len(data), zlib.crc32(data) & 0xffffffff, clsid(ole.getclsid(p)))
            else:
                print('D', h, clsid(ole.getclsid(p)))
        ole.close()
    except Exception as ex:
        print('E', type(ex).__name__)
)PY";

// Gives the text form olefile uses, since listings are compared as strings. The first three fields
// are stored little-endian and so are printed in reverse byte order, the rest as stored: bytes 10
// 11 12 ... 1F become 13121110-1514-1716-1819-1A1B1C1D1E1F. An all-zero id becomes "-", as in the
// script.
std::string ClsidText(const TClsid& c) {
  if (std::all_of(c.begin(), c.end(), [](uint8_t b) { return b == 0; })) return "-";
  // The text takes 36 characters and a terminating NUL.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", c[3], c[2],
                c[1], c[0], c[5], c[4], c[7], c[6], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]);
  return buf;
}

// Lower-case like Python's bytes.hex(). Hex keeps control characters and spaces in element names
// from disturbing the space-separated lines.
std::string Hex(const std::string& s) {
  std::string out;
  char buf[3];
  // Unsigned, because a negative char would be widened and print as more than two digits.
  for (unsigned char ch : s) {
    std::snprintf(buf, sizeof buf, "%02x", ch);
    out += buf;
  }
  return out;
}

// Walks the tree depth first and appends lines in the script's format. The prefix is empty at the
// root and ends in a slash below it, so the stream VBA inside _VBA_PROJECT_CUR would be listed as
// "_VBA_PROJECT_CUR/VBA" before hex encoding.
void ListTree(const TCompoundStorage& st, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& c : st.Children()) {
    std::string path = prefix + compound::NameToUtf8(c.Name());
    if (c.stream) {
      const Bytes& d = c.stream->Data();
      // Python's zlib.crc32 computes the same checksum, so contents can be compared without
      // printing them.
      uLong crc = crc32(0, d.data(), static_cast<uInt>(d.size()));
      out.push_back("S " + Hex(path) + " " + std::to_string(d.size()) + " " + std::to_string(crc) + " " +
                    ClsidText(c.stream->Clsid()));
    } else {
      out.push_back("D " + Hex(path) + " " + ClsidText(c.storage->Clsid()));
      ListTree(*c.storage, path + "/", out);
    }
  }
}

std::vector<std::string> ListOurs(const TCompoundStorage& root) {
  std::vector<std::string> out{"R " + ClsidText(root.Clsid())};
  ListTree(root, "", out);
  // The root line stays first and the others are sorted, so the order in which either side visits
  // siblings doesn't matter.
  std::sort(out.begin() + 1, out.end());
  return out;
}

// The listing olefile gives for each file; a file olefile can not read gives {"E ..."}.
std::vector<std::vector<std::string>> ListWithOlefile(const std::vector<fs::path>& files) {
  // One Python process lists all the files. Its "F" lines separate their blocks, which come back
  // in argument order.
  std::vector<std::string> argv{"/usr/bin/python3", "-c", kListScript};
  for (const auto& f : files) argv.push_back(f.string());
  test::CommandResult r = test::RunCommand(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::vector<std::string>> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("F ", 0) == 0)
      out.emplace_back();
    else if (!out.empty())
      out.back().push_back(line);
  }
  for (auto& l : out)
    if (l.size() > 1) std::sort(l.begin() + 1, l.end());
  EXPECT_EQ(out.size(), files.size());
  // Callers index the result by file position, so it gets one entry per file even when the count
  // check above has failed. Missing listings are then empty.
  out.resize(files.size());
  return out;
}

void SkipWithoutOlefile() {
  if (!test::HavePythonModule("olefile")) GTEST_SKIP() << "python3-olefile is not installed";
}

// The term i * 13 repeats every 256 bytes, so by itself it would make all 512-byte sectors alike.
// Adding i >> 9 makes neighbouring sectors differ: with seed 1, byte 0 is 31 and byte 512 is 32. A
// misplaced sector therefore tends to change the checksum.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 13 + (i >> 9));
  return b;
}

TEST(CompoundPeer, OlefileReadsWrittenDocuments) {
  SkipWithoutOlefile();
  test::TempDir dir;
  std::vector<fs::path> files;
  // The documents stay in memory after saving, because their trees are the expected side of the
  // comparison.
  std::vector<std::unique_ptr<TCompoundFile>> docs;

  // A tiny workbook: everything in the mini stream.
  docs.push_back(std::make_unique<TCompoundFile>());
  docs.back()->Root().CreateStream(u"Workbook").SetData(Pattern(700, 1));

  // A mix of sizes, nested storages with class ids, many siblings, non-ASCII names.
  docs.push_back(std::make_unique<TCompoundFile>());
  {
    TCompoundStorage& root = docs.back()->Root();
    TClsid id{};
    // Sixteen different bytes, so a wrong byte order in any field shows up.
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0x10 + i);
    root.SetClsid(id);
    root.CreateStream(u"Workbook").SetData(Pattern(20000, 2));
    // 4096 bytes is the smallest size kept in ordinary sectors. The 4095 bytes of the next stream
    // still go to the mini stream.
    root.CreateStream(u"\u0005SummaryInformation").SetData(Pattern(4096, 3));
    root.CreateStream(u"\u0005DocumentSummaryInformation").SetData(Pattern(4095, 4));
    root.CreateStream(u"Empty");
    TCompoundStorage& vba = root.CreateStorage(u"_VBA_PROJECT_CUR");
    // Sets the storage's id apart from the root's: its text starts with 131211AA instead of
    // 13121110.
    id[0] = 0xAA;
    vba.SetClsid(id);
    TCompoundStorage& inner = vba.CreateStorage(u"VBA");
    // The suffix grows after 26 modules, so names stay unique: ModuleAx for 0, ModuleAxx for 26.
    // Sizes run from 0 to 5850 bytes and pass the 4096-byte cut-off at module 28.
    for (int i = 0; i < 40; ++i)
      inner.CreateStream(u"Module" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(i / 26 + 1, u'x'))
          .SetData(Pattern(static_cast<size_t>(i) * 150, static_cast<uint8_t>(i)));
    inner.CreateStream(u"Tabelle\u00fc\u4e2d").SetData(Pattern(10, 9));
  }

  // Above 7 MB: the FAT needs DIFAT sectors.
  docs.push_back(std::make_unique<TCompoundFile>());
  // 7,640,032 bytes fill 14,922 sectors. At 128 entries per FAT sector that needs at least 117 of
  // them, and the header has room for only 109.
  docs.back()->Root().CreateStream(u"Workbook").SetData(Pattern(7 * 1024 * 1024 + 300000, 5));
  docs.back()->Root().CreateStream(u"\u0001CompObj").SetData(Pattern(100, 6));

  for (size_t i = 0; i < docs.size(); ++i) {
    files.push_back(dir / ("doc" + std::to_string(i) + ".xls"));
    docs[i]->SaveToFile(files.back());
  }
  auto listed = ListWithOlefile(files);
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(listed[i], ListOurs(docs[i]->Root())) << files[i];
}

// A read -> write of every corpus document keeps every element byte-identical, as olefile
// sees both files.
TEST(CompoundPeer, CorpusRewriteKeepsEveryElement) {
  SkipWithoutOlefile();
  test::TempDir dir;
  // Parallel lists: entry i of both is the same document, so both are extended only after the
  // original has opened.
  std::vector<fs::path> originals, rewritten;
  for (const char* sub : {"real", "peer"}) {
    fs::path folder = test::CorpusDir() / sub;
    if (!fs::exists(folder)) continue;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() != ".xls") continue;
      std::unique_ptr<TCompoundFile> doc;
      try {
        doc = TCompoundFile::OpenFile(e.path());
      } catch (const Exception&) {
        continue;
      }
      originals.push_back(e.path());
      // Numbered names keep files of the same name in the two folders from overwriting each other.
      rewritten.push_back(dir / (std::to_string(rewritten.size()) + ".xls"));
      doc->SaveToFile(rewritten.back());
    }
  }
  if (originals.empty()) GTEST_SKIP() << "no corpus";
  std::vector<fs::path> all = originals;
  all.insert(all.end(), rewritten.begin(), rewritten.end());
  // Originals come first, so the rewritten copy of file i is listed at originals.size() + i.
  auto listed = ListWithOlefile(all);
  size_t compared = 0;
  for (size_t i = 0; i < originals.size(); ++i) {
    const auto& before = listed[i];
    const auto& after = listed[originals.size() + i];
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after[0].substr(0, 1), "E") << "olefile can not read the rewritten " << originals[i];
    if (!before.empty() && before[0].substr(0, 1) == "E") continue;  // olefile refuses the original
    EXPECT_EQ(before, after) << originals[i];
    ++compared;
  }
  // Skipped originals must not hollow out the test. The division rounds down: of 25 documents more
  // than 22 must have been compared.
  EXPECT_GT(compared, originals.size() * 9 / 10);
}

// LibreOffice reads rewritten workbooks (BIFF8 and BIFF5) and finds the same first sheet.
TEST(CompoundPeer, LibreOfficeReadsRewrittenWorkbooks) {
  if (!test::HaveProgram("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  const char* names[] = {"real/3dFormulas.xls", "real/15228.xls", "peer/gnumeric-biff7-features.xls",
                         "peer/xlwt-features.xls"};
  test::TempDir dir;
  std::vector<std::string> argv = test::SofficeCommand(dir.Path());
  argv.insert(argv.end(), {"--convert-to", "csv", "--outdir", (dir / "out").string()});
  std::vector<std::string> stems;
  for (const char* n : names) {
    fs::path src = test::CorpusDir() / n;
    if (!fs::exists(src)) continue;
    std::string stem = src.stem().string();
    // The converted file takes its name from its input, so the suffixes keep the results apart in
    // the shared output folder.
    fs::copy_file(src, dir / (stem + "-orig.xls"));
    TCompoundFile::OpenFile(src)->SaveToFile(dir / (stem + "-ours.xls"));
    argv.push_back((dir / (stem + "-orig.xls")).string());
    argv.push_back((dir / (stem + "-ours.xls")).string());
    stems.push_back(stem);
  }
  if (stems.empty()) GTEST_SKIP() << "no corpus";
  // The first workbook again with an 8 MB stream beside it: its FAT needs DIFAT sectors.
  {
    auto doc = TCompoundFile::OpenFile(dir / (stems[0] + "-orig.xls"));
    // 8 MB fill 16,384 sectors, which need 128 FAT sectors for this stream alone.
    doc->Root().CreateStream(u"Padding").SetData(Pattern(8 << 20, 1));
    doc->SaveToFile(dir / (stems[0] + "-difat.xls"));
    argv.push_back((dir / (stems[0] + "-difat.xls")).string());
  }
  test::CommandResult r = test::RunCommand(argv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const auto& stem : stems) {
    fs::path a = dir / "out" / (stem + "-orig.csv"), b = dir / "out" / (stem + "-ours.csv");
    ASSERT_TRUE(fs::exists(a)) << a;
    ASSERT_TRUE(fs::exists(b)) << b;
    auto ca = test::ReadFileBytes(a), cb = test::ReadFileBytes(b);
    // Two empty results would be equal, so equality alone would prove nothing.
    EXPECT_FALSE(ca.empty()) << stem;
    EXPECT_TRUE(ca == cb) << stem;
  }
  // The added stream isn't part of the workbook's contents and must leave the converted sheet
  // unchanged.
  EXPECT_TRUE(test::ReadFileBytes(dir / "out" / (stems[0] + "-orig.csv")) ==
              test::ReadFileBytes(dir / "out" / (stems[0] + "-difat.csv")));
}

}  // namespace
}  // namespace korvane
