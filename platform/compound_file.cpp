// The in-memory storage tree of compound documents, and opening and saving whole documents.
#include "platform/compound_file.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include "platform/compound_format.h"
#include "platform/file_reader.h"
#include "platform/fresh_memory.h"

namespace korvane {

namespace {

// Streams keep their bytes in memory and the container's size fields hold 32 bits for
// 512-byte sectors: a stream never grows past this.
constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFull;

// Upper-casing never changes a name's length: a character without a single-unit upper case keeps
// its own value, as does one whose mapping would pass 0xFFFF. Comparison and index keys both go
// through here, so they always agree on which names are equal.
char16_t UpperUnit(char16_t c) {
  // Simple one-to-one mapping per code unit; surrogates map to themselves.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  UChar32 u = u_toupper(static_cast<UChar32>(c));
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

// Insert calls this before it touches the children, so a refused name leaves the storage as it
// was. Lookups don't check names; a bad name is simply not found there.
void CheckName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxCompoundNameLength)
    Raise("Invalid compound document element name \"%s\": a name has 1 to 31 characters",
          {compound::NameToUtf8(name)});
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0)
      Raise("Invalid compound document element name \"%s\": it holds a character not allowed in names",
            {compound::NameToUtf8(name)});
}

void CheckStreamSize(uint64_t size) {
  if (size > kMaxStreamSize) Raise("A compound document stream can not exceed 4 GB");
}

}  // namespace

namespace compound {

std::string NameToUtf8(std::u16string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t c = name[i];
    // A valid surrogate pair is joined into one code point: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600, written below as F0 9F 98 80.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner becomes the replacement character, so the result is
      // well-formed UTF-8 even for a damaged name; error messages can then quote any name.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes carry 5 + 6 bits: 0xE9 gives C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace compound

int CompareCompoundNames(std::u16string_view a, std::u16string_view b) {
  // Length decides before any character does, so "Z" comes before "AA".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    // Units compare by their upper-case values, which matters for characters between the two
    // cases: "a" counts as 0x41 and so sorts before "_" (0x5F).
    char16_t x = UpperUnit(a[i]), y = UpperUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool SameCompoundName(std::u16string_view a, std::u16string_view b) { return CompareCompoundNames(a, b) == 0; }

// ---- TStreamInFile ----

TStreamInFile::TStreamInFile(std::shared_ptr<const TFileReader> file, std::vector<TPiece> pieces, uint64_t size)
    : file_(std::move(file)), pieces_(std::move(pieces)), size_(size) {
  uint64_t at = 0;
  // ReadAt's binary search and its walk from piece to piece rely on this: no gaps, no overlaps,
  // and never more bytes held than the piece is long.
  for (const TPiece& p : pieces_) {
    if (p.StreamOffset != at || p.Available > p.Length) Raise("[int] Stream pieces out of order");
    at += p.Length;
  }
  if (at != size_) Raise("[int] Stream pieces cover %d of %d bytes", {at, size_});
}

TStreamInFile::~TStreamInFile() = default;

void TStreamInFile::ReadAt(uint64_t at, MutableByteSpan out) const {
  // Written as a subtraction because at + out.size() could wrap around; the first test keeps size_
  // - at from going below zero.
  if (at > size_ || out.size() > size_ - at)
    Raise("[int] Reading %d bytes at %d of a stream of %d", {out.size(), at, size_});
  // The last piece starting at or before at.
  auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                [](uint64_t v, const TPiece& p) { return v < p.StreamOffset; });
  size_t done = 0;
  // upper_bound found the first piece that starts after at, hence the step back. With pieces of
  // 512 and 88 bytes, reading 20 bytes at 500 takes 12 from the first (inside = 500) and 8 from
  // the second (inside = 0).
  for (--piece; done < out.size(); ++piece) {
    const uint64_t inside = at + done - piece->StreamOffset;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece->Length - inside, out.size() - done));
    // Splits n into bytes the file held and a zero-filled tail. With Length 512 and Available 300,
    // 20 bytes from 290 are 10 read and 10 zeros. Past Available nothing is read, and the test
    // avoids an unsigned subtraction below zero.
    const size_t held = inside < piece->Available ? static_cast<size_t>(std::min<uint64_t>(piece->Available - inside, n)) : 0;
    if (held) file_->ReadAt(piece->FileOffset + inside, out.subspan(done, held));
    std::memset(out.data() + done + held, 0, n - held);
    done += n;
  }
}

// ---- TCompoundStream ----

void TCompoundStream::Load() const {
  // Call only while in_file_ is set. The bytes go into a local buffer first, so when the read
  // raises, in_file_ and data_ are unchanged and the stream still knows where its content lies.
  Bytes bytes(static_cast<size_t>(in_file_->Size()));
  in_file_->ReadAt(0, bytes);
  data_ = std::move(bytes);
  // From here on Size() and the other methods use data_. This also gives up the stream's share in
  // the file bytes.
  in_file_.reset();
}

void TCompoundStream::SetInFile(std::shared_ptr<const TStreamInFile> bytes) {
  // Checked before anything changes. While in_file_ is set, data_ stays empty and the size comes
  // from in_file_.
  CheckStreamSize(bytes->Size());
  data_ = {};
  in_file_ = std::move(bytes);
  position_ = 0;
}

void TCompoundStream::SetSize(uint64_t size) {
  // The resize works on data_, which holds nothing until the file bytes are loaded.
  if (in_file_) Load();
  CheckStreamSize(size);
  data_.resize(static_cast<size_t>(size));
}

uint64_t TCompoundStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::Begin: base = 0; break;
    case TSeekOrigin::Current: base = static_cast<int64_t>(position_); break;
    case TSeekOrigin::End: base = static_cast<int64_t>(Size()); break;
    default: Raise("Invalid seek origin %d", {static_cast<int>(origin)});
  }
  // Both tests avoid overflow: base lies between 0 and kMaxStreamSize, so adding a negative offset
  // can't wrap, and a positive one is compared with the room left. A position past the end of the
  // stream is allowed up to the limit; Read returns 0 there and Write fills the gap.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && static_cast<uint64_t>(offset) > kMaxStreamSize - static_cast<uint64_t>(base)))
    Raise("Seek outside the compound document stream \"%s\"", {compound::NameToUtf8(name_)});
  position_ = static_cast<uint64_t>(base + offset);
  return position_;
}

size_t TCompoundStream::Read(MutableByteSpan buffer) {
  if (in_file_) Load();
  // Also covers a position past the end, where the subtraction below would wrap.
  if (position_ >= data_.size()) return 0;
  size_t n = std::min<uint64_t>(buffer.size(), data_.size() - position_);
  if (n) std::memcpy(buffer.data(), data_.data() + position_, n);
  position_ += n;
  return n;
}

size_t TCompoundStream::Write(ByteSpan data) {
  // An empty write does nothing, even past the end: the gap is not filled and the stream does not
  // grow.
  if (data.empty()) return 0;
  if (in_file_) Load();
  // position_ never exceeds the limit, so the subtraction can't wrap. The argument is one over the
  // limit just to raise the usual error.
  if (data.size() > kMaxStreamSize - position_) CheckStreamSize(kMaxStreamSize + 1);
  const uint64_t end = position_ + data.size();
  // Done before the resize and insert below, so that neither has to reallocate.
  if (end > data_.capacity()) Grow(static_cast<size_t>(end));
  const size_t at = static_cast<size_t>(position_);
  // Bytes over the current end are appended, not zero-filled first and then overwritten; a
  // position past the end leaves zeros up to it.
  if (at > data_.size()) data_.resize(at, 0);
  // The part that overwrites existing bytes; the rest is appended. Writing 5 bytes at position 8
  // of a 10-byte stream overwrites 2 and appends 3, leaving size and position at 13.
  const size_t inside = std::min(data.size(), data_.size() - at);
  if (inside) std::memcpy(data_.data() + at, data.data(), inside);
  data_.insert(data_.end(), data.data() + inside, data.data() + data.size());
  position_ = end;
  return data.size();
}

// Room for at least `needed` bytes, doubling so that a stream written piece by piece is copied
// a bounded number of times. The part filled at once (the bytes so far and the write) is backed
// by pages in one call; the rest faults in as it is written, if it ever is.
void TCompoundStream::Grow(size_t needed) {
  // Doubling stops at the stream limit. With a capacity of 1000, a need of 1200 gives 2000 and a
  // need of 5000 gives 5000.
  const size_t doubled = data_.capacity() > kMaxStreamSize / 2 ? kMaxStreamSize : 2 * data_.capacity();
  const size_t capacity = std::max(needed, doubled);
  Bytes grown;
  grown.reserve(capacity);
  PrefaultForWrite(grown.data(), needed);
  // Only existing bytes are copied, so the size is unchanged and the caller still decides between
  // overwriting and appending. The swap then hands the old buffer to grown, which frees it on
  // return.
  grown.insert(grown.end(), data_.data(), data_.data() + data_.size());
  data_.swap(grown);
}

void TCompoundStream::Reserve(uint64_t bytes) {
  // Loading first matters: Load replaces data_ with a new buffer and would discard the room
  // reserved here.
  if (in_file_) Load();
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(bytes, kMaxStreamSize));
  if (capacity <= data_.capacity()) return;
  try {
    data_.reserve(capacity);
  } catch (const std::bad_alloc&) {
    // Only a hint: without the room the stream grows as it is written.
  }
}

void TCompoundStream::SetData(Bytes data) {
  // An oversized buffer raises before the old content is dropped.
  CheckStreamSize(data.size());
  in_file_.reset();
  data_ = std::move(data);
  position_ = 0;
}

// ---- TCompoundStorage ----

std::vector<TCompoundElementInfo> TCompoundStorage::EnumElements() const {
  std::vector<TCompoundElementInfo> out;
  out.reserve(children_.size());
  for (const Child& c : children_) {
    TCompoundElementInfo info;
    if (c.stream) {
      info.Name = c.stream->Name();
      info.Kind = TCompoundElementKind::Stream;
      // Size() answers without loading a stream that is still in the file, so listing elements
      // reads no content.
      info.Size = c.stream->Size();
      info.Clsid = c.stream->Clsid();
    } else {
      info.Name = c.storage->Name();
      info.Kind = TCompoundElementKind::Storage;
      info.Clsid = c.storage->Clsid();
    }
    out.push_back(std::move(info));
  }
  return out;
}

namespace {

// Two names have the same key exactly when SameCompoundName holds for them.
std::u16string IndexKey(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& c : key) c = UpperUnit(c);
  return key;
}

}  // namespace

size_t TCompoundStorage::IndexOf(std::u16string_view name) const {
  auto it = index_.find(IndexKey(name));
  // The value for a missing name is larger than any position, so callers can test i <
  // children_.size() for both presence and range.
  return it == index_.end() ? std::numeric_limits<size_t>::max() : it->second;
}

bool TCompoundStorage::HasElement(std::u16string_view name) const {
  return IndexOf(name) != std::numeric_limits<size_t>::max();
}

TCompoundStream* TCompoundStorage::FindStream(std::u16string_view name) {
  size_t i = IndexOf(name);
  // A storage of this name has a null stream pointer, so an element of the wrong kind also gives
  // nullptr.
  return i < children_.size() ? children_[i].stream.get() : nullptr;
}
const TCompoundStream* TCompoundStorage::FindStream(std::u16string_view name) const {
  size_t i = IndexOf(name);
  return i < children_.size() ? children_[i].stream.get() : nullptr;
}
TCompoundStorage* TCompoundStorage::FindStorage(std::u16string_view name) {
  size_t i = IndexOf(name);
  return i < children_.size() ? children_[i].storage.get() : nullptr;
}
const TCompoundStorage* TCompoundStorage::FindStorage(std::u16string_view name) const {
  size_t i = IndexOf(name);
  return i < children_.size() ? children_[i].storage.get() : nullptr;
}

TCompoundStream& TCompoundStorage::OpenStream(std::u16string_view name) {
  TCompoundStream* s = FindStream(name);
  if (!s) Raise("The compound document has no stream \"%s\"", {compound::NameToUtf8(name)});
  // The position lives in the stream itself, so opening it again also rewinds it for whoever
  // already holds a reference.
  s->Seek(0);
  return *s;
}

TCompoundStorage& TCompoundStorage::OpenStorage(std::u16string_view name) {
  TCompoundStorage* s = FindStorage(name);
  if (!s) Raise("The compound document has no storage \"%s\"", {compound::NameToUtf8(name)});
  return *s;
}

// Returns an entry with neither pointer set. The caller must fill it at once, because
// Child::Name() needs one of them, and must not keep the reference across another insertion, which
// may move the entries.
TCompoundStorage::Child& TCompoundStorage::Insert(std::u16string_view name) {
  CheckName(name);
  size_t i = IndexOf(name);
  if (i < children_.size()) {
    // A replaced element keeps its place in the order, and its index entry stays valid because the
    // key ignores case. The old stream or storage is destroyed, with everything under it.
    children_[i] = Child{};
    return children_[i];
  }
  // The size before the append is the position the new child gets.
  index_.emplace(IndexKey(name), children_.size());
  children_.emplace_back();
  return children_.back();
}

TCompoundStream& TCompoundStorage::CreateStream(std::u16string_view name) {
  Child& c = Insert(name);
  c.stream = std::make_unique<TCompoundStream>(std::u16string(name));
  return *c.stream;
}

TCompoundStorage& TCompoundStorage::CreateStorage(std::u16string_view name) {
  Child& c = Insert(name);
  c.storage = std::make_unique<TCompoundStorage>(std::u16string(name));
  return *c.storage;
}

void TCompoundStorage::DestroyElement(std::u16string_view name) {
  size_t i = IndexOf(name);
  if (i >= children_.size())
    Raise("The compound document has no element \"%s\"", {compound::NameToUtf8(name)});
  children_.erase(children_.begin() + static_cast<ptrdiff_t>(i));
  // Every child after the erased one moved down a place, so the positions are rebuilt: after
  // removing position 1 of three, the child at 2 is now at 1.
  index_.clear();
  for (size_t k = 0; k < children_.size(); ++k) index_.emplace(IndexKey(children_[k].Name()), k);
}

void TCompoundStorage::Clear() {
  children_.clear();
  index_.clear();
}

namespace {

// Declared ahead because the cloning is recursive: CopyTo calls CloneChild, which calls
// CloneStorage for a storage, which calls CopyTo on the new one.
std::unique_ptr<TCompoundStorage> CloneStorage(const TCompoundStorage& src, const std::u16string& name);

TCompoundStorage::Child CloneChild(const TCompoundStorage::Child& c) {
  TCompoundStorage::Child out;
  if (c.stream) {
    out.stream = std::make_unique<TCompoundStream>(c.stream->Name());
    // Data() loads a source stream that is still in the file, so the copy owns its bytes in memory
    // and does not depend on the file. Its position starts at 0.
    out.stream->SetData(c.stream->Data());
    out.stream->SetClsid(c.stream->Clsid());
    out.stream->SetStateBits(c.stream->StateBits());
  } else {
    out.storage = CloneStorage(*c.storage, c.storage->Name());
  }
  return out;
}

}  // namespace

// Builds the copies first, so copying a storage into itself or one of its children is safe.
void TCompoundStorage::CopyTo(TCompoundStorage& dest) const {
  std::vector<Child> copies;
  copies.reserve(children_.size());
  for (const Child& c : children_) copies.push_back(CloneChild(c));
  // Taken before the first insertion: when dest is a parent of this storage, an inserted child of
  // the same name replaces and destroys this storage. Nothing below may use its members.
  TClsid clsid = clsid_;
  for (Child& c : copies) {
    std::u16string name = c.Name();
    dest.Insert(name) = std::move(c);
  }
  dest.SetClsid(clsid);
}

namespace {

std::unique_ptr<TCompoundStorage> CloneStorage(const TCompoundStorage& src, const std::u16string& name) {
  auto out = std::make_unique<TCompoundStorage>(name);
  src.CopyTo(*out);
  // CopyTo carries over the children and class id only, so state bits and times are set here. A
  // top-level CopyTo therefore leaves those of dest as they were.
  out->SetStateBits(src.StateBits());
  out->SetTimes(src.CreationTime(), src.ModifiedTime());
  return out;
}

}  // namespace

// ---- TCompoundFile ----

TCompoundFile::TCompoundFile() : root_(std::make_unique<TCompoundStorage>(u"Root Entry")) {}

bool TCompoundFile::IsCompoundFile(ByteSpan data) {
  // Must come first: the signature comparison and the fixed offsets below read without further
  // length checks.
  if (data.size() < compound::kHeaderSize) return false;
  if (!std::equal(std::begin(compound::kSignature), std::end(compound::kSignature), data.begin())) return false;
  uint16_t byte_order = GetU16(data, 28);
  uint16_t shift = GetU16(data, 30);
  // The shift is the power of two of the sector size: 9 means 512 bytes, 12 means 4096.
  return byte_order == 0xFFFE && (shift == 9 || shift == 12);
}

bool TCompoundFile::IsCompoundFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  uint8_t header[compound::kHeaderSize];
  in.read(reinterpret_cast<char*>(header), sizeof header);
  // A file shorter than the header is an ordinary "no", not an error.
  if (in.gcount() != static_cast<std::streamsize>(sizeof header)) return false;
  return IsCompoundFile(ByteSpan(header, sizeof header));
}

std::unique_ptr<TCompoundFile> TCompoundFile::OpenBytes(ByteSpan data) {
  auto file = std::make_unique<TCompoundFile>();
  compound::ReadDocument(data, *file->root_);
  return file;
}

std::unique_ptr<TCompoundFile> TCompoundFile::OpenFile(const std::filesystem::path& path) {
  // The streams stay in the file until asked for; the file stays open as long as one does.
  auto reader = std::make_shared<const TFileReader>(path);
  auto file = std::make_unique<TCompoundFile>();
  // The reader is handed over, not kept in the document; the streams left in the file share its
  // ownership.
  compound::ReadDocument(std::move(reader), *file->root_);
  return file;
}

Bytes TCompoundFile::SaveToBytes() const { return compound::WriteDocument(*root_); }

void TCompoundFile::SaveToFile(const std::filesystem::path& path) const {
  // Laid out before the file is opened, because opening truncates it: a document that fails a
  // check raises while an existing file is still intact.
  const TCompoundSave save(*root_);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Raise("Can not create the file \"%s\"", {path.string()});
  save.WriteTo(out);
  // Closing flushes the last buffered bytes, so a failure such as a full disk may show only now;
  // the check has to follow it.
  out.close();
  if (!out) Raise("Can not write the file \"%s\"", {path.string()});
}

}  // namespace korvane
