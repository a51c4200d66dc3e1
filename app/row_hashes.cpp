#include "app/row_hashes.h"

#include <algorithm>
#include <span>

#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/crc32.h"

namespace korvane {

namespace {

// UTF-16 to UTF-8 appended in place (no temporary per cell); a lone surrogate becomes U+FFFD.
void AppendUtf8(std::u16string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    if (c >= 0x80) out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

void AppendRowText(const TSheet& sheet, int row, int last_col, std::string& line) {
  size_t pending_empty = 0;  // empty cells since the last non-empty one
  for (int c = 0; c <= last_col; ++c) {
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

void ReadSheetRows(const TSheet& sheet, int last_row, int last_col, int side, TRowTexts& texts,
                   const TRunFeedback& feedback) {
  feedback.SetStatus(side == 1 ? "处理进度:读取工作表1" : "处理进度:读取工作表2");
  texts.clear();
  texts.reserve(static_cast<size_t>(std::max(last_row, 0)) + 1);
  for (int r = 0; r <= last_row; ++r) {
    texts.emplace_back();
    AppendRowText(sheet, r, last_col, texts.back());
    if (r % 100 == 0 && last_row > 0) feedback.SetProgress(static_cast<int>(int64_t{r} * 100 / last_row));
  }
  if (texts.empty()) texts.emplace_back();  // a sheet always gives one row
}

void BuildRowHashes(const TRowTexts& texts, TRowHashes& hashes) {
  hashes.clear();
  hashes.reserve(texts.size());
  for (const std::string& text : texts) hashes.push_back(HashText(text, false, false));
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
