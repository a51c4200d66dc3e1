// TForm1: the Qt window of the comparison. It shows the controls and mirrors the run's state;
// the logic lives in TComparisonRun, which the window drives through its buttons.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "app/comparison_run.h"

class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace korvane {

// The dialog filter in Qt's form ("description (patterns)" joined by ";;").
QString QtFileFilter(const std::string& filter);
// Whether a file name matches one of the filter's patterns, ignoring case.
bool MatchesFileFilter(const std::string& filter, const std::u16string& file_name);
// Sets up a file dialog for opening one file with the filter (patterns matched in any case).
void ConfigureOpenDialog(QFileDialog& dialog, const std::string& filter);

// The open dialog of the window: Qt's own file dialog (the same on every desktop).
class TQtOpenFileDialog : public IOpenFileDialog {
 public:
  explicit TQtOpenFileDialog(QWidget* parent) : parent_(parent) {}
  bool Execute(const std::string& filter, std::u16string& path) override;

 private:
  QWidget* parent_;
};

// Message boxes titled with the application title.
class TQtMessageSink : public IMessageSink {
 public:
  explicit TQtMessageSink(QWidget* parent) : parent_(parent) {}
  void ShowMessage(const std::string& text) override;

 private:
  QWidget* parent_;
};

// What the window uses besides its own controls; the defaults are the Qt dialogs, message
// boxes and the spreadsheet program found on PATH. Tests pass fakes.
struct TWindowServices {
  IOpenFileDialog* OpenDialog1 = nullptr;
  IOpenFileDialog* OpenDialog2 = nullptr;
  IMessageSink* Messages = nullptr;
  SpreadsheetAppFactory CreateSpreadsheetApp;
};

class TForm1 : public QWidget,
               public IComparisonView,
               public IMessagePump,
               public IStayOnTop {
  Q_OBJECT

 public:
  explicit TForm1(TWindowServices services = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  TComparisonRun& Run() { return *run_; }

  // Opens a workbook as the open button would, with a failure shown as a message.
  void OpenFile(int side, const std::u16string& path);

  // IComparisonView
  void SetButtonsEnabled(bool enabled) override;
  void SetStatusText(const std::string& text) override;
  void SetProgress(int percent) override;
  void ShowWorkbook(int side, const std::u16string& path,
                    const std::vector<std::u16string>& sheet_names) override;
  // IMessagePump
  void ProcessMessages() override;
  // IStayOnTop
  void SetStayOnTop(bool on) override;

  bool ClosePending() const { return close_pending_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void AfterHandler();

  TWindowServices services_;
  std::unique_ptr<TQtOpenFileDialog> own_dialog_;
  std::unique_ptr<TQtMessageSink> own_messages_;
  std::unique_ptr<TComparisonRun> run_;
  bool close_pending_ = false;
  bool filling_combo_ = false;

  QGroupBox* group_box1_ = nullptr;
  QGroupBox* group_box2_ = nullptr;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  QLabel* label3_ = nullptr;
  QLabel* label4_ = nullptr;
  QLabel* label5_ = nullptr;
  QLineEdit* edit1_ = nullptr;
  QLineEdit* edit2_ = nullptr;
  QPushButton* button1_ = nullptr;
  QPushButton* button2_ = nullptr;
  QPushButton* button3_ = nullptr;
  QComboBox* combo_box1_ = nullptr;
  QComboBox* combo_box2_ = nullptr;
  QProgressBar* progress_bar1_ = nullptr;
};

}  // namespace korvane
