#include "app/row_hashes.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/cells.h"
#include "engine/sheet.h"
#include "engine/sst.h"
#include "platform/codepage.h"
#include "platform/crc32.h"
#include "platform/errors.h"

namespace korvane {

namespace {

// Writes UTF-16 as UTF-8 at p (room for 3 bytes per code unit) and returns the end; a lone
// surrogate becomes U+FFFD.
char* WriteUtf8(const char16_t* text, size_t size, char* p) {
  for (size_t i = 0; i < size; ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

void AppendUtf8(std::u16string_view text, std::string& out) {
  const size_t old = out.size();
  out.resize(old + text.size() * 3);
  char* end = WriteUtf8(text.data(), text.size(), out.data() + old);
  out.resize(static_cast<size_t>(end - out.data()));
}

// Whether one of the eight bytes at p is 0x80 or above.
bool AnyHighByte(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080u) != 0;
}

// The number of leading bytes below 0x80, eight bytes at a time.
size_t AsciiRun(ByteSpan bytes) {
  const size_t n = bytes.size();
  size_t i = 0;
  while (i + 8 <= n && !AnyHighByte(bytes.data() + i)) i += 8;
  // Fewer than eight bytes left and none high so far: one more word, overlapping the last one.
  if (i < n && i + 8 > n && n >= 8 && !AnyHighByte(bytes.data() + n - 8)) return n;
  while (i < n && bytes[i] < 0x80) ++i;
  return i;
}

// A shared string's text as UTF-8, straight from its stored bytes (Latin-1 or UTF-16LE),
// without a temporary text.
void AppendEntryUtf8(const TSSTEntry& entry, std::string& out) {
  const ByteSpan t = entry.Text();
  if (!entry.IsUnicode()) {
    // Latin-1: each run of ASCII goes over as it is, each other byte as two.
    size_t start = 0;
    for (;;) {
      const size_t run = AsciiRun(t.subspan(start));
      out.append(reinterpret_cast<const char*>(t.data()) + start, run);
      start += run;
      if (start == t.size()) return;
      const uint8_t b = t[start++];
      const char pair[2] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
      out.append(pair, 2);
    }
  }
  const size_t old = out.size();
  const size_t units = t.size() / 2;
  out.resize(old + units * 3);
  char* p = out.data() + old;
  char16_t buf[256];
  size_t n = 0;
  for (size_t i = 0; i < units; ++i) {
    buf[n++] = static_cast<char16_t>(t[2 * i] | (t[2 * i + 1] << 8));
    if (n == std::size(buf)) {
      // A full buffer; a high surrogate at its end waits for its other half.
      const bool keep_last = buf[n - 1] >= 0xD800 && buf[n - 1] <= 0xDBFF;
      p = WriteUtf8(buf, keep_last ? n - 1 : n, p);
      if (keep_last) buf[0] = buf[n - 1];
      n = keep_last ? 1 : 0;
    }
  }
  p = WriteUtf8(buf, n, p);
  out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace

void AppendRowText(const TSheet& sheet, int row, int last_col, std::string& line) {
  size_t pending_empty = 0;  // empty cells since the last non-empty one
  for (int c = 0; c <= last_col; ++c) {
    const TCell* cell = sheet.CellAt(c, row);
    const uint8_t kind = cell ? (cell->CellKind() & 0x7F) : ckNone;
    if (kind == ckNone || kind == ckBlank) {
      ++pending_empty;
      continue;
    }
    if (kind == ckString) {
      // The common case, without a temporary text per cell.
      const TSSTEntry* entry = static_cast<const TStringCell*>(cell)->Entry();
      if (!entry || entry->CharCount == 0) {
        ++pending_empty;
        continue;
      }
      if (pending_empty) line.append(pending_empty, '\0');
      pending_empty = 0;
      AppendEntryUtf8(*entry, line);
      line.push_back('\0');
      continue;
    }
    const std::u16string text = sheet.CellText(c, row);
    if (text.empty()) {
      ++pending_empty;
      continue;
    }
    line.append(pending_empty, '\0');
    pending_empty = 0;
    AppendUtf8(text, line);
    line.push_back('\0');
  }
}

std::string RowText(const TSheet& sheet, int row, int last_col) {
  std::string line;
  AppendRowText(sheet, row, last_col, line);
  return line;
}

TRowTexts::TRowTexts(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) push_back(line);
}

std::string_view TRowTexts::at(size_t r) const {
  if (r >= lines_.size()) Raise("Row %d is outside the row texts of the comparison", {static_cast<long long>(r) + 1});
  return (*this)[r];
}

void TRowTexts::clear() {
  lines_.clear();
  used_blocks_ = 0;  // the blocks keep their room for the next lines
}

void TRowTexts::push_back(std::string_view line) {
  AddLine([line](std::string& bytes) { bytes.append(line); });
}

bool TRowTexts::operator==(const TRowTexts& other) const {
  if (size() != other.size()) return false;
  for (size_t r = 0; r < size(); ++r)
    if ((*this)[r] != other[r]) return false;
  return true;
}

std::string& TRowTexts::OpenBlock() {
  if (used_blocks_ > 0) {
    std::string& last = blocks_[used_blocks_ - 1];
    if (last.capacity() - last.size() >= kLineRoom) return last;
  }
  if (used_blocks_ == blocks_.size()) blocks_.emplace_back();
  std::string& block = blocks_[used_blocks_++];
  block.clear();
  block.reserve(kBlockBytes);
  return block;
}

void TRowTexts::EndLine(size_t start) {
  std::string& block = blocks_[used_blocks_ - 1];
  if (block.size() < start) {
    block.resize(start);  // the lines before keep their length
    Raise("[int] A row text line took bytes of the lines before it");
  }
  lines_.push_back(TLine{used_blocks_ - 1, start, block.size() - start});
}

void ReadSheetRows(const TSheet& sheet, int last_row, int last_col, int side, TRowTexts& texts,
                   const TRunFeedback& feedback) {
  feedback.SetStatus(side == 1 ? "处理进度:读取工作表1" : "处理进度:读取工作表2");
  texts.clear();
  texts.reserve(static_cast<size_t>(std::max(last_row, 0)) + 1);
  for (int r = 0; r <= last_row; ++r) {
    texts.AddLine([&](std::string& bytes) { AppendRowText(sheet, r, last_col, bytes); });
    if (r % 100 == 0 && last_row > 0) feedback.SetProgress(static_cast<int>(int64_t{r} * 100 / last_row));
  }
  if (texts.empty()) texts.push_back({});  // a sheet always gives one row
}

void BuildRowHashes(const TRowTexts& texts, TRowHashes& hashes) {
  hashes.clear();
  hashes.reserve(texts.size());
  for (size_t r = 0; r < texts.size(); ++r) hashes.push_back(HashText(texts[r], false, false));
}

uint32_t HashText(std::string_view text, bool lower_case, bool strip_blanks) {
  if (!lower_case && !strip_blanks) return CalcCrc32(text.data(), static_cast<int64_t>(text.size()));
  std::string copy(text);
  if (strip_blanks) std::erase_if(copy, [](char ch) { return ch == '\t' || ch == ' '; });
  if (lower_case) copy = ToUtf8(LowerCase(FromUtf8(copy)));
  return CalcCrc32(copy.data(), static_cast<int64_t>(copy.size()));
}

uint32_t CalcCrc32(const void* data, int64_t length) {
  if (length <= 0) return 0;
  return Crc32(std::span<const uint8_t>(static_cast<const uint8_t*>(data), static_cast<size_t>(length)));
}

}  // namespace korvane
