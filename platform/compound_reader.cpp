// Reading compound documents. Everything taken from the file is checked before use: sector
// ids against the file's sector count and the FAT, chains against loops and against sectors
// another chain already took, sizes against the chains that hold them, directory ids against
// the directory and the tree against loops. Since no sector is read twice, the bytes kept
// never exceed the file size.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/compound_file.h"
#include "platform/compound_format.h"
#include "platform/fresh_memory.h"
#include "platform/file_reader.h"

namespace korvane::compound {

namespace {

[[noreturn]] void Damaged(std::string_view what) {
  Raise("The compound document is damaged: %s", {what});
}

[[noreturn]] void DamagedSector(std::string_view what, uint32_t id) {
  Damaged(FormatMessage(what, {id}));
}

struct DirEntry {
  std::u16string name;
  uint8_t type = 0;
  bool bad_name = false;
  uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  TClsid clsid{};
  uint32_t state_bits = 0;
  uint64_t creation = 0, modified = 0;
  uint32_t start = 0;
  uint64_t size = 0;
};

// A run of consecutive sectors of one chain.
struct SectorRun {
  uint32_t first = 0;
  uint32_t count = 0;
};

// Reads from a document image in memory, or from the file itself: then only the sectors of
// the header, FAT, directory and mini stream are read, and the other streams are left in the
// file with the places of their bytes.
class Reader {
 public:
  explicit Reader(ByteSpan data) : data_(data), file_size_(data.size()) {}
  explicit Reader(std::shared_ptr<const TFileReader> file) : file_(std::move(file)), file_size_(file_->Size()) {}

  void Read(TCompoundStorage& root) {
    ReadHeader();
    ReadFat();
    ReadDirectory();
    const DirEntry& r = entries_[0];
    if (r.type != kTypeRoot) Damaged("the first directory entry is not the root");
    // The mini stream lives in the root entry's chain.
    if (r.size > 0) mini_stream_ = ReadChainBytes(r.start, r.size, "the mini stream");
    mini_stream_.resize((mini_stream_.size() + kMiniSectorSize - 1) / kMiniSectorSize * kMiniSectorSize, 0);
    ReadMiniFat();
    mini_used_.assign(mini_stream_.size() / kMiniSectorSize, 0);
    root.SetClsid(r.clsid);
    root.SetStateBits(r.state_bits);
    root.SetTimes(r.creation, r.modified);
    entry_seen_.assign(entries_.size(), 0);
    entry_seen_[0] = 1;
    BuildStorage(r.child, root, 1);
  }

 private:
  // Copies n bytes of the file at offset (inside the file).
  void CopyBytes(uint64_t offset, uint8_t* out, size_t n) const {
    if (n == 0) return;
    if (file_) file_->ReadAt(offset, MutableByteSpan(out, n));
    else std::memcpy(out, data_.data() + offset, n);
  }

  void ReadHeader() {
    header_.resize(static_cast<size_t>(std::min<uint64_t>(file_size_, kHeaderSize)));
    CopyBytes(0, header_.data(), header_.size());
    if (header_.size() < sizeof kSignature || !std::equal(std::begin(kSignature), std::end(kSignature), header_.begin()))
      Raise("The file is not a compound document");
    if (header_.size() < kHeaderSize) Damaged("the file is shorter than its header");
    if (GetU16(header_, 28) != 0xFFFE) Damaged("the byte order mark is wrong");
    uint16_t shift = GetU16(header_, 30);
    if (shift != 9 && shift != 12) DamagedSector("the sector size shift %d is not 9 or 12", shift);
    sector_size_ = size_t{1} << shift;
    if (GetU16(header_, 32) != 6) Damaged("the mini sector size is not 64 bytes");
    // The header fills the first sector; a short last sector reads as zero-padded.
    size_t body = file_size_ > sector_size_ ? static_cast<size_t>(file_size_ - sector_size_) : 0;
    uint64_t count = (body + sector_size_ - 1) / sector_size_;
    sector_count_ = static_cast<uint32_t>(std::min<uint64_t>(count, kMaxRegularSector));
    used_.assign(sector_count_, 0);
  }

  // Bytes of one sector (the last one may be short; callers pad), valid until the next call.
  ByteSpan Sector(uint32_t id, std::string_view what) {
    if (id >= sector_count_)
      Damaged(FormatMessage("sector %d of %s is outside the file", {id, what}));
    size_t off = (static_cast<size_t>(id) + 1) * sector_size_;
    size_t n = static_cast<size_t>(std::min<uint64_t>(sector_size_, file_size_ - off));
    if (!file_) return data_.subspan(off, n);
    sector_.resize(n);
    CopyBytes(off, sector_.data(), n);
    return sector_;
  }

  void Claim(uint32_t id, std::string_view what) {
    if (id >= sector_count_) Damaged(FormatMessage("sector %d of %s is outside the file", {id, what}));
    if (used_[id]) Damaged(FormatMessage("sector %d of %s belongs to another chain", {id, what}));
    used_[id] = 1;
  }

  uint32_t SectorWord(ByteSpan sector, size_t index) {
    size_t off = index * 4;
    return off + 4 <= sector.size() ? GetU32(sector, off) : kFreeSect;
  }

  void ReadFat() {
    uint32_t fat_count = GetU32(header_, 44);
    if (fat_count > sector_count_) Damaged("the header names more FAT sectors than the file holds");
    std::vector<uint32_t> fat_sectors;
    fat_sectors.reserve(fat_count);
    for (size_t i = 0; i < kHeaderDifatCount && fat_sectors.size() < fat_count; ++i)
      fat_sectors.push_back(GetU32(header_, 76 + 4 * i));
    uint32_t difat = GetU32(header_, 68);
    size_t per_difat = sector_size_ / 4 - 1;
    while (fat_sectors.size() < fat_count) {
      if (difat == kEndOfChain || difat == kFreeSect) Damaged("the DIFAT chain ends before the last FAT sector");
      Claim(difat, "the DIFAT");
      ByteSpan s = Sector(difat, "the DIFAT");
      for (size_t i = 0; i < per_difat && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(SectorWord(s, i));
      difat = SectorWord(s, per_difat);
    }
    size_t per_fat = sector_size_ / 4;
    // Only entries for sectors inside the file matter; the rest are never followed.
    size_t wanted = std::min<size_t>(static_cast<size_t>(fat_count) * per_fat, sector_count_);
    fat_.assign(wanted, kFreeSect);
    for (size_t k = 0; k < fat_sectors.size(); ++k) {
      Claim(fat_sectors[k], "the FAT");
      ByteSpan s = Sector(fat_sectors[k], "the FAT");
      for (size_t i = 0; i < per_fat; ++i) {
        size_t index = k * per_fat + i;
        if (index >= wanted) break;
        fat_[index] = SectorWord(s, i);
      }
    }
  }

  uint32_t NextSector(uint32_t id) { return id < fat_.size() ? fat_[id] : kFreeSect; }

  // Follows a chain of unknown length to its end; every sector is claimed.
  std::vector<uint32_t> OpenChain(uint32_t start, std::string_view what) {
    std::vector<uint32_t> chain;
    uint32_t id = start;
    while (id != kEndOfChain) {
      if (id > kMaxRegularSector || id >= sector_count_)
        Damaged(FormatMessage("%s names sector 0x%.8X that is not in the file", {what, id}));
      Claim(id, what);  // a loop meets an already claimed sector
      chain.push_back(id);
      id = NextSector(id);
    }
    return chain;
  }

  // The sectors holding exactly size bytes from the chain at start (longer chains are cut),
  // every one checked and claimed, as runs of consecutive ids.
  std::vector<SectorRun> ChainRuns(uint32_t start, uint64_t size, std::string_view what) {
    if (size > static_cast<uint64_t>(sector_count_) * sector_size_)
      Damaged(FormatMessage("%s is larger than the file", {what}));
    uint64_t needed = (size + sector_size_ - 1) / sector_size_;
    std::vector<SectorRun> runs;
    uint32_t id = start;
    for (uint64_t k = 0; k < needed; ++k) {
      if (id > kMaxRegularSector || id >= sector_count_)
        Damaged(FormatMessage("the chain of %s is shorter than its size", {what}));
      Claim(id, what);
      if (!runs.empty() && runs.back().first + runs.back().count == id)
        ++runs.back().count;
      else
        runs.push_back({id, 1});
      id = NextSector(id);
    }
    return runs;
  }

  // Where a run's bytes lie in the file, and how many of them the file holds (its last sector
  // may be short; the missing bytes read as zero).
  struct RunBytes {
    size_t offset;
    size_t length;     // count * sector size
    size_t available;  // <= length
  };
  RunBytes Locate(const SectorRun& run) const {
    size_t offset = (static_cast<size_t>(run.first) + 1) * sector_size_;
    size_t length = static_cast<size_t>(run.count) * sector_size_;
    size_t available = offset < file_size_ ? static_cast<size_t>(std::min<uint64_t>(length, file_size_ - offset)) : 0;
    return {offset, length, available};
  }

  // Reads exactly size bytes from the chain at start (longer chains are cut).
  Bytes ReadChainBytes(uint32_t start, uint64_t size, std::string_view what) {
    return CopyRuns(ChainRuns(start, size, what), size);
  }

  Bytes CopyRuns(const std::vector<SectorRun>& runs, uint64_t size) {
    const size_t total = static_cast<size_t>(size);
    Bytes out;
    out.reserve(total);
    PrefaultForWrite(out.data(), total);
    for (const SectorRun& run : runs) {
      RunBytes b = Locate(run);
      size_t want = std::min(b.length, total - out.size());
      size_t copy = std::min(b.available, want);
      const size_t at = out.size();
      out.resize(at + want);
      CopyBytes(b.offset, out.data() + at, copy);
      std::memset(out.data() + at + copy, 0, want - copy);
    }
    return out;
  }

  void ReadDirectory() {
    std::vector<uint32_t> chain = OpenChain(GetU32(header_, 48), "the directory");
    if (chain.empty()) Damaged("the directory is empty");
    size_t per_sector = sector_size_ / kDirEntrySize;
    entries_.reserve(chain.size() * per_sector);
    Bytes sector(sector_size_);
    for (uint32_t id : chain) {
      ByteSpan s = Sector(id, "the directory");
      std::fill(sector.begin(), sector.end(), 0);
      std::copy(s.begin(), s.end(), sector.begin());
      for (size_t i = 0; i < per_sector; ++i) entries_.push_back(ParseEntry(ByteSpan(sector).subspan(i * kDirEntrySize, kDirEntrySize)));
    }
  }

  DirEntry ParseEntry(ByteSpan e) {
    DirEntry d;
    d.type = GetU8(e, 66);
    if (d.type == kTypeUnused) return d;
    uint16_t name_bytes = GetU16(e, 64);
    d.bad_name = name_bytes > 64 || name_bytes % 2 != 0;  // reported when reached
    size_t units = name_bytes / 2 > 0 ? name_bytes / 2 - 1 : 0;
    units = std::min<size_t>(units, kMaxCompoundNameLength);
    for (size_t i = 0; i < units; ++i) d.name.push_back(static_cast<char16_t>(GetU16(e, 2 * i)));
    d.left = GetU32(e, 68);
    d.right = GetU32(e, 72);
    d.child = GetU32(e, 76);
    std::copy_n(e.begin() + 80, 16, d.clsid.begin());
    d.state_bits = GetU32(e, 96);
    d.creation = GetU64(e, 100);
    d.modified = GetU64(e, 108);
    d.start = GetU32(e, 116);
    d.size = GetU64(e, 120);
    // With 512-byte sectors only the low 32 bits of the size count.
    if (sector_size_ == 512) d.size &= 0xFFFFFFFFull;
    return d;
  }

  void ReadMiniFat() {
    uint32_t start = GetU32(header_, 60);
    if (start == kEndOfChain || start == kFreeSect) return;
    std::vector<uint32_t> chain = OpenChain(start, "the mini FAT");
    size_t per = sector_size_ / 4;
    minifat_.reserve(chain.size() * per);
    for (uint32_t id : chain) {
      ByteSpan s = Sector(id, "the mini FAT");
      for (size_t i = 0; i < per; ++i) minifat_.push_back(SectorWord(s, i));
    }
  }

  Bytes ReadMiniChainBytes(uint32_t start, uint64_t size, const std::u16string& name) {
    if (size > mini_stream_.size())
      Damaged(FormatMessage("the stream \"%s\" is larger than the mini stream", {NameToUtf8(name)}));
    uint64_t needed = (size + kMiniSectorSize - 1) / kMiniSectorSize;
    if (needed > mini_used_.size())
      Damaged(FormatMessage("the stream \"%s\" is larger than the mini stream", {NameToUtf8(name)}));
    Bytes out;
    out.reserve(static_cast<size_t>(needed * kMiniSectorSize));
    uint32_t id = start;
    for (uint64_t k = 0; k < needed; ++k) {
      if (id >= mini_used_.size())
        Damaged(FormatMessage("the mini chain of the stream \"%s\" leaves the mini stream", {NameToUtf8(name)}));
      if (mini_used_[id])
        Damaged(FormatMessage("mini sector %d of the stream \"%s\" belongs to another chain", {id, NameToUtf8(name)}));
      mini_used_[id] = 1;
      size_t off = static_cast<size_t>(id) * kMiniSectorSize;
      out.insert(out.end(), mini_stream_.begin() + off, mini_stream_.begin() + off + kMiniSectorSize);
      id = id < minifat_.size() ? minifat_[id] : kFreeSect;
    }
    out.resize(static_cast<size_t>(size));
    return out;
  }

  const DirEntry& Entry(uint32_t id) {
    if (id >= entries_.size()) DamagedSector("a directory link names entry %d that is not in the directory", id);
    if (entry_seen_[id]) DamagedSector("the directory tree reaches entry %d twice", id);
    entry_seen_[id] = 1;
    const DirEntry& d = entries_[id];
    if (d.type != kTypeStorage && d.type != kTypeStream)
      DamagedSector("the directory tree reaches entry %d that is not a stream or storage", id);
    if (d.bad_name) DamagedSector("directory entry %d has a wrong name length", id);
    if (d.name.empty()) DamagedSector("directory entry %d has no name", id);
    return d;
  }

  // Adds the children of one storage: the sibling tree under first, walked in order.
  void BuildStorage(uint32_t first, TCompoundStorage& storage, size_t depth) {
    if (depth > kMaxStorageDepth) Damaged("storages are nested too deeply");
    // In-order walk with an explicit stack: a degenerate sibling tree can be very deep.
    // Entry() refuses an entry met twice, so the walk ends.
    std::vector<const DirEntry*> stack, in_order;
    auto descend = [&](uint32_t id) {
      for (; id != kNoStream; id = stack.back()->left) stack.push_back(&Entry(id));
    };
    descend(first);
    while (!stack.empty()) {
      const DirEntry* d = stack.back();
      stack.pop_back();
      in_order.push_back(d);
      descend(d->right);
    }
    for (const DirEntry* d : in_order) {
      if (storage.HasElement(d->name))
        Damaged(FormatMessage("the storage \"%s\" holds \"%s\" twice", {NameToUtf8(storage.Name()), NameToUtf8(d->name)}));
      if (d->type == kTypeStream) {
        TCompoundStream& s = storage.CreateStream(d->name);
        s.SetClsid(d->clsid);
        s.SetStateBits(d->state_bits);
        if (d->size == 0) continue;
        if (d->size < kMiniStreamCutoff)
          s.SetData(ReadMiniChainBytes(d->start, d->size, d->name));
        else
          ReadLargeStream(*d, s);
      } else {
        TCompoundStorage& sub = storage.CreateStorage(d->name);
        sub.SetClsid(d->clsid);
        sub.SetStateBits(d->state_bits);
        sub.SetTimes(d->creation, d->modified);
        BuildStorage(d->child, sub, depth + 1);
      }
    }
  }

  void ReadLargeStream(const DirEntry& d, TCompoundStream& s) {
    std::vector<SectorRun> runs = ChainRuns(d.start, d.size, FormatMessage("the stream \"%s\"", {NameToUtf8(d.name)}));
    if (!file_) {
      s.SetData(CopyRuns(runs, d.size));
      return;
    }
    // Left in the file: where each run's bytes lie.
    std::vector<TStreamInFile::TPiece> pieces;
    pieces.reserve(runs.size());
    uint64_t at = 0;
    for (const SectorRun& run : runs) {
      RunBytes b = Locate(run);
      const uint64_t want = std::min<uint64_t>(b.length, d.size - at);
      pieces.push_back({at, b.offset, want, std::min<uint64_t>(b.available, want)});
      at += want;
    }
    s.SetInFile(std::make_unique<TStreamInFile>(file_, std::move(pieces), d.size));
  }

  std::shared_ptr<const TFileReader> file_;  // reading from the file, else from data_
  ByteSpan data_;
  uint64_t file_size_;
  Bytes header_;
  Bytes sector_;  // the sector read last from the file
  size_t sector_size_ = 512;
  uint32_t sector_count_ = 0;
  std::vector<uint8_t> used_;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> minifat_;
  std::vector<DirEntry> entries_;
  std::vector<uint8_t> entry_seen_;
  Bytes mini_stream_;
  std::vector<uint8_t> mini_used_;
};

}  // namespace

void ReadDocument(ByteSpan data, TCompoundStorage& root) {
  Reader reader(data);
  reader.Read(root);
}

void ReadDocument(std::shared_ptr<const TFileReader> file, TCompoundStorage& root) {
  Reader reader(std::move(file));
  reader.Read(root);
}

}  // namespace korvane::compound
