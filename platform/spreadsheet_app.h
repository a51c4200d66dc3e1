// Hand-over of a written workbook to a spreadsheet program, with the calls the original makes
// on its automation object, in the same order: create by program id, Visible, WorkBooks.Open,
// Rows.AutoFit, Columns.AutoFit, release (the destructor).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class ISpreadsheetApp {
 public:
  virtual ~ISpreadsheetApp() = default;  // releases the reference; the program stays open
  virtual void SetVisible(bool visible) = 0;
  virtual void WorkBooksOpen(const std::u16string& path) = 0;
  virtual void RowsAutoFit() = 0;
  virtual void ColumnsAutoFit() = 0;
};

// Creates the application object for a program id ("Excel.Application"); raises on failure.
using SpreadsheetAppFactory = std::function<std::unique_ptr<ISpreadsheetApp>(std::string_view prog_id)>;

// The Linux implementation: the first of soffice --calc, libreoffice --calc, gnumeric and
// xdg-open found on PATH. Open starts it detached (own session, standard streams on /dev/null)
// with an argument vector and no shell; a background thread reaps it. AutoFit does nothing
// there. Creation raises when no program is found or the program id is not a spreadsheet's.
std::unique_ptr<ISpreadsheetApp> CreateSpreadsheetApp(std::string_view prog_id);

// The program and its leading arguments that CreateSpreadsheetApp would use with this PATH
// value; empty when none is found.
std::optional<std::vector<std::string>> FindSpreadsheetProgram(std::string_view path_env);

}  // namespace korvane
