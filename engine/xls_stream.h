// The record stream: the one way the engine reaches a workbook file.
//
// Reading finds out what it is given (a compound document with a "Workbook" or "Book" stream,
// or a plain BIFF2-BIFF4 record file), reports the version and offers record headers,
// primitive reads, flagged strings, a CONTINUE-aware mode and RC4 decryption. Writing creates
// the output (compound document or plain file) and offers raw and counted writes, split
// records, long records, seeking back to patch lengths, and RC4 encryption of the finished
// stream. The document is held in memory and written out by Close.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/biff_defs.h"
#include "engine/crypto.h"
#include "platform/bytes.h"
#include "platform/compound_file.h"

namespace korvane {

// Data bytes of one record part (the BIFF8 limit).
inline constexpr size_t kRecordPartSize = 8224;
inline constexpr uint16_t kContinueRecordId = 0x003C;
inline constexpr uint16_t kMsoDrawingGroupRecordId = 0x00EB;
inline constexpr uint16_t kHFPictureRecordId = 0x0866;
inline constexpr uint16_t kGelFrameRecordId = 0x1066;
// An HFPicture continuation part starts with this many bytes of its own.
inline constexpr size_t kHFPicturePartPrefix = 14;

// Names of the elements the stream layer knows.
inline constexpr std::u16string_view kWorkbookStreamName = u"Workbook";
inline constexpr std::u16string_view kBookStreamName = u"Book";
inline constexpr std::u16string_view kVBAStorageName = u"_VBA_PROJECT_CUR";

// A BIFF record header: id and data length.
struct TBiffRecordHeader {
  uint16_t Id = 0;
  uint16_t Length = 0;
};

// True for the record ids that may carry a continued part in CONTINUE mode.
bool IsContinuationRecordId(uint16_t id);

// The elements of a read compound document that the engine does not model (document
// properties, other streams and storages), written again into the next document written.
class TExtraObjects {
 public:
  TExtraObjects();
  ~TExtraObjects();
  void Clear();
  // The kept elements; nullptr when nothing was kept.
  const TCompoundStorage* Storage() const;
  // Keeps a copy of every element of root except the workbook streams ("Book", "Workbook",
  // any case) and "_VBA_PROJECT_CUR"; the root's class id goes with them.
  void Keep(const TCompoundStorage& root);

 private:
  std::unique_ptr<TCompoundFile> document_;
};

// What the record stream needs of the workbook's VBA project.
class IVBAProjectStorage {
 public:
  virtual ~IVBAProjectStorage() = default;
  // Called while a compound document is opened whose root holds a storage named exactly
  // "_VBA_PROJECT_CUR" (and macros are to be read).
  virtual void ReadVBAProject(const TCompoundStorage& root) = 0;
  virtual bool HasVBA() const = 0;
  // Fills the new "_VBA_PROJECT_CUR" storage of a document being written.
  virtual void WriteVBAProject(TCompoundStorage& storage) const = 0;
};

// Keeps the "_VBA_PROJECT_CUR" storage exactly as read and writes it back unchanged.
class TKeptVBAStorage : public IVBAProjectStorage {
 public:
  TKeptVBAStorage();
  ~TKeptVBAStorage() override;
  void ReadVBAProject(const TCompoundStorage& root) override;
  bool HasVBA() const override { return kept_ != nullptr; }
  void WriteVBAProject(TCompoundStorage& storage) const override;
  void Clear();
  const TCompoundStorage* Kept() const;

 private:
  std::unique_ptr<TCompoundFile> kept_;
};

class TXLSStream {
 public:
  explicit TXLSStream(IVBAProjectStorage* vba = nullptr);
  ~TXLSStream();
  TXLSStream(const TXLSStream&) = delete;
  TXLSStream& operator=(const TXLSStream&) = delete;

  // ---- Set-up, before OpenRead or OpenWrite ----
  void SetExtraObjects(TExtraObjects* holder) { holder_ = holder; }
  // A caller's file image to read instead of the named file (not owned; nullptr: none).
  void SetSourceStream(const ByteSpan* source) { source_ = source; }
  // A caller's buffer that receives the written file, appended at Close (not owned).
  void SetTargetStream(Bytes* target) { target_ = target; }
  // Reading: hand "_VBA_PROJECT_CUR" to the VBA project; writing: WriteVBA writes it.
  void SetReadVBA(bool on) { read_vba_ = on; }
  bool ReadVBA() const { return read_vba_; }

  // ---- Life cycle ----
  // Opens the source stream or the named file; returns the version found. Anything that is
  // not a compound document with a workbook stream or a BIFF2-BIFF4 record file raises
  // "The file is not an Excel workbook".
  TExcelVersion OpenRead(const std::filesystem::path& name);
  // Creates the output: a plain record file below xvExcel50, else a compound document with
  // the stream "Book" (xvExcel50) or "Workbook". The kept elements are copied into it.
  void OpenWrite(const std::filesystem::path& name, TExcelVersion version);
  // Ends reading or writing; a written document goes to the target stream or the file.
  void Close();
  // While writing: room for a stream of about `bytes` (an estimate; writing past it grows).
  void ReserveOutput(uint64_t bytes);
  bool IsOpen() const { return stream_ != nullptr; }
  bool IsWriting() const { return writing_; }
  TExcelVersion Version() const { return version_; }
  // Byte size of the workbook stream or plain file being read.
  uint64_t Size() const { return size_; }

  // Raises when a password is asked for on a version that has no RC4 encryption (below
  // BIFF8); the writer calls it before anything is created.
  static void CheckPasswordVersion(TExcelVersion version, std::u16string_view password);

  // ---- Reading ----
  // Reads count bytes (fewer at the end); in CONTINUE mode across record parts; decrypted
  // when decryption is on.
  size_t ReadBytes(void* buffer, size_t count);
  size_t ReadBytes(MutableByteSpan buffer) { return ReadBytes(buffer.data(), buffer.size()); }
  // ReadBytes without decryption for this call.
  size_t ReadNoDecrypt(void* buffer, size_t count);
  // Reads in clear; the keystream moves over the bytes (BOF records).
  size_t ReadNoDecryptAdvance(void* buffer, size_t count);
  // Reads a 4-byte header in clear; returns the bytes read (4, fewer at the end).
  size_t ReadRecordHeader(TBiffRecordHeader& header);
  // Reads up to count bytes as ReadBytes does and returns them: a view of the stream's own
  // bytes when they need no decryption and CONTINUE mode is off, else copied (and decrypted)
  // into scratch, which must hold count bytes. A view stays valid while the stream stays
  // open and reads after it take fewer than ReadWindowSize() bytes (a stream read from a
  // file goes through windows of that size; one in memory has no such limit).
  ByteSpan ReadView(size_t count, MutableByteSpan scratch);
  static constexpr size_t kReadWindowSize = size_t{256} << 10;
  size_t ReadWindowSize() const { return window_size_; }
  // Smaller windows, for tests that cross window ends often; set before OpenRead.
  void SetReadWindowSize(size_t bytes) { window_size_ = std::max<size_t>(bytes, 1); }
  // The id of the next record without moving; 0 when fewer than 4 bytes are left.
  uint16_t PeekRecordId();
  // A flag byte, then n UTF-16LE characters (flag 1) or n bytes in the system's ANSI code
  // page; returns the bytes consumed (1 + 2n or 1 + n).
  size_t ReadFlaggedChars(int n, std::u16string& text);
  // Primitive reads through ReadBytes; the end of the stream raises.
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadDWord();
  double ReadDouble();

  void ContinueModeOn();
  void ContinueModeOff();
  bool ContinueMode() const { return continue_mode_; }
  // Data bytes taken from the current record part in CONTINUE mode.
  size_t ContinuePartBytes() const { return part_bytes_; }

  // The header of the record read last.
  const TBiffRecordHeader& CurrentHeader() const { return header_; }

  uint64_t Seek(int64_t offset, TSeekOrigin origin = TSeekOrigin::Begin);
  uint64_t Position() const;

  // ---- Writing ----
  size_t WriteRaw(const void* data, size_t count);
  size_t WriteRaw(ByteSpan data) { return WriteRaw(data.data(), data.size()); }
  // Counted write: split into CONTINUE parts while a part size is set (then returns 0).
  size_t WriteBytes(const void* data, size_t count);
  size_t WriteBytes(ByteSpan data) { return WriteBytes(data.data(), data.size()); }
  void WriteRecordHeader(uint16_t id, uint16_t length);
  void WriteRecord(const void* data, uint16_t id, uint16_t length);
  void WriteRecord(ByteSpan data, uint16_t id);
  void WriteWordRecord(uint16_t id, uint16_t value);
  // Up to 8224 bytes one record; longer data continue in CONTINUE records of at most 8224.
  void WriteLongRecord(uint16_t id, const void* data, size_t length);
  void WriteLongRecord(uint16_t id, ByteSpan data) { WriteLongRecord(id, data.data(), data.size()); }
  void WriteByte(uint8_t value);
  void WriteWord(uint16_t value);
  void WriteDWord(uint32_t value);
  void WriteQWord(uint64_t value);
  // u16 (or u8) character count raw, then the flag byte and characters counted; an empty
  // string writes only the count.
  void WriteFlaggedStr16(std::string_view flagged);
  void WriteFlaggedStr8(std::string_view flagged);
  // u16 character count raw, then (unless empty) flag byte 1 raw and the UTF-16LE text counted.
  void WriteWideStr16(std::u16string_view text);
  // Counted 8-byte Office drawing record header.
  void WriteMsoHeader(uint8_t version, uint16_t instance, uint16_t type, uint32_t length);
  // Split mode: the record header written next (raw, length 0) is patched by the split.
  void BeginSplitRecord(int32_t part_size);
  void EndSplitRecord();
  // Writes "_VBA_PROJECT_CUR" when macros are asked for (SetReadVBA) and the project keeps one.
  void WriteVBA();

  // ---- Encryption ----
  // True when the password fits the RC4 FILEPASS body; decryption is then on. Another kind
  // of FILEPASS raises ("Can not read file, unknown type of encryption.").
  bool SetPassword(ByteSpan filepass, std::u16string_view password);
  bool Decrypting() const { return decrypting_; }
  // Fills salt, encrypted verifier and hash of a 54-byte RC4 FILEPASS body whose type and
  // versions are set, from fresh random bytes, and keeps the key for EncryptStream.
  void WriteFilePass(MutableByteSpan body, std::u16string_view password);
  // Encrypts the finished workbook stream in place (everything behind FILEPASS that the
  // format does not leave clear).
  void EncryptStream();

 private:
  void Release();
  void RequireOpen() const;
  void RequireWriting() const;
  void OpenCompound(std::unique_ptr<TCompoundFile> document);
  void OpenPlain(Bytes data);
  size_t ReadRecordHeaderSlow(TBiffRecordHeader& header);
  // Follows every change of the four states view_reads_ sums up.
  void UpdateViewReads() { view_reads_ = stream_ != nullptr && !writing_ && !continue_mode_ && !decrypting_; }
  // Bytes of the read view left from the position (0 when not reading).
  size_t ViewLeft() const {
    const uint64_t end = view_start_ + view_.size();
    return !writing_ && read_pos_ < end ? static_cast<size_t>(end - read_pos_) : 0;
  }
  // Offset of the read position in the view.
  size_t ViewAt() const { return static_cast<size_t>(read_pos_ - view_start_); }
  // A stream left in its file: a new window at the read position over at least want bytes
  // (fewer at the end of the stream). Nothing for bytes in memory.
  void Refill(size_t want);
  void SetReadPosition(uint64_t position);
  size_t ReadRaw(uint8_t* buffer, size_t count);
  size_t ReadChecked(uint8_t* buffer, size_t count, bool decrypt);
  void Decrypt(uint64_t offset, uint8_t* data, size_t count);
  void NextContinuePart();
  void PatchLength(uint64_t header_position, uint16_t length);

  IVBAProjectStorage* vba_;
  TExtraObjects* holder_ = nullptr;
  const ByteSpan* source_ = nullptr;
  Bytes* target_ = nullptr;
  bool read_vba_ = false;

  std::unique_ptr<TCompoundFile> document_;  // compound document read or being written
  std::unique_ptr<TCompoundStream> plain_;   // plain record file read or being written
  TCompoundStream* stream_ = nullptr;        // the workbook stream or the plain file
  // Reading goes straight over the stream's bytes with a position of its own: over all of
  // them when they are in memory (view_start_ 0), else over a window of them read from the
  // file, which always starts at or before the position.
  ByteSpan view_;
  uint64_t view_start_ = 0;
  uint64_t read_pos_ = 0;
  std::shared_ptr<const TStreamInFile> in_file_;
  // Two windows in turn: a view handed out stays valid while at least one more window's
  // worth of bytes is read.
  std::array<Bytes, 2> windows_;
  size_t window_ = 0;
  size_t window_size_ = kReadWindowSize;
  std::filesystem::path output_name_;
  bool writing_ = false;
  TExcelVersion version_ = xvNone;
  uint64_t size_ = 0;

  // Record being read: header and where its data begin.
  TBiffRecordHeader header_;
  uint64_t data_start_ = 0;

  // CONTINUE mode: data bytes of the current part taken so far and its data length.
  bool continue_mode_ = false;
  size_t part_bytes_ = 0;
  size_t part_length_ = 0;

  // Split mode.
  uint32_t split_bytes_ = 0;
  int64_t split_header_ = -1;
  int32_t split_size_ = 0;

  bool decrypting_ = false;
  TRc4Keystream keystream_;
  // Open for reading, outside CONTINUE mode and in clear: ReadView hands out views.
  bool view_reads_ = false;
};

// The record loop's two calls, inline for the common case: a whole header or payload in the
// read view, in clear.
inline size_t TXLSStream::ReadRecordHeader(TBiffRecordHeader& header) {
  if (ViewLeft() < 4) return ReadRecordHeaderSlow(header);
  const uint8_t* p = view_.data() + ViewAt();
  const auto id = static_cast<uint16_t>(p[0] | (p[1] << 8));
  const auto length = static_cast<uint16_t>(p[2] | (p[3] << 8));
  // Field by field: copying the whole struct back would reload what was just stored.
  header.Id = header_.Id = id;
  header.Length = header_.Length = length;
  read_pos_ += 4;
  data_start_ = read_pos_;
  return 4;
}

inline ByteSpan TXLSStream::ReadView(size_t count, MutableByteSpan scratch) {
  if (view_reads_) {
    size_t left = ViewLeft();
    if (left < count) {
      Refill(count);
      left = ViewLeft();
    }
    const size_t n = std::min(count, left);
    if (n == 0) return {};
    ByteSpan view = view_.subspan(ViewAt(), n);
    read_pos_ += n;
    return view;
  }
  if (scratch.size() < count) Raise("[int] The buffer for %d bytes of record data is too small", {count});
  return scratch.first(ReadBytes(scratch.data(), count));
}

}  // namespace korvane
