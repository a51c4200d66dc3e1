/*
 * Takes two workbooks from opening to a saved report. OpenWorkbook fills one side's component,
 * path and sheet list; Compare then finds the chosen sheets, turns their rows into texts and
 * hashes, diffs the hashes and writes the result into a third workbook, which it saves and may
 * hand to a spreadsheet program. Status, progress and the diff call back into the message pump, so
 * user actions can arrive in the middle of a run, and running_ turns a nested Compare away.
 * Failures travel as exceptions, which the button handlers turn into messages.
 */
#include "app/comparison_run.h"

#include "engine/biff_defs.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace korvane {

TComparisonRun::TComparisonRun(TRunServices services)
    : services_(std::move(services)),
      xls1_(std::make_unique<TBrambell2>()),
      xls2_(std::make_unique<TBrambell2>()),
      xls3_(std::make_unique<TBrambell2>()) {
  xls1_->SetVersion(xvExcelUnknown);
  xls2_->SetVersion(xvExcel97);
  xls3_->SetVersion(xvExcel97);
  for (TBrambell2* x : {xls1_.get(), xls2_.get(), xls3_.get()}) {
    x->SetMessagePump(services_.Pump);
    x->SetShowFormulas(false);
  }
  // This callback and the two below capture this, so the object has to stay at one address for its
  // whole life.
  diff_.OnProcessMessages = [this] { ProcessMessages(); };
  feedback_.Status = [this](const std::string& text) {
    if (services_.View) services_.View->SetStatusText(text);
    ProcessMessages();
  };
  feedback_.Progress = [this](int percent) {
    if (services_.View) services_.View->SetProgress(percent);
    ProcessMessages();
  };
}

TComparisonRun::~TComparisonRun() = default;

std::string TComparisonRun::Caption() { return std::string(kApplicationTitle) + kVersionText; }

std::string TComparisonRun::DisplayText(const std::string& message) {
  std::string out = message;
  for (char& ch : out)
    if (ch == '\r') ch = '\n';
  return out;
}

void TComparisonRun::ShowError(const std::string& message) { ShowMessage(DisplayText(message)); }

void TComparisonRun::ShowMessage(const std::string& text) {
  if (services_.Messages) services_.Messages->ShowMessage(text);
}

void TComparisonRun::ProcessMessages() {
  if (services_.Pump) services_.Pump->ProcessMessages();
}

TComparisonRun::TSideState& TComparisonRun::Side(int side) {
  // The report, workbook 3, has no side state, so 3 is refused here although Workbook accepts it.
  if (side != 1 && side != 2) Raise("There is no workbook %d to compare", {side});
  return side == 1 ? side1_ : side2_;
}

const TComparisonRun::TSideState& TComparisonRun::Side(int side) const {
  if (side != 1 && side != 2) Raise("There is no workbook %d to compare", {side});
  return side == 1 ? side1_ : side2_;
}

TBrambell2& TComparisonRun::Workbook(int side) {
  switch (side) {
    case 1: return *xls1_;
    case 2: return *xls2_;
    case 3: return *xls3_;
    default: Raise("There is no workbook %d", {side});
  }
}

const std::u16string& TComparisonRun::ReportPath() const { return xls3_->Filename(); }

bool TComparisonRun::OpenWorkbookClick(int side) {
  // A side other than 1 selects the second dialog, but the check on the next line raises before
  // that dialog is used.
  IOpenFileDialog* dialog = side == 1 ? services_.OpenDialog1 : services_.OpenDialog2;
  Side(side);  // checks the side
  if (!dialog) return false;
  std::u16string path;
  if (!dialog->Execute(kOpenFilter, path)) return false;
  OpenWorkbook(side, path);
  return true;
}

void TComparisonRun::ClearSide(int side) {
  TSideState& state = Side(side);
  // Reset before the view is told, so that ShowWorkbook below receives an empty path and an empty
  // sheet list.
  state = TSideState{};
  TBrambell2& book = Workbook(side);
  book.ClearWorkbook();
  book.SetFilename(u"");
  if (services_.View) services_.View->ShowWorkbook(side, state.file_name, state.sheet_names);
}

// Opening replaces what the side held. After a failure the earlier workbook does not come back:
// the side ends up empty and the exception goes on to the caller.
void TComparisonRun::OpenWorkbook(int side, const std::u16string& path) {
  TSideState& state = Side(side);
  TBrambell2& book = Workbook(side);
  try {
    state.file_name = path;
    book.SetFilename(path);
    book.ReadWorkbook();
    state.sheet_names.clear();
    const TSheets& sheets = book.Sheets();
    for (int i = 0; i < sheets.Count(); ++i) state.sheet_names.push_back(sheets.GetSheet(i).Name());
    // Discards any earlier SetSheetChoice for this side, so a caller picks its sheet after
    // opening.
    state.sheet_choice = state.sheet_names.empty() ? std::u16string() : state.sheet_names.front();
  } catch (...) {
    ClearSide(side);
    throw;
  }
  if (services_.View) services_.View->ShowWorkbook(side, state.file_name, state.sheet_names);
}

void TComparisonRun::SetSheetChoice(int side, const std::u16string& name) { Side(side).sheet_choice = name; }

// The reference points into the side's workbook and must not be used after that workbook is
// cleared or read again.
TSheet& TComparisonRun::ChosenSheet(int side) {
  const TSideState& state = Side(side);
  TSheets& sheets = Workbook(side).Sheets();
  if (!state.sheet_choice.empty())
    if (TSheet* found = sheets.FindSheet(state.sheet_choice)) return *found;
  // No choice, or a name no sheet carries any more: the first sheet.
  if (sheets.Count() == 0) Raise("Workbook %d has no worksheet to compare", {side});
  return sheets.GetSheet(0);
}

bool TComparisonRun::Compare() {
  // Reached while a run is active when a message handled by the pump starts another one; it
  // returns without touching the first run's state.
  if (running_) return false;
  running_ = true;
  if (services_.View) services_.View->SetButtonsEnabled(false);
  // Whatever happens below, the window is usable again afterwards.
  struct TRestore {
    TComparisonRun& run;
    ~TRestore() {
      // Runs on every way out, including the early returns and exceptions. on_top_ is set only by
      // HandOver, so the switch is left alone when no hand-over began.
      if (run.on_top_) {
        run.on_top_ = false;
        if (run.services_.StayOnTop) run.services_.StayOnTop->SetStayOnTop(false);
      }
      if (run.services_.View) run.services_.View->SetButtonsEnabled(true);
      run.running_ = false;
    }
  } restore{*this};

  if (side1_.file_name.empty() || side2_.file_name.empty()) {
    ShowMessage(kNoFileMessage);
    return false;
  }
  // Both sheets are looked up before the report is cleared, so a workbook without sheets raises
  // while the previous report is still in xls3_.
  const TSheet& sheet1 = ChosenSheet(1);
  const TSheet& sheet2 = ChosenSheet(2);

  // The report holds only this comparison: the report sheet and one appended empty sheet.
  xls3_->ClearWorkbook();
  xls3_->Sheets().AddSheet(0);
  // A cleared component numbers its new sheets on; the report's are those of a first run.
  xls3_->Sheets().GetSheet(0).SetName(u"Sheet1");
  xls3_->Sheets().GetSheet(1).SetName(u"Sheet2");
  TSheet& report_sheet = xls3_->Sheets().GetSheet(0);

  // Only the low 16 bits are kept, so the bounds lie in 0..65535; 65536 would become 0 and -1
  // would become 65535.
  const int last_row1 = sheet1.LastRow() & 0xFFFF, last_row2 = sheet2.LastRow() & 0xFFFF;
  const int last_col1 = sheet1.LastCol() & 0xFFFF, last_col2 = sheet2.LastCol() & 0xFFFF;

  ReadSheetRows(sheet1, last_row1, last_col1, 1, row_texts1_, feedback_);
  ReadSheetRows(sheet2, last_row2, last_col2, 2, row_texts2_, feedback_);
  feedback_.SetStatus("处理进度:进行内容比较");
  BuildRowHashes(row_texts1_, hash_list1_);
  BuildRowHashes(row_texts2_, hash_list2_);
  // The diff sees nothing but the hashes, one value per list entry, so its Index1 and Index2 are
  // positions in these two lists.
  diff_.CompareSequences(hash_list1_, hash_list2_);

  TReportSource source;
  // The source only borrows the sheets, texts and diff by pointer; all of them must stay unchanged
  // until WriteReport returns.
  source.Sheet1 = &sheet1;
  source.Sheet2 = &sheet2;
  source.LastRow1 = last_row1;
  source.LastCol1 = last_col1;
  source.LastRow2 = last_row2;
  source.LastCol2 = last_col2;
  source.Texts1 = &row_texts1_;
  source.Texts2 = &row_texts2_;
  source.Diff = &diff_;
  last_report_ = WriteReport(report_sheet, source, feedback_);

  // A source workbook's PALETTE changed the process-wide palette; the report's fills name
  // colours of the default one.
  ResetPalette();
  // Nothing is inserted between folder and name, so the folder text has to end with its separator.
  // ReportPath reads this same Filename.
  xls3_->SetFilename(ExecutableFolderText() + kReportFileName);
  xls3_->WriteWorkbook();

  // The report is already saved at this point, so a failing hand-over raises but leaves the file
  // in place.
  if (hand_over_) HandOver();
  return true;
}

void TComparisonRun::HandOver() {
  // Set before the switch is called, so that Compare's restore step turns it off again even if
  // something below raises.
  on_top_ = true;
  if (services_.StayOnTop) services_.StayOnTop->SetStayOnTop(true);
  std::unique_ptr<ISpreadsheetApp> app;
  try {
    // A factory that throws, one that returns null and a missing factory all lead to the same
    // message below.
    if (services_.CreateSpreadsheetApp) app = services_.CreateSpreadsheetApp(kSpreadsheetProgId);
  } catch (const std::exception&) {
    app.reset();
  }
  if (!app) Raise(kNoSpreadsheetMessage);
  app->SetVisible(true);
  app->WorkBooksOpen(xls3_->Filename());
  app->RowsAutoFit();
  app->ColumnsAutoFit();
  app.reset();  // the program stays open with the report
}

}  // namespace korvane
