// Storing many strings at once (as reading a table does) must leave the trie exactly as storing
// them one by one would: the same visiting order (the order strings are written in), the same
// depth, the same entry for equal strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/sst.h"
#include "engine/xls_stream.h"
#include "tests/engine/sst_test_support.h"

namespace korvane {
namespace {

// A trie whose hash is given per test; equality is on the text.
class TextTrie : public THashTrie {
 public:
  explicit TextTrie(std::function<uint32_t(uint32_t)> hash) : hash_(std::move(hash)) {}
  uint32_t ItemHash(const TSSTEntry& e) const override { return hash_(Number(e)); }
  bool ItemsEqual(const TSSTEntry& a, const TSSTEntry& b) const override { return Number(a) == Number(b); }
  static uint32_t Number(const TSSTEntry& e) {
    ByteSpan t = e.Text();
    return GetU32(t, 0);
  }
  std::unique_ptr<TSSTEntry> Make(uint32_t number, bool pooled) {
    auto e = pooled ? NewEntry(4, 0) : TSSTEntry::Create(4, 0);
    PutU32(e->Text(), 0, number);
    e->Hash = ItemHash(*e);
    return e;
  }
  std::vector<uint32_t> Order() {
    std::vector<uint32_t> order;
    ForEachItem([&](TSSTEntry& e) {
      order.push_back(Number(e));
      return true;
    });
    return order;
  }

 private:
  std::function<uint32_t(uint32_t)> hash_;
};

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x ^ (x >> 16);
}

TEST(SSTBulkTest, StoringAtOnceLeavesTheTrieOfSingleInsertions) {
  struct Case {
    const char* name;
    std::function<uint32_t(uint32_t)> hash;
    uint32_t items;
  };
  const std::vector<Case> cases = {
      {"spread hashes, nodes down to the third level", Mix, 40000},
      {"one hash: a long chain at the last level", [](uint32_t) { return 0x12345678u; }, 60},
      {"few low bytes: deep narrow nodes", [](uint32_t n) { return Mix(n) & 0x0300FF07u; }, 3000},
      {"few values: equal hashes of different texts", [](uint32_t n) { return Mix(n % 37); }, 2000},
      {"nine per slot at most", [](uint32_t n) { return n % 5 == 0 ? 0x100u * n : 7u; }, 400},
      // Groups by the lowest byte of 47, 48, 49 and then single items: small groups are sorted
      // one way, larger ones another.
      {"groups around the small-sort size",
       [](uint32_t n) {
         const uint32_t low = n < 47 ? 0 : n < 95 ? 1 : n < 144 ? 2 : 3 + n;
         return (Mix(n) & 0xFFFFFF00u) | (low & 0xFF);
       },
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some numbers come twice or more: later copies are duplicates.
    std::vector<uint32_t> numbers;
    for (uint32_t i = 0; i < c.items; ++i) {
      numbers.push_back(i);
      if (i % 97 == 3) numbers.push_back(i / 2);
    }
    TextTrie single(c.hash), bulk(c.hash);
    std::vector<TSSTEntry*> one_by_one;
    for (size_t i = 0; i < numbers.size(); ++i) {
      auto e = single.Make(numbers[i], i % 2 == 0);
      one_by_one.push_back(single.InsertItem(e, c.hash(numbers[i])));
    }
    std::vector<std::unique_ptr<TSSTEntry>> items;
    for (size_t i = 0; i < numbers.size(); ++i) items.push_back(bulk.Make(numbers[i], i % 3 == 0));
    std::vector<TSSTEntry*> stored(items.size());
    bulk.InsertItems(items, stored);

    EXPECT_EQ(bulk.Order(), single.Order());
    EXPECT_EQ(bulk.Depth(), single.Depth());
    EXPECT_EQ(bulk.CountItems(), single.CountItems());
    for (size_t i = 0; i < numbers.size(); ++i) {
      ASSERT_NE(stored[i], nullptr);
      EXPECT_EQ(TextTrie::Number(*stored[i]), numbers[i]);
      // A duplicate stays with the caller and maps to the first copy.
      const bool first = std::find(numbers.begin(), numbers.begin() + static_cast<ptrdiff_t>(i), numbers[i]) ==
                         numbers.begin() + static_cast<ptrdiff_t>(i);
      EXPECT_EQ(items[i] == nullptr, first) << i;
      if (!first) {
        EXPECT_NE(stored[i], items[i].get());
      }
    }
    // The built trie goes on working as a trie: finds, inserts and removals.
    for (uint32_t n : {0u, c.items / 2, c.items - 1}) {
      auto probe = bulk.Make(n, false);
      EXPECT_EQ(bulk.FindItem(*probe, probe->Hash), stored[std::find(numbers.begin(), numbers.end(), n) - numbers.begin()]);
      EXPECT_TRUE(bulk.RemoveItem(*probe, probe->Hash));
      EXPECT_TRUE(single.RemoveItem(*probe, probe->Hash));
      auto again = bulk.Make(n, true);
      bulk.InsertItem(again, again->Hash);
      auto again_single = single.Make(n, false);
      single.InsertItem(again_single, again_single->Hash);
    }
    EXPECT_EQ(bulk.Order(), single.Order());
  }
}

TEST(SSTBulkTest, StoringIntoAFilledTrieInsertsOneByOne) {
  TextTrie single(Mix), bulk(Mix);
  for (uint32_t n = 0; n < 300; ++n) {
    auto a = single.Make(n, false);
    single.InsertItem(a, a->Hash);
    auto b = bulk.Make(n, false);
    bulk.InsertItem(b, b->Hash);
  }
  std::vector<std::unique_ptr<TSSTEntry>> items;
  for (uint32_t n = 250; n < 3000; ++n) items.push_back(bulk.Make(n, true));
  std::vector<TSSTEntry*> stored(items.size());
  bulk.InsertItems(items, stored);
  for (uint32_t n = 250; n < 3000; ++n) {
    auto e = single.Make(n, true);
    single.InsertItem(e, e->Hash);
  }
  EXPECT_EQ(bulk.Order(), single.Order());
  for (size_t i = 0; i < 50; ++i) EXPECT_NE(items[i], nullptr);  // 250..299 were there
  EXPECT_EQ(items[50], nullptr);
  std::vector<TSSTEntry*> short_result(1);
  EXPECT_THROW(bulk.InsertItems(items, short_result), Exception);
}

// A BIFF8 SST record (with CONTINUE records) of the given 8-bit strings.
Bytes SstRecords(const std::vector<std::string>& texts) {
  Bytes body;
  AppendU32(body, static_cast<uint32_t>(texts.size()));
  AppendU32(body, static_cast<uint32_t>(texts.size()));
  Bytes out;
  uint16_t id = 0x00FC;
  auto flush = [&] {
    AppendU16(out, id);
    AppendU16(out, static_cast<uint16_t>(body.size()));
    AppendBytes(out, body);
    body.clear();
    id = 0x003C;
  };
  for (const std::string& t : texts) {
    if (body.size() + 3 + t.size() > 8224) flush();
    AppendU16(body, static_cast<uint16_t>(t.size()));
    body.push_back(0);
    body.insert(body.end(), t.begin(), t.end());
  }
  flush();
  return out;
}

TEST(SSTBulkTest, ATableReadKeepsTheOrderOfStringsAddedOneByOne) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back("r" + std::to_string(i / 20) + "c" + std::to_string(i % 20) + " text");
  texts.push_back("r3c4 text");  // a duplicate: its index refers to the first copy
  Bytes file = {0x09, 0x04, 6, 0, 0, 0, 0x10, 0, 0, 0};  // a BIFF4 BOF makes a plain record file
  AppendBytes(file, SstRecords(texts));
  ByteSpan span(file);
  TXLSStream s;
  TBiffRecordHeader h;
  OpenAtSecondRecord(s, span, h);
  TSST2 read(nullptr);
  read.ReadSST(s, h.Length);

  TSST2 added(nullptr);
  for (const std::string& t : texts) added.AddString(std::u16string(t.begin(), t.end()));
  std::vector<std::u16string> read_order, added_order;
  read.ForEachItem([&](TSSTEntry& e) {
    read_order.push_back(read.StringText(e));
    return true;
  });
  added.ForEachItem([&](TSSTEntry& e) {
    added_order.push_back(added.StringText(e));
    return true;
  });
  EXPECT_EQ(read_order, added_order);
  EXPECT_EQ(read.Depth(), 1);  // split slots: chains moved into sub-nodes
  ASSERT_EQ(read.IndexCount(), 20001);
  EXPECT_EQ(read.EntryAt(20000), read.EntryAt(64));
  EXPECT_EQ(read.EntryAt(64)->Index, 64);
  EXPECT_EQ(read.StringText(*read.EntryAt(19999)), u"r999c19 text");
}

// A table read from a file builds its trie on first need; whichever use comes first must
// see every string read.
TEST(SSTBulkTest, EveryFirstUseOfAReadTableSeesTheStringsRead) {
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) texts.push_back("s" + std::to_string(i));
  Bytes file = {0x09, 0x04, 6, 0, 0, 0, 0x10, 0, 0, 0};
  AppendBytes(file, SstRecords(texts));
  ByteSpan span(file);
  auto read = [&](TSST2& table) {
    TXLSStream s;
    TBiffRecordHeader h;
    OpenAtSecondRecord(s, span, h);
    table.ReadSST(s, h.Length);
  };
  TXFonts fonts;
  auto order = [](TSST2& table) {
    std::vector<std::u16string> texts;
    table.ForEachItem([&](TSSTEntry& e) {
      texts.push_back(TSST2::StringText(e));
      return true;
    });
    return texts;
  };
  TSST2 reference(&fonts);
  read(reference);
  const std::vector<std::u16string> expected_order = order(reference);
  ASSERT_EQ(expected_order.size(), 3000u);
  TSST2 written_first(&fonts);
  read(written_first);
  EXPECT_EQ(WriteTable(written_first), WriteTable(reference));

  struct Case {
    const char* name;
    std::function<void(TSST2&)> use;
    size_t count_after;
  };
  const std::vector<Case> cases = {
      {"adding a text read finds its entry",
       [](TSST2& t) {
         TSSTEntry* e = t.AddString(u"s1234");
         EXPECT_EQ(e, t.EntryAt(1234));
         EXPECT_EQ(e->RefCount, 1);
       },
       3000},
      {"adding a new text", [](TSST2& t) { EXPECT_EQ(t.AddString(u"new")->RefCount, 1); }, 3001},
      {"releasing a string read removes it",
       [](TSST2& t) {
         TSSTEntry* e = t.EntryAt(7);
         t.AddReference(*e);
         EXPECT_TRUE(t.ReleaseString(e));
       },
       2999},
      {"finding", [](TSST2& t) { EXPECT_EQ(t.FindItem(*t.EntryAt(42), t.EntryAt(42)->Hash), t.EntryAt(42)); }, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSST2 table(&fonts);
    read(table);
    EXPECT_EQ(table.CountItems(), 3000u);
    c.use(table);
    EXPECT_EQ(table.CountItems(), c.count_after);
    std::vector<std::u16string> texts = order(table);
    EXPECT_EQ(texts.size(), c.count_after);
    std::vector<std::u16string> read_texts;  // what was read, in the order it is visited
    std::copy_if(texts.begin(), texts.end(), std::back_inserter(read_texts),
                 [](const std::u16string& t) { return t != u"new"; });
    std::vector<std::u16string> kept = expected_order;
    if (c.count_after == 2999) kept.erase(std::find(kept.begin(), kept.end(), u"s7"));
    EXPECT_EQ(read_texts, kept);
  }
  // The index list let go while the strings wait (each sheet's load does so, once per sheet):
  // the strings stay, in their order, for any later use.
  for (const bool write_first : {true, false}) {
    SCOPED_TRACE(write_first ? "written first" : "added to first");
    TSST2 table(&fonts);
    read(table);
    table.ClearIndexList();
    table.ClearIndexList();
    EXPECT_EQ(table.IndexCount(), 0);
    if (write_first) {
      EXPECT_EQ(WriteTable(table), WriteTable(reference));
    }
    EXPECT_EQ(table.AddString(u"s1234")->RefCount, 1);
    EXPECT_EQ(table.CountItems(), 3000u);
    EXPECT_EQ(order(table), expected_order);
  }
  // A second table read into one whose strings wait: equal strings are found, the others added.
  {
    std::vector<std::string> more;
    for (int i = 2995; i < 3005; ++i) more.push_back("s" + std::to_string(i));
    Bytes second = {0x09, 0x04, 6, 0, 0, 0, 0x10, 0, 0, 0};
    AppendBytes(second, SstRecords(more));
    TSST2 table(&fonts);
    read(table);
    TXLSStream s;
    TBiffRecordHeader h;
    ByteSpan second_span(second);
    OpenAtSecondRecord(s, second_span, h);
    table.ReadSST(s, h.Length);
    EXPECT_EQ(table.CountItems(), 3005u);
    ASSERT_EQ(table.IndexCount(), 3010);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(table.EntryAt(3000 + k), table.EntryAt(2995 + k));
    EXPECT_EQ(TSST2::StringText(*table.EntryAt(3009)), u"s3004");
  }
  // Torn down or cleared before any use: nothing built, nothing left behind (the sanitizer
  // build checks for leaks), and a cleared table starts empty.
  {
    TSST2 unused(&fonts);
    read(unused);
  }
  TSST2 cleared(&fonts);
  read(cleared);
  cleared.Clear();
  EXPECT_EQ(cleared.CountItems(), 0u);
  EXPECT_EQ(cleared.Depth(), 0);
  // Heap entries stored at once and never looked at are freed with the trie.
  TextTrie heap(Mix);
  std::vector<std::unique_ptr<TSSTEntry>> items;
  for (uint32_t n = 0; n < 500; ++n) items.push_back(heap.Make(n, false));
  std::vector<TSSTEntry*> stored(items.size());
  heap.InsertItems(items, stored);
}

}  // namespace
}  // namespace korvane
