// The comparison report: the differencer's change list written into the report sheet as text
// cells (header lines, one title line per change with the row's cells below it, closing lines);
// the differing cells of a modified row are filled (colour 47 above, 52 below).
#pragma once

#include <cstdint>
#include <string>

#include "app/row_hashes.h"

namespace korvane {

class TDiff;
class TSheet;

// The report stops before an entry once it has reached this row.
constexpr int kReportRowLimit = 65520;

// Everything the report reads: the two chosen sheets with their bounds, their row texts and the
// differencer holding the change list of this comparison.
struct TReportSource {
  const TSheet* Sheet1 = nullptr;
  const TSheet* Sheet2 = nullptr;
  int LastRow1 = 0, LastCol1 = 0, LastRow2 = 0, LastCol2 = 0;
  const TRowTexts* Texts1 = nullptr;  // for a pair the differencer calls unchanged
  const TRowTexts* Texts2 = nullptr;
  const TDiff* Diff = nullptr;
};

// What WriteReport wrote.
struct TReportSummary {
  int Rows = 0;          // ReportRow at the end
  int Written = 0;       // changes written
  int LeftOut = 0;       // changes not written for want of rows
  bool Complete = true;  // the end line was written
};

// Writes the report into sheet starting at row 0. Status "处理进度:输出比较报告" first,
// "处理进度:比较报告输出完毕" and progress 100 last. A pair of rows the differencer calls
// unchanged whose texts differ (a CRC-32 collision) is reported as modified.
TReportSummary WriteReport(TSheet& sheet, const TReportSource& source, const TRunFeedback& feedback);

}  // namespace korvane
