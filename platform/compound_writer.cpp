// Writing compound documents: 512-byte sectors (major version 3), streams below 4096 bytes in
// the mini stream, DIFAT sectors when the FAT needs more than the header's 109 entries, and
// each storage's children as a red-black tree in the format's name order.
//
// Sector layout: FAT sectors, DIFAT sectors, directory, mini FAT, mini stream, then the
// large streams, each contiguous. The file ends with the last sector.
#include <algorithm>
#include <deque>
#include <limits>
#include <ostream>
#include <vector>

#include "platform/compound_file.h"
#include "platform/compound_format.h"
#include "platform/fresh_memory.h"

namespace korvane::compound {

namespace {

constexpr size_t kSectorSize = 512;
constexpr size_t kPerSector = kSectorSize / 4;  // u32 entries in a FAT, mini FAT or DIFAT sector

struct WEntry {
  std::u16string name;
  uint8_t type = kTypeUnused;
  uint8_t color = kColorBlack;
  uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  TClsid clsid{};
  uint32_t state_bits = 0;
  uint64_t creation = 0, modified = 0;
  uint32_t start = kEndOfChain;
  uint64_t size = 0;
  const Bytes* data = nullptr;
};

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Links sorted[lo, hi) as a balanced tree and returns its root. Nodes on the deepest level
// are red, all others black: every path to a leaf then passes the same number of black
// nodes and no red node has a red child. A lone root stays black.
uint32_t LinkTree(std::vector<WEntry>& entries, const std::vector<uint32_t>& sorted, size_t lo, size_t hi,
                  size_t depth, size_t deepest) {
  if (lo >= hi) return kNoStream;
  size_t mid = lo + (hi - lo) / 2;
  uint32_t id = sorted[mid];
  entries[id].left = LinkTree(entries, sorted, lo, mid, depth + 1, deepest);
  entries[id].right = LinkTree(entries, sorted, mid + 1, hi, depth + 1, deepest);
  entries[id].color = (depth == deepest && depth > 0) ? kColorRed : kColorBlack;
  return id;
}

size_t TreeDepth(size_t n) {  // depth of the deepest node of a median-split tree of n nodes
  size_t d = 0;
  while (n > 1) {  // the left half, n / 2 nodes, is the larger one
    n /= 2;
    ++d;
  }
  return d;
}

}  // namespace

}  // namespace korvane::compound

namespace korvane {

using namespace compound;

struct TCompoundSave::Writer {
 public:
  explicit Writer(const TCompoundStorage& root) {
    Flatten(root);
    Layout();
  }

  // Lays the document out: the head (everything up to the first large stream: header, FAT,
  // DIFAT, directory, mini FAT and mini stream) is written by WriteHead; the large streams
  // follow it in order, each padded to whole sectors.
  void Layout() {
    // Mini stream and big streams.
    uint64_t mini_size = 0;
    std::vector<size_t> big;
    for (size_t i = 1; i < entries_.size(); ++i) {
      WEntry& e = entries_[i];
      if (e.type != kTypeStream || e.size == 0) continue;
      if (e.size < kMiniStreamCutoff) {
        uint32_t first = static_cast<uint32_t>(mini_fat_.size());
        uint64_t n = CeilDiv(e.size, kMiniSectorSize);
        for (uint64_t k = 0; k < n; ++k)
          mini_fat_.push_back(k + 1 < n ? first + static_cast<uint32_t>(k) + 1 : kEndOfChain);
        e.start = first;
        mini_size += n * kMiniSectorSize;
        small_.push_back(i);
      } else {
        big.push_back(i);
      }
    }
    dir_sectors_ = CeilDiv(entries_.size() * kDirEntrySize, kSectorSize);
    minifat_sectors_ = CeilDiv(mini_fat_.size() * 4, kSectorSize);
    mini_sectors_ = CeilDiv(mini_size, kSectorSize);
    uint64_t data_sectors = dir_sectors_ + minifat_sectors_ + mini_sectors_;
    for (size_t i : big) data_sectors += CeilDiv(entries_[i].size, kSectorSize);

    // FAT and DIFAT sectors cover themselves too.
    while (true) {
      uint64_t total = data_sectors + fat_ + difat_;
      uint64_t need_fat = CeilDiv(total, kPerSector);
      uint64_t need_difat = need_fat > kHeaderDifatCount ? CeilDiv(need_fat - kHeaderDifatCount, kPerSector - 1) : 0;
      if (need_fat == fat_ && need_difat == difat_) break;
      fat_ = need_fat;
      difat_ = need_difat;
    }
    uint64_t total = data_sectors + fat_ + difat_;
    if (total > kMaxRegularSector) Raise("The compound document is too large to write");
    if (total > (std::numeric_limits<size_t>::max() - kHeaderSize) / kSectorSize)
      Raise("The compound document is too large to write");

    fat_table_.assign(static_cast<size_t>(fat_ * kPerSector), kFreeSect);
    uint32_t next = 0;
    auto chain = [&](uint64_t count) -> uint32_t {  // allocates a contiguous chain
      if (count == 0) return kEndOfChain;
      uint32_t first = next;
      for (uint64_t k = 0; k < count; ++k, ++next) fat_table_[next] = k + 1 < count ? next + 1 : kEndOfChain;
      return first;
    };
    fat_first_ = next;
    for (uint64_t k = 0; k < fat_; ++k) fat_table_[next++] = kFatSect;
    difat_first_ = next;
    for (uint64_t k = 0; k < difat_; ++k) fat_table_[next++] = kDifSect;
    dir_first_ = chain(dir_sectors_);
    minifat_first_ = chain(minifat_sectors_);
    mini_first_ = chain(mini_sectors_);
    entries_[0].start = mini_size ? mini_first_ : kEndOfChain;
    entries_[0].size = mini_size;
    for (size_t i : big) entries_[i].start = chain(CeilDiv(entries_[i].size, kSectorSize));

    total_size_ = static_cast<size_t>(kHeaderSize + total * kSectorSize);
    uint64_t head_sectors = fat_ + difat_ + dir_sectors_ + minifat_sectors_ + mini_sectors_;
    head_size_ = static_cast<size_t>(kHeaderSize + head_sectors * kSectorSize);
    // The large streams lie behind the head, in the order their chains were given out.
    for (size_t i : big) {
      const Bytes& d = *entries_[i].data;
      if (SectorAt(entries_[i].start) != head_size_ + tail_size_) Raise("[int] compound layout out of order");
      tails_.push_back({ByteSpan(d), static_cast<size_t>(CeilDiv(d.size(), kSectorSize) * kSectorSize - d.size())});
      tail_size_ += d.size() + tails_.back().padding;
    }
  }

  static size_t SectorAt(uint64_t id) { return static_cast<size_t>(kHeaderSize + id * kSectorSize); }

  // Fills the head into o (HeadSize() bytes, zero on entry).
  void WriteHead(MutableByteSpan o) const {
    if (o.size() != head_size_) Raise("[int] compound head of the wrong size");
    auto sector_at = [](uint64_t id) { return SectorAt(id); };

    // Header.
    std::copy(std::begin(kSignature), std::end(kSignature), o.begin());
    PutU16(o, 24, 0x003E);
    PutU16(o, 26, 3);
    PutU16(o, 28, 0xFFFE);
    PutU16(o, 30, 9);
    PutU16(o, 32, 6);
    PutU32(o, 44, static_cast<uint32_t>(fat_));
    PutU32(o, 48, dir_first_);
    PutU32(o, 56, static_cast<uint32_t>(kMiniStreamCutoff));
    PutU32(o, 60, minifat_sectors_ ? minifat_first_ : kEndOfChain);
    PutU32(o, 64, static_cast<uint32_t>(minifat_sectors_));
    PutU32(o, 68, difat_ ? difat_first_ : kEndOfChain);
    PutU32(o, 72, static_cast<uint32_t>(difat_));
    for (size_t i = 0; i < kHeaderDifatCount; ++i)
      PutU32(o, 76 + 4 * i, i < fat_ ? fat_first_ + static_cast<uint32_t>(i) : kFreeSect);

    // DIFAT sectors: FAT sector ids past the first 109, the last slot links the next one.
    for (uint64_t d = 0; d < difat_; ++d) {
      size_t base = sector_at(difat_first_ + d);
      for (size_t i = 0; i < kPerSector - 1; ++i) {
        uint64_t k = kHeaderDifatCount + d * (kPerSector - 1) + i;
        PutU32(o, base + 4 * i, k < fat_ ? fat_first_ + static_cast<uint32_t>(k) : kFreeSect);
      }
      PutU32(o, base + 4 * (kPerSector - 1), d + 1 < difat_ ? difat_first_ + static_cast<uint32_t>(d) + 1 : kEndOfChain);
    }
    // FAT.
    for (size_t i = 0; i < fat_table_.size(); ++i) PutU32(o, sector_at(fat_first_) + 4 * i, fat_table_[i]);
    // Directory.
    size_t dir_base = sector_at(dir_first_);
    for (size_t i = 0; i < dir_sectors_ * (kSectorSize / kDirEntrySize); ++i)
      PutEntry(o, dir_base + i * kDirEntrySize, i < entries_.size() ? entries_[i] : WEntry{});
    // Mini FAT (unused tail entries are free).
    if (minifat_sectors_) {
      size_t base = sector_at(minifat_first_);
      for (size_t i = 0; i < minifat_sectors_ * kPerSector; ++i)
        PutU32(o, base + 4 * i, i < mini_fat_.size() ? mini_fat_[i] : kFreeSect);
    }
    // Mini stream.
    if (mini_sectors_) {
      size_t base = sector_at(mini_first_);
      for (size_t i : small_) {
        const Bytes& d = *entries_[i].data;
        const size_t at = base + entries_[i].start * kMiniSectorSize;
        CheckRange(o.size(), at, d.size());
        std::copy(d.begin(), d.end(), o.begin() + static_cast<ptrdiff_t>(at));
      }
    }
  }

  // The large streams piece by piece: bytes, then that many zero bytes.
  template <typename Sink>
  void EmitTails(Sink&& sink) const {
    for (const Tail& t : tails_) sink(t.data, t.padding);
  }

  size_t HeadSize() const { return head_size_; }
  size_t TotalSize() const { return total_size_; }


 private:
  void Flatten(const TCompoundStorage& root) {
    WEntry r;
    r.name = u"Root Entry";
    r.type = kTypeRoot;
    r.clsid = root.Clsid();
    r.state_bits = root.StateBits();
    r.modified = root.ModifiedTime();  // the root's creation time is always zero
    entries_.push_back(r);
    std::deque<std::pair<const TCompoundStorage*, uint32_t>> queue{{&root, 0}};
    while (!queue.empty()) {
      auto [storage, id] = queue.front();
      queue.pop_front();
      // Entries are numbered in name order, so the layout depends on the tree alone.
      std::vector<const TCompoundStorage::Child*> children;
      for (const TCompoundStorage::Child& c : storage->Children()) children.push_back(&c);
      std::stable_sort(children.begin(), children.end(), [](const auto* a, const auto* b) {
        return CompareCompoundNames(a->Name(), b->Name()) < 0;
      });
      std::vector<uint32_t> ids;
      for (const TCompoundStorage::Child* child : children) {
        const TCompoundStorage::Child& c = *child;
        WEntry e;
        e.name = c.Name();
        if (c.stream) {
          e.type = kTypeStream;
          e.clsid = c.stream->Clsid();
          e.state_bits = c.stream->StateBits();
          e.size = c.stream->Size();
          e.data = &c.stream->Data();
        } else {
          e.type = kTypeStorage;
          e.clsid = c.storage->Clsid();
          e.state_bits = c.storage->StateBits();
          e.creation = c.storage->CreationTime();
          e.modified = c.storage->ModifiedTime();
          e.start = 0;
        }
        if (entries_.size() >= kMaxRegularSector) Raise("The compound document has too many elements");
        ids.push_back(static_cast<uint32_t>(entries_.size()));
        entries_.push_back(std::move(e));
        if (c.storage) queue.emplace_back(c.storage.get(), ids.back());
      }
      for (size_t k = 1; k < ids.size(); ++k)
        if (CompareCompoundNames(entries_[ids[k - 1]].name, entries_[ids[k]].name) == 0)
          Raise("The storage \"%s\" holds \"%s\" twice", {NameToUtf8(storage->Name()), NameToUtf8(entries_[ids[k]].name)});
      entries_[id].child = LinkTree(entries_, ids, 0, ids.size(), 0, TreeDepth(ids.size()));
    }
  }

  static void PutEntry(MutableByteSpan o, size_t base, const WEntry& e) {
    if (e.type == kTypeUnused) {
      PutU32(o, base + 68, kNoStream);
      PutU32(o, base + 72, kNoStream);
      PutU32(o, base + 76, kNoStream);
      return;
    }
    for (size_t i = 0; i < e.name.size(); ++i) PutU16(o, base + 2 * i, e.name[i]);
    PutU16(o, base + 64, static_cast<uint16_t>((e.name.size() + 1) * 2));
    PutU8(o, base + 66, e.type);
    PutU8(o, base + 67, e.color);
    PutU32(o, base + 68, e.left);
    PutU32(o, base + 72, e.right);
    PutU32(o, base + 76, e.child);
    std::copy(e.clsid.begin(), e.clsid.end(), o.begin() + static_cast<ptrdiff_t>(base + 80));
    PutU32(o, base + 96, e.state_bits);
    PutU64(o, base + 100, e.creation);
    PutU64(o, base + 108, e.modified);
    PutU32(o, base + 116, e.type == kTypeStorage ? 0 : e.start);
    PutU64(o, base + 120, e.size);
  }

  struct Tail {
    ByteSpan data;
    size_t padding;
  };

  std::vector<WEntry> entries_;
  // The layout: sector counts and first sectors of each part, the FAT and the mini FAT.
  uint64_t fat_ = 0, difat_ = 0, dir_sectors_ = 0, minifat_sectors_ = 0, mini_sectors_ = 0;
  uint32_t fat_first_ = 0, difat_first_ = 0, dir_first_ = 0, minifat_first_ = 0, mini_first_ = 0;
  std::vector<uint32_t> fat_table_, mini_fat_;
  std::vector<size_t> small_;  // entries in the mini stream
  size_t head_size_ = 0;
  std::vector<Tail> tails_;
  size_t tail_size_ = 0;
  size_t total_size_ = 0;
};

TCompoundSave::TCompoundSave(const TCompoundStorage& root) : writer_(std::make_unique<Writer>(root)) {}
TCompoundSave::~TCompoundSave() = default;
TCompoundSave::TCompoundSave(TCompoundSave&&) noexcept = default;

uint64_t TCompoundSave::Size() const { return writer_->TotalSize(); }

void TCompoundSave::AppendTo(Bytes& out) const {
  const size_t start = out.size();
  const size_t size = writer_->TotalSize();
  if (size > out.max_size() - start) Raise("The compound document is too large to write");
  out.reserve(start + size);
  PrefaultForWrite(out.data() + start, size);
  out.resize(start + writer_->HeadSize(), 0);
  writer_->WriteHead(MutableByteSpan(out).subspan(start));
  writer_->EmitTails([&](ByteSpan data, size_t zeros) {
    out.insert(out.end(), data.begin(), data.end());
    out.resize(out.size() + zeros, 0);
  });
}

void TCompoundSave::WriteTo(std::ostream& out) const {
  static constexpr uint8_t kZeros[kSectorSize] = {};
  Bytes head(writer_->HeadSize(), 0);
  writer_->WriteHead(head);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  writer_->EmitTails([&](ByteSpan data, size_t zeros) {
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.write(reinterpret_cast<const char*>(kZeros), static_cast<std::streamsize>(zeros));
  });
}

}  // namespace korvane

namespace korvane::compound {

Bytes WriteDocument(const TCompoundStorage& root) {
  Bytes out;
  TCompoundSave(root).AppendTo(out);
  return out;
}

}  // namespace korvane::compound
