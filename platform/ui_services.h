// The window services the comparison run uses, each behind a small interface so that the run
// can be driven headless with fakes. The Qt implementations live with the window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// A plain message box with the text (UTF-8) and an OK button.
class IMessageSink {
 public:
  virtual ~IMessageSink() = default;
  virtual void ShowMessage(const std::string& text) = 0;
};

// Processes the pending window events and returns (keeps the window responsive).
class IMessagePump {
 public:
  virtual ~IMessagePump() = default;
  virtual void ProcessMessages() = 0;
};

// A file-open dialog. The filter has the form "description|pattern[;pattern]|description|...",
// e.g. "支持的Excel文件(*.xls)|*.xls". Returns false when the user cancels; else path is set.
class IOpenFileDialog {
 public:
  virtual ~IOpenFileDialog() = default;
  virtual bool Execute(const std::string& filter, std::u16string& path) = 0;
};

// Keeps the main window above other windows while on.
class IStayOnTop {
 public:
  virtual ~IStayOnTop() = default;
  virtual void SetStayOnTop(bool on) = 0;
};

// One entry of a dialog filter: its description and its patterns.
struct FileFilter {
  std::string description;
  std::vector<std::string> patterns;
};
// Splits "desc|*.a;*.b|desc2|*.c" into its entries; a description without patterns is dropped.
std::vector<FileFilter> ParseFileFilter(std::string_view filter);

}  // namespace korvane
