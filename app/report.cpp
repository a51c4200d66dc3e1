/*
 * Turns the differencer's change list into rows of the report sheet. WriteReport walks the list
 * once, and TReportWriter writes the cells at a shared cursor, row_, which WriteReport moves past
 * each title before the cells below it are written. An insertion or deletion takes two rows and a
 * modification three. When the row limit is reached, a line counting the changes left out takes
 * the place of the closing line.
 */
#include "app/report.h"

#include "app/diff.h"
#include "engine/cells.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace korvane {

namespace {

std::u16string U(const char* utf8) { return FromUtf8(utf8); }
std::u16string Num(int64_t n) { return FromUtf8(std::to_string(n)); }

class TReportWriter {
 public:
  TReportWriter(TSheet& sheet, const TReportSource& s) : sheet_(sheet), s_(s) {}

  // Takes the row first, while the sheet's own calls take the column first; both count from 0.
  void Put(int row, int col, const std::u16string& text) { sheet_.SetCellText(col, row, text); }
  // Colours an existing cell only, so Put must come first for the same place. The error counts
  // from 1: row 3, column 0 is reported as row 4, column 1.
  void Fill(int row, int col, TExcelColor color) {
    TCell* cell = sheet_.CellAt(col, row);
    if (!cell) Raise("The report cell at row %d, column %d was not written", {row + 1, col + 1});
    cell->SetForeColor(color);
  }

  // An inserted or deleted row: its cells as they are, empty ones included.
  void PlainRow(const TSheet& source, int source_row, int last_col) {
    for (int c = 0; c <= last_col; ++c) Put(row_, c, source.CellText(c, source_row));
  }

  // The old row above, the new one below; cells whose texts differ are filled.
  void ModifiedRows(int index1, int index2) {
    // Last columns 4 and 6 give 5 and 7 columns with 5 in common, so columns 0 to 4 are compared
    // and 5 and 6 exist only in sheet 2.
    const int cols1 = s_.LastCol1 + 1, cols2 = s_.LastCol2 + 1;
    const int common = std::min(cols1, cols2);
    for (int c = 0; c < common; ++c) {
      const std::u16string old_text = s_.Sheet1->CellText(c, index1);
      const std::u16string new_text = s_.Sheet2->CellText(c, index2);
      Put(row_, c, old_text);
      const bool differs = old_text != new_text;
      if (differs) Fill(row_, c, xcLightBrown);
      Put(row_ + 1, c, new_text);
      if (differs) Fill(row_ + 1, c, xcLightOrange);
    }
    // Columns beyond the other sheet's width have no counterpart, so any text there is a
    // difference and empty cells are skipped. As common is the smaller width, at most one of these
    // two loops runs.
    for (int c = common; c < cols1; ++c) {
      const std::u16string text = s_.Sheet1->CellText(c, index1);
      if (text.empty()) continue;
      Put(row_, c, text);
      Fill(row_, c, xcLightBrown);
    }
    for (int c = common; c < cols2; ++c) {
      const std::u16string text = s_.Sheet2->CellText(c, index2);
      if (text.empty()) continue;
      Put(row_ + 1, c, text);
      Fill(row_ + 1, c, xcLightOrange);
    }
  }

  // The entry as the report treats it: an unchanged pair with differing texts is modified.
  TEntryKind KindOf(const TChangeEntry& e) const {
    if (e.Kind != ekUnchanged) return e.Kind;
    return TextAt(*s_.Texts1, e.Index1) == TextAt(*s_.Texts2, e.Index2) ? ekUnchanged : ekModified;
  }

  static std::string_view TextAt(const TRowTexts& texts, int index) {
    // Tested before the cast, which would turn -1 into a huge index and garble the row number in
    // the message; at() catches indexes past the end.
    if (index < 0) Raise("Row %d is outside the row texts of the comparison", {index + 1});
    return texts.at(static_cast<size_t>(index));
  }

  TSheet& sheet_;
  const TReportSource& s_;
  int row_ = 0;
};

// Called before an entry's title is written, so a bad index leaves no half-written change. Index
// 10 with last row 9 reads as row 11 of a sheet with 10 rows.
void CheckIndex(int index, int last_row, const char* which) {
  if (index < 0 || index > last_row)
    Raise("The change list names row %d of %s, which has %d rows", {index + 1, which, last_row + 1});
}

}  // namespace

TReportSummary WriteReport(TSheet& sheet, const TReportSource& s, const TRunFeedback& feedback) {
  if (!s.Sheet1 || !s.Sheet2 || !s.Texts1 || !s.Texts2 || !s.Diff) Raise("The report has no comparison to write");
  feedback.SetStatus("处理进度:输出比较报告");
  TReportWriter w(sheet, s);
  TReportSummary summary;

  w.Put(0, 0, U("工作表1共计") + Num(s.LastRow1 + 1) + U("行") + Num(s.LastCol1 + 1) + U("列"));
  w.Put(1, 0, U("工作表2共计") + Num(s.LastRow2 + 1) + U("行") + Num(s.LastCol2 + 1) + U("列"));
  w.Put(2, 0, U("比较报告输出开始"));
  w.row_ = 3;

  const std::vector<TChangeEntry>& changes = s.Diff->Changes();
  const int count = static_cast<int>(changes.size());
  for (int e = 0; e < count; ++e) {
    // With 250 entries this reports 0, 40 and 80. The product is taken in 64 bits because it would
    // overflow an int beyond about 21 million entries.
    if (e % 100 == 0) feedback.SetProgress(static_cast<int>(int64_t{e} * 100 / count));
    const TChangeEntry& entry = changes[static_cast<size_t>(e)];
    const TEntryKind kind = w.KindOf(entry);
    if (kind == ekUnchanged) continue;
    // Tested only between entries, so a change is never split: a modification starting at row
    // 65519 still fills rows up to 65521, and the next one stops at 65522.
    if (w.row_ >= kReportRowLimit) {
      // Every change from this one on is left out.
      int left = 0;
      // Uses KindOf again, so unchanged pairs with differing texts are counted too.
      for (int k = e; k < count; ++k) left += w.KindOf(changes[static_cast<size_t>(k)]) != ekUnchanged;
      w.Put(w.row_, 0, U("由于页面行数不够，仍有") + Num(left) + U("个差异未被显示"));
      summary.LeftOut = left;
      summary.Complete = false;
      break;
    }
    switch (kind) {
      case ekInserted:
        CheckIndex(entry.Index2, s.LastRow2, "worksheet 2");
        w.Put(w.row_++, 0, U("工作表2的第") + Num(int64_t{entry.Index2} + 1) + U("行被插入"));
        w.PlainRow(*s.Sheet2, entry.Index2, s.LastCol2);
        ++w.row_;
        break;
      case ekDeleted:
        CheckIndex(entry.Index1, s.LastRow1, "worksheet 1");
        w.Put(w.row_++, 0, U("工作表1的第") + Num(int64_t{entry.Index1} + 1) + U("行被删除"));
        w.PlainRow(*s.Sheet1, entry.Index1, s.LastCol1);
        ++w.row_;
        break;
      // Also reached by pairs that KindOf turned from unchanged to modified, which is why the
      // switch tests kind and not entry.Kind.
      default:  // modified
        CheckIndex(entry.Index1, s.LastRow1, "worksheet 1");
        CheckIndex(entry.Index2, s.LastRow2, "worksheet 2");
        w.Put(w.row_++, 0,
              U("工作表1的第") + Num(int64_t{entry.Index1} + 1) + U("行被修改为工作表2的第") +
                  Num(int64_t{entry.Index2} + 1) + U("行"));
        w.ModifiedRows(entry.Index1, entry.Index2);
        // ModifiedRows writes at row_ and row_ + 1 without moving the cursor.
        w.row_ += 2;
        break;
    }
    ++summary.Written;
  }

  // Each written change moves the cursor on by at least two, so 3 means that none was found.
  if (w.row_ == 3) {
    w.Put(3, 0, U("被比较的两个工作表没有发现差异"));
    w.row_ = 4;
  }
  if (summary.Complete) w.Put(w.row_, 0, U("比较报告输出结束"));
  // This is the index of the closing line, not a count: with no differences it is 4, although rows
  // 0 to 4 are filled.
  summary.Rows = w.row_;
  feedback.SetStatus("处理进度:比较报告输出完毕");
  feedback.SetProgress(100);
  return summary;
}

}  // namespace korvane
