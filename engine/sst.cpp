#include "engine/sst.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_map>

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/xls_stream.h"
#include "platform/crc32.h"
#include "platform/fresh_memory.h"

namespace korvane {

bool IsValidSSTType(uint8_t type) {
  // Bits 0, 1, 4, 5, 8, 9, 12 and 13: the unicode, phonetic and rich flags in any mix.
  return type < 16 && ((0x3333u >> type) & 1) != 0;
}

// ---- TSSTEntry ---------------------------------------------------------------------------

void* TSSTEntry::operator new(size_t size, TTextSize text) { return ::operator new(size + text.Bytes); }

void TSSTEntry::operator delete(TSSTEntry* p, std::destroying_delete_t) {
  if (p->pooled_) {
    p->ReleaseFormatting();
    return;
  }
  p->~TSSTEntry();
  ::operator delete(p);
}

TSSTEntry::TSSTEntry(uint16_t char_count, uint8_t type, bool pooled, bool zero_text)
    : CharCount(char_count), Type(type), pooled_(pooled) {
  if (HasFormattingRoom(type)) ::new (static_cast<void*>(this + 1)) TSSTFormatting*(nullptr);
  if (zero_text) std::memset(TextData(), 0, TextBytes(char_count, type));
}

static_assert(sizeof(void*) != 8 || sizeof(TSSTEntry) == 24, "an entry header takes 24 bytes");
static_assert(sizeof(TSSTEntry) % alignof(TSSTFormatting*) == 0, "the formatting pointer follows aligned");

std::unique_ptr<TSSTEntry> TSSTEntry::Create(uint16_t char_count, uint8_t type) {
  return std::unique_ptr<TSSTEntry>(new (TTextSize{FormattingRoom(type) + TextBytes(char_count, type)})
                                        TSSTEntry(char_count, type, false));
}

TSSTFormatting& TSSTEntry::MakeFormatting() {
  auto* slot = std::launder(reinterpret_cast<TSSTFormatting**>(this + 1));
  if (!*slot) *slot = new TSSTFormatting();
  return **slot;
}

void TSSTEntry::ReleaseFormatting() {
  if (!HasFormattingRoom(Type)) return;
  auto* slot = std::launder(reinterpret_cast<TSSTFormatting**>(this + 1));
  delete *slot;
  *slot = nullptr;
}

std::span<const TSSTRun> TSSTEntry::Runs() const {
  const TSSTFormatting* f = Formatting();
  if (!f) return {};
  return f->Runs;
}

std::vector<TSSTRun>& TSSTEntry::MutableRuns() {
  if (!IsRich()) Raise("String is not formatted");
  return MakeFormatting().Runs;
}

ByteSpan TSSTEntry::Phonetic() const {
  const TSSTFormatting* f = Formatting();
  if (!f) return {};
  return f->Phonetic;
}

Bytes& TSSTEntry::MutablePhonetic() {
  if (!HasPhonetic()) Raise("String has no phonetic data");
  return MakeFormatting().Phonetic;
}

// ---- THashTrie: entry blocks --------------------------------------------------------------

void THashTrie::TEntryBlocks::TRelease::operator()(uint8_t* p) const {
  if (MappedSize > 0) munmap(p, MappedSize);
  else std::free(p);
}

namespace {

uint8_t* Map(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

}  // namespace

void* THashTrie::TEntryBlocks::AllocateInNewBlock(size_t bytes) {
  if (bytes == 0 || bytes > kBigBlockSize || bytes % alignof(TSSTEntry) != 0)
    Raise("Invalid string block size %d", {bytes});
  size_t size = blocks_.empty() ? kFirstBlockSize : std::min(2 * blocks_.back().Size, kBigBlockSize);
  while (size < bytes) size *= 2;
  const bool big = size >= kBigBlockSize;
  uint8_t* room = big ? Map(size) : static_cast<uint8_t*>(std::malloc(size));
  if (!room) throw std::bad_alloc();
  std::unique_ptr<uint8_t, TRelease> data(room, TRelease{big ? size : 0});
  if (!blocks_.empty()) blocks_.back().Used = static_cast<size_t>(free_ - blocks_.back().Data.get());
  uint8_t* start = data.get();
  blocks_.push_back({std::move(data), size, 0});
  free_ = start + bytes;
  end_ = start + size;
  return start;
}

size_t THashTrie::TEntryBlocks::BlockUsed(size_t i) const {
  const TBlock& b = blocks_.at(i);
  return i + 1 == blocks_.size() ? static_cast<size_t>(free_ - b.Data.get()) : b.Used;
}

void THashTrie::TEntryBlocks::Clear() {
  // Only formatting needs an entry's destructor. Entries lie one after the other; each
  // one's size follows from its own fields.
  if (formatted_ > 0) {
    for (size_t i = 0; i < blocks_.size(); ++i) {
      uint8_t* data = blocks_[i].Data.get();
      const size_t used = BlockUsed(i);
      for (size_t at = 0; at < used;) {
        auto* e = reinterpret_cast<TSSTEntry*>(data + at);
        at += TSSTEntry::BlockSize(e->CharCount, e->Type);
        e->~TSSTEntry();
      }
    }
  }
  blocks_.clear();
  free_ = end_ = nullptr;
  formatted_ = 0;
}

std::unique_ptr<TSSTEntry> THashTrie::NewEntry(uint16_t char_count, uint8_t type) {
  void* room = pool_.Allocate(TSSTEntry::BlockSize(char_count, type));
  if (type & (kSSTRich | kSSTPhonetic)) pool_.NoteFormatted();
  return std::unique_ptr<TSSTEntry>(::new (room) TSSTEntry(char_count, type, true));
}

std::unique_ptr<TSSTEntry> THashTrie::NewEntryWithText(uint16_t char_count, uint8_t type, const uint8_t* text) {
  void* room = pool_.Allocate(TSSTEntry::BlockSize(char_count, type));
  if (type & (kSSTRich | kSSTPhonetic)) pool_.NoteFormatted();
  auto e = std::unique_ptr<TSSTEntry>(::new (room) TSSTEntry(char_count, type, true, false));
  const size_t n = TSSTEntry::TextBytes(char_count, type);
  if (n > 0) std::memcpy(e->TextData(), text, n);
  return e;
}

// ---- THashTrie ----------------------------------------------------------------------------

// A slot is a word, a chain head (TSSTEntry*) or a sub-node with the low bit set; a chain slot
// also keeps its length and a filter of its items' top hash bits, so that most insertions learn
// that no equal item is chained without reading the items. Only used slots are kept, in slot
// order; Bits marks which of the 256 are used and Before counts the used slots below each word.
namespace {

struct TTrieSlot {
  uintptr_t Word = 0;
  uint32_t Count = 0;   // chained items
  uint32_t Filter = 0;  // FilterBit of every chained item
};

}  // namespace

struct THashTrie::TTreeItem {
  explicit TTreeItem(int level) : Level(level) {}
  ~TTreeItem();
  int Level;
  std::array<uint64_t, 4> Bits{};
  std::array<uint16_t, 4> Before{};
  std::vector<TTrieSlot> Slots;

  int Used() const { return static_cast<int>(Slots.size()); }
  size_t Rank(size_t slot) const {
    const uint64_t below = (uint64_t{1} << (slot & 63)) - 1;
    return Before[slot >> 6] + static_cast<size_t>(std::popcount(Bits[slot >> 6] & below));
  }
  bool Has(size_t slot) const { return (Bits[slot >> 6] >> (slot & 63)) & 1; }
  // The slot, or null when it is empty.
  TTrieSlot* Find(size_t slot) { return Has(slot) ? &Slots[Rank(slot)] : nullptr; }
  const TTrieSlot* Find(size_t slot) const { return Has(slot) ? &Slots[Rank(slot)] : nullptr; }
  // Makes an empty slot used.
  TTrieSlot& Add(size_t slot) {
    TTrieSlot& added = *Slots.insert(Slots.begin() + static_cast<ptrdiff_t>(Rank(slot)), TTrieSlot{});
    Bits[slot >> 6] |= uint64_t{1} << (slot & 63);
    for (size_t w = (slot >> 6) + 1; w < Before.size(); ++w) ++Before[w];
    return added;
  }
  void Erase(size_t slot) {
    Slots.erase(Slots.begin() + static_cast<ptrdiff_t>(Rank(slot)));
    Bits[slot >> 6] &= ~(uint64_t{1} << (slot & 63));
    for (size_t w = (slot >> 6) + 1; w < Before.size(); ++w) --Before[w];
  }
};

namespace {

using Node = THashTrie::TTreeItem;

size_t SlotOf(uint32_t hash, int level) { return (hash >> (8 * level)) & 0xFF; }

// A hash of what ItemsEqual compares first (kind, length, characters): equal items hash equal.
size_t TextHash(const TSSTEntry& item) {
  ByteSpan text = item.Text();
  size_t h = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  return h ^ (static_cast<size_t>(item.Type) << 1) ^ (static_cast<size_t>(item.CharCount) << 8);
}
uint32_t FilterBit(uint32_t hash) { return uint32_t{1} << (hash >> 27); }
static_assert(alignof(TSSTEntry) >= 2 && alignof(THashTrie::TTreeItem) >= 2);
bool IsNode(uintptr_t slot) { return (slot & 1) != 0; }
Node* AsNode(uintptr_t slot) { return reinterpret_cast<Node*>(slot & ~static_cast<uintptr_t>(1)); }
TSSTEntry* AsChain(uintptr_t slot) { return reinterpret_cast<TSSTEntry*>(slot); }
uintptr_t NodeSlot(Node* n) { return reinterpret_cast<uintptr_t>(n) | 1; }
uintptr_t ChainSlot(TSSTEntry* e) { return reinterpret_cast<uintptr_t>(e); }

// Puts e at the head of the slot's chain.
void PushChain(TTrieSlot& slot, TSSTEntry* e) {
  e->ChainNext = AsChain(slot.Word);
  slot.Word = ChainSlot(e);
  ++slot.Count;
  slot.Filter |= FilterBit(e->Hash);
}

// Frees the heap entries of a node's chains, sub-nodes included; pooled ones go with the blocks.
void FreeHeapEntries(Node& node) {
  for (const TTrieSlot& slot : node.Slots) {
    if (IsNode(slot.Word)) {
      FreeHeapEntries(*AsNode(slot.Word));
      continue;
    }
    for (TSSTEntry* e = AsChain(slot.Word); e;) {
      TSSTEntry* next = e->ChainNext;
      if (!e->IsPooled()) delete e;
      e = next;
    }
  }
}

}  // namespace

THashTrie::TTreeItem::~TTreeItem() {
  for (const TTrieSlot& slot : Slots)
    if (IsNode(slot.Word)) delete AsNode(slot.Word);
}

THashTrie::THashTrie() : root_(std::make_unique<TTreeItem>(0)) {}
THashTrie::~THashTrie() { FreeNodes(); }

void THashTrie::FreeNodes() {
  if (heap_items_ > 0) {
    BuildPending();
    FreeHeapEntries(*root_);
  }
  heap_items_ = 0;
  ReleasePending();
  root_ = std::make_unique<TTreeItem>(0);
  chain_index_.clear();
  count_ = 0;
}

TSSTEntry* THashTrie::InsertItem(std::unique_ptr<TSSTEntry>& item, uint32_t hash) {
  item->Hash = hash;
  item->ChainNext = nullptr;
  const bool pooled = item->IsPooled();
  auto store = [&](TTrieSlot& slot) {
    PushChain(slot, item.release());
    if (!pooled) ++heap_items_;
    ++count_;
    return AsChain(slot.Word);
  };
  BuildPending();
  Node* node = root_.get();
  for (;;) {
    const size_t at = SlotOf(hash, node->Level);
    TTrieSlot* found = node->Find(at);
    if (!found) return store(node->Add(at));
    TTrieSlot& slot = *found;
    if (IsNode(slot.Word)) {
      node = AsNode(slot.Word);
      continue;
    }
    if (node->Level >= kLastLevel) {
      auto index = chain_index_.find(hash);
      if (index == chain_index_.end() && slot.Count >= kIndexedChain) {
        TChainIndex made;
        made.reserve(2 * slot.Count);
        for (TSSTEntry* it = AsChain(slot.Word); it; it = it->ChainNext) made.emplace(TextHash(*it), it);
        index = chain_index_.emplace(hash, std::move(made)).first;
      }
      if (index != chain_index_.end()) {
        const size_t text_hash = TextHash(*item);
        for (auto [at, end] = index->second.equal_range(text_hash); at != end; ++at)
          if (ItemsEqual(*at->second, *item)) return at->second;
        index->second.emplace(text_hash, item.get());
        return store(slot);
      }
    }
    if (slot.Filter & FilterBit(hash))
      for (TSSTEntry* it = AsChain(slot.Word); it; it = it->ChainNext)
        if (it->Hash == hash && ItemsEqual(*it, *item)) return it;
    if (slot.Count < static_cast<uint32_t>(kChainLimit) || node->Level >= kLastLevel)
      return store(slot);  // new items go to the head
    // A ninth item: the slot becomes a sub-node one level down. The chained items move there
    // from the tail, so that each new chain keeps the order it had from its head.
    auto sub = std::make_unique<TTreeItem>(node->Level + 1);
    sub->Slots.reserve(2 * kChainLimit);
    TSSTEntry* moved[kChainLimit];
    int n = 0;
    for (TSSTEntry* it = AsChain(slot.Word); it; it = it->ChainNext) moved[n++] = it;
    for (int i = n - 1; i >= 0; --i) {
      const size_t s = SlotOf(moved[i]->Hash, sub->Level);
      TTrieSlot* head = sub->Find(s);
      PushChain(head ? *head : sub->Add(s), moved[i]);
    }
    slot = TTrieSlot{NodeSlot(sub.release())};
    node = AsNode(slot.Word);
  }
}

namespace {

uint32_t SwapBytes(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

THashTrie::TOrderKey THashTrie::OrderKey(uint32_t hash, uint32_t item) { return {SwapBytes(hash), item}; }

namespace {

using TOrderKey = THashTrie::TOrderKey;

// Keys of one chain at a level above the last: the later items first (at the last level the
// keys of a chain are equal and come in that order already).
void SortChainRun(std::span<TOrderKey> run) {
  for (size_t i = 1; i < run.size(); ++i) {
    const TOrderKey k = run[i];
    size_t j = i;
    for (; j > 0 && run[j - 1].Item < k.Item; --j) run[j] = run[j - 1];
    run[j] = k;
  }
}

// Orders the keys of each chain as the trie visits it (see SortChainRun); keys in trie order
// come in, keys in visiting order go out.
void OrderChains(int level, std::span<TOrderKey> keys) {
  const int shift = 24 - 8 * level;
  for (size_t i = 0; i < keys.size();) {
    const uint32_t at = (keys[i].Order >> shift) & 0xFF;
    size_t j = i + 1;
    while (j < keys.size() && ((keys[j].Order >> shift) & 0xFF) == at) ++j;
    std::span<TOrderKey> run = keys.subspan(i, j - i);
    if (level < THashTrie::kLastLevel && run.size() > static_cast<size_t>(THashTrie::kChainLimit))
      OrderChains(level + 1, run);
    else if (level < THashTrie::kLastLevel)
      SortChainRun(run);
    i = j;
  }
}

// The node of one level for keys in visiting order (their Item indexes items); chains are
// linked through the entries. scratch holds 256 slots for each level from this one down.
std::unique_ptr<Node> BuildNode(int level, std::span<const TOrderKey> keys, std::span<TSSTEntry* const> items,
                                TTrieSlot* scratch) {
  auto node = std::make_unique<Node>(level);
  TTrieSlot* slots = scratch;
  size_t used = 0;
  const int shift = 24 - 8 * level;
  // Sub-nodes built so far belong to slots until the node takes them.
  auto free_built = [&] {
    for (size_t k = 0; k < used; ++k)
      if (IsNode(slots[k].Word)) delete AsNode(slots[k].Word);
  };
  try {
  for (size_t i = 0; i < keys.size();) {
    const uint32_t at = (keys[i].Order >> shift) & 0xFF;
    size_t j = i + 1;
    while (j < keys.size() && ((keys[j].Order >> shift) & 0xFF) == at) ++j;
    std::span<const TOrderKey> run = keys.subspan(i, j - i);
    TTrieSlot& slot = slots[used++];
    slot = TTrieSlot{};
    if (level < THashTrie::kLastLevel && run.size() > static_cast<size_t>(THashTrie::kChainLimit)) {
      slot.Word = NodeSlot(BuildNode(level + 1, run, items, scratch + 256).release());
    } else {
      slot.Word = ChainSlot(items[run[0].Item]);
      slot.Count = static_cast<uint32_t>(run.size());
      for (size_t k = 0; k < run.size(); ++k) {
        slot.Filter |= FilterBit(SwapBytes(run[k].Order));
        items[run[k].Item]->ChainNext = k + 1 < run.size() ? items[run[k + 1].Item] : nullptr;
      }
    }
    node->Bits[at >> 6] |= uint64_t{1} << (at & 63);
    i = j;
  }
  node->Slots.assign(slots, slots + used);
  } catch (...) {
    free_built();
    throw;
  }
  for (size_t w = 1; w < node->Before.size(); ++w)
    node->Before[w] = static_cast<uint16_t>(node->Before[w - 1] + std::popcount(node->Bits[w - 1]));
  return node;
}

// Up to this many keys are sorted by insertion rather than by counting.
constexpr size_t kInsertionSortKeys = 48;

// Sort of n keys from src by the low three bytes of Order; the result lands in dst (src is
// scratch).
void SortLowBytes(TOrderKey* src, TOrderKey* dst, size_t n) {
  if (n <= kInsertionSortKeys) {
    for (size_t i = 0; i < n; ++i) {
      const TOrderKey k = src[i];
      size_t j = i;
      for (; j > 0 && dst[j - 1].Order > k.Order; --j) dst[j] = dst[j - 1];
      dst[j] = k;
    }
    return;
  }
  uint32_t start[3][256] = {};
  for (size_t i = 0; i < n; ++i) {
    const uint32_t o = src[i].Order;
    ++start[0][o & 0xFF];
    ++start[1][(o >> 8) & 0xFF];
    ++start[2][(o >> 16) & 0xFF];
  }
  for (auto& counts : start) {
    uint32_t sum = 0;
    for (uint32_t& c : counts) {
      const uint32_t here = c;
      c = sum;
      sum += here;
    }
  }
  for (size_t i = 0; i < n; ++i) dst[start[0][src[i].Order & 0xFF]++] = src[i];
  for (size_t i = 0; i < n; ++i) src[start[1][(dst[i].Order >> 8) & 0xFF]++] = dst[i];
  for (size_t i = 0; i < n; ++i) dst[start[2][(src[i].Order >> 16) & 0xFF]++] = src[i];
}

// Keys given in item order, in trie order, the later of equal Orders first: the keys are
// dealt into groups by their leading byte, then each group (small enough to stay in cache) is
// sorted by the other three bytes through a scratch of the largest group's size.
std::vector<TOrderKey> SortedInTrieOrder(std::vector<TOrderKey>&& keys) {
  const size_t n = keys.size();
  size_t start[257] = {};
  for (const TOrderKey& k : keys) {
    if (k.Item >= n) Raise("Trie key of item %d among %d items", {k.Item, n});
    ++start[(k.Order >> 24) + 1];
  }
  if (n < 2) return std::move(keys);
  for (size_t b = 1; b < 257; ++b) start[b] += start[b - 1];
  // Dealt out in one pass, in order: a copy costs less than moving the keys round in place.
  std::vector<TOrderKey> sorted;
  sorted.reserve(n);
  PrefaultForWrite(sorted.data(), n * sizeof(TOrderKey));
  sorted.resize(n);
  size_t next[256];
  std::copy(start, start + 256, next);
  for (const TOrderKey& k : keys) sorted[next[k.Order >> 24]++] = k;
  keys = std::vector<TOrderKey>();
  size_t largest = 0;
  for (size_t b = 0; b < 256; ++b) largest = std::max(largest, start[b + 1] - start[b]);
  std::vector<TOrderKey> scratch(largest);
  for (size_t b = 0; b < 256; ++b) {
    const size_t size = start[b + 1] - start[b];
    TOrderKey* group = sorted.data() + start[b];
    std::copy(group, group + size, scratch.data());
    SortLowBytes(scratch.data(), group, size);
  }
  // Equal Orders (equal strings, or strings of one CRC) came in any order: the later item first.
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && sorted[j].Order == sorted[i].Order) ++j;
    if (j - i > 1)
      std::sort(sorted.begin() + static_cast<ptrdiff_t>(i), sorted.begin() + static_cast<ptrdiff_t>(j),
                [](const TOrderKey& x, const TOrderKey& y) { return x.Item > y.Item; });
    i = j;
  }
  return sorted;
}

// Groups of equal CRCs up to this size are searched pairwise.
constexpr size_t kSmallHashGroup = 16;


}  // namespace

void THashTrie::InsertItems(std::span<std::unique_ptr<TSSTEntry>> items, std::span<TSSTEntry*> stored) {
  if (items.size() != stored.size()) Raise("InsertItems: %d items, %d results", {items.size(), stored.size()});
  if (count_ > 0 || items.size() >= 0xFFFFFFFFu) {
    for (size_t i = 0; i < items.size(); ++i) stored[i] = InsertItem(items[i], items[i]->Hash);
    return;
  }
  std::vector<TSSTEntry*> taken(items.size());
  std::vector<TOrderKey> keys(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    taken[i] = items[i].get();
    keys[i] = OrderKey(items[i]->Hash, static_cast<uint32_t>(i));
  }
  StoreNewItems(taken, std::move(keys), false);
  std::copy(taken.begin(), taken.end(), stored.begin());
  KeepPendingItems(std::move(taken));
  // The stored items belong to the trie now; the others stay with the caller.
  for (size_t i = 0; i < items.size(); ++i)
    if (stored[i] == items[i].get()) items[i].release();
}

std::vector<TSSTEntry*> THashTrie::StoreNewItems(std::span<TSSTEntry*> items, std::vector<TOrderKey>&& keys,
                                                 bool all_pooled) {
  if (count_ > 0 || items.size() != keys.size() || items.size() >= 0xFFFFFFFFu)
    Raise("StoreNewItems: %d items, %d keys into %d", {items.size(), keys.size(), count_});
  keys = SortedInTrieOrder(std::move(keys));
  // Equal items have equal hashes, so they lie together: the first of them is stored.
  std::vector<TSSTEntry*> dropped;
  size_t kept = 0;
  std::vector<TOrderKey> first;  // of one hash, earliest first
  std::unordered_multimap<size_t, size_t> by_text;  // text hash -> position in first
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && keys[j].Order == keys[i].Order) ++j;
    if (j == i + 1) {
      keys[kept++] = keys[i++];
      continue;
    }
    first.clear();
    // A crafted file can give many different strings one CRC; a large group is searched
    // through a second hash of the text so that it costs linear, not quadratic, time.
    const bool large = j - i > kSmallHashGroup;
    if (large) {
      by_text.clear();
      by_text.reserve(j - i);
    }
    for (size_t q = j; q-- > i;) {
      TSSTEntry* item = items[keys[q].Item];
      TSSTEntry* equal = nullptr;
      if (large) {
        const size_t h = TextHash(*item);
        for (auto [at, end] = by_text.equal_range(h); at != end; ++at)
          if (ItemsEqual(*items[first[at->second].Item], *item)) {
            equal = items[first[at->second].Item];
            break;
          }
        if (!equal) by_text.emplace(h, first.size());
      } else {
        for (const TOrderKey& f : first)
          if (ItemsEqual(*items[f.Item], *item)) {
            equal = items[f.Item];
            break;
          }
      }
      if (equal) {
        dropped.push_back(item);
        items[keys[q].Item] = equal;
      } else {
        first.push_back(keys[q]);
      }
    }
    for (size_t f = first.size(); f-- > 0;) keys[kept++] = first[f];  // later first again
    i = j;
  }
  keys.resize(kept);
  count_ = kept;
  if (!all_pooled)
    for (const TOrderKey& k : keys)
      if (!items[k.Item]->IsPooled()) ++heap_items_;
  if (kept > 0) {
    pending_keys_ = std::move(keys);
    pending_items_ = items;
    pending_chains_ordered_ = false;
  }
  return dropped;
}

void THashTrie::KeepPendingItems(std::vector<TSSTEntry*>&& items) const {
  auto holds = [this](const std::vector<TSSTEntry*>& list) {
    return !list.empty() && pending_items_.data() >= list.data() &&
           pending_items_.data() + pending_items_.size() <= list.data() + list.size();
  };
  if (pending_keys_.empty() || holds(pending_list_)) return;  // nothing waits, or kept already
  if (!holds(items)) Raise("[int] The waiting items are not in this list");
  pending_list_ = std::move(items);  // the same elements, where they were
}

void THashTrie::ReleasePending() const {
  pending_keys_ = std::vector<TOrderKey>();
  pending_items_ = {};
  pending_list_ = std::vector<TSSTEntry*>();
}

std::span<const THashTrie::TOrderKey> THashTrie::PendingInVisitingOrder() const {
  if (!pending_chains_ordered_) {
    OrderChains(0, pending_keys_);
    pending_chains_ordered_ = true;
  }
  return pending_keys_;
}

void THashTrie::BuildPendingNodes() const {
  std::vector<TTrieSlot> scratch(256 * (kLastLevel + 1));
  root_ = BuildNode(0, PendingInVisitingOrder(), pending_items_, scratch.data());
  ReleasePending();
}

TSSTEntry* THashTrie::FindItem(const TSSTEntry& item, uint32_t hash) const {
  BuildPending();
  const Node* node = root_.get();
  for (;;) {
    const TTrieSlot* slot = node->Find(SlotOf(hash, node->Level));
    if (!slot) return nullptr;
    if (IsNode(slot->Word)) {
      node = AsNode(slot->Word);
      continue;
    }
    if (!(slot->Filter & FilterBit(hash))) return nullptr;
    if (node->Level >= kLastLevel) {
      const auto index = chain_index_.find(hash);
      if (index != chain_index_.end()) {
        for (auto [at, end] = index->second.equal_range(TextHash(item)); at != end; ++at)
          if (ItemsEqual(*at->second, item)) return at->second;
        return nullptr;
      }
    }
    for (TSSTEntry* it = AsChain(slot->Word); it; it = it->ChainNext)
      if (it->Hash == hash && ItemsEqual(*it, item)) return it;
    return nullptr;
  }
}

bool THashTrie::RemoveItem(const TSSTEntry& item, uint32_t hash) {
  // Walk down, remembering the path so emptied sub-nodes can be freed on the way back.
  Node* path[kLastLevel + 2];
  int depth = 0;
  BuildPending();
  Node* node = root_.get();
  for (;;) {
    path[depth++] = node;
    const size_t at = SlotOf(hash, node->Level);
    TTrieSlot* found = node->Find(at);
    if (!found) return false;
    TTrieSlot& slot = *found;
    if (IsNode(slot.Word)) {
      node = AsNode(slot.Word);
      continue;
    }
    const bool last = node->Level >= kLastLevel;
    const auto index = last ? chain_index_.find(hash) : chain_index_.end();
    TSSTEntry* prev = nullptr;
    TSSTEntry* it = AsChain(slot.Word);
    if (index != chain_index_.end()) {
      // The index names the item; the walk only looks for the link before it.
      TSSTEntry* target = nullptr;
      for (auto [at_text, end] = index->second.equal_range(TextHash(item)); at_text != end; ++at_text)
        if (ItemsEqual(*at_text->second, item)) {
          target = at_text->second;
          index->second.erase(at_text);
          break;
        }
      if (!target) return false;
      while (it != target) {
        if (!it) Raise("Shared string chain and its index disagree");
        prev = it;
        it = it->ChainNext;
      }
    } else {
      while (it && !(it->Hash == hash && ItemsEqual(*it, item))) {
        prev = it;
        it = it->ChainNext;
      }
      if (!it) return false;
    }
    if (prev) prev->ChainNext = it->ChainNext;
    else slot.Word = ChainSlot(it->ChainNext);
    if (!it->IsPooled()) --heap_items_;
    delete it;
    --count_;
    --slot.Count;
    if (last) {
      // The items of a last-level chain share one hash, so they share the filter bit.
      if (slot.Word == 0) slot.Filter = 0;
    } else {
      slot.Filter = 0;
      for (TSSTEntry* rest = AsChain(slot.Word); rest; rest = rest->ChainNext) slot.Filter |= FilterBit(rest->Hash);
    }
    if (slot.Word != 0) return true;
    if (index != chain_index_.end()) chain_index_.erase(index);
    node->Erase(at);
    break;
  }
  for (int d = depth - 1; d > 0; --d) {
    if (path[d]->Used() > 0) break;
    Node* parent = path[d - 1];
    const size_t at = SlotOf(hash, parent->Level);
    delete AsNode(parent->Find(at)->Word);
    parent->Erase(at);
  }
  return true;
}

void THashTrie::ClearItems() {
  FreeNodes();
  pool_.Clear();
}

namespace {

// How many slots ahead the walk asks for the chain heads: entries lie in insertion order, the
// walk goes in hash order, so without the hint nearly every entry is a cache miss.
constexpr size_t kPrefetchSlots = 8;

bool VisitNode(Node& node, const std::function<bool(TSSTEntry&)>& callback) {
  const size_t count = node.Slots.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + kPrefetchSlots < count && !IsNode(node.Slots[i + kPrefetchSlots].Word))
      __builtin_prefetch(AsChain(node.Slots[i + kPrefetchSlots].Word));
    const TTrieSlot& slot = node.Slots[i];
    if (IsNode(slot.Word)) {
      if (!VisitNode(*AsNode(slot.Word), callback)) return false;
      continue;
    }
    for (TSSTEntry* it = AsChain(slot.Word); it; it = it->ChainNext)
      if (!callback(*it)) return false;
  }
  return true;
}

int NodeDepth(const Node& node) {
  int deepest = node.Level;
  for (const TTrieSlot& slot : node.Slots)
    if (IsNode(slot.Word)) deepest = std::max(deepest, NodeDepth(*AsNode(slot.Word)));
  return deepest;
}

}  // namespace

void THashTrie::ForEachItem(const std::function<bool(TSSTEntry&)>& callback) {
  BuildPending();
  VisitNode(*root_, callback);
}

// Walks the items in trie order without recursion and hands them out some entries after
// asking for them, so that the caller rarely waits on a cache miss.
class THashTrie::TItemWalk {
 public:
  static constexpr size_t kAhead = 16;
  // Waiting items: how far ahead an item's slot is asked for (it is read kAhead items before
  // its entry is handed out).
  static constexpr size_t kItemsAhead = 64;

  // Items still waiting for their nodes are walked in their keys' order, which is the same.
  explicit TItemWalk(const THashTrie& trie) : keys_(trie.PendingInVisitingOrder()), items_(trie.pending_items_) {
    if (keys_.empty()) {
      stack_[0] = {trie.root_.get(), 0};
      depth_ = 1;
    }
    for (size_t i = 0; i < kAhead; ++i) Push(Produce());
  }

  // The next item, or null after the last.
  TSSTEntry* Next() {
    TSSTEntry* e = ring_[at_];
    Push(Produce());
    return e;
  }

 private:
  struct TFrame {
    const TTreeItem* Node;
    size_t At;
  };

  void Push(TSSTEntry* e) {
    if (e) {
      // The header and the start of the text: at most two cache lines.
      __builtin_prefetch(e);
      __builtin_prefetch(reinterpret_cast<const char*>(e) + 63);
    }
    ring_[at_] = e;
    at_ = (at_ + 1) % kAhead;
  }

  TSSTEntry* Produce() {
    if (!keys_.empty()) {
      // Keys go in hash order, items by position: the item's slot is asked for well ahead
      // of the entry it names, which is asked for once the slot is read.
      if (next_key_ + kItemsAhead < keys_.size()) __builtin_prefetch(&items_[keys_[next_key_ + kItemsAhead].Item]);
      return next_key_ < keys_.size() ? items_[keys_[next_key_++].Item] : nullptr;
    }
    if (chain_) {
      // The rest of a chain of two or more; its head was asked for slots ago.
      chain_ = chain_->ChainNext;
      if (chain_) return chain_;
    }
    while (depth_ > 0) {
      TFrame& f = stack_[depth_ - 1];
      const std::vector<TTrieSlot>& slots = f.Node->Slots;
      if (f.At == slots.size()) {
        --depth_;
        continue;
      }
      if (f.At + kAhead < slots.size()) {
        const TTrieSlot& ahead = slots[f.At + kAhead];
        if (!IsNode(ahead.Word) && ahead.Count > 1) __builtin_prefetch(AsChain(ahead.Word));
      }
      const TTrieSlot& slot = slots[f.At++];
      if (IsNode(slot.Word)) {
        if (depth_ == kMaxDepth) Raise("Shared string trie deeper than %d levels", {kMaxDepth});
        // Sub-nodes are met one after the other: ask for the next one's slots (its node was
        // asked for when this one was entered) and for the node after it.
        if (f.At < slots.size() && IsNode(slots[f.At].Word)) {
          const std::vector<TTrieSlot>& next_slots = AsNode(slots[f.At].Word)->Slots;
          if (!next_slots.empty()) __builtin_prefetch(next_slots.data());
          if (f.At + 1 < slots.size() && IsNode(slots[f.At + 1].Word)) __builtin_prefetch(AsNode(slots[f.At + 1].Word));
        }
        stack_[depth_++] = {AsNode(slot.Word), 0};
        continue;
      }
      TSSTEntry* head = AsChain(slot.Word);
      chain_ = slot.Count > 1 ? head : nullptr;
      return head;
    }
    return nullptr;
  }

  static constexpr int kMaxDepth = kLastLevel + 1;
  std::span<const TOrderKey> keys_;
  std::span<TSSTEntry* const> items_;
  size_t next_key_ = 0;
  TFrame stack_[kMaxDepth];
  int depth_ = 0;
  TSSTEntry* chain_ = nullptr;
  TSSTEntry* ring_[kAhead] = {};
  size_t at_ = 0;
};

int THashTrie::Depth() const {
  BuildPending();
  return NodeDepth(*root_);
}

// ---- TSST2: entries -----------------------------------------------------------------------

TSST2::TSST2(TXFonts* fonts) : fonts_(fonts) {}
TSST2::~TSST2() = default;

void TSST2::SetMaxRecordSize(uint32_t v) {
  if (v < 16 || v > 8224) Raise("Invalid record size %d", {v});
  max_record_size_ = v;
}

namespace {

uint32_t RunFontKey(const TSSTRun& run) { return run.Font ? run.Font->Serial() : run.FileFont; }

}  // namespace

uint32_t TSST2::DataLength(const TSSTEntry& e) const {
  if (!IsValidSSTType(e.Type)) Raise("Unknown SST string type.");
  return static_cast<uint32_t>(e.Text().size() + 8 * e.Runs().size() + e.Phonetic().size());
}

uint32_t TSST2::PlainStringHash(uint8_t type, uint16_t char_count, ByteSpan text) {
  return CrcRegister32Update3(kCrcRegisterStart, type | (uint32_t{char_count} << 8), text);
}

uint32_t TSST2::ItemHash(const TSSTEntry& e) const {
  // Type, character count, text, runs (character index and font key), phonetic data.
  uint32_t reg = PlainStringHash(e.Type, e.CharCount, e.Text());
  if (!e.IsRich() && !e.HasPhonetic()) return reg;
  for (const TSSTRun& run : e.Runs()) {
    uint8_t r[8];
    const uint32_t ci = static_cast<uint32_t>(run.CharIndex), key = RunFontKey(run);
    for (int i = 0; i < 4; ++i) {
      r[i] = static_cast<uint8_t>(ci >> (8 * i));
      r[4 + i] = static_cast<uint8_t>(key >> (8 * i));
    }
    reg = CrcRegister32Update(reg, r);
  }
  return CrcRegister32Update(reg, e.Phonetic());
}

bool TSST2::ItemsEqual(const TSSTEntry& a, const TSSTEntry& b) const {
  if (a.Type != b.Type || a.CharCount != b.CharCount) return false;
  ByteSpan at = a.Text(), bt = b.Text();
  if (std::memcmp(at.data(), bt.data(), at.size()) != 0) return false;
  ByteSpan ap = a.Phonetic(), bp = b.Phonetic();
  auto ar = a.Runs(), br = b.Runs();
  if (ap.size() != bp.size() || ar.size() != br.size()) return false;
  if (!ap.empty() && std::memcmp(ap.data(), bp.data(), ap.size()) != 0) return false;
  for (size_t i = 0; i < ar.size(); ++i) {
    const TSSTRun &x = ar[i], &y = br[i];
    if (x.CharIndex != y.CharIndex || x.Font != y.Font || x.FileFont != y.FileFont) return false;
  }
  return true;
}

void TSST2::ReleaseRunFonts(TSSTEntry& entry) {
  if (!fonts_) return;
  if (entry.Runs().empty()) return;
  for (TSSTRun& run : entry.MutableRuns()) {
    if (run.Font) fonts_->ReleaseFont(*run.Font);
    run.Font = nullptr;
  }
}

namespace {

void FillText(TSSTEntry& e, std::u16string_view text) {
  MutableByteSpan out = e.Text();
  if (e.IsUnicode()) {
    for (size_t i = 0; i < text.size(); ++i) {
      out[2 * i] = static_cast<uint8_t>(text[i]);
      out[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
  } else {
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<uint8_t>(text[i]);
  }
}

std::unique_ptr<TSSTEntry> MakeTextEntry(THashTrie& trie, std::u16string_view text, uint8_t type) {
  if (text.size() > 0xFFFF) Raise("String too long for the shared string table (%d characters)", {text.size()});
  const bool wide = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  auto e = trie.NewEntry(static_cast<uint16_t>(text.size()), static_cast<uint8_t>(type | (wide ? kSSTUnicode : 0)));
  FillText(*e, text);
  return e;
}

}  // namespace

TSSTEntry* TSST2::AddEntry(std::unique_ptr<TSSTEntry> entry) {
  const uint32_t hash = ItemHash(*entry);
  TSSTEntry* stored = InsertItem(entry, hash);
  if (entry) {
    ++stored->RefCount;
    ReleaseRunFonts(*entry);  // the dropped copy gives back the font usages it took
  }
  return stored;
}

TSSTEntry* TSST2::AddString(std::u16string_view text) {
  auto e = MakeTextEntry(*this, text, 0);
  e->RefCount = 1;
  ++total_count_;
  return AddEntry(std::move(e));
}

TSSTEntry* TSST2::AddString(std::u16string_view text, std::span<const TPlatformRun> runs) {
  if (runs.empty()) return AddString(text);
  if (!fonts_) Raise("Can not add formatted strings without fonts");
  for (const TPlatformRun& r : runs)
    if (r.CharIndex < 0 || r.CharIndex > 0xFFFF)
      Raise("Run position %d out of range", {r.CharIndex});
  auto e = MakeTextEntry(*this, text, kSSTRich);
  e->RefCount = 1;
  auto& out_runs = e->MutableRuns();
  out_runs.reserve(runs.size());
  for (const TPlatformRun& r : runs) {
    TXFont& font = fonts_->FindOrAddPlatformFont(r.Font);
    font.SetUsageCount(font.UsageCount() + 1);
    out_runs.push_back({r.CharIndex, &font, 0});
  }
  ++total_count_;
  return AddEntry(std::move(e));
}

bool TSST2::ReleaseString(TSSTEntry* entry) {
  if (!entry) return false;
  if (--entry->RefCount > 0) return false;
  ReleaseRunFonts(*entry);
  BuildPending();  // the waiting items are the index list, about to change
  if (!index_list_.empty())
    std::replace(index_list_.begin(), index_list_.end(), entry, static_cast<TSSTEntry*>(nullptr));
  const uint32_t hash = entry->Hash;
  if (!RemoveItem(*entry, hash)) Raise("String is not part of the shared string table");
  if (total_count_ > 0) --total_count_;
  return true;
}

namespace {

// 8-bit text to UTF-16: each byte is its character.
void WidenLatin1(const uint8_t* in, char16_t* out, size_t n) {
#ifdef __SSE2__
  if (n >= 8) {
    const __m128i zero = _mm_setzero_si128();
    auto widen8 = [&](size_t at) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(bytes, zero));
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
    if (i + 8 <= n) {
      widen8(i);
      i += 8;
    }
    if (i < n) widen8(n - 8);  // the last eight again, over some already done
    return;
  }
#endif
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(in[i]);
}

}  // namespace

void TSST2::StringText(const TSSTEntry& e, std::u16string& text) {
  ByteSpan t = e.Text();
  if (e.IsUnicode()) {
    text.resize(t.size() / 2);
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(t[2 * i] | (t[2 * i + 1] << 8));
  } else {
    text.resize(t.size());
    WidenLatin1(t.data(), text.data(), t.size());
  }
}

std::u16string TSST2::StringText(const TSSTEntry& e) {
  std::u16string s;
  StringText(e, s);
  return s;
}

void TSST2::RaiseNoEntry(int index) const {
  if (index < 0 || index >= IndexCount())
    Raise("SST index %d out of range (%d strings)", {index, IndexCount()});
  Raise("SST string %d has been released", {index});
}

void TSST2::ClearIndexList() {
  // Items still waiting for their nodes are this list: the trie keeps it.
  if (HasPendingItems()) KeepPendingItems(std::move(index_list_));
  index_list_ = std::vector<TSSTEntry*>();
}

int TSST2::RunCount(const TSSTEntry& e) const { return e.IsRich() ? static_cast<int>(e.Runs().size()) : 0; }

const TSSTRun& TSST2::RunAt(const TSSTEntry& e, int i) const {
  if (!e.IsRich()) Raise("String is not formatted");
  if (i < 0 || i >= static_cast<int>(e.Runs().size())) Raise("FormatIndedx out of range");
  return e.Runs()[static_cast<size_t>(i)];
}

void TSST2::Clear() {
  ClearItems();
  index_list_.clear();
  total_count_ = 0;
}

// ---- Reading ------------------------------------------------------------------------------

// The SST record and its CONTINUE records as one sequence of parts. Each part's data is read
// whole when its header is; Finish leaves the stream right behind the bytes taken, as if they
// had been read one by one.
class TSSTReadParts {
 public:
  TSSTReadParts(TXLSStream& stream, uint16_t length) : stream_(stream) { Load(length); }

  size_t Rest() const { return rest_; }
  // Bytes of the stream behind the ones taken.
  uint64_t StreamLeft() const {
    const uint64_t pos = stream_.Position(), size = stream_.Size();
    return (size > pos ? size - pos : 0) + avail_;
  }

  void NextPart() {
    TBiffRecordHeader h;
    if (stream_.ReadRecordHeader(h) != 4 || h.Id != kContinueRecordId)
      Raise("CONTINUE record is missing in SST");
    Load(h.Length);
  }

  // n bytes of the current part (n <= Rest()), valid until the next part is loaded.
  const uint8_t* Take(size_t n) {
    if (n > avail_) Raise("SST record ends too soon");
    const uint8_t* p = part_.data() + at_;
    at_ += n;
    avail_ -= n;
    rest_ -= n;
    return p;
  }

  // Bytes that must lie within the current part.
  const uint8_t* TakeInPart(size_t n) {
    if (n > rest_) Raise("SST string header crosses a record end");
    return Take(n);
  }

  // Plain bytes across parts, no flag bytes.
  void ReadPlain(uint8_t* out, size_t n) {
    while (n > 0) {
      if (rest_ == 0) NextPart();
      const size_t take = std::min(n, rest_);
      std::memcpy(out, Take(take), take);
      out += take;
      n -= take;
    }
  }

  void Finish() {
    if (avail_ == 0) return;
    stream_.Seek(static_cast<int64_t>(stream_.Position() - avail_));
    avail_ = 0;
  }

 private:
  // The part's bytes are the stream's own where they need no decryption, else a copy.
  void Load(size_t length) {
    if (buf_.size() < length) buf_.resize(length);
    at_ = 0;
    rest_ = length;
    part_ = length > 0 ? stream_.ReadView(length, MutableByteSpan(buf_).first(length)) : ByteSpan();
    avail_ = part_.size();  // fewer at the stream end
  }

  TXLSStream& stream_;
  Bytes buf_;
  ByteSpan part_;
  size_t at_ = 0;
  size_t rest_ = 0;   // bytes of the part not taken
  size_t avail_ = 0;  // of those, the ones the stream had
};

void TSST2::ReadSST(TXLSStream& stream, uint16_t length) {
  if (length < 8) Raise("SST record too short (%d bytes)", {length});
  BuildPending();  // items waiting for their nodes live in the index list, which grows
  TSSTReadParts in(stream, length);
  const uint8_t* head = in.Take(8);
  total_count_ = GetU32(ByteSpan(head, 8), 0);
  const uint32_t unique = GetU32(ByteSpan(head, 8), 4);
  // Every string takes at least three bytes of the stream: that bounds the reservation.
  const size_t bound = static_cast<size_t>(std::min<uint64_t>(unique, in.StreamLeft() / 3 + in.Rest() / 3));
  index_list_.reserve(index_list_.size() + bound);

  // The strings join the index list as they are read and the table together once read, or
  // read so far when reading fails. An equal earlier string: that index refers to that
  // entry; reading adds no reference. Entries come from the table's blocks, so the table
  // frees what is read whatever happens.
  const size_t base = index_list_.size();
  std::vector<TOrderKey> keys;
  keys.reserve(bound);
  auto store = [&] {
    std::span<TSSTEntry*> fresh = std::span<TSSTEntry*>(index_list_).subspan(base);
    keys.resize(std::min(keys.size(), fresh.size()));  // a key whose string a failure kept out
    std::vector<TSSTEntry*> dropped;
    if (CountItems() == 0 && !fresh.empty()) {
      dropped = StoreNewItems(fresh, std::move(keys), true);
    } else {
      for (TSSTEntry*& stored : fresh) {
        std::unique_ptr<TSSTEntry> item(stored);
        stored = InsertItem(item, item->Hash);
        if (item) dropped.push_back(item.release());
      }
    }
    for (TSSTEntry* e : dropped) {
      ReleaseRunFonts(*e);
      delete e;
    }
  };
  try {
    ReadStrings(in, unique, keys);
  } catch (...) {
    store();
    throw;
  }
  store();
  in.Finish();
}

void TSST2::ReadStrings(TSSTReadParts& in, uint32_t unique, std::vector<TOrderKey>& keys) {
  const size_t base = index_list_.size();
  // The index list and the keys fill their reserved room in order: its pages are asked for a
  // megabyte ahead, never more than what is about to be filled.
  constexpr uint32_t kAhead = uint32_t{1} << 17;
  auto prefault = [&] {
    const size_t items = std::min<size_t>(kAhead, index_list_.capacity() - index_list_.size());
    PrefaultForWrite(index_list_.data() + index_list_.size(), items * sizeof(TSSTEntry*));
    const size_t key_count = std::min<size_t>(kAhead, keys.capacity() - keys.size());
    PrefaultForWrite(keys.data() + keys.size(), key_count * sizeof(TOrderKey));
  };
  std::u16string chars;
  for (uint32_t k = 0; k < unique; ++k) {
    if (k % kAhead == 0) prefault();
    if (in.Rest() == 0) in.NextPart();
    const uint8_t* sh = in.TakeInPart(3);
    const uint16_t count = static_cast<uint16_t>(sh[0] | (sh[1] << 8));
    const uint8_t type = sh[2];
    if (!IsValidSSTType(type)) Raise("STT: Unhandled string type in Read (%.2X)", {type});
    std::unique_ptr<TSSTEntry> e;
    uint32_t hash;
    const size_t bytes = TSSTEntry::TextBytes(count, type);
    if (!(type & (kSSTRich | kSSTPhonetic)) && in.Rest() >= bytes) {
      // Most strings: plain, their text in one part, straight into the entry and hashed from
      // the record's bytes, which were written long ago, not the entry's copy.
      const uint8_t* text = in.Take(bytes);
      e = NewEntryWithText(count, type, text);
      hash = PlainStringHash(type, count, ByteSpan(text, bytes));
    } else {
      e = ReadOtherString(in, k, count, type, chars);
      hash = TSST2::ItemHash(*e);
    }
    e->Index = static_cast<int32_t>(index_list_.size());
    e->RefCount = 0;
    e->Hash = hash;
    keys.push_back(OrderKey(hash, static_cast<uint32_t>(index_list_.size() - base)));
    index_list_.push_back(e.get());
    e.release();
  }
}

std::unique_ptr<TSSTEntry> TSST2::ReadOtherString(TSSTReadParts& in, uint32_t k, uint16_t count, uint8_t type,
                                                  std::u16string& chars) {
  uint16_t run_count = 0;
  uint32_t phonetic_size = 0;
  if (type & kSSTRich) run_count = GetU16(ByteSpan(in.TakeInPart(2), 2), 0);
  if (type & kSSTPhonetic) phonetic_size = GetU32(ByteSpan(in.TakeInPart(4), 4), 0);
  // What follows the text must still be in the stream.
  if ((run_count > 0 || phonetic_size > 0) &&
      static_cast<uint64_t>(run_count) * 4 + phonetic_size > in.StreamLeft() + in.Rest())
    Raise("SST string %d: formatting data longer than the stream", {k});

  // Text in parts; each part after the first has its own flag byte.
  std::unique_ptr<TSSTEntry> e;
  const size_t first_bytes = TSSTEntry::TextBytes(count, type);
  if (in.Rest() >= first_bytes) {
    e = NewEntryWithText(count, type, in.Take(first_bytes));
  } else {
    chars.clear();
    chars.reserve(count);
    bool wide = (type & kSSTUnicode) != 0;
    bool any_wide = wide;
    bool odd_flag = false;
    bool first_part = true;
    while (chars.size() < count) {
      // A part after the first, or text that starts right at a record end, begins after a
      // CONTINUE header with its own flag byte.
      if (!first_part || in.Rest() == 0) {
        if (in.Rest() == 0) in.NextPart();
        const uint8_t flag = *in.TakeInPart(1);
        wide = flag == 1;
        if (wide) any_wide = true;
        else if (flag & 1) odd_flag = true;
      }
      first_part = false;
      const size_t cs = wide ? 2 : 1;
      const size_t n = std::min<size_t>(count - chars.size(), in.Rest() / cs);
      const uint8_t* part = in.Take(n * cs);
      for (size_t i = 0; i < n; ++i)
        chars.push_back(wide ? static_cast<char16_t>(part[2 * i] | (part[2 * i + 1] << 8))
                             : static_cast<char16_t>(part[i]));
      // A part that ends in half a character: drop the stray byte.
      if (chars.size() < count && in.Rest() > 0) in.Take(in.Rest());
    }
    if (!any_wide && odd_flag) Raise("SST split error: unicode part in compressed string.");
    e = NewEntry(count, static_cast<uint8_t>(any_wide ? (type | kSSTUnicode) : type));
    FillText(*e, chars);
  }
  // Runs, then phonetic data; a failure gives back the font usages taken so far.
  try {
    if (run_count > 0) {
      auto& runs = e->MutableRuns();
      runs.reserve(run_count);
      for (uint16_t r = 0; r < run_count; ++r) {
        uint8_t rb[4];
        in.ReadPlain(rb, 4);
        TSSTRun run{GetU16(rb, 0), nullptr, GetU16(rb, 2)};
        if (fonts_) {
          if (run.FileFont >= fonts_->Count())
            Raise("SST string %d: font index %d out of range", {k, run.FileFont});
          run.Font = &fonts_->FontAt(run.FileFont);
          run.Font->SetUsageCount(run.Font->UsageCount() + 1);
          run.FileFont = 0;
        }
        runs.push_back(run);
      }
    }
    if (type & kSSTPhonetic) {
      Bytes& phonetic = e->MutablePhonetic();
      phonetic.resize(phonetic_size);
      in.ReadPlain(phonetic.data(), phonetic_size);
    }
  } catch (...) {
    ReleaseRunFonts(*e);
    throw;
  }
  return e;
}

// ---- Writing ------------------------------------------------------------------------------

namespace {

// Builds each record in memory and writes it whole once it is full or the table ends.
class SstWriter {
 public:
  SstWriter(TXLSStream& stream, uint32_t limit) : s_(stream), limit_(limit), buf_(limit) {}

  void Begin(uint32_t total) {
    sst_pos_ = record_pos_ = s_.Position();
    id_ = 0x00FC;
    PutU32(total);
    PutU32(0);  // the unique count, set at the end
  }

  uint32_t Left() const { return limit_ - used_; }
  uint64_t Here() const { return record_pos_ + 4 + used_; }
  uint16_t OffsetInRecord() const { return static_cast<uint16_t>(4 + used_); }

  void NewContinue() {
    Flush();
    record_pos_ = s_.Position();
    id_ = kContinueRecordId;
  }

  void End(uint32_t unique) {
    if (id_ == 0x00FC) {
      korvane::PutU32(MutableByteSpan(buf_), 4, unique);
      Flush();
      return;
    }
    Flush();
    const uint64_t end = s_.Position();
    s_.Seek(static_cast<int64_t>(sst_pos_ + 8));
    s_.WriteDWord(unique);
    s_.Seek(static_cast<int64_t>(end));
  }

  // Callers keep to Left(); more would break the record.
  void Put(const uint8_t* p, size_t n) {
    uint8_t* out = Room(n);
    if (n > 0) std::memcpy(out, p, n);
  }
  void PutU8(uint8_t v) { *Room(1) = v; }
  void PutU16(uint16_t v) {
    uint8_t* out = Room(2);
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
  }
  void PutU32(uint32_t v) {
    uint8_t* out = Room(4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  uint8_t* Room(size_t n) {
    if (n > Left()) Raise("SST record overflow (%d bytes, %d left)", {n, Left()});
    uint8_t* out = buf_.data() + used_;
    used_ += static_cast<uint32_t>(n);
    return out;
  }

  void Flush() {
    s_.WriteRecordHeader(id_, static_cast<uint16_t>(used_));
    if (used_ > 0) s_.WriteRaw(buf_.data(), used_);
    used_ = 0;
  }

  TXLSStream& s_;
  uint32_t limit_;
  Bytes buf_;
  uint32_t used_ = 0;
  uint16_t id_ = 0x00FC;
  uint64_t record_pos_ = 0;
  uint64_t sst_pos_ = 0;
};

struct Bucket {
  uint32_t Position;
  uint16_t Offset;
};

}  // namespace

void TSST2::WriteSST(TXLSStream& stream) {
  if (!fonts_) Raise("Can not write SST when FFonts = Nil");
  const size_t n = CountItems();
  const uint32_t bucket_size = static_cast<uint32_t>(std::max<size_t>(8, n / 1027 + 1));
  std::vector<Bucket> buckets;
  buckets.reserve(n / bucket_size + 1);

  SstWriter w(stream, max_record_size_);
  w.Begin(total_count_);

  TItemWalk walk(*this);
  uint32_t k = 0;
  uint32_t to_bucket = 0;  // strings until the next EXTSST bucket
  for (TSSTEntry* next = walk.Next(); next; next = walk.Next(), ++k) {
    TSSTEntry& e = *next;
    if (w.Left() <= 15) w.NewContinue();
    if (to_bucket == 0) {
      buckets.push_back({static_cast<uint32_t>(w.Here()), w.OffsetInRecord()});
      to_bucket = bucket_size;
    }
    --to_bucket;
    if (!IsValidSSTType(e.Type)) Raise("STT: Unhandled string type in Write (%.2X) # %d", {e.Type, k});
    e.Index = static_cast<int32_t>(k);
    w.PutU16(e.CharCount);
    w.PutU8(e.Type);
    if (e.IsRich()) w.PutU16(static_cast<uint16_t>(e.Runs().size()));
    if (e.HasPhonetic()) w.PutU32(static_cast<uint32_t>(e.Phonetic().size()));

    // Text: what fits, then CONTINUE records that start with the flag byte.
    const bool wide = e.IsUnicode();
    const uint8_t* p = e.Text().data();
    size_t rest = e.Text().size();
    auto fit = [&]() {
      size_t room = w.Left();
      if (wide) room &= ~static_cast<size_t>(1);
      return std::min(rest, room);
    };
    size_t now = fit();
    w.Put(p, now);
    p += now;
    rest -= now;
    while (rest > 0) {
      w.NewContinue();
      w.PutU8(wide ? 1 : 0);
      now = fit();
      w.Put(p, now);
      p += now;
      rest -= now;
    }

    for (const TSSTRun& run : e.Runs()) {
      if (w.Left() < 4) w.NewContinue();
      w.PutU16(static_cast<uint16_t>(run.CharIndex));
      w.PutU16(run.FontIndex());
    }

    const uint8_t* ph = e.Phonetic().data();
    size_t ph_rest = e.Phonetic().size();
    while (ph_rest > 0) {
      if (w.Left() == 0) w.NewContinue();
      const size_t take = std::min<size_t>(ph_rest, w.Left());
      w.Put(ph, take);
      ph += take;
      ph_rest -= take;
    }
  }

  w.End(k);

  Bytes extsst;
  extsst.reserve(2 + 8 * buckets.size());
  AppendU16(extsst, static_cast<uint16_t>(bucket_size));
  for (const Bucket& b : buckets) {
    AppendU32(extsst, b.Position);
    AppendU16(extsst, b.Offset);
    AppendU16(extsst, 0);
  }
  stream.WriteRecordHeader(0x00FF, static_cast<uint16_t>(extsst.size()));
  stream.WriteRaw(extsst);
}

}  // namespace korvane
