/*
 * Opens a workbook as one stream of BIFF records, to be read or built up, and writes finished
 * output when closed. OpenRead and OpenWrite first close what was open, then leave stream_
 * pointing into a compound document or plain stream that the object owns. Reads pass from a view
 * of the bytes through ReadRaw to ReadChecked, which decrypts and joins continued parts. Both
 * steps rely on the id and data start stored by the last header read, so a header must be read
 * before its data. Written bytes stay in memory, where lengths are patched and encryption is
 * applied before Close.
 */
#include "engine/xls_stream.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/codepage.h"

namespace korvane {

namespace {

// Case matters here, unlike in SameCompoundName: a storage named "_vba_project_cur" is not taken
// for the VBA project and is kept as an ordinary extra element.
bool IsExactName(std::u16string_view a, std::u16string_view b) { return a == b; }

bool IsWorkbookStreamName(std::u16string_view name) {
  return SameCompoundName(name, kWorkbookStreamName) || SameCompoundName(name, kBookStreamName);
}

// Copies one child element (stream or storage, with its ids, bits and times) into dest.
void CopyChild(const TCompoundStorage::Child& child, TCompoundStorage& dest) {
  if (child.stream) {
    TCompoundStream& s = dest.CreateStream(child.stream->Name());
    s.SetData(child.stream->Data());
    s.SetClsid(child.stream->Clsid());
    s.SetStateBits(child.stream->StateBits());
  } else {
    const TCompoundStorage& src = *child.storage;
    TCompoundStorage& s = dest.CreateStorage(src.Name());
    // Copies the contents; the storage's own class id, state bits and times are set separately
    // below.
    src.CopyTo(s);
    s.SetClsid(src.Clsid());
    s.SetStateBits(src.StateBits());
    s.SetTimes(src.CreationTime(), src.ModifiedTime());
  }
}

// Serves both directions: from a document just read into a kept copy, and from the kept copy into
// the next output.
void CopyRootAttributes(const TCompoundStorage& src, TCompoundStorage& dest) {
  dest.SetClsid(src.Clsid());
  dest.SetStateBits(src.StateBits());
  dest.SetTimes(src.CreationTime(), src.ModifiedTime());
}

// An empty file gives an empty buffer, which OpenPlain then rejects as not a workbook. A path that
// opens but cannot report its size raises instead of being taken for empty.
Bytes ReadWholeFile(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) Raise("Cannot open file \"%s\"", {name.string()});
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) Raise("Cannot read file \"%s\"", {name.string()});
  in.seekg(0, std::ios::beg);
  Bytes data(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size))
    Raise("Cannot read file \"%s\"", {name.string()});
  return data;
}

void WriteWholeFile(const std::filesystem::path& name, ByteSpan data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (!out) Raise("Cannot create file \"%s\"", {name.string()});
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffered bytes, so a full disk may show only now; the state is therefore
  // tested after the close.
  out.close();
  if (!out) Raise("Cannot write file \"%s\"", {name.string()});
}

// Creates (replacing) an empty file, so that a name that cannot be written fails at once.
void CreateEmptyFile(const std::filesystem::path& name) { WriteWholeFile(name, {}); }

[[noreturn]] void RaiseNotWorkbook() { Raise("The file is not an Excel workbook"); }

}  // namespace

// Accepts these ids whatever record began the data; it does not check that a part belongs to the
// same kind of record.
bool IsContinuationRecordId(uint16_t id) {
  return id == kContinueRecordId || id == kMsoDrawingGroupRecordId || id == kHFPictureRecordId ||
         id == kGelFrameRecordId;
}

// ---- TExtraObjects ----

TExtraObjects::TExtraObjects() = default;
TExtraObjects::~TExtraObjects() = default;

void TExtraObjects::Clear() { document_.reset(); }

const TCompoundStorage* TExtraObjects::Storage() const { return document_ ? &document_->Root() : nullptr; }

// A root holding nothing but a workbook stream still gives a document, so Storage() is then not
// null and the root's class id, state bits and times still reach the next output.
void TExtraObjects::Keep(const TCompoundStorage& root) {
  auto document = std::make_unique<TCompoundFile>();
  CopyRootAttributes(root, document->Root());
  for (const auto& child : root.Children()) {
    const std::u16string& name = child.Name();
    if (IsWorkbookStreamName(name) || IsExactName(name, kVBAStorageName)) continue;
    CopyChild(child, document->Root());
  }
  // Replaced only once the copy is complete, so an exception while copying leaves the earlier
  // elements in place.
  document_ = std::move(document);
}

// ---- TKeptVBAStorage ----

TKeptVBAStorage::TKeptVBAStorage() = default;
TKeptVBAStorage::~TKeptVBAStorage() = default;

// Drops the earlier project first, so a root without the storage leaves HasVBA false. The contents
// are copied because the document read goes away when the stream is closed.
void TKeptVBAStorage::ReadVBAProject(const TCompoundStorage& root) {
  kept_.reset();
  for (const auto& child : root.Children()) {
    if (child.storage && IsExactName(child.Name(), kVBAStorageName)) {
      auto kept = std::make_unique<TCompoundFile>();
      child.storage->CopyTo(kept->Root());
      CopyRootAttributes(*child.storage, kept->Root());
      kept_ = std::move(kept);
      return;
    }
  }
}

void TKeptVBAStorage::WriteVBAProject(TCompoundStorage& storage) const {
  if (!kept_) return;
  kept_->Root().CopyTo(storage);
  storage.SetStateBits(kept_->Root().StateBits());
  storage.SetTimes(kept_->Root().CreationTime(), kept_->Root().ModifiedTime());
}

void TKeptVBAStorage::Clear() { kept_.reset(); }

const TCompoundStorage* TKeptVBAStorage::Kept() const { return kept_ ? &kept_->Root() : nullptr; }

// ---- TXLSStream: life cycle ----

TXLSStream::TXLSStream(IVBAProjectStorage* vba) : vba_(vba) {}

TXLSStream::~TXLSStream() {
  try {
    Close();
  } catch (...) {
    // A destructor must not throw; an explicit Close reports the failure.
  }
}

// Returns to the closed state. The version, the source and target, the holder, the VBA project and
// the window size survive, so Version() still answers after Close and the set-up serves the next
// open.
void TXLSStream::Release() {
  // stream_ and view_ point into document_, plain_ or a window, so they are cleared before their
  // owners are freed.
  stream_ = nullptr;
  view_ = {};
  view_start_ = 0;
  read_pos_ = 0;
  in_file_.reset();
  windows_ = {};
  document_.reset();
  plain_.reset();
  writing_ = false;
  output_name_.clear();
  size_ = 0;
  header_ = {};
  data_start_ = 0;
  continue_mode_ = false;
  part_bytes_ = 0;
  part_length_ = 0;
  split_bytes_ = 0;
  split_header_ = -1;
  split_size_ = 0;
  decrypting_ = false;
  keystream_ = TRc4Keystream();
  UpdateViewReads();
}

// Does nothing lasting when already closed, and only frees when reading. When writing, the output
// is produced here, so an exception from here means that it was not delivered.
void TXLSStream::Close() {
  if (!stream_) {
    Release();
    return;
  }
  if (!writing_) {
    Release();
    return;
  }
  // Take the output first, so that a failed write leaves the object closed.
  std::unique_ptr<TCompoundFile> document = std::move(document_);
  std::unique_ptr<TCompoundStream> plain = std::move(plain_);
  // Copied because Release clears output_name_.
  std::filesystem::path name = output_name_;
  Bytes* target = target_;
  Release();
  if (!document) {
    const Bytes& bytes = plain->Data();
    if (target)
      target->insert(target->end(), bytes.begin(), bytes.end());
    else
      WriteWholeFile(name, bytes);
    return;
  }
  // Laid out (and checked) before the output is touched; the streams go out from the tree.
  const TCompoundSave save(document->Root());
  if (target) {
    save.AppendTo(*target);
    return;
  }
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (!out) Raise("Cannot create file \"%s\"", {name.string()});
  save.WriteTo(out);
  out.close();
  if (!out) Raise("Cannot write file \"%s\"", {name.string()});
}

void TXLSStream::RequireOpen() const {
  if (!stream_) Raise("The record stream is not open");
}

void TXLSStream::RequireWriting() const {
  if (!stream_ || !writing_) Raise("The record stream is not open for writing");
}

void TXLSStream::CheckPasswordVersion(TExcelVersion version, std::u16string_view password) {
  if (!password.empty() && version < xvExcel97)
    Raise("A password can only be set on an Excel 97 workbook; this format has no encryption");
}

TExcelVersion TXLSStream::OpenRead(const std::filesystem::path& name) {
  // May write out a pending output, and so may raise, before the new input is looked at.
  Close();
  version_ = xvNone;
  // A source stream takes precedence; the name is then not used at all.
  if (source_) {
    ByteSpan source = *source_;
    if (TCompoundFile::IsCompoundFile(source))
      OpenCompound(TCompoundFile::OpenBytes(source));
    else
      OpenPlain(Bytes(source.begin(), source.end()));
  } else if (TCompoundFile::IsCompoundFile(name)) {
    OpenCompound(TCompoundFile::OpenFile(name));
  } else {
    OpenPlain(ReadWholeFile(name));
  }
  return version_;
}

void TXLSStream::OpenCompound(std::unique_ptr<TCompoundFile> document) {
  TCompoundStorage& root = document->Root();
  TCompoundStream* book = nullptr;
  TCompoundStream* workbook = nullptr;
  bool has_vba = false;
  for (const auto& child : root.Children()) {
    if (child.stream) {
      // The first match counts if several names differ only in case.
      if (!book && SameCompoundName(child.Name(), kBookStreamName)) book = child.stream.get();
      if (!workbook && SameCompoundName(child.Name(), kWorkbookStreamName)) workbook = child.stream.get();
    } else if (IsExactName(child.Name(), kVBAStorageName)) {
      has_vba = true;
    }
  }
  // Raised before any member is set or any other element handed over, so a foreign compound file
  // leaves the object closed and the holder and VBA project untouched.
  if (!book && !workbook) RaiseNotWorkbook();
  // Only a workbook hands over its other elements and its VBA project.
  if (holder_) holder_->Keep(root);
  if (has_vba && read_vba_ && vba_) vba_->ReadVBAProject(root);
  // With both streams present "Workbook" wins, and the version is taken from the stream's name,
  // not from its BOF record.
  stream_ = workbook ? workbook : book;
  version_ = workbook ? xvExcel97 : xvExcel50;
  size_ = stream_->Size();
  // A workbook stream still in its file is read through windows (see Refill).
  in_file_ = stream_->InFile();
  // For a stream left in its file the view starts empty, and the first read that finds no bytes
  // left calls Refill.
  view_ = in_file_ ? ByteSpan() : ByteSpan(stream_->Data());
  view_start_ = 0;
  read_pos_ = 0;
  // Moving the pointer does not move the document, so stream_ stays valid.
  document_ = std::move(document);
  UpdateViewReads();
}

void TXLSStream::OpenPlain(Bytes data) {
  // A BIFF2, BIFF3 or BIFF4 BOF: id 0x0009, 0x0209 or 0x0409.
  if (data.size() < 4 || data[0] != 0x09) RaiseNotWorkbook();
  switch (data[1]) {
    case 0x00: version_ = xvExcel21; break;
    case 0x02: version_ = xvExcel30; break;
    case 0x04: version_ = xvExcel40; break;
    default: RaiseNotWorkbook();
  }
  plain_ = std::make_unique<TCompoundStream>(u"");
  plain_->SetData(std::move(data));
  // The view set below covers this stream's own bytes, so plain_ must not change while it is being
  // read.
  stream_ = plain_.get();
  size_ = stream_->Size();
  view_ = ByteSpan(stream_->Data());
  view_start_ = 0;
  read_pos_ = 0;
  UpdateViewReads();
}

// Creates the named file empty at once, which destroys earlier contents even if the writing is
// later given up. With a target buffer set, no file is touched and the name may be empty.
void TXLSStream::OpenWrite(const std::filesystem::path& name, TExcelVersion version) {
  Close();
  if (version < xvExcel50) {
    if (!target_) {
      if (name.empty()) Raise("Filename is missing");
      CreateEmptyFile(name);
    }
    plain_ = std::make_unique<TCompoundStream>(u"");
    stream_ = plain_.get();
  } else {
    if (!target_) {
      if (name.empty()) Raise("Filename is missing");
      CreateEmptyFile(name);
    }
    auto document = std::make_unique<TCompoundFile>();
    if (holder_ && holder_->Storage()) {
      const TCompoundStorage& kept = *holder_->Storage();
      CopyRootAttributes(kept, document->Root());
      // Keep left out the workbook streams and the VBA storage, so these copies cannot clash with
      // the stream created next or with the storage WriteVBA adds.
      for (const auto& child : kept.Children()) CopyChild(child, document->Root());
    }
    stream_ = &document->Root().CreateStream(version == xvExcel50 ? kBookStreamName : kWorkbookStreamName);
    document_ = std::move(document);
  }
  output_name_ = name;
  writing_ = true;
  version_ = version;
  UpdateViewReads();
}

void TXLSStream::ReserveOutput(uint64_t bytes) {
  if (writing_ && stream_) stream_->Reserve(bytes);
}

// ---- Reading ----

size_t TXLSStream::ReadRaw(uint8_t* buffer, size_t count) {
  if (writing_ || !stream_) {
    RequireOpen();
    // While writing, reads use the stream's own position, not read_pos_ and the view.
    return stream_->Read(MutableByteSpan(buffer, count));
  }
  size_t done = 0;
  while (done < count) {
    if (ViewLeft() == 0) {
      Refill(count - done);
      // Nothing came even after a refill: the end of the stream. The caller gets a short count,
      // not an exception.
      if (ViewLeft() == 0) break;
    }
    const size_t n = std::min(count - done, ViewLeft());
    std::memcpy(buffer + done, view_.data() + ViewAt(), n);
    read_pos_ += n;
    done += n;
  }
  return done;
}

// Example: with a window of 262144 bytes, a stream of 300000 and the position at 262144, a request
// for 100 bytes loads the remaining 37856.
void TXLSStream::Refill(size_t want) {
  if (!in_file_ || read_pos_ >= size_) return;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(std::max(window_size_, want), size_ - read_pos_));
  // Switches to the other window, so that a view handed out from the current one is not
  // overwritten by this refill.
  window_ ^= 1;
  Bytes& window = windows_[window_];
  // Windows only grow; resizing the other one cannot move the bytes of the view handed out last.
  if (window.size() < n) window.resize(n);
  in_file_->ReadAt(read_pos_, MutableByteSpan(window).first(n));
  view_ = ByteSpan(window).first(n);
  view_start_ = read_pos_;
}

// Before the window of a stream in its file, an empty window starts there (past its end, the
// next read fills one).
void TXLSStream::SetReadPosition(uint64_t position) {
  read_pos_ = position;
  if (in_file_ && position < view_start_) {
    view_ = {};
    view_start_ = position;
  }
}

// The key position comes from the last header read and the stream offset, not from how much was
// decrypted before, so skipping or seeking within a record needs no extra step.
void TXLSStream::Decrypt(uint64_t offset, uint8_t* data, size_t count) {
  keystream_.ApplyToRecordData(header_.Id, data_start_, offset, MutableByteSpan(data, count));
}

// Reads and (when asked and on) decrypts; in CONTINUE mode part by part.
size_t TXLSStream::ReadChecked(uint8_t* buffer, size_t count, bool decrypt) {
  decrypt = decrypt && decrypting_;
  if (!continue_mode_) {
    // Taken before the read, since decryption needs the offset of the first byte.
    uint64_t at = Position();
    size_t got = ReadRaw(buffer, count);
    if (decrypt) Decrypt(at, buffer, got);
    return got;
  }
  size_t done = 0;
  while (done < count) {
    // Tested at the top of the loop, so a part is left only when more data is wanted, and an empty
    // part is passed over to the one after it.
    if (part_bytes_ >= part_length_) NextContinuePart();
    size_t n = std::min(part_length_ - part_bytes_, count - done);
    uint64_t at = Position();
    size_t got = ReadRaw(buffer + done, n);
    if (decrypt) Decrypt(at, buffer + done, got);
    part_bytes_ += got;
    done += got;
    if (got < n) break;  // the stream ended inside the part
  }
  return done;
}

// Moves to the next continuation part; its header must carry an accepted id.
void TXLSStream::NextContinuePart() {
  TBiffRecordHeader next;
  // Reading the header also updates header_ and data_start_, so the bytes of this part are
  // decrypted under the part's own id and start.
  if (ReadRecordHeader(next) < 4 || !IsContinuationRecordId(next.Id)) Raise("CONTINUE record is missing");
  part_bytes_ = 0;
  part_length_ = next.Length;
  if (next.Id == kHFPictureRecordId) {
    // The part's own prefix is not continued data; it is read (and decrypted) and dropped.
    if (part_length_ < kHFPicturePartPrefix) Raise("CONTINUE record is missing");
    uint8_t prefix[kHFPicturePartPrefix];
    uint64_t at = Position();
    if (ReadRaw(prefix, sizeof prefix) < sizeof prefix) Raise("CONTINUE record is missing");
    if (decrypting_) Decrypt(at, prefix, sizeof prefix);
    // Example: a part of 8224 bytes leaves 8210 bytes of continued data after its 14-byte prefix.
    part_length_ -= kHFPicturePartPrefix;
  }
}

size_t TXLSStream::ReadBytes(void* buffer, size_t count) {
  return ReadChecked(static_cast<uint8_t*>(buffer), count, true);
}

size_t TXLSStream::ReadNoDecrypt(void* buffer, size_t count) {
  return ReadChecked(static_cast<uint8_t*>(buffer), count, false);
}

size_t TXLSStream::ReadNoDecryptAdvance(void* buffer, size_t count) {
  // The keystream is keyed by stream offset, so clear bytes advance it by being passed.
  return ReadChecked(static_cast<uint8_t*>(buffer), count, false);
}

// Handles a header that crosses the end of a window, the end of the stream, and reads while
// writing. With fewer than four bytes left, header, header_ and data_start_ stay as they were.
size_t TXLSStream::ReadRecordHeaderSlow(TBiffRecordHeader& header) {
  uint8_t raw[4];
  size_t got = ReadRaw(raw, 4);
  if (got < 4) return got;
  header.Id = GetU16(ByteSpan(raw, 4), 0);
  header.Length = GetU16(ByteSpan(raw, 4), 2);
  header_ = header;
  data_start_ = Position();
  return got;
}

uint16_t TXLSStream::PeekRecordId() {
  uint8_t raw[4];
  uint64_t at = Position();
  // Uses ReadRaw, not ReadRecordHeader, because header_ and data_start_ must go on describing the
  // current record for decryption and CONTINUE mode.
  size_t got = ReadRaw(raw, 4);
  if (writing_)
    stream_->Seek(static_cast<int64_t>(at));
  else
    SetReadPosition(at);
  if (got < 4) return 0;
  return GetU16(ByteSpan(raw, 4), 0);
}

size_t TXLSStream::ReadFlaggedChars(int n, std::u16string& text) {
  RequireOpen();
  if (n < 0) Raise("Negative character count %d in a flagged string", {n});
  uint8_t flag = 0;
  if (ReadBytes(&flag, 1) < 1) Raise("Unexpected end of the workbook stream");
  // Example: n = 5 takes 10 bytes with flag 1, so 11 are returned; with another flag it takes 5,
  // and 6 are returned.
  size_t bytes = flag == 1 ? 2 * static_cast<size_t>(n) : static_cast<size_t>(n);
  // Checked before the buffer is allocated, so a damaged count cannot ask for more memory than the
  // stream has bytes. The min keeps the subtraction from wrapping when the position lies past the
  // end.
  uint64_t left = stream_->Size() - std::min(stream_->Size(), Position());
  if (bytes > left)
    Raise("A string of %d characters runs past the end of the workbook stream", {n});
  std::string raw(bytes, '\0');
  if (ReadBytes(raw.data(), bytes) < bytes) Raise("Unexpected end of the workbook stream");
  if (flag == 1) {
    text.resize(static_cast<size_t>(n));
    // Each byte goes through uint8_t, because a signed char such as 0xE9 would otherwise extend
    // its sign and fill the high byte of the character.
    for (size_t k = 0; k < text.size(); ++k)
      text[k] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * k]) | (static_cast<uint8_t>(raw[2 * k + 1]) << 8));
  } else {
    text = DecodeAnsi(raw);
  }
  return 1 + bytes;
}

// This and the other primitive reads turn a short read into an exception, so their callers need no
// count to test.
uint8_t TXLSStream::ReadByte() {
  uint8_t v;
  if (ReadBytes(&v, 1) < 1) Raise("Unexpected end of the workbook stream");
  return v;
}

uint16_t TXLSStream::ReadWord() {
  uint8_t raw[2];
  if (ReadBytes(raw, 2) < 2) Raise("Unexpected end of the workbook stream");
  return GetU16(ByteSpan(raw, 2), 0);
}

uint32_t TXLSStream::ReadDWord() {
  uint8_t raw[4];
  if (ReadBytes(raw, 4) < 4) Raise("Unexpected end of the workbook stream");
  return GetU32(ByteSpan(raw, 4), 0);
}

double TXLSStream::ReadDouble() {
  uint8_t raw[8];
  if (ReadBytes(raw, 8) < 8) Raise("Unexpected end of the workbook stream");
  return GetF64(ByteSpan(raw, 8), 0);
}

// May be turned on in the middle of a record: with a header length of 20 and 6 data bytes already
// read, the current part has 14 left. A position outside the record gives 0, so the next read
// looks for a continuation header at once.
void TXLSStream::ContinueModeOn() {
  continue_mode_ = true;
  UpdateViewReads();
  part_bytes_ = 0;
  // The current part is the record whose header was read last, from its data start.
  uint64_t at = stream_ ? Position() : 0;
  part_length_ = at >= data_start_ && at - data_start_ <= header_.Length
                     ? header_.Length - static_cast<size_t>(at - data_start_)
                     : 0;
}

void TXLSStream::ContinueModeOff() {
  continue_mode_ = false;
  UpdateViewReads();
  part_bytes_ = 0;
  part_length_ = 0;
}

uint64_t TXLSStream::Seek(int64_t offset, TSeekOrigin origin) {
  RequireOpen();
  if (writing_) return stream_->Seek(offset, origin);
  // Moves the stream to the reader's own position first, so that a relative offset counts from
  // there.
  stream_->Seek(static_cast<int64_t>(read_pos_));
  SetReadPosition(stream_->Seek(offset, origin));
  return read_pos_;
}

uint64_t TXLSStream::Position() const {
  RequireOpen();
  return writing_ ? stream_->Position() : read_pos_;
}

// ---- Writing ----

size_t TXLSStream::WriteRaw(const void* data, size_t count) {
  RequireWriting();
  return stream_->Write(data, count);
}

void TXLSStream::PatchLength(uint64_t header_position, uint16_t length) {
  uint8_t raw[2];
  PutU16(MutableByteSpan(raw, 2), 0, length);
  // Skips the two id bytes of the header to reach its length field.
  stream_->Seek(static_cast<int64_t>(header_position + 2));
  stream_->Write(raw, 2);
  // Returns to the end, because the writes that follow must append.
  stream_->Seek(0, TSeekOrigin::End);
}

// Only bytes passed through here count towards the length of a split record; those sent through
// WriteRaw do not.
size_t TXLSStream::WriteBytes(const void* data, size_t count) {
  RequireWriting();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (split_size_ <= 0) {
    size_t written = stream_->Write(p, count);
    split_bytes_ += static_cast<uint32_t>(written);
    return written;
  }
  const size_t part = static_cast<size_t>(split_size_);
  // Example: with parts of 8224, 8000 bytes counted and 1000 more to write, 224 fill the part, its
  // length is patched to 8224, a CONTINUE header follows and 776 bytes go behind it. A part filled
  // exactly does not start another, so no empty CONTINUE is left at the end.
  while (split_bytes_ + count > part) {
    size_t take = part - split_bytes_;
    PatchLength(static_cast<uint64_t>(split_header_), static_cast<uint16_t>(part));
    stream_->Write(p, take);
    p += take;
    count -= take;
    // Remembers where the new header starts; its length stays 0 until the part is full or
    // EndSplitRecord patches it.
    split_header_ = static_cast<int64_t>(stream_->Position());
    uint8_t header[4];
    PutU16(MutableByteSpan(header, 4), 0, kContinueRecordId);
    PutU16(MutableByteSpan(header, 4), 2, 0);
    stream_->Write(header, 4);
    split_bytes_ = 0;
  }
  stream_->Write(p, count);
  split_bytes_ += static_cast<uint32_t>(count);
  return 0;
}

void TXLSStream::WriteRecordHeader(uint16_t id, uint16_t length) {
  uint8_t raw[4];
  PutU16(MutableByteSpan(raw, 4), 0, id);
  PutU16(MutableByteSpan(raw, 4), 2, length);
  WriteRaw(raw, 4);
}

void TXLSStream::WriteRecord(const void* data, uint16_t id, uint16_t length) {
  WriteRecordHeader(id, length);
  if (length) WriteRaw(data, length);
}

// Does not split: up to 65535 bytes go out as one record. Data that may pass the part size belong
// in WriteLongRecord.
void TXLSStream::WriteRecord(ByteSpan data, uint16_t id) {
  if (data.size() > 0xFFFF) Raise("Record %.4X of %d bytes is too long", {id, static_cast<long long>(data.size())});
  WriteRecord(data.data(), id, static_cast<uint16_t>(data.size()));
}

void TXLSStream::WriteWordRecord(uint16_t id, uint16_t value) {
  WriteRecordHeader(id, 2);
  WriteWord(value);
}

// Example: 20000 bytes become a record of 8224, then CONTINUE records of 8224 and 3552. Empty data
// still write the header, with length 0.
void TXLSStream::WriteLongRecord(uint16_t id, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t first = std::min(length, kRecordPartSize);
  WriteRecord(p, id, static_cast<uint16_t>(first));
  for (size_t done = first; done < length;) {
    size_t n = std::min(length - done, kRecordPartSize);
    WriteRecord(p + done, kContinueRecordId, static_cast<uint16_t>(n));
    done += n;
  }
}

void TXLSStream::WriteByte(uint8_t value) { WriteRaw(&value, 1); }

void TXLSStream::WriteWord(uint16_t value) {
  uint8_t raw[2];
  PutU16(MutableByteSpan(raw, 2), 0, value);
  WriteRaw(raw, 2);
}

void TXLSStream::WriteDWord(uint32_t value) {
  uint8_t raw[4];
  PutU32(MutableByteSpan(raw, 4), 0, value);
  WriteRaw(raw, 4);
}

void TXLSStream::WriteQWord(uint64_t value) {
  uint8_t raw[8];
  PutU64(MutableByteSpan(raw, 8), 0, value);
  WriteRaw(raw, 8);
}

namespace {

// Counts characters, not bytes: 7 bytes whose flag is 1 hold 3 characters, but 6 when the flag is
// 0. An empty view, without even a flag, counts as 0.
size_t FlaggedCharCount(std::string_view flagged) {
  if (flagged.empty()) return 0;
  return flagged[0] != 0 ? (flagged.size() - 1) / 2 : flagged.size() - 1;
}

}  // namespace

void TXLSStream::WriteFlaggedStr16(std::string_view flagged) {
  size_t n = FlaggedCharCount(flagged);
  if (n > 0xFFFF) Raise("A string of %d characters is too long for its record", {static_cast<long long>(n)});
  // Written raw, so the count is never cut by a part boundary and does not add to the counted
  // bytes.
  WriteWord(static_cast<uint16_t>(n));
  if (!flagged.empty()) WriteBytes(flagged.data(), flagged.size());
}

void TXLSStream::WriteFlaggedStr8(std::string_view flagged) {
  size_t n = FlaggedCharCount(flagged);
  if (n > 0xFF) Raise("A string of %d characters is too long for its record", {static_cast<long long>(n)});
  WriteByte(static_cast<uint8_t>(n));
  if (!flagged.empty()) WriteBytes(flagged.data(), flagged.size());
}

void TXLSStream::WriteWideStr16(std::u16string_view text) {
  if (text.size() > 0xFFFF)
    Raise("A string of %d characters is too long for its record", {static_cast<long long>(text.size())});
  WriteWord(static_cast<uint16_t>(text.size()));
  if (text.empty()) return;
  WriteByte(1);
  Bytes raw(2 * text.size());
  for (size_t k = 0; k < text.size(); ++k) PutU16(raw, 2 * k, static_cast<uint16_t>(text[k]));
  WriteBytes(raw.data(), raw.size());
}

void TXLSStream::WriteMsoHeader(uint8_t version, uint16_t instance, uint16_t type, uint32_t length) {
  uint8_t raw[8];
  // The version takes the low 4 bits and the instance the upper 12: version 15 with instance 2
  // gives 0x002F. A version above 15 would run into the instance.
  PutU16(MutableByteSpan(raw, 8), 0, static_cast<uint16_t>(version + instance * 16));
  PutU16(MutableByteSpan(raw, 8), 2, type);
  PutU32(MutableByteSpan(raw, 8), 4, length);
  WriteBytes(raw, 8);
}

// Call it directly before writing the record's header, whose place is remembered here. A part size
// of 0 or less turns splitting off, and EndSplitRecord then patches nothing.
void TXLSStream::BeginSplitRecord(int32_t part_size) {
  RequireWriting();
  if (part_size > static_cast<int32_t>(kRecordPartSize))
    Raise("Record part size %d is above %d", {part_size, static_cast<int>(kRecordPartSize)});
  split_header_ = static_cast<int64_t>(Position());
  split_bytes_ = 0;
  split_size_ = part_size;
}

// Patches the last part only, as full parts were patched when they were closed. Without this call
// the last header keeps the length it was written with, and later counted writes would still be
// split.
void TXLSStream::EndSplitRecord() {
  RequireWriting();
  if (split_size_ > 0 && split_bytes_ > 0 && split_header_ >= 0)
    PatchLength(static_cast<uint64_t>(split_header_), static_cast<uint16_t>(split_bytes_));
  split_size_ = 0;
}

void TXLSStream::WriteVBA() {
  RequireWriting();
  // A plain record file has no document_ and so no place for a storage; the call is then ignored.
  if (!document_ || !read_vba_ || !vba_ || !vba_->HasVBA()) return;
  vba_->WriteVBAProject(document_->Root().CreateStorage(kVBAStorageName));
}

// ---- Encryption ----

bool TXLSStream::SetPassword(ByteSpan filepass, std::u16string_view password) {
  TRc4KeyMaterial key;
  if (!VerifyRc4Password(filepass, password, key)) return false;
  keystream_.SetKeyMaterial(key);
  decrypting_ = true;
  UpdateViewReads();
  return true;
}

// Fills body and keeps the key but writes nothing to the stream; putting the FILEPASS record there
// is left to the caller.
void TXLSStream::WriteFilePass(MutableByteSpan body, std::u16string_view password) {
  RequireWriting();
  CheckPasswordVersion(version_, password);
  // The version check lets an empty password pass, so it is refused here.
  if (password.empty()) Raise("Password is missing.");
  uint8_t random[32];
  FillRandomBytes(MutableByteSpan(random, sizeof random));
  // One draw of 32 bytes supplies two separate 16-byte random values.
  keystream_.SetKeyMaterial(FillRc4FilePass(body, password, ByteSpan(random, 16), ByteSpan(random + 16, 16)));
}

// Call it after the last record is written and the last length patched: later writes would go out
// in clear. WriteFilePass must have run before, and its record must already be in the stream,
// since encryption starts from where that record ends.
void TXLSStream::EncryptStream() {
  RequireWriting();
  if (!keystream_.HasKey()) Raise("The workbook stream can not be encrypted before its FILEPASS is written");
  Bytes data = stream_->Data();
  ApplyRc4ToWorkbookStream(data, FindFilePassEnd(data), keystream_);
  stream_->SetData(std::move(data));
  // Moves to the end after the data are replaced, so that a further write appends.
  stream_->Seek(0, TSeekOrigin::End);
}

}  // namespace korvane
