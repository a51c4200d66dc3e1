// The program's command line: the window with up to two workbooks loaded, or the comparison run
// without the window (--compare), which prints the status texts and the report's path.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/spreadsheet_app.h"

namespace korvane {

struct TCommandLine {
  enum TMode { cmWindow, cmCompare, cmHelp, cmBadUsage };
  TMode Mode = cmWindow;
  std::vector<std::string> Files;  // window: 0..2, compare: exactly 2
  std::string Sheet1, Sheet2;      // --sheet1 / --sheet2 (UTF-8), empty: the first sheet
  bool Open = false;               // --open: hand the report over
  std::string Error;               // what is wrong, for cmBadUsage
};

// args without the program name.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

// Exit status of the program: 0 success, 1 a failure (message on err), 2 bad usage.
constexpr int kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2;

// The --compare run: status texts to out one per line, progress to err when show_progress, the
// report path last on out; a failure's message on err. create_app is used for --open.
int RunHeadlessComparison(const TCommandLine& command, std::ostream& out, std::ostream& err,
                          bool show_progress, SpreadsheetAppFactory create_app);

}  // namespace korvane
