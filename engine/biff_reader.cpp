// The reader's record loop: header, payload, custom views, progress, dispatch, failure wrapping.
#include "engine/biff_reader.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/cell_formats.h"
#include "engine/reader_handlers.h"
#include "engine/vba.h"
#include "engine/record_storage.h"
#include "engine/xls_stream.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/number_text.h"

namespace korvane {

namespace {

constexpr uint16_t kUserSViewBegin = 0x01AA;
constexpr uint16_t kUserSViewEnd = 0x01AB;
constexpr uint16_t kEofId = 0x000A;
constexpr uint16_t kSstId = 0x00FC;

// The BOF ids of BIFF2, BIFF3, BIFF4 and BIFF5/BIFF8. Other ids with the low byte 0x09 exist
// (chart records such as 0x1009) and are not BOFs.
bool IsBofId(uint16_t id) { return id == 0x0009 || id == 0x0209 || id == 0x0409 || id == 0x0809; }

// Whether a default set holds the id (any BOF id counts as the set's BOF).
bool InDefaultSet(std::span<const TDefaultRecordSpec> set, uint16_t id) {
  if (IsBofId(id)) return true;
  for (const auto& entry : set)
    if (entry.Id == id) return true;
  return false;
}

[[noreturn]] void RaiseShortRead(uint16_t id, uint16_t length, size_t got) {
  Raise("Short read: record %.4X needs %d bytes, the file holds %d",
        {static_cast<unsigned>(id), static_cast<unsigned>(length), got});
}

}  // namespace

void RegisterBiffReader() {
  static const bool registered = [] {
    SetDefaultWorkbookReader(
        [](TBrambell2& owner) -> std::unique_ptr<TWorkbookReader> {
          return std::make_unique<TBiffReader>(owner);
        });
    return true;
  }();
  (void)registered;
}

TBiffReader::TBiffReader(TBrambell2& owner)
    : owner_(owner), stream_(std::make_unique<TXLSStream>(&owner.VBA())) {}

TBiffReader::~TBiffReader() = default;

void TBiffReader::Read(TBrambell2& component, const ByteSpan* stream) {
  if (&component != &owner_) Raise("The reader belongs to another workbook");
  ReadBiffStream(stream);
}

void TBiffReader::ReadBiffStream(const ByteSpan* source) {
  sheet_index_ = -1;
  sheet_cursor_ = -1;
  sheet_list_.clear();
  in_sheet_ = false;
  skipping_view_ = false;
  done_ = false;
  record_counter_ = 0;
  owner_.SetNewWorkbook(false);

  // The VBA project keeps "_VBA_PROJECT_CUR" as read, for the writer to copy back.
  stream_->SetReadVBA(owner_.PreserveMacros());
  stream_->SetExtraObjects(&owner_.ExtraObjects());
  stream_->SetSourceStream(source);
  std::filesystem::path name = std::filesystem::path(ToUtf8(owner_.Filename()));
  version_ = stream_->OpenRead(name);  // failures while opening pass unwrapped
  struct Closer {
    TBiffReader& r;
    ~Closer() {
      r.stream_->Close();
      Bytes().swap(r.buffer_);
      r.payload_ = nullptr;
      r.length_ = 0;
      r.shared_formulas_.Clear();
      Bytes().swap(r.current_array_);
      r.have_array_ = false;
    }
  } closer{*this};

  owner_.SetVersion(version_);
  buffer_.assign(owner_.MaxRecordSize(), 0);
  payload_ = buffer_.data();
  rules_ = std::make_unique<TRecordRuleTable>(version_);
  store_ = &owner_.Globals();
  if (version_ <= xvExcel21) {
    for (int i = 0; i < 16; ++i) owner_.CellFormats().AddFormat();
  }
  last_percent_ = 0;
  if (owner_.OnProgress) owner_.OnProgress(0);

  try {
    Loop();
  } catch (const Exception& e) {
    std::string outer = FormatMessage("Error on reading record # %d, %.4X Offs: %.8X",
                                      {record_counter_, static_cast<unsigned>(id_),
                                       static_cast<unsigned long long>(stream_->Position())});
    Raise(WrapMessage(outer, e.Message()));
  }
}

// The loop's steps, inline: they run once per record.
inline bool TBiffReader::ReadNextHeader() {
  TBiffRecordHeader header;
  if (stream_->ReadRecordHeader(header) < 4) return false;
  id_ = header.Id;
  length_ = header.Length;
  if (id_ >= 0x8000) Raise("Bad record in file");
  if (length_ > buffer_.size()) buffer_.resize(length_);
  payload_ = buffer_.data();
  return true;
}

inline void TBiffReader::ReadPayload() {
  ByteSpan data = stream_->ReadView(length_, buffer_);
  if (data.size() != length_) RaiseShortRead(id_, length_, data.size());
  if (length_ != 0) payload_ = data.data();
}

inline void TBiffReader::Dispatch() {
  const TRecordRule* rule = rules_->Find(id_);
  if (rule == nullptr) return;  // kept as read
  if (rule->Actions == raHandler && rule->Placeholder == 0 && rule->Handler != nullptr) {
    // Most records (the cells): straight to their handler.
    keep_raw_ = false;
    (this->*(rule->Handler))();
    return;
  }
  DispatchRule(*rule);
}

void TBiffReader::DispatchRule(const TRecordRule& rule) {
  const uint8_t a = rule.Actions;
  if (rule.Placeholder != 0) {
    // A record met in a substream whose store has no such placeholder is kept as read.
    if (!InDefaultSet(CurrentDefaultSet(), rule.Placeholder)) return;
    StorePlaceholder(rule.Placeholder);
  }
  if (a & raDrop) keep_raw_ = false;
  if (a & raDefault) StoreDefaultOrRaw();
  if ((a & raHandler) && rule.Handler != nullptr) {
    keep_raw_ = false;
    (this->*(rule.Handler))();
    if (a & raAlsoRaw) keep_raw_ = true;
  }
}

void TBiffReader::Loop() {
  while (!done_) {
    if (owner_.Aborted()) return;
    if (!ReadNextHeader()) break;
    const bool bof = IsBofId(id_);
    if (!bof && id_ != kSstId) ReadPayload();
    if (owner_.OnProgress) Progress();
    if (skipping_view_) {
      // A custom view ends at its USERSVIEWEND, or at the next BOF or EOF, which are read.
      if (id_ == kUserSViewEnd) {
        skipping_view_ = false;
        continue;
      }
      if (!bof && id_ != kEofId) continue;
      skipping_view_ = false;
    }
    if (id_ == kUserSViewBegin) {
      skipping_view_ = true;
      continue;
    }
    keep_raw_ = true;
    if (bof) {
      HandleBof();
    } else {
      Dispatch();
    }
    if (keep_raw_) KeepRaw();
    ++record_counter_;
  }
  // A substream cut off by the end of the stream is closed as its EOF would close it: the
  // default records it still misses (the cells' place, WINDOW2, EOF) join its store.
  if (!done_ && store_ != nullptr) store_->StoreDefault(RecordHeaderValue(kEofId, 0), {});
  if (owner_.OnProgress && last_percent_ < 100) owner_.OnProgress(100);
}

MutableByteSpan TBiffReader::MutablePayload() {
  if (payload_ != buffer_.data()) {
    // A view of the stream's bytes is never changed: the record is copied first.
    std::memcpy(buffer_.data(), payload_, length_);
    payload_ = buffer_.data();
  }
  return MutableByteSpan(buffer_.data(), length_);
}

void TBiffReader::ReadRecordInto(uint16_t id, uint16_t length, Bytes& out) {
  out.resize(length);
  size_t got = IsBofId(id) ? stream_->ReadNoDecryptAdvance(out.data(), length)
                           : stream_->ReadBytes(out.data(), length);
  if (got != length) RaiseShortRead(id, length, got);
}

void TBiffReader::Progress() {
  if (!owner_.OnProgress) return;
  uint64_t size = stream_->Size();
  if (size == 0) return;
  double exact = static_cast<double>(stream_->Position()) / static_cast<double>(size) * 100.0;
  int percent = static_cast<int>(RoundHalfEven(exact));
  if (percent > last_percent_) {
    last_percent_ = percent;
    owner_.OnProgress(percent);
  }
}

TRecordStorage& TBiffReader::Store() {
  if (store_ == nullptr) Raise("[int] No record store");
  return *store_;
}

void TBiffReader::KeepRaw() {
  Store().AddRecord(RecordHeaderValue(id_, length_), Payload());
  keep_raw_ = false;
}

std::span<const TDefaultRecordSpec> TBiffReader::CurrentDefaultSet() {
  return Store().DefaultsKind() == 0 ? TRecordStorageGlobals::Set() : TRecordStorageSheet::Set();
}

void TBiffReader::StoreDefaultOrRaw() {
  TRecordStorage& s = Store();
  if (InDefaultSet(CurrentDefaultSet(), id_)) {
    s.StoreDefault(RecordHeaderValue(id_, length_), Payload());
    keep_raw_ = false;
  } else {
    KeepRaw();
  }
}

void TBiffReader::StorePlaceholder(uint16_t id) { Store().StorePlaceholder(id); }

TSheet& TBiffReader::FindCurrentSheet() {
  if (sheet_index_ < 0 || sheet_index_ >= owner_.Sheets().Count())
    Raise("Record %.4X outside a worksheet", {static_cast<unsigned>(id_)});
  // Cells fall back to the default format 15: a file that brought fewer formats (BIFF3 and
  // BIFF4 writers that write no XF records) gets default ones before its first cell.
  TCellFormats& formats = owner_.CellFormats();
  while (formats.Count() <= kDefaultCellFormatIndex) formats.AddFormat();
  formats_ready_ = true;
  current_sheet_ = &owner_.Sheets().GetSheet(sheet_index_);
  return *current_sheet_;
}

std::u16string TBiffReader::Decode8(ByteSpan bytes) const {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  int cp = codepage_;
  switch (cp) {
    case 32768:
      cp = 10000;  // Apple Roman
      break;
    case 32769:
      cp = 1252;
      break;
    case 367:
      cp = 20127;  // US-ASCII
      break;
    case 1200:
    case 0:
      cp = SystemAnsiCodePage();
      break;
  }
  if (!IsKnownCodePage(cp)) cp = SystemAnsiCodePage();
  return DecodeCodePage(text, cp);
}

void TBiffReader::ConsumeSubstream(std::vector<TRecordBlock>& sink) {
  auto append = [&](ByteSpan data) {
    TRecordBlock block;
    block.Id = id_;
    block.Data.assign(data.begin(), data.end());
    sink.push_back(std::move(block));
  };
  append(Payload());
  int depth = 1;
  Bytes data;
  while (depth > 0 && ReadNextHeader()) {
    ReadRecordInto(id_, length_, data);
    append(data);
    if (IsBofId(id_)) ++depth;
    if (id_ == kEofId) --depth;
  }
}

}  // namespace korvane
