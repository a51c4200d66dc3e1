// excelkorvane: the window, or the comparison without it (--compare).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "platform/codepage.h"

#ifdef KORVANE_HAVE_QT
#include <QApplication>

#include "app/main_window.h"
#endif

int main(int argc, char** argv) {
  using namespace korvane;
  std::vector<std::string> args(argv + 1, argv + argc);
  const TCommandLine command = ParseCommandLine(args);
  // Help, usage errors and comparison return from inside the switch, so they never construct a
  // QApplication; only window mode breaks out to the code below.
  switch (command.Mode) {
    case TCommandLine::cmHelp:
      std::cout << UsageText();
      return kExitSuccess;
    case TCommandLine::cmBadUsage:
      std::cerr << "excelkorvane: " << command.Error << "\n" << UsageText();
      return kExitUsage;
    case TCommandLine::cmCompare:
      return RunHeadlessComparison(command, std::cout, std::cerr, isatty(STDERR_FILENO) != 0,
                                   CreateSpreadsheetApp);
    case TCommandLine::cmWindow:
      break;
  }
#ifdef KORVANE_HAVE_QT
  RegisterBiffReader();
  RegisterBiffWriter();
  // Qt needs the application object before the first widget; declared ahead of form, it is also
  // destroyed after it.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  TForm1 form;
  form.show();
  // Sides count from 1, so Files[0] goes to side 1. OpenFile reports a std::exception as a
  // message, so a failure on the first file still lets the second load.
  for (size_t i = 0; i < command.Files.size(); ++i)
    form.OpenFile(static_cast<int>(i) + 1, FromUtf8(command.Files[i]));
  return app.exec();
#else
  std::cerr << "excelkorvane: this build has no window; use --compare\n";
  return kExitFailure;
#endif
}
