// Row texts and row hashes: every row of a worksheet becomes one text line, and every line one
// CRC-32 value; the two hash lists are what the differencer aligns.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class TSheet;

// One text line per row (UTF-8 bytes), item r holding row r. The lines lie end to end in large
// blocks (a line never spans two), so a sheet of 65,536 rows costs no allocation per row, no
// block moves once it is full, and a list refilled by the next run keeps its room.
class TRowTexts {
 public:
  TRowTexts() = default;
  TRowTexts(std::initializer_list<std::string_view> lines);

  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // Line r, which must be below size().
  std::string_view operator[](size_t r) const {
    const TLine& line = lines_[r];
    return std::string_view(blocks_[line.Block].data() + line.Start, line.Size);
  }
  // Line r; raises for a line outside the list.
  std::string_view at(size_t r) const;

  // Empties the list; its room stays.
  void clear();
  void reserve(size_t lines) { lines_.reserve(lines); }
  void push_back(std::string_view line);
  // Adds one line written in place: write(bytes) appends the line's bytes to bytes, which may
  // hold earlier lines (they must stay as they are). Should write raise, nothing is added.
  template <class F>
  void AddLine(F&& write);

  // Equal lines in the same order.
  bool operator==(const TRowTexts& other) const;

  // A new block's room, and the free room below which a block takes no further line.
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  static constexpr size_t kLineRoom = size_t{1} << 16;

 private:
  struct TLine {
    size_t Block, Start, Size;
  };
  std::string& OpenBlock();
  void EndLine(size_t start);

  std::vector<std::string> blocks_;  // 0 .. used_blocks_ - 1 hold lines, the rest is kept room
  size_t used_blocks_ = 0;
  std::vector<TLine> lines_;
};

template <class F>
void TRowTexts::AddLine(F&& write) {
  std::string& block = OpenBlock();
  const size_t start = block.size();
  try {
    write(block);
  } catch (...) {
    block.resize(start);
    throw;
  }
  EndLine(start);
}

// One hash per row, item r the hash of item r of the texts.
using TRowHashes = std::vector<uint32_t>;

// What a phase of the run reports to the window: each call also processes pending window events.
struct TRunFeedback {
  std::function<void(const std::string& status)> Status;  // UTF-8 status line
  std::function<void(int percent)> Progress;              // 0..100
  void SetStatus(const std::string& text) const {
    if (Status) Status(text);
  }
  void SetProgress(int percent) const {
    if (Progress) Progress(percent);
  }
};

// The line of one row: the UTF-8 display text of each cell of columns 0 .. last_col, each
// followed by a 0x00 byte, up to the row's last non-empty cell (trailing empty cells add
// nothing, so an empty row gives the empty line). The separator keeps a value moved to another
// column a difference; UTF-8 keeps every character.
void AppendRowText(const TSheet& sheet, int row, int last_col, std::string& line);
std::string RowText(const TSheet& sheet, int row, int last_col);

// Fills texts with rows 0 .. last_row of the sheet (at least one line). Shows the status
// "处理进度:读取工作表1" (side 1) or "处理进度:读取工作表2" (side 2) first, and the progress every
// 100 rows.
void ReadSheetRows(const TSheet& sheet, int last_row, int last_col, int side, TRowTexts& texts,
                   const TRunFeedback& feedback);

// Rebuilds hashes from texts: HashText(item, false, false) of each item.
void BuildRowHashes(const TRowTexts& texts, TRowHashes& hashes);

// CRC-32 of the text after removing tabs and blanks (StripBlanks) and lower-casing it
// (LowerCase, per UTF-16 code unit); the row hashes use neither option.
uint32_t HashText(std::string_view text, bool lower_case, bool strip_blanks);

// The standard CRC-32 of length bytes; a length of 0 or less gives 0.
uint32_t CalcCrc32(const void* data, int64_t length);

}  // namespace korvane
