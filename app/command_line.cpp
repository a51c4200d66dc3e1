/*
 * Turns the argument list into a TCommandLine and carries out the comparison from the console.
 * ParseCommandLine collects options and files in one pass and checks the combination only
 * afterwards, so their order on the line is free. RunHeadlessComparison accepts a command in
 * compare mode with two files, wraps the caller's streams in a console view and message sink, and
 * drives a TComparisonRun through opening, sheet choice and Compare. Exceptions from that run end
 * there as a message and an exit status.
 */
#include "app/command_line.h"

#include <ostream>

#include "app/comparison_run.h"
#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "platform/codepage.h"

namespace korvane {

namespace {

TCommandLine BadUsage(std::string error) {
  TCommandLine c;
  c.Mode = TCommandLine::cmBadUsage;
  c.Error = std::move(error);
  return c;
}

class TConsoleView : public IComparisonView {
 public:
  TConsoleView(std::ostream& out, std::ostream& err, bool show_progress)
      : out_(out), err_(err), show_progress_(show_progress) {}
  ~TConsoleView() override { EndProgress(); }
  void SetButtonsEnabled(bool) override {}
  void SetStatusText(const std::string& text) override {
    // Wipes a pending percentage first, otherwise the status text would start right behind it when
    // both streams share a terminal.
    EndProgress();
    out_ << text << '\n';
    out_.flush();
  }
  void SetProgress(int percent) override {
    if (!show_progress_) return;
    err_ << '\r' << percent << '%';
    err_.flush();
    progress_shown_ = true;
  }
  void ShowWorkbook(int, const std::u16string&, const std::vector<std::u16string>&) override {}
  void EndProgress() {
    if (!progress_shown_) return;
    // Four blanks cover the widest percentage, 100%, and the second return puts the cursor back at
    // the line start.
    err_ << '\r' << "    " << '\r';
    err_.flush();
    progress_shown_ = false;
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool show_progress_;
  bool progress_shown_ = false;
};

class TConsoleMessages : public IMessageSink {
 public:
  explicit TConsoleMessages(std::ostream& err) : err_(err) {}
  void ShowMessage(const std::string& text) override { err_ << text << '\n'; }
  std::ostream& err_;
};

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine c;
  bool compare = false, sheet_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Wins over whatever was collected before it, but an earlier error has already returned, and
    // --sheet1 --help takes --help as the sheet name.
    if (a == "--help" || a == "-h") {
      TCommandLine help;
      help.Mode = TCommandLine::cmHelp;
      return help;
    }
    if (a == "--compare") {
      compare = true;
    } else if (a == "--open") {
      c.Open = true;
    } else if (a == "--sheet1" || a == "--sheet2") {
      // The following argument is taken unchecked, so a sheet name may begin with a dash; only a
      // missing one is an error.
      if (i + 1 >= args.size()) return BadUsage(a + " needs a sheet name");
      (a == "--sheet1" ? c.Sheet1 : c.Sheet2) = args[++i];
      sheet_given = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return BadUsage("unknown option " + a);
    } else {
      c.Files.push_back(a);
    }
  }
  if (compare) {
    if (c.Files.size() != 2) return BadUsage("--compare needs two workbooks");
    c.Mode = TCommandLine::cmCompare;
    return c;
  }
  if (sheet_given || c.Open) return BadUsage("--sheet1, --sheet2 and --open go with --compare");
  if (c.Files.size() > 2) return BadUsage("at most two workbooks can be opened");
  return c;
}

std::string UsageText() {
  return "Usage:\n"
         "  excelkorvane                       open the window\n"
         "  excelkorvane FILE1 [FILE2]         open the window with the workbooks loaded\n"
         "  excelkorvane --compare FILE1 FILE2 [--sheet1 NAME] [--sheet2 NAME] [--open]\n"
         "                                     compare without the window; the report is\n"
         "                                     written to report.xls in the program's folder\n"
         "                                     and its path printed last; --open also opens\n"
         "                                     it in a spreadsheet program\n"
         "  excelkorvane --help                show this text\n"
         "Exit status: 0 success, 1 failure, 2 bad usage.\n";
}

int RunHeadlessComparison(const TCommandLine& command, std::ostream& out, std::ostream& err,
                          bool show_progress, SpreadsheetAppFactory create_app) {
  // Also protects the indexing of Files[0] and Files[1] below.
  if (command.Mode != TCommandLine::cmCompare || command.Files.size() != 2) {
    err << UsageText();
    return kExitUsage;
  }
  RegisterBiffReader();
  RegisterBiffWriter();
  TConsoleView view(out, err, show_progress);
  TConsoleMessages messages(err);
  TRunServices services;
  services.View = &view;
  services.Messages = &messages;
  services.CreateSpreadsheetApp = std::move(create_app);
  try {
    // Lives inside the try block, so it is destroyed before view and messages, to which it holds
    // plain pointers.
    TComparisonRun run(services);
    run.SetHandOver(command.Open);
    run.OpenWorkbook(1, FromUtf8(command.Files[0]));
    run.OpenWorkbook(2, FromUtf8(command.Files[1]));
    // Must come after OpenWorkbook, which resets the choice to the first sheet. A name that
    // matches no sheet is no error here: Compare falls back to the first sheet.
    if (!command.Sheet1.empty()) run.SetSheetChoice(1, FromUtf8(command.Sheet1));
    if (!command.Sheet2.empty()) run.SetSheetChoice(2, FromUtf8(command.Sheet2));
    // The reason has already gone to err through messages; the destructor of view wipes any
    // percentage left.
    if (!run.Compare()) return kExitFailure;
    view.EndProgress();
    out << ToUtf8(run.ReportPath()) << '\n';
    out.flush();
    return kExitSuccess;
  } catch (const std::exception& e) {
    view.EndProgress();
    err << TComparisonRun::DisplayText(e.what()) << '\n';
    return kExitFailure;
  }
}

}  // namespace korvane
