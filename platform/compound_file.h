// Compound documents (the structured-storage container of .xls files): a storage tree of
// storages and streams held in memory, read from and written to the container format.
//
// Reading checks every sector id, chain, size and directory entry against the file; chains
// and the directory tree are loop-checked and every sector belongs to at most one chain, so
// what is allocated never exceeds the file size. Any violation raises korvane::Exception.
// Writing produces 512-byte sectors, a mini stream for streams below 4096 bytes, DIFAT
// sectors past 109 FAT sectors, directory children as a red-black tree in the format's name
// order, and a file of exactly the length its sectors need.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/bytes.h"

namespace korvane {

using TClsid = std::array<uint8_t, 16>;

enum class TCompoundElementKind : uint8_t { Storage = 1, Stream = 2 };

// One child as enumerated: name, kind, byte size (0 for storages) and class id.
struct TCompoundElementInfo {
  std::u16string Name;
  TCompoundElementKind Kind = TCompoundElementKind::Stream;
  uint64_t Size = 0;
  TClsid Clsid{};
};

enum class TSeekOrigin : int { Begin = 0, Current = 1, End = 2 };

// The longest element name the format holds (in UTF-16 code units, without the terminator).
inline constexpr size_t kMaxCompoundNameLength = 31;

// The format's name order: shorter names first, equal lengths by upper-cased code units.
int CompareCompoundNames(std::u16string_view a, std::u16string_view b);
// Names are the same element when they are equal ignoring case.
bool SameCompoundName(std::u16string_view a, std::u16string_view b);

class TFileReader;

// A stream's bytes still in the file its document was read from: where they lie, in stream
// order. A stream read from a file is left there until its bytes are asked for, so that a big
// stream can be read piece by piece instead of being copied into memory whole.
class TStreamInFile {
 public:
  struct TPiece {
    uint64_t StreamOffset;
    uint64_t FileOffset;
    uint64_t Length;
    uint64_t Available;  // of Length, the bytes the file held; the rest read as zero
  };
  // The pieces follow each other in the stream from offset 0 and cover size bytes.
  TStreamInFile(std::shared_ptr<const TFileReader> file, std::vector<TPiece> pieces, uint64_t size);
  ~TStreamInFile();

  uint64_t Size() const { return size_; }
  // Fills out from stream offset at; raises when the range passes the end of the stream or
  // the file no longer holds the bytes.
  void ReadAt(uint64_t at, MutableByteSpan out) const;

 private:
  std::shared_ptr<const TFileReader> file_;
  std::vector<TPiece> pieces_;
  uint64_t size_;
};

// A stream: bytes with a position. Reads stop at the end; writes overwrite in place and
// extend the stream when they pass its end.
class TCompoundStream {
 public:
  explicit TCompoundStream(std::u16string name) : name_(std::move(name)) {}

  const std::u16string& Name() const { return name_; }
  uint64_t Size() const { return in_file_ ? in_file_->Size() : data_.size(); }
  // Truncates or zero-extends; the position stays where it was.
  void SetSize(uint64_t size);

  uint64_t Position() const { return position_; }
  // New position from origin + offset; a position before the start raises.
  uint64_t Seek(int64_t offset, TSeekOrigin origin = TSeekOrigin::Begin);

  // Copies up to buffer.size() bytes from the position; returns the count copied.
  size_t Read(MutableByteSpan buffer);
  size_t Read(void* buffer, size_t count) { return Read(MutableByteSpan(static_cast<uint8_t*>(buffer), count)); }
  // Writes at the position and advances it; returns data.size().
  size_t Write(ByteSpan data);
  size_t Write(const void* data, size_t count) { return Write(ByteSpan(static_cast<const uint8_t*>(data), count)); }

  // The whole content (independent of the position); bytes still in the file are read first.
  const Bytes& Data() const {
    if (in_file_) Load();
    return data_;
  }
  void SetData(Bytes data);
  // The bytes still in the file (null once they are in memory), for a reader that takes them
  // piece by piece. Any other use of the stream reads them into memory first.
  const std::shared_ptr<const TStreamInFile>& InFile() const { return in_file_; }
  void SetInFile(std::shared_ptr<const TStreamInFile> bytes);
  // Room for a stream that is about to be written up to `bytes` long, so that writing it piece
  // by piece copies nothing. Only address space: pages are backed as they are written. A size
  // over the stream limit is cut to the limit; a smaller one than the capacity, or room the
  // system can't give, changes nothing.
  void Reserve(uint64_t bytes);

  const TClsid& Clsid() const { return clsid_; }
  void SetClsid(const TClsid& clsid) { clsid_ = clsid; }
  uint32_t StateBits() const { return state_bits_; }
  void SetStateBits(uint32_t bits) { state_bits_ = bits; }

 private:
  void Grow(size_t needed);
  void Load() const;

  std::u16string name_;
  mutable Bytes data_;
  mutable std::shared_ptr<const TStreamInFile> in_file_;
  uint64_t position_ = 0;
  TClsid clsid_{};
  uint32_t state_bits_ = 0;
};

// A storage: named child streams and storages, kept in the order they were read or created.
// Name lookups ignore case; a second element of the same name is never created.
class TCompoundStorage {
 public:
  explicit TCompoundStorage(std::u16string name) : name_(std::move(name)) {}
  TCompoundStorage(const TCompoundStorage&) = delete;
  TCompoundStorage& operator=(const TCompoundStorage&) = delete;

  const std::u16string& Name() const { return name_; }
  const TClsid& Clsid() const { return clsid_; }
  void SetClsid(const TClsid& clsid) { clsid_ = clsid; }
  uint32_t StateBits() const { return state_bits_; }
  void SetStateBits(uint32_t bits) { state_bits_ = bits; }
  // FILETIME values of the directory entry, kept as read and copied.
  uint64_t CreationTime() const { return creation_time_; }
  uint64_t ModifiedTime() const { return modified_time_; }
  void SetTimes(uint64_t creation, uint64_t modified) {
    creation_time_ = creation;
    modified_time_ = modified;
  }

  // Children in order: name, kind, size, class id.
  std::vector<TCompoundElementInfo> EnumElements() const;
  size_t ElementCount() const { return children_.size(); }
  bool HasElement(std::u16string_view name) const;

  // nullptr when there is no element of that name and kind.
  TCompoundStream* FindStream(std::u16string_view name);
  const TCompoundStream* FindStream(std::u16string_view name) const;
  TCompoundStorage* FindStorage(std::u16string_view name);
  const TCompoundStorage* FindStorage(std::u16string_view name) const;

  // As Find, but a missing element raises; the stream's position is set to 0.
  TCompoundStream& OpenStream(std::u16string_view name);
  TCompoundStorage& OpenStorage(std::u16string_view name);

  // Creates an empty element, replacing any element of the same name (of either kind).
  // Names are 1 to 31 code units without '/', '\\', ':' or '!'; others raise.
  TCompoundStream& CreateStream(std::u16string_view name);
  TCompoundStorage& CreateStorage(std::u16string_view name);

  // Removes the element and everything under it; a missing name raises.
  void DestroyElement(std::u16string_view name);
  void Clear();

  // Deep copy of every child (and this storage's class id) into dest; a child of dest with
  // the same name is replaced. Class ids, state bits and times are kept. dest may lie inside
  // this storage (the copies are made before any is inserted).
  void CopyTo(TCompoundStorage& dest) const;

  // Children for walking the tree (in order); exactly one of the two is set per entry.
  struct Child {
    std::unique_ptr<TCompoundStream> stream;
    std::unique_ptr<TCompoundStorage> storage;
    const std::u16string& Name() const { return stream ? stream->Name() : storage->Name(); }
  };
  const std::vector<Child>& Children() const { return children_; }

 private:
  size_t IndexOf(std::u16string_view name) const;  // npos when missing
  Child& Insert(std::u16string_view name);

  std::u16string name_;
  std::vector<Child> children_;
  std::unordered_map<std::u16string, size_t> index_;  // upper-cased name -> position in children_
  TClsid clsid_{};
  uint32_t state_bits_ = 0;
  uint64_t creation_time_ = 0;
  uint64_t modified_time_ = 0;
};

// A document laid out for writing. Every check is made when it is built, so output opened
// afterwards is written in full; the bytes go out piece by piece, streams straight from the
// tree, which must not change while this lives.
class TCompoundSave {
 public:
  explicit TCompoundSave(const TCompoundStorage& root);
  ~TCompoundSave();
  TCompoundSave(TCompoundSave&&) noexcept;
  // The document's length: exactly its sectors.
  uint64_t Size() const;
  // Appends the document to out.
  void AppendTo(Bytes& out) const;
  // Writes the document to out; the caller checks the stream's state.
  void WriteTo(std::ostream& out) const;

 private:
  struct Writer;
  std::unique_ptr<Writer> writer_;
};

// A whole compound document held in memory.
class TCompoundFile {
 public:
  // A new, empty document (root storage "Root Entry").
  TCompoundFile();
  TCompoundFile(const TCompoundFile&) = delete;
  TCompoundFile& operator=(const TCompoundFile&) = delete;

  // True when the bytes (or the file's first bytes) carry the compound document signature
  // and a header that reads as one (version and sector size). An unreadable file is false.
  static bool IsCompoundFile(ByteSpan data);
  static bool IsCompoundFile(const std::filesystem::path& path);

  // Reads the whole document; a file that is not a valid compound document raises.
  static std::unique_ptr<TCompoundFile> OpenBytes(ByteSpan data);
  // Reads the document's structure and its small streams; the others stay in the file (see
  // TStreamInFile), which stays open while one of them does.
  static std::unique_ptr<TCompoundFile> OpenFile(const std::filesystem::path& path);

  TCompoundStorage& Root() { return *root_; }
  const TCompoundStorage& Root() const { return *root_; }

  // The document in the container format, exactly as long as its sectors.
  Bytes SaveToBytes() const;
  // Writes SaveToBytes() to the file, replacing it.
  void SaveToFile(const std::filesystem::path& path) const;

 private:
  std::unique_ptr<TCompoundStorage> root_;
};

}  // namespace korvane
