// Compound documents: the storage tree, writing, reading, and rejecting damaged files.
#include "platform/compound_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <sstream>

#include "platform/bytes.h"
#include "platform/compound_format.h"
#include "platform/fresh_memory.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

TClsid MakeClsid(uint8_t seed) {
  TClsid c;
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(seed + i);
  return c;
}

void AddStream(TCompoundStorage& st, std::u16string_view name, Bytes data) {
  st.CreateStream(name).SetData(std::move(data));
}

// Element by element equality: names, kinds, class ids and bytes.
void ExpectSameTree(const TCompoundStorage& a, const TCompoundStorage& b, const std::string& path = "/") {
  EXPECT_EQ(a.Clsid(), b.Clsid()) << path;
  ASSERT_EQ(a.ElementCount(), b.ElementCount()) << path;
  for (const auto& c : a.Children()) {
    std::string here = path + std::string(c.Name().begin(), c.Name().end());
    if (c.stream) {
      const TCompoundStream* o = b.FindStream(c.stream->Name());
      ASSERT_NE(o, nullptr) << here;
      EXPECT_EQ(o->Name(), c.stream->Name()) << here;
      EXPECT_TRUE(o->Data() == c.stream->Data()) << here;
      EXPECT_EQ(o->Clsid(), c.stream->Clsid()) << here;
    } else {
      const TCompoundStorage* o = b.FindStorage(c.storage->Name());
      ASSERT_NE(o, nullptr) << here;
      ExpectSameTree(*c.storage, *o, here + "/");
    }
  }
}

void ExpectRaises(const std::function<void()>& f, const std::string& part) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected one containing: " << part;
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(part), std::string::npos) << e.Message();
  }
}

// ---- names ----

TEST(CompoundNames, OrderIsLengthFirstThenUpperCasedUnits) {
  struct Case {
    std::u16string a, b;
    int expected;
  } cases[] = {
      {u"B", u"AA", -1},           // shorter first, whatever the letters
      {u"abc", u"ABC", 0},         // case is ignored
      {u"abd", u"ABC", 1},
      {u"Book", u"WORKBOOK", -1},
      {u"_", u"a", 1},             // 'a' upper-cases to 'A' (0x41), before '_' (0x5F)
      {u"\u00e9", u"\u00c9", 0},  // é and É are one name
      {u"\u0005S", u"\u0001C", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareCompoundNames(c.a, c.b), c.expected);
    EXPECT_EQ(CompareCompoundNames(c.b, c.a), -c.expected);
  }
}

// ---- storage tree ----

TEST(CompoundStorage, LookupIgnoresCaseAndCreateReplaces) {
  TCompoundFile doc;
  TCompoundStorage& root = doc.Root();
  AddStream(root, u"Workbook", Pattern(10, 1));
  root.CreateStorage(u"_VBA_PROJECT_CUR");
  EXPECT_NE(root.FindStream(u"WORKBOOK"), nullptr);
  EXPECT_NE(root.FindStorage(u"_vba_project_cur"), nullptr);
  EXPECT_EQ(root.FindStorage(u"workbook"), nullptr);  // a stream, not a storage
  EXPECT_EQ(root.FindStream(u"Book"), nullptr);
  ExpectRaises([&] { root.OpenStream(u"Book"); }, "no stream \"Book\"");
  ExpectRaises([&] { root.OpenStorage(u"Workbook"); }, "no storage \"Workbook\"");

  // Creating under a name that differs only in case replaces the element, kind and all.
  root.CreateStorage(u"WORKBOOK");
  EXPECT_EQ(root.ElementCount(), 2u);
  EXPECT_EQ(root.FindStream(u"Workbook"), nullptr);
  ASSERT_NE(root.FindStorage(u"workbook"), nullptr);
  EXPECT_EQ(root.FindStorage(u"workbook")->Name(), u"WORKBOOK");

  root.DestroyElement(u"workBOOK");
  EXPECT_EQ(root.ElementCount(), 1u);
  ExpectRaises([&] { root.DestroyElement(u"Workbook"); }, "no element \"Workbook\"");
}

TEST(CompoundStorage, RejectsInvalidNames) {
  TCompoundFile doc;
  for (std::u16string name : {std::u16string(), std::u16string(32, u'x'), std::u16string(u"a/b"),
                              std::u16string(u"a\\b"), std::u16string(u"a:b"), std::u16string(u"a!b")})
    ExpectRaises([&] { doc.Root().CreateStream(name); }, "Invalid compound document element name");
  doc.Root().CreateStream(std::u16string(31, u'x'));
  doc.Root().CreateStream(u"\u0005SummaryInformation");
  EXPECT_EQ(doc.Root().ElementCount(), 2u);
}

TEST(CompoundStorage, EnumElementsGivesNameKindSizeAndClsid) {
  TCompoundFile doc;
  AddStream(doc.Root(), u"Book", Pattern(300, 2));
  doc.Root().CreateStorage(u"Sub").SetClsid(MakeClsid(9));
  auto list = doc.Root().EnumElements();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, u"Book");
  EXPECT_EQ(list[0].Kind, TCompoundElementKind::Stream);
  EXPECT_EQ(list[0].Size, 300u);
  EXPECT_EQ(list[1].Name, u"Sub");
  EXPECT_EQ(list[1].Kind, TCompoundElementKind::Storage);
  EXPECT_EQ(list[1].Clsid, MakeClsid(9));
}

TEST(CompoundStorage, CopyToIsDeepAndKeepsClsids) {
  TCompoundFile src;
  src.Root().SetClsid(MakeClsid(1));
  AddStream(src.Root(), u"Workbook", Pattern(5000, 3));
  TCompoundStorage& vba = src.Root().CreateStorage(u"_VBA_PROJECT_CUR");
  vba.SetClsid(MakeClsid(2));
  TCompoundStorage& inner = vba.CreateStorage(u"VBA");
  AddStream(inner, u"dir", Pattern(200, 4));
  inner.FindStream(u"dir")->SetClsid(MakeClsid(3));

  TCompoundFile dst;
  AddStream(dst.Root(), u"WORKBOOK", Pattern(10, 5));  // replaced by the copy
  AddStream(dst.Root(), u"Other", Pattern(10, 6));     // kept
  src.Root().CopyTo(dst.Root());
  EXPECT_EQ(dst.Root().ElementCount(), 3u);
  EXPECT_EQ(dst.Root().Clsid(), MakeClsid(1));
  EXPECT_TRUE(dst.Root().FindStream(u"workbook")->Data() == Pattern(5000, 3));
  TCompoundStorage& copied = dst.Root().OpenStorage(u"_VBA_PROJECT_CUR");
  EXPECT_EQ(copied.Clsid(), MakeClsid(2));
  EXPECT_EQ(copied.OpenStorage(u"VBA").OpenStream(u"dir").Clsid(), MakeClsid(3));

  // The copy is independent of its source.
  inner.OpenStream(u"dir").Write(Pattern(4, 99));
  EXPECT_TRUE(copied.OpenStorage(u"VBA").OpenStream(u"dir").Data() == Pattern(200, 4));

  // Copying a storage into its own child terminates and copies the state before the copy.
  src.Root().CopyTo(vba);
  EXPECT_NE(vba.FindStream(u"Workbook"), nullptr);
  EXPECT_NE(vba.OpenStorage(u"_VBA_PROJECT_CUR").FindStorage(u"VBA"), nullptr);
}

// ---- streams ----

TEST(CompoundStream, ReadWriteSeekAndOverwriteInPlace) {
  TCompoundStream s(u"Workbook");
  EXPECT_EQ(s.Write(Bytes{1, 2, 3, 4, 5, 6}), 6u);
  EXPECT_EQ(s.Position(), 6u);
  EXPECT_EQ(s.Seek(2), 2u);
  s.Write(Bytes{9, 9});  // overwrite in place
  EXPECT_EQ(s.Size(), 6u);
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::End), 5u);
  s.Write(Bytes{7, 8});  // passes the end: extends
  EXPECT_TRUE(s.Data() == (Bytes{1, 2, 9, 9, 5, 7, 8}));
  EXPECT_EQ(s.Seek(-3, TSeekOrigin::Current), 4u);
  uint8_t buf[8] = {};
  EXPECT_EQ(s.Read(buf, sizeof buf), 3u);  // stops at the end
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(s.Read(buf, sizeof buf), 0u);
  ExpectRaises([&] { s.Seek(-8, TSeekOrigin::End); }, "Seek outside");
  EXPECT_EQ(s.Position(), 7u);  // a failed seek leaves the position

  s.Seek(10);  // a write behind the end fills the gap with zeros
  s.Write(Bytes{1});
  EXPECT_TRUE(s.Data() == (Bytes{1, 2, 9, 9, 5, 7, 8, 0, 0, 0, 1}));
  s.SetSize(3);
  EXPECT_TRUE(s.Data() == (Bytes{1, 2, 9}));
}

// Writes at every kind of position (inside, across the end, at it, past it), small and
// beyond a megabyte so that the buffer grows many times, give what a plain byte model gives.
// Writes and seeks against a plain byte model; room reserved ahead (enough, too little, or
// given after some bytes are in) never changes what the stream holds.
TEST(CompoundStream, WritesMatchAPlainByteModel) {
  struct Plan {
    size_t reserve_after;  // ops done before Reserve; SIZE_MAX: never
    uint64_t bytes;
  } plans[] = {{SIZE_MAX, 0}, {0, 8 << 20}, {0, 100}, {3, 2 << 20}, {8, 1}};
  for (const Plan& plan : plans) {
    TCompoundStream s(u"Workbook");
    Bytes model;
    struct Op {
      int64_t seek;  // -1: stay where the last write ended
      size_t size;
    } ops[] = {{-1, 1},       {-1, 0},      {-1, 4095},  {-1, 4097},    {0, 3},          {2, 10},
               {-1, 1 << 20}, {100, 5000},  {-1, 3},     {2000000, 7},  {-1, (3 << 20) + 1},
               {5, 1},        {4000000, 9}, {-1, 1},     {6500000, 64}, {6500030, 100}};
    uint8_t seed = 1;
    size_t done = 0;
    for (const Op& op : ops) {
      if (done++ == plan.reserve_after) {
        s.Reserve(plan.bytes);
        ASSERT_TRUE(s.Data() == model) << "reserve " << plan.bytes;
      }
      if (op.seek >= 0) s.Seek(op.seek);
      const size_t at = static_cast<size_t>(s.Position());
      const Bytes data = Pattern(op.size, seed++);
      EXPECT_EQ(s.Write(data), op.size);
      if (!data.empty()) {
        if (model.size() < at + data.size()) model.resize(at + data.size(), 0);
        std::copy(data.begin(), data.end(), model.begin() + static_cast<ptrdiff_t>(at));
      }
      ASSERT_EQ(s.Position(), at + op.size) << op.seek << "+" << op.size;
      ASSERT_TRUE(s.Data() == model) << op.seek << "+" << op.size << ", reserve " << plan.bytes;
    }
  }
}

// ---- writing and reading back ----

// A laid-out document gives the same bytes however it goes out: its size, appended behind
// bytes already there, or written to a stream.
TEST(CompoundRoundTrip, LaidOutDocumentGoesOutTheSameEveryWay) {
  for (size_t big : {0, 5000, 70000}) {
    SCOPED_TRACE(big);
    TCompoundFile doc;
    if (big) AddStream(doc.Root(), u"Workbook", Pattern(big, 1));
    AddStream(doc.Root(), u"Sum", Pattern(300, 2));
    AddStream(doc.Root().CreateStorage(u"Sub"), u"Inner", Pattern(big / 2 + 1, 3));
    const Bytes expected = doc.SaveToBytes();
    const TCompoundSave save(doc.Root());
    EXPECT_EQ(save.Size(), expected.size());
    Bytes appended = {1, 2, 3};
    save.AppendTo(appended);
    ASSERT_EQ(appended.size(), expected.size() + 3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), appended.begin() + 3));
    std::ostringstream out;
    save.WriteTo(out);
    EXPECT_TRUE(out.str() == std::string(expected.begin(), expected.end()));
  }
}

// Sizes around the mini stream cut-off and the sector sizes.
TEST(CompoundRoundTrip, StreamsOfEverySizeClassAndNestedStorages) {
  TCompoundFile doc;
  doc.Root().SetClsid(MakeClsid(0x20));
  const size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 70000};
  uint8_t seed = 1;
  for (size_t n : sizes) AddStream(doc.Root(), u"S" + std::u16string(1, char16_t(u'a' + seed)), Pattern(n, seed)), ++seed;
  TCompoundStorage* st = &doc.Root();
  for (int depth = 0; depth < 5; ++depth) {
    st = &st->CreateStorage(u"Level");
    st->SetClsid(MakeClsid(static_cast<uint8_t>(depth)));
    AddStream(*st, u"\u0005SummaryInformation", Pattern(100 + depth, 50));
    AddStream(*st, u"Big", Pattern(5000 + depth, 60));
  }
  Bytes bytes = doc.SaveToBytes();
  EXPECT_EQ(bytes.size() % 512, 0u);
  auto back = TCompoundFile::OpenBytes(bytes);
  ExpectSameTree(doc.Root(), back->Root());
  // And the rewritten document is the same bytes: the layout depends on the tree alone.
  EXPECT_TRUE(back->SaveToBytes() == bytes);
}

TEST(CompoundRoundTrip, FileLengthIsExactlyItsSectors) {
  struct Case {
    std::vector<size_t> streams;
    size_t expected;
  } cases[] = {
      {{}, 512 + 2 * 512},                       // FAT, directory
      {{100}, 512 + 4 * 512},                    // FAT, directory, mini FAT, mini stream
      {{4096}, 512 + (2 + 8) * 512},             // FAT, directory, 8 stream sectors
      {{4097}, 512 + (2 + 9) * 512},
      {{10, 10, 10, 10}, 512 + (1 + 2 + 1 + 1) * 512},  // five directory entries need two sectors
  };
  for (const Case& c : cases) {
    TCompoundFile doc;
    for (size_t i = 0; i < c.streams.size(); ++i)
      AddStream(doc.Root(), u"s" + std::u16string(1, char16_t(u'0' + i)), Pattern(c.streams[i], 1));
    EXPECT_EQ(doc.SaveToBytes().size(), c.expected) << c.streams.size();
  }
}

TEST(CompoundRoundTrip, SaveToFileAndOpenFile) {
  test::TempDir dir;
  TCompoundFile doc;
  AddStream(doc.Root(), u"Workbook", Pattern(9000, 7));
  doc.SaveToFile(dir / "a.xls");
  EXPECT_TRUE(TCompoundFile::IsCompoundFile(dir / "a.xls"));
  EXPECT_EQ(std::filesystem::file_size(dir / "a.xls"), doc.SaveToBytes().size());
  ExpectSameTree(doc.Root(), TCompoundFile::OpenFile(dir / "a.xls")->Root());
  ExpectRaises([&] { TCompoundFile::OpenFile(dir / "missing.xls"); }, "Can not open the file");
  ExpectRaises([&] { TCompoundFile::OpenFile(dir.Path()); }, "Can not open the file");  // a folder
  EXPECT_FALSE(TCompoundFile::IsCompoundFile(dir / "missing.xls"));
}

// More than 109 FAT sectors need DIFAT sectors (a stream above 7 MB).
TEST(CompoundRoundTrip, LargeDocumentUsesDifat) {
  TCompoundFile doc;
  AddStream(doc.Root(), u"Workbook", Pattern(8 * 1024 * 1024 + 123, 11));
  AddStream(doc.Root(), u"\u0005SummaryInformation", Pattern(400, 12));
  Bytes bytes = doc.SaveToBytes();
  EXPECT_GT(GetU32(bytes, 44), 109u);  // FAT sectors
  EXPECT_GE(GetU32(bytes, 72), 1u);    // DIFAT sectors
  ExpectSameTree(doc.Root(), TCompoundFile::OpenBytes(bytes)->Root());
}

// Reads the directory entries of a written document (512-byte sectors, FAT in the header).
struct RawEntry {
  std::u16string name;
  uint8_t type, color;
  uint32_t left, right, child;
};

uint32_t FatEntry(const Bytes& b, uint32_t sector) {
  uint32_t fat_sector = GetU32(b, 76 + 4 * (sector / 128));
  return GetU32(b, 512 + fat_sector * 512 + 4 * (sector % 128));
}

std::vector<uint32_t> DirSectors(const Bytes& b) {
  std::vector<uint32_t> out;
  for (uint32_t s = GetU32(b, 48); s != 0xFFFFFFFE; s = FatEntry(b, s)) out.push_back(s);
  return out;
}

size_t DirEntryOffset(const Bytes& b, size_t index) {
  return 512 + DirSectors(b).at(index / 4) * 512 + (index % 4) * 128;
}

std::vector<RawEntry> RawDirectory(const Bytes& b) {
  std::vector<RawEntry> out;
  for (size_t i = 0; i < DirSectors(b).size() * 4; ++i) {
    size_t o = DirEntryOffset(b, i);
    RawEntry e;
    size_t len = GetU16(b, o + 64);
    for (size_t k = 0; k + 1 < len / 2; ++k) e.name.push_back(static_cast<char16_t>(GetU16(b, o + 2 * k)));
    e.type = b[o + 66];
    e.color = b[o + 67];
    e.left = GetU32(b, o + 68);
    e.right = GetU32(b, o + 72);
    e.child = GetU32(b, o + 76);
    out.push_back(e);
  }
  return out;
}

// Checks one sibling tree: in name order, no red node with a red child, the same number of
// black nodes on every path. Returns the black height; counts the nodes into seen.
int CheckRedBlack(const std::vector<RawEntry>& d, uint32_t id, const std::u16string* lo, const std::u16string* hi,
                  size_t& seen) {
  if (id == 0xFFFFFFFF) return 1;
  const RawEntry& e = d.at(id);
  ++seen;
  if (lo) {
    EXPECT_LT(CompareCompoundNames(*lo, e.name), 0);
  }
  if (hi) {
    EXPECT_LT(CompareCompoundNames(e.name, *hi), 0);
  }
  for (uint32_t c : {e.left, e.right})
    if (e.color == 0 && c != 0xFFFFFFFF) {
      EXPECT_EQ(d.at(c).color, 1) << "red node with a red child";
    }
  int l = CheckRedBlack(d, e.left, lo, &e.name, seen);
  int r = CheckRedBlack(d, e.right, &e.name, hi, seen);
  EXPECT_EQ(l, r) << "black heights differ";
  return l + (e.color == 1 ? 1 : 0);
}

TEST(CompoundRoundTrip, ChildrenFormRedBlackTreesInNameOrder) {
  for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33, 100}) {
    TCompoundFile doc;
    for (size_t i = 0; i < n; ++i) {
      // Names of varying length and case so that the order differs from creation order.
      std::u16string name = (i % 3 == 0 ? u"x" : u"Ab") + std::u16string(i % 5, u'z') + char16_t(u'A' + i % 26) +
                            char16_t(u'a' + i / 26);
      AddStream(doc.Root(), name, Pattern(i, 1));
    }
    Bytes b = doc.SaveToBytes();
    auto d = RawDirectory(b);
    ASSERT_EQ(d[0].type, 5);
    size_t seen = 0;
    uint32_t top = d[0].child;
    if (top != 0xFFFFFFFF) {
      EXPECT_EQ(d[top].color, 1) << "the tree's root is black";
    }
    CheckRedBlack(d, top, nullptr, nullptr, seen);
    EXPECT_EQ(seen, n);
  }
}

// A document with 4096-byte sectors (major version 4), built by hand: header sector, FAT at
// sector 0, directory at 1, mini FAT at 2, mini stream at 3, "Big" at 4-6.
Bytes Version4Document() {
  const size_t ss = 4096;
  Bytes b(ss * 8, 0);
  MutableByteSpan o(b);
  const uint8_t sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(sig), std::end(sig), b.begin());
  PutU16(o, 24, 0x3E);
  PutU16(o, 26, 4);
  PutU16(o, 28, 0xFFFE);
  PutU16(o, 30, 12);
  PutU16(o, 32, 6);
  PutU32(o, 40, 1);  // directory sectors
  PutU32(o, 44, 1);
  PutU32(o, 48, 1);
  PutU32(o, 56, 4096);
  PutU32(o, 60, 2);
  PutU32(o, 64, 1);
  PutU32(o, 68, 0xFFFFFFFE);
  for (int i = 0; i < 109; ++i) PutU32(o, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
  auto sector = [&](uint32_t id) { return ss + id * ss; };
  uint32_t fat[] = {0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 5, 6, 0xFFFFFFFE};
  for (size_t i = 0; i < 1024; ++i) PutU32(o, sector(0) + 4 * i, i < 7 ? fat[i] : 0xFFFFFFFF);
  auto entry = [&](size_t i, std::u16string name, uint8_t type, uint32_t child, uint32_t right, uint32_t start,
                   uint64_t size) {
    size_t e = sector(1) + i * 128;
    for (size_t k = 0; k < name.size(); ++k) PutU16(o, e + 2 * k, name[k]);
    PutU16(o, e + 64, static_cast<uint16_t>(2 * (name.size() + 1)));
    b[e + 66] = type;
    b[e + 67] = 1;
    PutU32(o, e + 68, 0xFFFFFFFF);
    PutU32(o, e + 72, right);
    PutU32(o, e + 76, child);
    PutU32(o, e + 116, start);
    PutU64(o, e + 120, size);
  };
  entry(0, u"Root Entry", 5, 1, 0xFFFFFFFF, 3, 192);
  entry(1, u"Big", 2, 0xFFFFFFFF, 2, 4, 10000);
  entry(2, u"Small", 2, 0xFFFFFFFF, 0xFFFFFFFF, 0, 130);
  for (size_t i = 3; i < 32; ++i)
    for (size_t k : {68, 72, 76}) PutU32(o, sector(1) + i * 128 + k, 0xFFFFFFFF);
  uint32_t minifat[] = {1, 2, 0xFFFFFFFE};
  for (size_t i = 0; i < 1024; ++i) PutU32(o, sector(2) + 4 * i, i < 3 ? minifat[i] : 0xFFFFFFFF);
  Bytes small = Pattern(130, 40), big = Pattern(10000, 41);
  std::copy(small.begin(), small.end(), b.begin() + static_cast<ptrdiff_t>(sector(3)));
  std::copy(big.begin(), big.end(), b.begin() + static_cast<ptrdiff_t>(sector(4)));
  b.resize(sector(4) + 10000);  // a short last sector reads as zero-padded
  return b;
}

TEST(CompoundRead, Version4WithLargeSectors) {
  Bytes b = Version4Document();
  EXPECT_TRUE(TCompoundFile::IsCompoundFile(b));
  auto doc = TCompoundFile::OpenBytes(b);
  EXPECT_TRUE(doc->Root().OpenStream(u"big").Data() == Pattern(10000, 41));
  EXPECT_TRUE(doc->Root().OpenStream(u"SMALL").Data() == Pattern(130, 40));
  // Written again with 512-byte sectors, the elements are the same.
  ExpectSameTree(doc->Root(), TCompoundFile::OpenBytes(doc->SaveToBytes())->Root());

  // Sizes are 64 bits wide here: one near 2^64 must not wrap in the sector arithmetic.
  for (size_t entry : {0, 1}) {
    Bytes bad = b;
    PutU64(bad, 4096 + 4096 + entry * 128 + 120, ~uint64_t{0});
    ExpectRaises([&] { TCompoundFile::OpenBytes(bad); }, "larger than the file");
  }
}

// ---- damaged documents ----

// A small valid document: root, "Workbook" (20000 bytes, sectors; more than half the file, so
// that opening the file lets it take the file image over), "Sum" (100 bytes, mini), storage
// "Sub" holding "Inner" (5000 bytes).
Bytes SampleDocument() {
  TCompoundFile doc;
  AddStream(doc.Root(), u"Workbook", Pattern(20000, 1));
  AddStream(doc.Root(), u"Sum", Pattern(100, 2));
  AddStream(doc.Root().CreateStorage(u"Sub"), u"Inner", Pattern(5000, 3));
  return doc.SaveToBytes();
}

size_t EntryOf(const Bytes& b, std::u16string_view name) {
  auto d = RawDirectory(b);
  for (size_t i = 0; i < d.size(); ++i)
    if (d[i].name == name) return i;
  ADD_FAILURE() << "no entry";
  return 0;
}

void SetFat(Bytes& b, uint32_t sector, uint32_t value) {
  uint32_t fat_sector = GetU32(b, 76 + 4 * (sector / 128));
  PutU32(b, 512 + fat_sector * 512 + 4 * (sector % 128), value);
}

TEST(CompoundRead, DamagedDocumentsRaiseWithAMessage) {
  const Bytes good = SampleDocument();
  ASSERT_NO_THROW(TCompoundFile::OpenBytes(good));
  test::TempDir dir;
  auto entry = [&](const Bytes& b, std::u16string_view n) { return DirEntryOffset(b, EntryOf(b, n)); };
  auto start_of = [&](const Bytes& b, std::u16string_view n) { return GetU32(b, entry(b, n) + 116); };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* message;
  } cases[] = {
      {"not a compound document", [](Bytes& b) { b[0] = 'P'; }, "The file is not a compound document"},
      {"empty input", [](Bytes& b) { b.clear(); }, "The file is not a compound document"},
      {"truncated header", [](Bytes& b) { b.resize(300); }, "shorter than its header"},
      {"byte order", [](Bytes& b) { PutU16(b, 28, 0xFEFF); }, "byte order"},
      {"sector shift", [](Bytes& b) { PutU16(b, 30, 10); }, "sector size shift 10"},
      {"mini sector shift", [](Bytes& b) { PutU16(b, 32, 7); }, "mini sector size"},
      {"FAT count", [](Bytes& b) { PutU32(b, 44, 0x40000000); }, "more FAT sectors than the file holds"},
      {"FAT sector outside", [](Bytes& b) { PutU32(b, 76, 5000); }, "outside the file"},
      {"DIFAT missing", [](Bytes& b) { PutU32(b, 44, GetU32(b, 44) + 109); b.resize(b.size() + 512 * 120); },
       "DIFAT chain ends"},
      {"directory start", [](Bytes& b) { PutU32(b, 48, 0x7FFFFFFF); }, "directory names sector 0x7FFFFFFF"},
      {"directory loops", [&](Bytes& b) { SetFat(b, GetU32(b, 48), GetU32(b, 48)); }, "belongs to another chain"},
      {"stream chain loops", [&](Bytes& b) { uint32_t s = start_of(b, u"Workbook"); SetFat(b, s + 3, s); },
       "belongs to another chain"},
      {"stream chain short", [&](Bytes& b) { SetFat(b, start_of(b, u"Workbook") + 2, 0xFFFFFFFE); },
       "chain of the stream \"Workbook\" is shorter than its size"},
      {"two streams share sectors", [&](Bytes& b) { PutU32(b, entry(b, u"Inner") + 116, start_of(b, u"Workbook")); },
       "belongs to another chain"},
      {"stream larger than file", [&](Bytes& b) { PutU32(b, entry(b, u"Workbook") + 120, 0x7FFFFFFF); },
       "larger than the file"},
      {"mini chain outside", [&](Bytes& b) { PutU32(b, entry(b, u"Sum") + 116, 1000); }, "leaves the mini stream"},
      {"mini stream larger", [&](Bytes& b) { PutU32(b, entry(b, u"Sum") + 120, 4000); }, "larger than the mini stream"},
      {"link outside directory", [&](Bytes& b) { PutU32(b, DirEntryOffset(b, 0) + 76, 77); },
       "names entry 77 that is not in the directory"},
      {"tree loops", [&](Bytes& b) {
         size_t top = GetU32(b, DirEntryOffset(b, 0) + 76);
         PutU32(b, DirEntryOffset(b, top) + 68, static_cast<uint32_t>(top));
       }, "reaches entry"},
      {"storage contains itself", [&](Bytes& b) {
         size_t sub = EntryOf(b, u"Sub");
         PutU32(b, DirEntryOffset(b, sub) + 76, static_cast<uint32_t>(sub));
       }, "reaches entry"},
      {"unused entry in tree", [&](Bytes& b) { b[entry(b, u"Inner") + 66] = 0; }, "not a stream or storage"},
      {"name length", [&](Bytes& b) { PutU16(b, entry(b, u"Sum") + 64, 70); }, "wrong name length"},
      {"empty name", [&](Bytes& b) { PutU16(b, entry(b, u"Sum") + 64, 0); }, "has no name"},
      {"root type", [&](Bytes& b) { b[DirEntryOffset(b, 0) + 66] = 1; }, "not the root"},
      {"duplicate names", [&](Bytes& b) {
         size_t o = entry(b, u"Sum");
         PutU16(b, o + 2, 'U');
         PutU16(b, o + 4, 'B');
       }, "holds \"SUB\" twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.damage(b);
    ExpectRaises([&] { TCompoundFile::OpenBytes(b); }, c.message);
    // Opening the file reads its own image, which the largest stream may take over.
    test::WriteFileBytes(dir / "damaged.xls", b);
    ExpectRaises([&] { TCompoundFile::OpenFile(dir / "damaged.xls"); }, c.message);
  }
}

// The sectors of a root-level stream's chain, in chain order.
std::vector<uint32_t> StreamChain(const Bytes& b, std::u16string_view name) {
  std::vector<uint32_t> chain;
  for (uint32_t id = GetU32(b, DirEntryOffset(b, EntryOf(b, name)) + 116); id < 0xFFFFFFFA; id = FatEntry(b, id))
    chain.push_back(id);
  return chain;
}

// Moves a root-level stream of sectors onto the given chain: its old sectors are freed, sectors
// past the end of the file extend it, and the bytes follow.
Bytes Relay(const Bytes& b, std::u16string_view name, const std::vector<uint32_t>& chain) {
  const Bytes data = TCompoundFile::OpenBytes(b)->Root().OpenStream(name).Data();
  Bytes out = b;
  for (uint32_t id : StreamChain(b, name)) SetFat(out, id, 0xFFFFFFFF);
  for (size_t k = 0; k < chain.size(); ++k) {
    const size_t at = 512 + static_cast<size_t>(chain[k]) * 512;
    if (out.size() < at + 512) out.resize(at + 512, 0);
    std::fill_n(out.begin() + static_cast<ptrdiff_t>(at), 512, 0);
    const size_t from = k * 512, n = std::min<size_t>(512, data.size() - std::min(data.size(), from));
    std::copy_n(data.begin() + static_cast<ptrdiff_t>(from), n, out.begin() + static_cast<ptrdiff_t>(at));
    SetFat(out, chain[k], k + 1 < chain.size() ? chain[k + 1] : 0xFFFFFFFE);
  }
  PutU32(out, DirEntryOffset(out, EntryOf(out, name)) + 116, chain.front());
  return out;
}

// Opening a file may let its largest stream take the file image over (moving its sectors to
// the front); whatever the layout, the elements read are those read from the bytes.
TEST(CompoundRead, OpenFileReadsWhatOpenBytesReads) {
  test::TempDir dir;
  auto document = [](size_t big, size_t other, bool storage) {
    TCompoundFile doc;
    AddStream(doc.Root(), u"Workbook", Pattern(big, 1));
    if (other) AddStream(doc.Root(), u"Other", Pattern(other, 2));
    AddStream(doc.Root(), u"Sum", Pattern(100, 3));
    if (storage) AddStream(doc.Root().CreateStorage(u"Sub"), u"Inner", Pattern(5000, 4));
    return doc.SaveToBytes();
  };
  // Without the storage "Workbook" is the file's last stream.
  const Bytes base = document(30000, 0, false);
  const std::vector<uint32_t> chain = StreamChain(base, u"Workbook");
  const uint32_t sectors = static_cast<uint32_t>((base.size() - 512) / 512);
  std::vector<uint32_t> reversed(chain.rbegin(), chain.rend());
  // Forward, but the second half past the end of the file, leaving a gap.
  std::vector<uint32_t> gapped(chain.begin(), chain.begin() + chain.size() / 2);
  for (uint32_t k = 0; gapped.size() < chain.size(); ++k) gapped.push_back(sectors + 3 + k);
  // Forward with one step back in the middle.
  std::vector<uint32_t> one_back = chain;
  std::swap(one_back[10], one_back[11]);
  const size_t cut = 300;  // more than the padding of the stream's last sector
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"contiguous stream, most of the file", base},
      {"a storage read after the stream", document(30000, 0, true)},
      {"stream below half of the file", document(20000, 19000, true)},
      {"the other stream the larger", document(5000, 30000, true)},
      {"chain running backwards", Relay(base, u"Workbook", reversed)},
      {"chain forward with a gap", Relay(base, u"Workbook", gapped)},
      {"chain forward with a step back", Relay(base, u"Workbook", one_back)},
      // The file ends inside the stream's last sector: the missing bytes read as zero.
      {"short last sector", Bytes(base.begin(), base.end() - cut)},
      {"short last sector after a gap", [&] {
         Bytes b = Relay(base, u"Workbook", gapped);
         b.resize(b.size() - cut);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto from_bytes = TCompoundFile::OpenBytes(c.bytes);
    test::WriteFileBytes(dir / "doc.xls", c.bytes);
    auto from_file = TCompoundFile::OpenFile(dir / "doc.xls");
    ExpectSameTree(from_bytes->Root(), from_file->Root());
    ExpectSameTree(from_file->Root(), from_bytes->Root());
  }
  // The contents themselves: the pattern, then zeros where the file ends.
  Bytes expected = Pattern(30000, 1);
  const size_t lost = cut - (chain.size() * 512 - expected.size());
  std::fill(expected.end() - static_cast<ptrdiff_t>(lost), expected.end(), 0);
  for (size_t k : {7, 8}) {
    test::WriteFileBytes(dir / "cut.xls", cases[k].bytes);
    EXPECT_TRUE(TCompoundFile::OpenFile(dir / "cut.xls")->Root().OpenStream(u"Workbook").Data() == expected) << k;
  }
  test::WriteFileBytes(dir / "gapped.xls", cases[5].bytes);
  EXPECT_TRUE(TCompoundFile::OpenFile(dir / "gapped.xls")->Root().OpenStream(u"Workbook").Data() == Pattern(30000, 1));
}

// A document opened from a file leaves its streams there until they are used: each use gives
// the bytes, a stream changed first takes its bytes into memory, and bytes the file no longer
// holds (cut since it was opened) raise instead of reading as anything else.
TEST(CompoundRead, StreamsLeftInTheFile) {
  test::TempDir dir;
  TCompoundFile doc;
  AddStream(doc.Root(), u"Workbook", Pattern(30000, 1));
  AddStream(doc.Root(), u"Small", Pattern(100, 2));
  AddStream(doc.Root().CreateStorage(u"Sub"), u"Inner", Pattern(9000, 3));
  test::WriteFileBytes(dir / "doc.xls", doc.SaveToBytes());

  auto opened = TCompoundFile::OpenFile(dir / "doc.xls");
  TCompoundStream& book = opened->Root().OpenStream(u"Workbook");
  ASSERT_NE(book.InFile(), nullptr);
  EXPECT_EQ(opened->Root().OpenStream(u"Small").InFile(), nullptr);  // the mini stream's
  EXPECT_EQ(book.Size(), 30000u);
  Bytes part(5000);
  book.InFile()->ReadAt(24000, part);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), Pattern(30000, 1).begin() + 24000));
  EXPECT_EQ(book.Seek(0, TSeekOrigin::End), 30000u);
  // Writing takes the bytes in first.
  book.Seek(10);
  book.Write(Bytes{1, 2, 3});
  EXPECT_EQ(book.InFile(), nullptr);
  Bytes expected = Pattern(30000, 1);
  std::copy_n(Bytes{1, 2, 3}.begin(), 3, expected.begin() + 10);
  EXPECT_TRUE(book.Data() == expected);

  auto cut = TCompoundFile::OpenFile(dir / "doc.xls");
  std::filesystem::resize_file(dir / "doc.xls", 4096);
  ExpectRaises([&] { (void)cut->Root().OpenStream(u"Workbook").Data(); }, "Can not read the file");
  EXPECT_THROW(cut->Root().OpenStream(u"Workbook").InFile()->ReadAt(29000, MutableByteSpan(part).first(2000)),
               Exception);  // past the end of the stream
}

// A sibling tree that is one long chain (legal, if unbalanced) reads without deep recursion,
// and a storage with many children stays quick to fill.
TEST(CompoundRead, DegenerateSiblingChain) {
  const size_t n = 40000;
  TCompoundFile doc;
  for (size_t i = 0; i < n; ++i) doc.Root().CreateStream(u"s" + std::u16string(1, char16_t(0x4E00 + i % 20000)) +
                                                            std::u16string(1, char16_t(u'a' + i / 20000)));
  Bytes b = doc.SaveToBytes();
  // Relink: root -> 1 -> 2 -> ... through the left links.
  PutU32(b, DirEntryOffset(b, 0) + 76, 1);
  std::vector<uint32_t> dir = DirSectors(b);
  for (size_t i = 1; i <= n; ++i) {
    size_t o = 512 + dir[i / 4] * 512 + (i % 4) * 128;
    PutU32(b, o + 68, i < n ? static_cast<uint32_t>(i + 1) : 0xFFFFFFFF);
    PutU32(b, o + 72, 0xFFFFFFFF);
  }
  auto back = TCompoundFile::OpenBytes(b);
  EXPECT_EQ(back->Root().ElementCount(), n);
  EXPECT_NE(back->Root().FindStream(u"S\u4e00A"), nullptr);
}

TEST(CompoundRead, DeeplyNestedStoragesAreRefused) {
  TCompoundFile doc;
  TCompoundStorage* st = &doc.Root();
  for (int i = 0; i < 70; ++i) st = &st->CreateStorage(u"n");
  ExpectRaises([&] { TCompoundFile::OpenBytes(doc.SaveToBytes()); }, "nested too deeply");
}

TEST(CompoundRead, IsCompoundFileChecksSignatureAndHeader) {
  Bytes good = SampleDocument();
  EXPECT_TRUE(TCompoundFile::IsCompoundFile(good));
  Bytes biff = {0x09, 0x04, 0x06, 0x00, 0x00, 0x00, 0x10, 0x00};
  EXPECT_FALSE(TCompoundFile::IsCompoundFile(biff));
  EXPECT_FALSE(TCompoundFile::IsCompoundFile(ByteSpan(good).first(100)));
  Bytes bad_shift = good;
  PutU16(bad_shift, 30, 8);
  EXPECT_FALSE(TCompoundFile::IsCompoundFile(bad_shift));
}

// Prefaulting is a hint: whatever the range (empty, tiny, unaligned, across pages), the buffer
// and its neighbours keep their bytes.
TEST(CompoundPrefault, LeavesEveryByteAsItWas) {
  const size_t mb = size_t{1} << 20;
  Bytes buffer = Pattern(4 * mb + 777, 9);
  const Bytes before = buffer;
  struct Case {
    size_t offset, size;
  } cases[] = {{0, 0}, {5, 1}, {0, mb - 1}, {0, mb}, {1, mb}, {4093, 2 * mb + 5}, {3, 4 * mb}, {0, buffer.size()}};
  for (const Case& c : cases) {
    PrefaultForWrite(buffer.data() + c.offset, c.size);
    EXPECT_TRUE(buffer == before) << c.offset << "+" << c.size;
  }
  // Fresh memory about to be filled, as the reader uses it.
  Bytes fresh;
  fresh.reserve(3 * mb);
  PrefaultForWrite(fresh.data(), fresh.capacity());
  fresh.insert(fresh.end(), before.begin(), before.begin() + static_cast<ptrdiff_t>(3 * mb));
  EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), before.begin()));
}

// ---- real files ----

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> out;
  for (const char* sub : {"real", "peer"}) {
    auto dir = test::CorpusDir() / sub;
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".xls") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every corpus file opens or fails with the engine's exception; what opens is written again
// and reads back element for element, byte for byte.
TEST(CompoundCorpus, EveryFileOpensOrFailsAndRoundTrips) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  size_t opened = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    Bytes bytes = test::ReadFileBytes(path);
    std::unique_ptr<TCompoundFile> doc;
    try {
      doc = TCompoundFile::OpenBytes(bytes);
    } catch (const Exception& e) {
      EXPECT_FALSE(e.Message().empty());
      continue;
    }
    ++opened;
    EXPECT_TRUE(TCompoundFile::IsCompoundFile(bytes));
    ExpectSameTree(doc->Root(), TCompoundFile::OpenBytes(doc->SaveToBytes())->Root());
  }
  // Nearly all of them are sound compound documents.
  EXPECT_GT(opened, files.size() * 9 / 10);
}

}  // namespace
}  // namespace korvane
