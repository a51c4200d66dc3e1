// The Qt window under the offscreen platform, driven through its buttons with fake dialogs and
// a fake spreadsheet program.
#ifdef KORVANE_HAVE_QT
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "tests/app/app_fixtures.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

// One application object serves every test: the static is built on the first call and returned
// from then on. Qt needs it before any widget exists, so each test calls App() first. argc and
// argv are static because QApplication keeps references to them.
QApplication& App() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Qt picks its platform plugin while QApplication is being constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    return a;
  }();
  return *app;
}

template <class W>
W* Find(QWidget& form, const char* name) {
  // findChild searches the whole tree, so controls inside the group boxes are found too. A child
  // of another class counts as missing. The failure is non-fatal and null goes back to the caller.
  W* w = form.findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

std::string Example(const char* name) { return (test::SourceDir() / "examples" / name).string(); }

TEST(MainWindowTest, ControlsTextsAndGeometry) {
  App();
  TForm1 form;
  // The window title ends in a space and the comparison is exact; the message box title checked
  // further down is a different string.
  EXPECT_EQ(form.windowTitle().toStdString(), "ExcelKorvane V0.03 ");
  EXPECT_EQ(form.size(), QSize(539, 276));
  struct Control {
    const char* name;
    const char* text;
    QRect place;  // width/height 0: not fixed
  } controls[] = {
      {"GroupBox1", "待比较工作簿1", {8, 6, 521, 75}},     {"GroupBox2", "待比较工作簿2", {8, 87, 521, 74}},
      {"Label1", "工作簿:", {16, 19, 0, 0}},               {"Label2", "工作表:", {16, 46, 0, 0}},
      {"Label3", "工作簿:", {16, 20, 0, 0}},               {"Label4", "工作表:", {16, 47, 0, 0}},
      {"Edit1", "", {72, 16, 353, 21}},                    {"Edit2", "", {72, 16, 353, 21}},
      {"Button1", "打开文件1", {431, 16, 75, 48}},          {"Button2", "打开文件2", {431, 16, 75, 48}},
      {"ComboBox1", "", {72, 43, 353, 21}},                {"ComboBox2", "", {72, 43, 353, 21}},
      {"Button3", "开始比较", {8, 167, 107, 25}},           {"Label5", "处理进度", {144, 167, 0, 0}},
      {"ProgressBar1", "", {144, 186, 361, 16}},
  };
  // pos() is relative to the parent widget, which is why the controls of both groups have nearly
  // the same coordinates: Edit1 and Edit2 both sit at (72, 16) of their own box.
  for (const Control& c : controls) {
    QWidget* w = Find<QWidget>(form, c.name);
    if (!w) continue;
    // Stays empty for edits, combo boxes and the progress bar, matching the "" in their table
    // rows; their contents are not looked at here.
    QString text;
    if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
    EXPECT_EQ(text.toStdString(), c.text) << c.name;
    EXPECT_EQ(w->pos(), c.place.topLeft()) << c.name;
    if (c.place.width() > 0) {
      EXPECT_EQ(w->size(), c.place.size()) << c.name;
    }
  }
  EXPECT_EQ(Find<QWidget>(form, "Edit1")->parentWidget(), Find<QWidget>(form, "GroupBox1"));
  EXPECT_EQ(Find<QWidget>(form, "ComboBox2")->parentWidget(), Find<QWidget>(form, "GroupBox2"));
  EXPECT_TRUE(Find<QLineEdit>(form, "Edit1")->isReadOnly());
  EXPECT_FALSE(Find<QComboBox>(form, "ComboBox1")->isEditable());
  EXPECT_EQ(Find<QProgressBar>(form, "ProgressBar1")->maximum(), 100);
  // The start button is first in the tab order, then each group's controls.
  std::vector<std::string> tab_order;
  // The focus chain is a ring through the window's widgets, including those Tab skips. The walk
  // ends on coming back to the form, the guard bounds it at 100 steps, and the policy test leaves
  // out labels and other widgets that take no Tab focus.
  QWidget* w = &form;
  for (int guard = 0; guard < 100; ++guard) {
    w = w->nextInFocusChain();
    if (w == &form) break;
    if (w->focusPolicy() & Qt::TabFocus) tab_order.push_back(w->objectName().toStdString());
  }
  EXPECT_EQ(tab_order, (std::vector<std::string>{"Button3", "Edit1", "Button1", "ComboBox1", "Edit2",
                                                 "Button2", "ComboBox2"}));
}

TEST(MainWindowTest, OpenFilterMatchesAnyCase) {
  App();
  EXPECT_EQ(QtFileFilter(kOpenFilter).toStdString(), "支持的Excel文件(*.xls)");
  // The part before the bar is the description; the patterns after it go into brackets, with the
  // semicolon turned into a space.
  EXPECT_EQ(QtFileFilter("Text|*.txt;*.csv").toStdString(), "Text (*.txt *.csv)");
  for (const char* yes : {"a.xls", "B.XLS", "c.Xls", "报告.xLs"}) EXPECT_TRUE(MatchesFileFilter(kOpenFilter, FromUtf8(yes))) << yes;
  // A longer extension, a shorter one and a name without the dot must all fail, so the pattern has
  // to match the end of the name exactly.
  for (const char* no : {"a.xlsx", "a.xl", "xls"}) EXPECT_FALSE(MatchesFileFilter(kOpenFilter, FromUtf8(no))) << no;
  QFileDialog dialog;
  ConfigureOpenDialog(dialog, kOpenFilter);
  EXPECT_EQ(dialog.nameFilters(), QStringList{QString::fromUtf8("支持的Excel文件(*.xls)")});
  EXPECT_FALSE(dialog.filter() & QDir::CaseSensitive);
  EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
}

TEST(MainWindowTest, MessageBoxesCarryTheApplicationTitle) {
  App();
  QString title, text;
  // ShowMessage returns only after the box is closed, so the box is inspected from a timer queued
  // beforehand, which fires in the box's own event loop. Without accept() the test would hang
  // there.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      text = box->text();
      box->accept();
    }
  });
  TQtMessageSink sink(nullptr);
  sink.ShowMessage(TComparisonRun::DisplayText(WrapMessage("外层", "inner")));
  EXPECT_EQ(title.toStdString(), "ExcelKorvane");
  EXPECT_EQ(text.toStdString(), "外层\ninner");
}

TEST(MainWindowTest, FullRunThroughTheButtons) {
  App();
  RegisterBiffReader();
  RegisterBiffWriter();
  test::TempDir tmp;
  // The run writes report.xls into this folder, so the temporary directory keeps it apart from
  // other tests.
  SetExecutableFolder(tmp.Path());
  test::CallLog log;
  test::FakeDialog dialog1(log), dialog2(log);
  test::FakeSink sink(log);
  dialog1.next = Example("inventory-old.xls");
  dialog2.next = Example("inventory-new.xls");
  TForm1* form_ptr = nullptr;
  // Each flag starts at the opposite of what is expected, so the checks also fail if the factory
  // is never called.
  bool enabled_during_run = true, on_top_during_run = false, still_open_after_close = false;
  test::AppMode mode = test::AppMode::works;
  SpreadsheetAppFactory fake = test::FakeAppFactory(log, mode);
  TWindowServices services;
  services.OpenDialog1 = &dialog1;
  services.OpenDialog2 = &dialog2;
  services.Messages = &sink;
  // The factory is called in the middle of a run, which makes it the place to observe the window's
  // state. It must be in services before the form is built, hence form_ptr, captured by reference
  // and filled in afterwards.
  services.CreateSpreadsheetApp = [&](std::string_view id) {
    TForm1& f = *form_ptr;
    // With the OR, false means that both buttons were disabled.
    enabled_during_run = f.findChild<QPushButton*>("Button3")->isEnabled() ||
                         f.findChild<QPushButton*>("Button1")->isEnabled();
    on_top_during_run = (f.windowFlags() & Qt::WindowStaysOnTopHint) != 0;
    if (mode == test::AppMode::works) {
      f.close();  // asked for in the middle of the run: deferred
      still_open_after_close = f.isVisible();
    }
    return fake(id);
  };
  TForm1 form(services);
  form_ptr = &form;
  form.show();

  // click() runs the handler before it returns, so results can be checked on the next line without
  // spinning an event loop.
  Find<QPushButton>(form, "Button1")->click();
  Find<QPushButton>(form, "Button2")->click();
  EXPECT_EQ(Find<QLineEdit>(form, "Edit1")->text().toStdString(), Example("inventory-old.xls"));
  EXPECT_EQ(Find<QLineEdit>(form, "Edit2")->text().toStdString(), Example("inventory-new.xls"));
  EXPECT_EQ(Find<QComboBox>(form, "ComboBox1")->currentText().toStdString(), "库存");
  EXPECT_EQ(Find<QComboBox>(form, "ComboBox2")->count(), 1);
  EXPECT_EQ(log.With("dialog:").size(), 2u);

  Find<QPushButton>(form, "Button3")->click();
  EXPECT_EQ(log.With("message:"), std::vector<std::string>{});
  const std::string report = (tmp / "report.xls").string();
  // The exact order matters: the program is shown, opens the finished report, fits rows and then
  // columns, and is released last.
  EXPECT_EQ(log.With("app:"), (std::vector<std::string>{"app:create:Excel.Application", "app:visible:true",
                                                        "app:open:" + report, "app:rows.autofit",
                                                        "app:columns.autofit", "app:release"}));
  EXPECT_TRUE(std::filesystem::exists(report));
  EXPECT_FALSE(enabled_during_run);
  EXPECT_TRUE(on_top_during_run);
  EXPECT_TRUE(still_open_after_close);
  EXPECT_EQ(Find<QLabel>(form, "Label5")->text().toStdString(), "处理进度:比较报告输出完毕");
  EXPECT_EQ(Find<QProgressBar>(form, "ProgressBar1")->value(), 100);
  EXPECT_TRUE(Find<QPushButton>(form, "Button3")->isEnabled());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form.isVisible());  // the deferred close happened at the end of the run

  // A machine without a spreadsheet program: the message, and the window stays usable.
  form.show();
  // The fake must see this change, since it was built while mode was still works. The window was
  // shown again because the deferred close had hidden it; in this mode the factory asks for no
  // close, so it should stay visible.
  mode = test::AppMode::none_found;
  log.calls.clear();
  // Both workbooks are still loaded from the first run, so this one gets as far as starting the
  // spreadsheet program.
  Find<QPushButton>(form, "Button3")->click();
  EXPECT_EQ(log.With("message:"), std::vector<std::string>{"message:无法启动Excel，请确认是否安装EXCEL"});
  EXPECT_TRUE(Find<QPushButton>(form, "Button1")->isEnabled());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(form.isVisible());
  // The folder setting outlives the test while tmp does not, so it is reset.
  SetExecutableFolder({});
}

TEST(MainWindowTest, FilesGivenOnTheCommandLine) {
  App();
  RegisterBiffReader();
  test::CallLog log;
  test::FakeSink sink(log);
  TWindowServices services;
  services.Messages = &sink;
  TForm1 form(services);
  // The first argument picks the group: 2 fills Edit2 and ComboBox2. No dialog is supplied, as the
  // path is given directly.
  form.OpenFile(2, FromUtf8(Example("inventory-new.xls")));
  EXPECT_EQ(Find<QLineEdit>(form, "Edit2")->text().toStdString(), Example("inventory-new.xls"));
  EXPECT_EQ(Find<QComboBox>(form, "ComboBox2")->currentText().toStdString(), "库存");
  // A file that can't be read: its message, and the group is left empty.
  form.OpenFile(1, u"/nonexistent/folder/book.xls");
  // Just one message is expected; its wording is not compared.
  ASSERT_EQ(log.With("message:").size(), 1u);
  EXPECT_EQ(Find<QLineEdit>(form, "Edit1")->text().toStdString(), "");
  EXPECT_EQ(Find<QComboBox>(form, "ComboBox1")->count(), 0);
}

TEST(MainWindowTest, Screenshot) {
  App();
  test::CallLog log;
  test::FakeDialog dialog(log);
  test::FakeSink sink(log);
  RegisterBiffReader();
  dialog.next = Example("inventory-old.xls");
  TWindowServices services;
  services.OpenDialog1 = &dialog;
  // Both buttons can share one dialog because only Button1 is clicked.
  services.OpenDialog2 = &dialog;
  services.Messages = &sink;
  TForm1 form(services);
  form.show();
  Find<QPushButton>(form, "Button1")->click();
  const QPixmap shot = form.grab();
  // grab() sizes the pixmap in device pixels, so this equals the window size only at a scale
  // factor of 1.
  EXPECT_EQ(shot.size(), QSize(539, 276));
  // Saved in the build directory rather than a temporary one, so the picture remains for viewing.
  const std::filesystem::path path = test::BinaryDir() / "excelkorvane_window.png";
  ASSERT_TRUE(shot.save(QString::fromStdString(path.string()), "PNG"));
  // A rough lower bound that catches an almost empty file; the picture itself is not compared.
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
}

}  // namespace
}  // namespace korvane
#endif
