// The window's logic: opening the two workbooks and the comparison run (guards, phases, status
// texts, progress, the report saved as report.xls in the program's folder, the hand-over to a
// spreadsheet program). It talks to the window only through the interfaces below, so the Qt
// window, the command line and the tests' fakes all run the same code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/diff.h"
#include "app/report.h"
#include "app/row_hashes.h"
#include "platform/spreadsheet_app.h"
#include "platform/ui_services.h"

namespace korvane {

class TBrambell2;
class TSheet;

// The controls the run writes to.
class IComparisonView {
 public:
  virtual ~IComparisonView() = default;
  // Button1, Button2 and Button3 together.
  virtual void SetButtonsEnabled(bool enabled) = 0;
  virtual void SetStatusText(const std::string& text) = 0;  // Label5, UTF-8
  virtual void SetProgress(int percent) = 0;                // ProgressBar1, 0..100
  // The edit box and the drop-down list of side 1 or 2: the path and the sheet names, the first
  // one chosen (an empty list leaves nothing chosen).
  virtual void ShowWorkbook(int side, const std::u16string& path,
                            const std::vector<std::u16string>& sheet_names) = 0;
};

// The services a run needs; none is owned. A missing view, sink, pump or keep-on-top switch is
// simply not called; a missing dialog never opens a file; no factory means no spreadsheet
// program can be started.
struct TRunServices {
  IComparisonView* View = nullptr;
  IMessageSink* Messages = nullptr;
  IMessagePump* Pump = nullptr;
  IOpenFileDialog* OpenDialog1 = nullptr;
  IOpenFileDialog* OpenDialog2 = nullptr;
  IStayOnTop* StayOnTop = nullptr;
  SpreadsheetAppFactory CreateSpreadsheetApp;
};

inline constexpr const char* kApplicationTitle = "ExcelKorvane";
inline constexpr const char* kVersionText = " V0.03 ";
inline constexpr const char* kOpenFilter = "支持的Excel文件(*.xls)|*.xls";
inline constexpr const char* kNoFileMessage = "没有选择待比较的文件";
inline constexpr const char* kNoSpreadsheetMessage = "无法启动Excel，请确认是否安装EXCEL";
inline constexpr const char* kSpreadsheetProgId = "Excel.Application";
inline constexpr const char16_t* kReportFileName = u"report.xls";

class TComparisonRun {
 public:
  explicit TComparisonRun(TRunServices services);
  ~TComparisonRun();
  TComparisonRun(const TComparisonRun&) = delete;
  TComparisonRun& operator=(const TComparisonRun&) = delete;

  // "ExcelKorvane V0.03 ".
  static std::string Caption();
  // A failure's message as the error display shows it: the carriage return of a wrapped message
  // becomes a line break.
  static std::string DisplayText(const std::string& message);

  // The window's handlers: as below, with a failure's message shown through the message sink.
  void Button1Click() { ShowingErrors([&] { OpenWorkbookClick(1); }); }
  void Button2Click() { ShowingErrors([&] { OpenWorkbookClick(2); }); }
  void Button3Click() { ShowingErrors([&] { Compare(); }); }

  // Shows side's open dialog with kOpenFilter and opens the chosen workbook; false when cancelled.
  bool OpenWorkbookClick(int side);
  // Reads the workbook into side's component and lists its sheets. A failure clears the side
  // (path, sheet list and component) and raises.
  void OpenWorkbook(int side, const std::u16string& path);
  // The drop-down list's text (the window reports every change of choice).
  void SetSheetChoice(int side, const std::u16string& name);

  // The comparison run. False when a run is already under way or a workbook is missing (the
  // message kNoFileMessage is shown). Any failure raises after the buttons are enabled again and
  // keep-on-top is off.
  bool Compare();
  // Whether Compare hands the report over to a spreadsheet program (on by default).
  void SetHandOver(bool on) { hand_over_ = on; }

  bool Running() const { return running_; }
  const std::u16string& FileName(int side) const { return Side(side).file_name; }
  const std::u16string& SheetChoice(int side) const { return Side(side).sheet_choice; }
  const std::vector<std::u16string>& SheetNames(int side) const { return Side(side).sheet_names; }
  // Side 1 and 2 are the compared workbooks, 3 the report.
  TBrambell2& Workbook(int side);
  const std::u16string& ReportPath() const;  // the report component's Filename
  const TReportSummary& LastReport() const { return last_report_; }
  const TDiff& Diff() const { return diff_; }
  const TRowTexts& RowTexts(int side) const { return side == 1 ? row_texts1_ : row_texts2_; }
  const TRowHashes& HashList(int side) const { return side == 1 ? hash_list1_ : hash_list2_; }

 private:
  struct TSideState {
    std::u16string file_name;
    std::u16string sheet_choice;
    std::vector<std::u16string> sheet_names;
  };
  template <class F>
  void ShowingErrors(F&& f);
  void ShowError(const std::string& message);
  void ShowMessage(const std::string& text);
  void ProcessMessages();
  void ClearSide(int side);
  TSideState& Side(int side);
  const TSideState& Side(int side) const;
  TSheet& ChosenSheet(int side);
  void HandOver();

  TRunServices services_;
  std::unique_ptr<TBrambell2> xls1_, xls2_, xls3_;
  TSideState side1_, side2_;
  TDiff diff_;
  TRowTexts row_texts1_, row_texts2_;
  TRowHashes hash_list1_, hash_list2_;
  TRunFeedback feedback_;
  TReportSummary last_report_;
  bool hand_over_ = true;
  bool running_ = false;
  bool on_top_ = false;
};

template <class F>
void TComparisonRun::ShowingErrors(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

}  // namespace korvane
