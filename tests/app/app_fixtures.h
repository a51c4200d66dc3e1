// Helpers of the comparison tests: sheets filled from tables, and fakes of the window services
// that log every call in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/comparison_run.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace korvane::test {

using Table = std::vector<std::vector<std::string>>;  // rows of UTF-8 cell texts, "" = no cell

// Fills the sheet with text cells from the table and sets its used range from them.
inline void FillSheet(TSheet& sheet, const Table& rows) {
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      if (!rows[r][c].empty())
        sheet.SetCellText(static_cast<int>(c), static_cast<int>(r), FromUtf8(rows[r][c]));
  sheet.UpdateDimensions();
}

// The sheet's cells as UTF-8 texts, rows 0 .. last_row, columns 0 .. last_col.
inline Table ReadTable(const TSheet& sheet, int last_row, int last_col) {
  Table t(static_cast<size_t>(last_row) + 1);
  for (int r = 0; r <= last_row; ++r)
    for (int c = 0; c <= last_col; ++c) t[static_cast<size_t>(r)].push_back(ToUtf8(sheet.CellText(c, r)));
  return t;
}

// Every call of the fakes, in order.
struct CallLog {
  std::vector<std::string> calls;
  void Add(std::string s) { calls.push_back(std::move(s)); }
  // The calls that start with prefix.
  std::vector<std::string> With(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
};

class FakeView : public IComparisonView {
 public:
  explicit FakeView(CallLog& log) : log_(log) {}
  void SetButtonsEnabled(bool enabled) override {
    enabled_ = enabled;
    log_.Add(enabled ? "buttons:on" : "buttons:off");
  }
  void SetStatusText(const std::string& text) override {
    log_.Add("status:" + text);
    if (enabled_) status_while_enabled_ = true;
  }
  void SetProgress(int percent) override {
    progress_.push_back(percent);
    if (enabled_) status_while_enabled_ = true;
  }
  void ShowWorkbook(int side, const std::u16string& path,
                    const std::vector<std::u16string>& names) override {
    std::string s = "show:" + std::to_string(side) + ":" + ToUtf8(path) + ":";
    for (size_t i = 0; i < names.size(); ++i) s += (i ? "," : "") + ToUtf8(names[i]);
    log_.Add(s);
  }
  bool enabled_ = true;
  bool status_while_enabled_ = false;  // a phase reported while the buttons were enabled
  std::vector<int> progress_;

 private:
  CallLog& log_;
};

class FakeSink : public IMessageSink {
 public:
  explicit FakeSink(CallLog& log) : log_(log) {}
  void ShowMessage(const std::string& text) override { log_.Add("message:" + text); }

 private:
  CallLog& log_;
};

class FakePump : public IMessagePump {
 public:
  void ProcessMessages() override { ++count; }
  int count = 0;
};

class FakeDialog : public IOpenFileDialog {
 public:
  explicit FakeDialog(CallLog& log) : log_(log) {}
  bool Execute(const std::string& filter, std::u16string& path) override {
    log_.Add("dialog:" + filter);
    if (next.empty()) return false;
    path = FromUtf8(next);
    return true;
  }
  std::string next;  // the path chosen next; empty: cancel

 private:
  CallLog& log_;
};

class FakeStayOnTop : public IStayOnTop {
 public:
  explicit FakeStayOnTop(CallLog& log) : log_(log) {}
  void SetStayOnTop(bool on) override {
    on_ = on;
    log_.Add(on ? "ontop:on" : "ontop:off");
  }
  bool on_ = false;

 private:
  CallLog& log_;
};

// The spreadsheet program: logs each call; fail_open makes WorkBooksOpen raise.
class FakeApp : public ISpreadsheetApp {
 public:
  FakeApp(CallLog& log, bool fail_open) : log_(log), fail_open_(fail_open) {}
  ~FakeApp() override { log_.Add("app:release"); }
  void SetVisible(bool v) override { log_.Add(v ? "app:visible:true" : "app:visible:false"); }
  void WorkBooksOpen(const std::u16string& path) override {
    log_.Add("app:open:" + ToUtf8(path));
    if (fail_open_) Raise("The spreadsheet program did not open the report");
  }
  void RowsAutoFit() override { log_.Add("app:rows.autofit"); }
  void ColumnsAutoFit() override { log_.Add("app:columns.autofit"); }

 private:
  CallLog& log_;
  bool fail_open_;
};

// How the fake spreadsheet factory behaves.
enum class AppMode { works, none_found, open_fails };

inline SpreadsheetAppFactory FakeAppFactory(CallLog& log, const AppMode& mode) {
  return [&log, &mode](std::string_view prog_id) -> std::unique_ptr<ISpreadsheetApp> {
    log.Add("app:create:" + std::string(prog_id));
    if (mode == AppMode::none_found) Raise("No spreadsheet program was found on PATH");
    return std::make_unique<FakeApp>(log, mode == AppMode::open_fails);
  };
}

// A writer that only logs the file it would write, or fails like a locked file.
class FakeWriter : public TWorkbookWriter {
 public:
  FakeWriter(CallLog& log, bool fail) : log_(log), fail_(fail) {}
  void WriteWorkbook(TBrambell2& component, Bytes*) override {
    log_.Add("write:" + ToUtf8(component.Filename()));
    if (fail_) Raise("Can not create file %s", {ToUtf8(component.Filename())});
  }
  void WriteSingleSheet(TBrambell2& c, Bytes* s) override { WriteWorkbook(c, s); }

 private:
  CallLog& log_;
  bool fail_;
};

}  // namespace korvane::test
