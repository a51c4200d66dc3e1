/*
 * Builds the fixed-size comparison window and ties it to a TComparisonRun in both directions.
 * Button clicks and sheet choices go to the run, and the run calls back through the view, message
 * pump and stay-on-top interfaces that the form implements. Dialogs and message boxes come from
 * the caller's services, or from the form's own fallbacks where those are null. ProcessMessages
 * lets window events in while a run is still on the stack, so a close request can arrive mid-run;
 * it is noted and carried out after the button handler's call into the run returns.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>

#include "platform/codepage.h"

namespace korvane {

namespace {

QString Q(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// The parent owns the new control, as it does in the other Make helpers, so the form keeps plain
// pointers and deletes nothing. Positions are relative to that parent, which is why both group
// boxes can share the same coordinates.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(name);
  label->adjustSize();
  label->move(left, top);
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setReadOnly(true);
  edit->setGeometry(72, 16, 353, 21);
  return edit;
}

QComboBox* MakeCombo(QWidget* parent, const char* name) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setEditable(false);  // a drop-down list
  combo->setGeometry(72, 43, 353, 21);
  return combo;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QRect place) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(name);
  button->setGeometry(place);
  return button;
}

}  // namespace

// Gives each entry a closing pattern group unless its description already ends in exactly that
// group. A description "Excel" with the patterns *.xls and *.xlt becomes "Excel (*.xls *.xlt)".
QString QtFileFilter(const std::string& filter) {
  QStringList entries;
  for (const FileFilter& f : ParseFileFilter(filter)) {
    QString description = Q(f.description);
    QStringList patterns;
    for (const std::string& p : f.patterns) patterns << Q(p);
    // Qt takes the patterns from the parentheses at the end of the text.
    static const QRegularExpression has_patterns(QStringLiteral("\\([^()]*\\)\\s*$"));
    const QString joined = patterns.join(u' ');
    const QRegularExpressionMatch m = has_patterns.match(description);
    // Other closing parentheses do not count as the patterns: "Excel (*.xls;*.xlt)" gets a second
    // group with spaces, because the comparison is with "(*.xls *.xlt)".
    if (!m.hasMatch() || m.captured(0).trimmed() != QStringLiteral("(") + joined + QStringLiteral(")"))
      description += QStringLiteral(" (") + joined + QStringLiteral(")");
    entries << description;
  }
  return entries.join(QStringLiteral(";;"));
}

bool MatchesFileFilter(const std::string& filter, const std::u16string& file_name) {
  const QString name = Q(file_name);
  for (const FileFilter& f : ParseFileFilter(filter))
    for (const std::string& p : f.patterns) {
      // The converted wildcard is anchored, so the whole name has to match: "*.xls" accepts
      // "A.XLS" but not "a.xlsx". A star does not cross a slash, so this takes a bare file name,
      // not a path.
      const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(Q(p)),
                                  QRegularExpression::CaseInsensitiveOption);
      if (re.match(name).hasMatch()) return true;
    }
  return false;
}

void ConfigureOpenDialog(QFileDialog& dialog, const std::string& filter) {
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);  // name filters in any case
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(QtFileFilter(filter));
  // Only the case flag is cleared; the dialog's other directory filters stay as they were.
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
}

// path is written only when a file was accepted; after a cancel the caller's value is untouched
// and the result is false.
bool TQtOpenFileDialog::Execute(const std::string& filter, std::u16string& path) {
  QFileDialog dialog(parent_);
  ConfigureOpenDialog(dialog, filter);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  path = QDir::toNativeSeparators(files.front()).toStdU16String();
  return true;
}

// Blocks in a nested event loop until the box is dismissed, so other window events can be handled
// before this returns.
void TQtMessageSink::ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName().isEmpty()
                                            ? QString::fromUtf8(kApplicationTitle)
                                            : QApplication::applicationName(),
                  Q(text), QMessageBox::Ok, parent_);
  box.exec();
}

// The order of the steps matters: fallback services first, then the controls, then the run, which
// receives the form as its view, and last the signal connections, whose handlers use run_.
TForm1::TForm1(TWindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      services_(std::move(services)) {
  setObjectName("Form1");
  setWindowTitle(Q(TComparisonRun::Caption()));
  QFont font(QStringLiteral("Tahoma"));
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC")});
  // A pixel size, unlike a point size, keeps the text in step with the control positions, which
  // are fixed in pixels.
  font.setPixelSize(11);
  setFont(font);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);  // button-face colour
  setFixedSize(539, 276);

  // One fallback dialog serves both sides. It is made if either side lacks a dialog, and below it
  // replaces only the missing one.
  if (!services_.OpenDialog1 || !services_.OpenDialog2) own_dialog_ = std::make_unique<TQtOpenFileDialog>(this);
  if (!services_.Messages) own_messages_ = std::make_unique<TQtMessageSink>(this);
  if (!services_.CreateSpreadsheetApp) services_.CreateSpreadsheetApp = korvane::CreateSpreadsheetApp;

  group_box1_ = new QGroupBox(QString::fromUtf8("待比较工作簿1"), this);
  group_box1_->setObjectName("GroupBox1");
  group_box1_->setGeometry(8, 6, 521, 75);
  group_box2_ = new QGroupBox(QString::fromUtf8("待比较工作簿2"), this);
  group_box2_->setObjectName("GroupBox2");
  group_box2_->setGeometry(8, 87, 521, 74);

  button3_ = MakeButton(this, "Button3", "开始比较", QRect(8, 167, 107, 25));
  label1_ = MakeLabel(group_box1_, "Label1", "工作簿:", 16, 19);
  edit1_ = MakeEdit(group_box1_, "Edit1");
  button1_ = MakeButton(group_box1_, "Button1", "打开文件1", QRect(431, 16, 75, 48));
  label2_ = MakeLabel(group_box1_, "Label2", "工作表:", 16, 46);
  combo_box1_ = MakeCombo(group_box1_, "ComboBox1");
  label3_ = MakeLabel(group_box2_, "Label3", "工作簿:", 16, 20);
  edit2_ = MakeEdit(group_box2_, "Edit2");
  button2_ = MakeButton(group_box2_, "Button2", "打开文件2", QRect(431, 16, 75, 48));
  label4_ = MakeLabel(group_box2_, "Label4", "工作表:", 16, 47);
  combo_box2_ = MakeCombo(group_box2_, "ComboBox2");
  label5_ = MakeLabel(this, "Label5", "处理进度", 144, 167);
  progress_bar1_ = new QProgressBar(this);
  progress_bar1_->setObjectName("ProgressBar1");
  progress_bar1_->setRange(0, 100);
  progress_bar1_->setValue(0);
  progress_bar1_->setTextVisible(false);
  progress_bar1_->setGeometry(144, 186, 361, 16);

  // The start button comes first in the tab order.
  QWidget::setTabOrder(button3_, edit1_);
  QWidget::setTabOrder(edit1_, button1_);
  QWidget::setTabOrder(button1_, combo_box1_);
  QWidget::setTabOrder(combo_box1_, edit2_);
  QWidget::setTabOrder(edit2_, button2_);
  QWidget::setTabOrder(button2_, combo_box2_);

  // The run gets plain pointers to these services, so the form, its fallbacks and the caller's
  // objects must all outlive it.
  TRunServices run_services;
  run_services.View = this;
  run_services.Messages = services_.Messages ? services_.Messages : own_messages_.get();
  run_services.Pump = this;
  run_services.OpenDialog1 = services_.OpenDialog1 ? services_.OpenDialog1 : own_dialog_.get();
  run_services.OpenDialog2 = services_.OpenDialog2 ? services_.OpenDialog2 : own_dialog_.get();
  run_services.StayOnTop = this;
  run_services.CreateSpreadsheetApp = services_.CreateSpreadsheetApp;
  run_ = std::make_unique<TComparisonRun>(std::move(run_services));

  connect(button1_, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(button2_, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(button3_, &QPushButton::clicked, this, [this] { Button3Click(); });
  // Refilling the list changes the current text too. Without the filling_combo_ test the run would
  // receive those passing values, such as the empty text after clear(), as if the user had chosen
  // them.
  connect(combo_box1_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    if (!filling_combo_) run_->SetSheetChoice(1, text.toStdU16String());
  });
  connect(combo_box2_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    if (!filling_combo_) run_->SetSheetChoice(2, text.toStdU16String());
  });

  // Centred on the desktop.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// Members go in reverse order of declaration, so run_ is destroyed before the fallback dialog and
// message sink it points to. The child controls go later still, with the QWidget base.
TForm1::~TForm1() = default;

void TForm1::Button1Click() {
  run_->Button1Click();
  AfterHandler();
}

void TForm1::Button2Click() {
  run_->Button2Click();
  AfterHandler();
}

void TForm1::Button3Click() {
  run_->Button3Click();
  AfterHandler();
}

void TForm1::OpenFile(int side, const std::u16string& path) {
  // The program calls this before the event loop starts, where an escaping exception would end it;
  // caught here, the window stays usable.
  try {
    run_->OpenWorkbook(side, path);
  } catch (const std::exception& e) {
    IMessageSink* sink = services_.Messages ? services_.Messages : own_messages_.get();
    sink->ShowMessage(TComparisonRun::DisplayText(e.what()));
  }
}

void TForm1::AfterHandler() {
  // A close asked for while the run was under way takes effect now.
  if (close_pending_ && !run_->Running()) {
    // Cleared before close(), whose closeEvent now finds the run finished and accepts.
    close_pending_ = false;
    close();
  }
}

// A close that arrives while the run is pumping events is refused and remembered, since the run is
// still using the window further up the call stack. AfterHandler repeats it later.
void TForm1::closeEvent(QCloseEvent* event) {
  if (run_->Running()) {
    close_pending_ = true;
    event->ignore();
    return;
  }
  event->accept();
}

// A disabled button emits no clicks, so while all three are off, events handled during a run
// cannot start another button handler.
void TForm1::SetButtonsEnabled(bool enabled) {
  button1_->setEnabled(enabled);
  button2_->setEnabled(enabled);
  button3_->setEnabled(enabled);
}

void TForm1::SetStatusText(const std::string& text) {
  label5_->setText(Q(text));
  // No layout manages this label, so it must be resized by hand or a longer status would be cut
  // off.
  label5_->adjustSize();
}

// QProgressBar ignores a value outside its range, so without the clamp 101 would leave the bar
// where it was instead of filling it.
void TForm1::SetProgress(int percent) { progress_bar1_->setValue(std::clamp(percent, 0, 100)); }

// Side 1 picks the first pair of controls, and any other value the second.
void TForm1::ShowWorkbook(int side, const std::u16string& path,
                          const std::vector<std::u16string>& sheet_names) {
  QLineEdit* edit = side == 1 ? edit1_ : edit2_;
  QComboBox* combo = side == 1 ? combo_box1_ : combo_box2_;
  edit->setText(Q(path));
  // Must be set before clear() and reset only after the selection, so no step of the refill
  // reaches SetSheetChoice. The run is therefore not told here that the first sheet is selected.
  filling_combo_ = true;
  combo->clear();
  for (const std::u16string& name : sheet_names) combo->addItem(Q(name));
  if (!sheet_names.empty()) combo->setCurrentIndex(0);
  filling_combo_ = false;
}

// Handles whatever is pending, user input included, so button, list and close handlers can run
// inside this call.
void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }

void TForm1::SetStayOnTop(bool on) {
  // Read before the flag changes, because the change hides the window; a form not yet shown stays
  // hidden.
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (visible) show();  // changing the flags hides the window
}

}  // namespace korvane
