// Read -> write -> read over the real-workbook corpus: sheet names, cell display texts and
// merged cells come back, and every record kept as read comes back byte for byte in its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "engine/cell_areas.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/compound_file.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

struct Rec {
  uint16_t Id;
  Bytes Data;
};

// Records of the workbook stream split into top-level substreams (a chart inside a sheet stays
// with the sheet).
std::vector<std::vector<Rec>> Substreams(ByteSpan data) {
  std::vector<std::vector<Rec>> out;
  size_t p = 0;
  int depth = 0;
  while (p + 4 <= data.size()) {
    const uint16_t id = GetU16(data, p), length = GetU16(data, p + 2);
    if (p + 4 + length > data.size()) break;
    Rec r{id, Bytes(data.begin() + p + 4, data.begin() + p + 4 + length)};
    p += 4 + length;
    if ((id & 0xFF) == 0x09 && (id >> 8) <= 0x08) {
      if (depth++ == 0) out.emplace_back();
    }
    if (out.empty()) continue;
    out.back().push_back(std::move(r));
    if (id == 0x000A && depth > 0 && --depth == 0) continue;
  }
  return out;
}

// Ids the engine models or rebuilds: every other record is kept as read.
bool Rebuilt(uint16_t id) {
  static const std::set<uint16_t> ids = {
      // default records of the globals and of a sheet
      0x0809, 0x005C, 0x0042, 0x0161, 0x013D, 0x009C, 0x0019, 0x0012, 0x0013, 0x01AF, 0x003D,
      0x0040, 0x008D, 0x0022, 0x000E, 0x01B7, 0x00DA, 0x008C, 0x01C1, 0x000A, 0x000D, 0x000C,
      0x000F, 0x0011, 0x0010, 0x005F, 0x002B, 0x002A, 0x0082, 0x0080, 0x0225, 0x0081, 0x0083,
      0x0084, 0x00A1, 0x0055, 0x0200, 0x023E, 0x001D,
      // modelled blocks
      0x0031, 0x0231, 0x041E, 0x001E, 0x00E0, 0x0243, 0x0443, 0x0293, 0x0092, 0x0085, 0x00FC,
      0x00FF, 0x0014, 0x0015, 0x0026, 0x0027, 0x0028, 0x0029, 0x001A, 0x001B, 0x007D, 0x0208,
      0x00E5, 0x0041, 0x00A0, 0x0867,
      // cells
      0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0201, 0x0203, 0x0204, 0x0205, 0x0206,
      0x0406, 0x007E, 0x027E, 0x00BD, 0x00BE, 0x00D6, 0x00FD, 0x0207, 0x0221, 0x04BC,
      // dropped by the reader, or rebuilt for the file written
      0x020B, 0x00D7, 0x00ED, 0x01A9, 0x002F, 0x00E1, 0x005B, 0x0000,
  };
  return ids.count(id) != 0;
}

// The kept records of a substream in order (a CONTINUE goes with the record before it).
std::vector<Rec> Kept(const std::vector<Rec>& records) {
  std::vector<Rec> out;
  bool keep = false;
  bool in_view = false;
  for (const Rec& r : records) {
    if (r.Id == 0x01AA) in_view = true;  // custom views are dropped, everything inside them
    if (in_view) {
      if (r.Id == 0x01AB) in_view = false;
      keep = false;
      continue;
    }
    if (r.Id == 0x003C) {
      if (keep) out.push_back(r);
      continue;
    }
    keep = !Rebuilt(r.Id);
    if (keep) out.push_back(r);
  }
  return out;
}

// The workbook stream as the reader picks it: "Workbook" before "Book".
Bytes StreamOf(const Bytes& file) {
  if (!TCompoundFile::IsCompoundFile(file)) return file;
  auto doc = TCompoundFile::OpenBytes(file);
  for (std::u16string_view name : {u"Workbook", u"Book"}) {
    for (const auto& child : doc->Root().Children()) {
      if (!child.stream) continue;
      std::u16string upper = child.Name(), wanted(name);
      for (auto& c : upper) c = static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
      for (auto& c : wanted) c = static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
      if (upper == wanted) return child.stream->Data();
    }
  }
  return {};
}

// Files whose kept records are not all in the model, and why.
const std::set<std::string> kKeptExceptions = {
    // A substream after the last sheet that no BOUNDSHEET names: the reader stops at the last
    // sheet of the list, so it is not in the model.
    "53984.xls",
    // A BIFF5 workbook of one chart sheet: the reader makes it one empty worksheet, so none of
    // the chart's records are in the model.
    "64130.xls",
};

struct SheetImage {
  std::u16string Name;
  std::vector<std::pair<uint32_t, std::u16string>> Cells;
  std::vector<std::array<int, 4>> Merged;
  bool operator==(const SheetImage&) const = default;
};

std::vector<SheetImage> Image(TBrambell2& book) {
  std::vector<SheetImage> out;
  for (int i = 0; i < book.Sheets().Count(); ++i) {
    TSheet& s = book.Sheets().GetSheet(i);
    SheetImage im;
    im.Name = s.Name();
    TCellValues& cells = s.Cells();
    cells.BeginIterate();
    while (TCell* c = cells.NextCell()) im.Cells.emplace_back(c->Key(), s.CellText(c->Col(), c->Row()));
    for (int m = 0; m < s.MergedCells().Count(); ++m) {
      const TCellArea& a = s.MergedCells().AreaAt(m);
      im.Merged.push_back({a.Col1(), a.Row1(), a.Col2(), a.Row2()});
    }
    out.push_back(std::move(im));
  }
  return out;
}

// "" when every kept record of each substream comes back in order and byte for byte.
std::string CompareKept(const Bytes& original, const Bytes& written) {
  const auto a = Substreams(original);
  const auto b = Substreams(written);
  if (a.size() != b.size())
    return "substreams " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (size_t s = 0; s < a.size(); ++s) {
    const auto ka = Kept(a[s]), kb = Kept(b[s]);
    for (size_t i = 0; i < std::min(ka.size(), kb.size()); ++i) {
      if (ka[i].Id != kb[i].Id || ka[i].Data != kb[i].Data)
        return "substream " + std::to_string(s) + " kept record " + std::to_string(i) + " id " +
               std::to_string(ka[i].Id) + " vs " + std::to_string(kb[i].Id);
    }
    if (ka.size() != kb.size())
      return "substream " + std::to_string(s) + " kept records " + std::to_string(ka.size()) +
             " vs " + std::to_string(kb.size());
  }
  return "";
}

std::u16string PasswordOf(const std::string& name) {
  if (name == "password.xls") return u"password";
  if (name == "50833.xls") return u"VelvetSweatshop";
  return u"";
}

TEST(WriterCorpusTest, ReadWriteReadGivesTheSameWorkbook) {
  const fs::path dir = test::CorpusDir() / "real";
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
  RegisterBiffReader();
  RegisterBiffWriter();
  const int saved = SystemAnsiCodePage();
  SetSystemAnsiCodePage(1252);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".xls") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  int compared = 0, kept_compared = 0;
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const Bytes original = test::ReadFileBytes(path);
    TBrambell2 book;
    book.SetPassword(PasswordOf(name));
    try {
      ByteSpan span(original);
      book.ReadWorkbookFromStream(&span);
    } catch (const Exception&) {
      continue;  // what does not read is the reader's tests' business
    }
    const TExcelVersion read_version = book.Version();
    if (book.Version() < xvExcel50) book.SetVersion(xvExcel97);
    const std::vector<SheetImage> before = Image(book);
    Bytes written;
    ASSERT_NO_THROW(book.WriteWorkbookToStream(&written));
    Bytes again;
    book.WriteWorkbookToStream(&again);
    if (book.Password().empty()) {
      EXPECT_EQ(again, written) << "a second write differs";
    }

    TBrambell2 back;
    back.SetPassword(book.Password());
    ByteSpan span(written);
    ASSERT_NO_THROW(back.ReadWorkbookFromStream(&span));
    EXPECT_EQ(back.Version(), book.Version());
    EXPECT_TRUE(Image(back) == before) << "sheets, cells or merged cells differ";
    ++compared;

    // Kept records, substream by substream (clear files of BIFF5 and BIFF8).
    if (!book.Password().empty() || read_version < xvExcel50 || kKeptExceptions.count(name)) continue;
    const std::string kept = CompareKept(StreamOf(original), StreamOf(written));
    EXPECT_EQ(kept, "");
    ++kept_compared;
  }
  SetSystemAnsiCodePage(saved);
  EXPECT_GT(compared, 150);
  EXPECT_GT(kept_compared, 150);
}

TEST(WriterCorpusTest, XlsdumpWritesTheVersionAsked) {
  const fs::path dump = test::BinaryDir() / "tools" / "xlsdump";
  if (!fs::exists(dump)) GTEST_SKIP() << "xlsdump is not built";
  const fs::path source = test::CorpusDir() / "real" / "Simple.xls";
  if (!fs::exists(source)) GTEST_SKIP() << "no corpus";
  test::TempDir dir;
  const test::CommandResult original = test::RunCommand({dump.string(), source.string()});
  ASSERT_EQ(original.exit_code, 0) << original.err;
  for (const char* version : {"8", "5"}) {
    SCOPED_TRACE(version);
    const fs::path out = dir / (std::string("v") + version + ".xls");
    test::CommandResult w = test::RunCommand({dump.string(), "--write", out.string(), "--version", version, source.string()});
    ASSERT_EQ(w.exit_code, 0) << w.err;
    test::CommandResult r = test::RunCommand({dump.string(), out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The same sheets and cells; only the version differs.
    const std::string want = "{\"version\": " + std::string(version) + original.out.substr(original.out.find(','));
    EXPECT_EQ(r.out, want);
  }
  // BIFF4: the first sheet in a plain file.
  const fs::path four = dir / "v4.xls";
  ASSERT_EQ(test::RunCommand({dump.string(), "--write", four.string(), "--version", "4", source.string()}).exit_code, 0);
  const test::CommandResult r4 = test::RunCommand({dump.string(), four.string()});
  ASSERT_EQ(r4.exit_code, 0) << r4.err;
  EXPECT_EQ(r4.out.rfind("{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\"", 0), 0u) << r4.out;
  // Bad usage and a failing write.
  EXPECT_EQ(test::RunCommand({dump.string(), "--write", four.string(), "--version", "3", source.string()}).exit_code, 2);
  const test::CommandResult bad = test::RunCommand({dump.string(), "--write", (dir / "no" / "such" / "x.xls").string(), source.string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_FALSE(bad.err.empty());
}

// Names and bytes of every element under the storage, in order.
std::string Tree(const TCompoundStorage& storage, const std::string& indent = "") {
  std::string out;
  for (const auto& child : storage.Children()) {
    out += indent + ToUtf8(child.Name());
    if (child.stream) {
      const Bytes& d = child.stream->Data();
      out += " " + std::to_string(d.size()) + ":" + std::string(d.begin(), d.end()) + "\n";
    } else {
      out += "/\n" + Tree(*child.storage, indent + "  ");
    }
  }
  return out;
}

TEST(WriterCorpusTest, TheVbaStorageIsCopiedBackWhenMacrosArePreserved) {
  const fs::path path = test::CorpusDir() / "real" / "19599-1.xls";
  if (!fs::exists(path)) GTEST_SKIP() << "no corpus";
  RegisterBiffReader();
  RegisterBiffWriter();
  const Bytes original = test::ReadFileBytes(path);
  const std::string vba = Tree(TCompoundFile::OpenBytes(original)->Root().OpenStorage(u"_VBA_PROJECT_CUR"));
  ASSERT_FALSE(vba.empty());
  TBrambell2 book;
  ByteSpan span(original);
  book.ReadWorkbookFromStream(&span);
  Bytes written;
  book.WriteWorkbookToStream(&written);
  auto doc = TCompoundFile::OpenBytes(written);
  const TCompoundStorage* kept = doc->Root().FindStorage(u"_VBA_PROJECT_CUR");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Tree(*kept), vba);
  // Without PreserveMacros neither the storage nor OBPROJ is written.
  book.SetPreserveMacros(false);
  Bytes bare;
  book.WriteWorkbookToStream(&bare);
  auto doc2 = TCompoundFile::OpenBytes(bare);
  EXPECT_EQ(doc2->Root().FindStorage(u"_VBA_PROJECT_CUR"), nullptr);
  const auto subs = Substreams(doc2->Root().OpenStream(u"Workbook").Data());
  ASSERT_FALSE(subs.empty());
  for (const Rec& r : subs[0]) EXPECT_NE(r.Id, 0x00D3);
}

}  // namespace
}  // namespace korvane
