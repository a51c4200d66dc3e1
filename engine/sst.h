// The workbook's shared string table (BIFF8 SST with CONTINUE records and the EXTSST index).
// Entries are reference-counted and found by content through a 256-way hash trie keyed by the
// CRC-32 register over the entry's type, character count and data.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/fonts.h"
#include "platform/bytes.h"

namespace korvane {

class TXLSStream;
class TSSTReadParts;

// BIFF8 string flags.
enum : uint8_t {
  kSSTUnicode = 0x01,   // UTF-16 text, else 8-bit
  kSSTPhonetic = 0x04,  // phonetic data follows the runs
  kSSTRich = 0x08,      // rich-text runs
};
bool IsValidSSTType(uint8_t type);  // 0, 1, 4, 5, 8, 9, 12, 13

// One rich-text run. With a font table the run refers to the table's font (and holds one of its
// usages); without one it keeps the font index of the file.
struct TSSTRun {
  int32_t CharIndex = 0;
  TXFont* Font = nullptr;
  uint16_t FileFont = 0;
  uint16_t FontIndex() const { return Font ? static_cast<uint16_t>(Font->Position()) : FileFont; }
};

// Runs and phonetic data: only rich or phonetic strings carry them.
struct TSSTFormatting {
  std::vector<TSSTRun> Runs;
  Bytes Phonetic;  // kept exactly as read
};

// One string of the table. Its text lives in the same block, right behind the fields (behind
// the pointer to its formatting for a rich or phonetic string, the only ones that have one): a
// string made by TSSTEntry::Create costs one heap allocation, one made by THashTrie::NewEntry
// takes its room from the trie's blocks and none.
struct TSSTEntry {
 public:
  // Text of char_count characters of the type's size, zero-filled.
  static std::unique_ptr<TSSTEntry> Create(uint16_t char_count, uint8_t type);
  ~TSSTEntry() { ReleaseFormatting(); }
  TSSTEntry(const TSSTEntry&) = delete;
  TSSTEntry& operator=(const TSSTEntry&) = delete;

  // Fields ordered so that the header takes 24 bytes.
  int32_t Index = 0xFFFF;  // SST index: as read, or the write position after WriteSST
  int32_t RefCount = 0;
  uint32_t Hash = 0;       // set when the entry joins the table
  const uint16_t CharCount;
  const uint8_t Type;      // BIFF8 string flags: only 0, 1, 4, 5, 8, 9, 12, 13

 private:
  bool pooled_;

 public:
  TSSTEntry* ChainNext = nullptr;  // the trie's chain link (the trie owns chained entries)

  bool IsUnicode() const { return (Type & kSSTUnicode) != 0; }
  bool IsRich() const { return (Type & kSSTRich) != 0; }
  bool HasPhonetic() const { return (Type & kSSTPhonetic) != 0; }
  bool IsPooled() const { return pooled_; }

  // CharCount bytes (8-bit) or 2 * CharCount bytes (UTF-16LE).
  ByteSpan Text() const { return {TextData(), TextBytes(CharCount, Type)}; }
  MutableByteSpan Text() { return {TextData(), TextBytes(CharCount, Type)}; }
  std::span<const TSSTRun> Runs() const;
  ByteSpan Phonetic() const;
  // Only a rich string holds runs and only a phonetic one phonetic data: asking another
  // string for them raises.
  std::vector<TSSTRun>& MutableRuns();
  Bytes& MutablePhonetic();

  static size_t TextBytes(uint16_t char_count, uint8_t type) {
    return static_cast<size_t>(char_count) * ((type & kSSTUnicode) ? 2 : 1);
  }
  static bool HasFormattingRoom(uint8_t type) { return (type & (kSSTRich | kSSTPhonetic)) != 0; }
  // Room an entry of this text takes in a block, keeping the next entry aligned.
  static size_t BlockSize(uint16_t char_count, uint8_t type) {
    const size_t n = sizeof(TSSTEntry) + FormattingRoom(type) + TextBytes(char_count, type);
    return (n + alignof(TSSTEntry) - 1) & ~(alignof(TSSTEntry) - 1);
  }

  struct TTextSize {
    size_t Bytes;
  };
  static void* operator new(size_t size, TTextSize text);
  static void operator delete(void* p, TTextSize) { ::operator delete(p); }
  // A heap entry is destroyed and freed; a pooled one only gives back its formatting, and
  // its block is freed with the trie.
  static void operator delete(TSSTEntry* p, std::destroying_delete_t);

 private:
  friend class THashTrie;
  // zero_text false: the caller fills the text right away.
  TSSTEntry(uint16_t char_count, uint8_t type, bool pooled, bool zero_text = true);
  static size_t FormattingRoom(uint8_t type) { return HasFormattingRoom(type) ? sizeof(TSSTFormatting*) : 0; }
  const uint8_t* TextData() const { return reinterpret_cast<const uint8_t*>(this + 1) + FormattingRoom(Type); }
  uint8_t* TextData() { return reinterpret_cast<uint8_t*>(this + 1) + FormattingRoom(Type); }
  // The formatting, owned by the entry: null until runs or phonetic data are given, and for
  // strings of other types.
  TSSTFormatting* Formatting() const {
    return HasFormattingRoom(Type) ? *std::launder(reinterpret_cast<TSSTFormatting* const*>(this + 1)) : nullptr;
  }
  TSSTFormatting& MakeFormatting();
  void ReleaseFormatting();
};

// The trie: at level L an item's slot is (hash rotated right 8*L) & 0xFF; a slot holds a chain
// of at most 8 items or a sub-node. The last level (3) has used every hash byte: it chains.
// A node keeps only its used slots, in slot order, with a bit set per used slot.
// Items stored many at once into an empty trie (a table read from a file) wait, sorted into
// trie order, until the first call that needs the nodes: reading a workbook and showing its
// strings looks nothing up, and then builds none.
class THashTrie {
 public:
  static constexpr int kChainLimit = 8;
  static constexpr int kLastLevel = 3;

  THashTrie();
  virtual ~THashTrie();
  THashTrie(const THashTrie&) = delete;
  THashTrie& operator=(const THashTrie&) = delete;

  virtual uint32_t ItemHash(const TSSTEntry& item) const = 0;
  virtual bool ItemsEqual(const TSSTEntry& a, const TSSTEntry& b) const = 0;

  // An entry like TSSTEntry::Create's whose room comes from the trie's blocks, freed all at
  // once with the trie or by ClearItems: it must not outlive either.
  std::unique_ptr<TSSTEntry> NewEntry(uint16_t char_count, uint8_t type);

  // Stores item (which is left empty) and returns it; when an equal item is stored already,
  // returns that one and leaves item with the caller.
  TSSTEntry* InsertItem(std::unique_ptr<TSSTEntry>& item, uint32_t hash);
  // InsertItem for each item in turn, its Hash set already: stored[i] becomes what item i is
  // stored as, and items[i] is left with the caller when an equal item came first. Into an
  // empty trie the nodes are built in one pass, as the single insertions would leave them.
  void InsertItems(std::span<std::unique_ptr<TSSTEntry>> items, std::span<TSSTEntry*> stored);
  TSSTEntry* FindItem(const TSSTEntry& item, uint32_t hash) const;
  // Unlinks and frees the stored item equal to item; false when there is none.
  bool RemoveItem(const TSSTEntry& item, uint32_t hash);
  void ClearItems();
  size_t CountItems() const { return count_; }
  // Visits slots 0..255 in order, sub-nodes depth first, chains from the head, until the
  // callback returns false.
  void ForEachItem(const std::function<bool(TSSTEntry&)>& callback);
  int Depth() const;  // deepest node level in use (0: the root only)

  struct TTreeItem;

  // An item's place in trie order, for storing many items at once: its hash with the bytes
  // swapped (the slot byte of level 0 leads) and its position among the items, through which
  // the item itself is found.
  struct TOrderKey {
    uint32_t Order;
    uint32_t Item;
  };
  static TOrderKey OrderKey(uint32_t hash, uint32_t item);

  // Blocks that pooled entries are carved from, in order; freed whole. The first block is
  // small; they double up to 2 MB, and those are mapped on their own, with their pages present
  // (one call instead of a fault per page: a block is filled as soon as it is made), so that
  // they go back to the system whole. (Huge pages were tried for them: on a machine whose free
  // memory the host takes back, fresh huge pages cost more than small ones.)
  class TEntryBlocks {
   public:
    static constexpr size_t kFirstBlockSize = size_t{64} << 10;
    static constexpr size_t kBigBlockSize = size_t{2} << 20;

    TEntryBlocks() = default;
    TEntryBlocks(const TEntryBlocks&) = delete;
    TEntryBlocks& operator=(const TEntryBlocks&) = delete;
    ~TEntryBlocks() { Clear(); }
    // Room for bytes (a positive multiple of alignof(TSSTEntry), at most kBigBlockSize).
    void* Allocate(size_t bytes) {
      if (bytes > 0 && bytes % alignof(TSSTEntry) == 0 && bytes <= static_cast<size_t>(end_ - free_)) {
        void* p = free_;
        free_ += bytes;
        return p;
      }
      return AllocateInNewBlock(bytes);
    }
    // An entry of a rich or phonetic type may own formatting that Clear has to free.
    void NoteFormatted() { ++formatted_; }
    void Clear();  // ends the life of the entries that may own formatting, frees the blocks
    size_t BlockCount() const { return blocks_.size(); }
    size_t BlockSize(size_t i) const { return blocks_.at(i).Size; }
    size_t BlockUsed(size_t i) const;

   private:
    // Small blocks come from the heap; big ones are mapped on their own, so that they go
    // back to the system whole when the table is cleared.
    struct TRelease {
      size_t MappedSize = 0;  // 0: from the heap
      void operator()(uint8_t* p) const;
    };
    struct TBlock {
      std::unique_ptr<uint8_t, TRelease> Data;
      size_t Size;
      size_t Used;  // of the last block: see free_
    };
    void* AllocateInNewBlock(size_t bytes);
    std::vector<TBlock> blocks_;
    uint8_t* free_ = nullptr;  // the unused room of the last block
    uint8_t* end_ = nullptr;
    size_t formatted_ = 0;
  };

 protected:
  // NewEntry whose text is copied from text (TextBytes(char_count, type) bytes).
  std::unique_ptr<TSSTEntry> NewEntryWithText(uint16_t char_count, uint8_t type, const uint8_t* text);
  // InsertItems into an empty trie, taking the items (their Hash set) and their keys
  // (keys[i] = OrderKey(hash of items[i], i)). items[i] becomes what item i is stored as: an
  // item equal to an earlier one is not stored, is replaced there by the earlier one and comes
  // back to the caller, who frees it. all_pooled: every item came from NewEntry. The nodes are
  // built when first needed, from the caller's list: it must stay as it is, in place, until
  // then (BuildPending), or be handed over (KeepPendingItems).
  std::vector<TSSTEntry*> StoreNewItems(std::span<TSSTEntry*> items, std::vector<TOrderKey>&& keys, bool all_pooled);
  // Takes over the list StoreNewItems was given (its bytes stay where they are), for a caller
  // that is done with it while items still wait for their nodes.
  void KeepPendingItems(std::vector<TSSTEntry*>&& items) const;
  bool HasPendingItems() const { return !pending_keys_.empty(); }
  // Builds the nodes of the items StoreNewItems left waiting; every use of the nodes calls it.
  void BuildPending() const {
    if (!pending_keys_.empty()) BuildPendingNodes();
  }
  // Walks the items in ForEachItem's order, asking for each some items before handing it
  // out (entries lie in the order they were made, the walk goes in hash order). Builds no
  // nodes; the trie must not change while it walks.
  class TItemWalk;
  const TEntryBlocks& EntryBlocks() const { return pool_; }

 private:
  // Last-level chains hold items of one and the same hash. One that grows to kIndexedChain
  // items (only crafted input gets there) is searched through an index by a second hash of
  // the text, so that storing many such items costs linear, not quadratic, time. Once made,
  // the index is kept until the chain empties.
  static constexpr uint32_t kIndexedChain = 32;
  using TChainIndex = std::unordered_multimap<size_t, TSSTEntry*>;

  void FreeNodes();
  void BuildPendingNodes() const;
  void ReleasePending() const;
  // The waiting keys, each chain's keys put in the order the trie visits them (done once).
  std::span<const TOrderKey> PendingInVisitingOrder() const;
  std::unordered_map<uint32_t, TChainIndex> chain_index_;  // by the chain's hash
  // Built on first use (see BuildPending): the nodes are a cache of the waiting items' order.
  mutable std::unique_ptr<TTreeItem> root_;
  // Items waiting for their nodes: their keys in trie order (Item indexes pending_items_;
  // only the items stored have keys). The items are the caller's list or, once handed over
  // or made by InsertItems, pending_list_.
  mutable std::vector<TOrderKey> pending_keys_;
  mutable bool pending_chains_ordered_ = false;
  mutable std::span<TSSTEntry* const> pending_items_;
  mutable std::vector<TSSTEntry*> pending_list_;
  size_t count_ = 0;
  size_t heap_items_ = 0;  // stored entries made by TSSTEntry::Create
  TEntryBlocks pool_;
};

class TSST2 : public THashTrie {
 public:
  // A rich-text run given with a platform font.
  struct TPlatformRun {
    int CharIndex = 0;
    TFont Font;
  };

  explicit TSST2(TXFonts* fonts);
  ~TSST2() override;

  uint32_t ItemHash(const TSSTEntry& item) const override;
  // ItemHash of a string without runs or phonetic data.
  static uint32_t PlainStringHash(uint8_t type, uint16_t char_count, ByteSpan text);
  bool ItemsEqual(const TSSTEntry& a, const TSSTEntry& b) const override;
  uint32_t DataLength(const TSSTEntry& entry) const;  // text + 8 per run + phonetic bytes

  // The record data limit (8224, or 2080 for versions before Excel 97).
  uint32_t MaxRecordSize() const { return max_record_size_; }
  void SetMaxRecordSize(uint32_t v);
  TXFonts* Fonts() const { return fonts_; }
  uint32_t TotalCount() const { return total_count_; }

  TSSTEntry* AddString(std::u16string_view text);
  TSSTEntry* AddString(std::u16string_view text, std::span<const TPlatformRun> runs);
  // Passes a new entry through the table: an equal one gets one more reference instead.
  TSSTEntry* AddEntry(std::unique_ptr<TSSTEntry> entry);
  static void AddReference(TSSTEntry& entry) { ++entry.RefCount; }
  bool ReleaseString(TSSTEntry* entry);  // true when the entry left the table
  // An entry's text needs nothing of the table it is in.
  static void StringText(const TSSTEntry& entry, std::u16string& text);
  static std::u16string StringText(const TSSTEntry& entry);

  int IndexCount() const { return static_cast<int>(index_list_.size()); }
  // Raises for an index outside the SST read, or of a string released since.
  TSSTEntry* EntryAt(int index) const {
    const auto i = static_cast<size_t>(index);
    if (index < 0 || i >= index_list_.size() || index_list_[i] == nullptr) RaiseNoEntry(index);
    return index_list_[i];
  }
  void ClearIndexList();

  int RunCount(const TSSTEntry& entry) const;
  const TSSTRun& RunAt(const TSSTEntry& entry, int i) const;

  void ReadSST(TXLSStream& stream, uint16_t length);
  void WriteSST(TXLSStream& stream);
  void Clear();

 private:
  [[noreturn]] void RaiseNoEntry(int index) const;
  void ReleaseRunFonts(TSSTEntry& entry);
  void ReadStrings(TSSTReadParts& in, uint32_t unique, std::vector<TOrderKey>& keys);
  // String k of the table read, other than a plain one whose text lies in one part: with runs
  // or phonetic data, or split over CONTINUE records (chars is scratch).
  std::unique_ptr<TSSTEntry> ReadOtherString(TSSTReadParts& in, uint32_t k, uint16_t count, uint8_t type,
                                             std::u16string& chars);
  TXFonts* fonts_;
  uint32_t max_record_size_ = 8224;
  uint32_t total_count_ = 0;
  // The strings read, by SST index. A table read into an empty table builds its nodes from
  // this list (see StoreNewItems): it is not changed in place while items wait.
  std::vector<TSSTEntry*> index_list_;
};

}  // namespace korvane
