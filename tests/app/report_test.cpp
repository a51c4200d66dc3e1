#include "app/report.h"

#include <gtest/gtest.h>

#include "app/diff.h"
#include "tests/app/app_fixtures.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/codepage.h"

namespace korvane {
namespace {

using test::FillSheet;
using test::Table;

// The comparison of two tables from row texts to the report, in the sheet model.
struct ReportRun {
  TBrambell2 x1, x2, x3;
  TRowTexts texts1, texts2;
  TRowHashes hashes1, hashes2;
  TDiff diff;
  TReportSummary summary;
  std::vector<std::string> statuses;

  TSheet& Report() { return x3.Sheets().GetSheet(0); }

  void Run(const Table& a, const Table& b) {
    TSheet& s1 = x1.Sheets().GetSheet(0);
    TSheet& s2 = x2.Sheets().GetSheet(0);
    FillSheet(s1, a);
    FillSheet(s2, b);
    TRunFeedback fb;
    fb.Status = [&](const std::string& t) { statuses.push_back(t); };
    ReadSheetRows(s1, s1.LastRow(), s1.LastCol(), 1, texts1, fb);
    ReadSheetRows(s2, s2.LastRow(), s2.LastCol(), 2, texts2, fb);
    BuildRowHashes(texts1, hashes1);
    BuildRowHashes(texts2, hashes2);
    ASSERT_TRUE(diff.CompareSequences(hashes1, hashes2));
    TReportSource src;
    src.Sheet1 = &s1;
    src.Sheet2 = &s2;
    src.LastRow1 = s1.LastRow();
    src.LastCol1 = s1.LastCol();
    src.LastRow2 = s2.LastRow();
    src.LastCol2 = s2.LastCol();
    src.Texts1 = &texts1;
    src.Texts2 = &texts2;
    src.Diff = &diff;
    summary = WriteReport(Report(), src, fb);
  }

  std::string Text(int row, int col) { return ToUtf8(Report().CellText(col, row)); }
  // The fill colour of a report cell: 64 (automatic) for no fill or no cell.
  int Fill(int row, int col) {
    TCell* cell = Report().CellAt(col, row);
    return cell ? static_cast<int>(cell->ForeColor()) : -1;
  }
  // Column 0 of rows from .. to.
  std::vector<std::string> Lines(int from, int to) {
    std::vector<std::string> out;
    for (int r = from; r <= to; ++r) out.push_back(Text(r, 0));
    return out;
  }
};

TEST(ReportTest, EqualSheets) {
  ReportRun run;
  run.Run({{"a", "b", "c"}, {"d"}}, {{"a", "b", "c"}, {"d"}});
  EXPECT_EQ(run.Lines(0, 5),
            (std::vector<std::string>{"工作表1共计2行3列", "工作表2共计2行3列", "比较报告输出开始",
                                      "被比较的两个工作表没有发现差异", "比较报告输出结束", ""}));
  EXPECT_EQ(run.summary.Written, 0);
  EXPECT_TRUE(run.summary.Complete);
  EXPECT_EQ(run.statuses, (std::vector<std::string>{"处理进度:读取工作表1", "处理进度:读取工作表2",
                                                    "处理进度:输出比较报告", "处理进度:比较报告输出完毕"}));
  // Two empty sheets: one empty row each, no differences.
  ReportRun empty;
  empty.Run({}, {});
  EXPECT_EQ(empty.Lines(0, 4), (std::vector<std::string>{"工作表1共计1行1列", "工作表2共计1行1列",
                                                         "比较报告输出开始", "被比较的两个工作表没有发现差异",
                                                         "比较报告输出结束"}));
}

TEST(ReportTest, InsertedDeletedAndModifiedRows) {
  const Table old_rows = {{"h1", "h2", "h3"}, {"a", "1", ""}, {"b", "2", "x"}, {"c", "3", ""},
                          {"d", "4", ""}};
  const Table new_rows = {{"h1", "h2", "h3"}, {"a", "1", ""}, {"c", "3", ""}, {"d", "9", ""},
                          {"e", "5", "y"}};
  ReportRun run;
  run.Run(old_rows, new_rows);
  // b deleted; d modified (only its second cell differs); e inserted.
  EXPECT_EQ(run.Lines(0, 11),
            (std::vector<std::string>{"工作表1共计5行3列", "工作表2共计5行3列", "比较报告输出开始",
                                      "工作表1的第3行被删除", "b", "工作表1的第5行被修改为工作表2的第4行",
                                      "d", "d", "工作表2的第5行被插入", "e", "比较报告输出结束", ""}));
  EXPECT_EQ(run.Text(4, 1), "2");
  EXPECT_EQ(run.Text(4, 2), "x");
  EXPECT_EQ(run.Text(6, 1), "4");
  EXPECT_EQ(run.Text(7, 1), "9");
  EXPECT_EQ(run.Text(9, 2), "y");
  // Empty cells of inserted and deleted rows are written as empty strings.
  EXPECT_NE(run.Report().CellAt(2, 9), nullptr);
  EXPECT_NE(run.Report().CellAt(1, 9), nullptr);
  // Only the differing cells of a modified row are filled: 47 above, 52 below.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(run.Fill(6, c), c == 1 ? 47 : 64) << c;
    EXPECT_EQ(run.Fill(7, c), c == 1 ? 52 : 64) << c;
    EXPECT_EQ(run.Fill(4, c), 64);
  }
  EXPECT_EQ(run.summary.Written, 3);
  EXPECT_EQ(run.summary.Rows, 10);
}

TEST(ReportTest, ModifiedRowsOfDifferentWidths) {
  // Worksheet 1 has 5 columns, worksheet 2 has 3.
  ReportRun wider_old;
  wider_old.Run({{"k", "a", "b", "", "e"}, {"w", "", "", "", "f"}}, {{"k", "a", "c"}, {"w"}});
  // Row 0: only the third cell differs, column 4 of the old row holds text.
  EXPECT_EQ(wider_old.Text(3, 0), "工作表1的第1行被修改为工作表2的第1行");
  EXPECT_EQ(wider_old.Fill(4, 2), 47);
  EXPECT_EQ(wider_old.Fill(5, 2), 52);
  EXPECT_EQ(wider_old.Fill(4, 0), 64);
  EXPECT_EQ(wider_old.Report().CellAt(3, 4), nullptr);  // empty extra cell: nothing written
  EXPECT_EQ(wider_old.Text(4, 4), "e");
  EXPECT_EQ(wider_old.Fill(4, 4), 47);
  EXPECT_EQ(wider_old.Report().CellAt(4, 5), nullptr);  // nothing for it in the new row
  EXPECT_EQ(wider_old.Report().CellAt(3, 5), nullptr);

  // The mirror image: the new row is wider.
  ReportRun wider_new;
  wider_new.Run({{"k", "a"}}, {{"k", "b", "", "z"}});
  EXPECT_EQ(wider_new.Fill(4, 1), 47);
  EXPECT_EQ(wider_new.Fill(5, 1), 52);
  EXPECT_EQ(wider_new.Text(5, 3), "z");
  EXPECT_EQ(wider_new.Fill(5, 3), 52);
  EXPECT_EQ(wider_new.Report().CellAt(2, 5), nullptr);
  EXPECT_EQ(wider_new.Report().CellAt(3, 4), nullptr);
}

TEST(ReportTest, HashCollisionIsReportedAsModified) {
  // These two lines have the same CRC-32; the differencer alone would call the rows equal.
  ReportRun run;
  run.Run({{"same"}, {"r29685295"}}, {{"same"}, {"r32060020"}});
  ASSERT_EQ(run.hashes1[1], run.hashes2[1]);
  ASSERT_EQ(run.diff.ModifiedCount(), 0);
  EXPECT_EQ(run.Lines(3, 6), (std::vector<std::string>{"工作表1的第2行被修改为工作表2的第2行", "r29685295",
                                                       "r32060020", "比较报告输出结束"}));
  EXPECT_EQ(run.Fill(4, 0), 47);
  EXPECT_EQ(run.Fill(5, 0), 52);
}

TEST(ReportTest, CutOffCountsOnlyTheChangesLeftOut) {
  // 32,764 inserted rows (two report rows each) followed by ten unchanged ones: the report
  // holds 32,759 of them and leaves out five; the unchanged rows are no differences.
  constexpr int kInserted = 32764, kCommon = 10;
  Table old_rows, new_rows;
  for (int i = 0; i < kInserted; ++i) new_rows.push_back({"n" + std::to_string(i)});
  for (int i = 0; i < kCommon; ++i) {
    old_rows.push_back({"c" + std::to_string(i)});
    new_rows.push_back({"c" + std::to_string(i)});
  }
  ReportRun run;
  run.Run(old_rows, new_rows);
  ASSERT_EQ(run.diff.InsertedCount(), kInserted);
  EXPECT_EQ(run.summary.Written, 32759);
  EXPECT_EQ(run.summary.LeftOut, 5);
  EXPECT_FALSE(run.summary.Complete);
  EXPECT_EQ(run.Text(65519, 0), "工作表2的第32759行被插入");
  EXPECT_EQ(run.Text(65520, 0), "n32758");
  EXPECT_EQ(run.Text(65521, 0), "由于页面行数不够，仍有5个差异未被显示");
  EXPECT_EQ(run.Report().CellAt(0, 65522), nullptr);  // no end line after it

  // Changes that end right at the limit leave nothing out: the end line follows.
  Table fits = new_rows;
  fits.erase(fits.begin() + 32759, fits.begin() + kInserted);
  ReportRun exact;
  exact.Run(old_rows, fits);
  EXPECT_TRUE(exact.summary.Complete);
  EXPECT_EQ(exact.Text(65521, 0), "比较报告输出结束");
}

}  // namespace
}  // namespace korvane
