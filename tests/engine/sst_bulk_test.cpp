// Storing many strings at once (as reading a table does) must leave the trie exactly as storing
// them one by one would: the same visiting order (the order strings are written in), the same
// depth, the same entry for equal strings.
#include <gtest/gtest.h>

#include <functional>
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

}  // namespace
}  // namespace korvane
