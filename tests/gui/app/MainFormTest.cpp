// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: its buttons, function keys, command line, start window
// and recent modules; the single-instance lock and the fatal start-up
// messages.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "CaptionBar.h"
#include "MainForms.h"
#include "StartUp.h"
#include "ToolTable.h"
#include "bus/Vorn30Dyn.h"
#include "bus/VornCtrls.h"
#include "bus/VornMsgs.h"
#include "settings/SetupData.h"
#include "support/gui/AppFixture.h"
#include "tools/memsetup/MemSetupForm.h"

namespace {

// NewMain makes a main window from command line arguments, and the tests then work it through
// buttons, keys or program messages. Results are read from the forms the main window hands out,
// its status panels, and the messages and help contexts the fixture collects. Buttons are
// addressed by index, in the order of ToolRows with CLOSE at the end. The start-up tests do
// without the fixture and steer the lock and the driver binding through environment variables,
// which must be set before the calls that depend on them.
class MainFormTest : public AppFixture {
 protected:
  void SetUp() override { SetUpProgram(); }
  TMainForm* NewMain(const QStringList& args = {}) {
    auto* m = TBaseForm::Create<TMainForm>(args);
    windows << m;
    return m;
  }
  // A tool form is null until it is first opened, and that counts as not shown.
  static bool Shown(QWidget* w) { return w && w->isVisible(); }
};

TEST_F(MainFormTest, ButtonsStackInOrderWithoutGaps) {
  TMainForm* m = NewMain();
  m->show();
  // The order also fixes the indexes used in other tests: 0 is the bus settings, 3 MEMSETUP, 6 the
  // setup and 7 CLOSE. The two blanks before (F12) are part of the text.
  const QStringList captions = {
      "VORN &BUS (F6)", "&SEARCH/LOAD (F7)", "SE&QUENTIAL ADDR (F8)", "&MEMSETUP (F9)",
      "S&PY (F10)",     "S&END CHAR (F11)",  "SET&UP  (F12)",         "&CLOSE"};
  const QList<QPushButton*> b = m->Buttons();
  // Stops here on a wrong count, because the checks below index both lists.
  ASSERT_EQ(b.size(), captions.size());
  // The window's own title bar on top, the buttons right under it.
  ASSERT_NE(m->CaptionBar(), nullptr);
  EXPECT_EQ(m->CaptionBar()->geometry().top(), 0);
  int y = b[0]->geometry().top();
  // bottom() is top + height - 1, hence the + 1: a bar 20 high at top 0 has its bottom at 19, and
  // the first button starts at 20.
  EXPECT_EQ(y, m->CaptionBar()->geometry().bottom() + 1);
  for (int i = 0; i < b.size(); ++i) {
    EXPECT_EQ(b[i]->text(), captions[i]);
    EXPECT_TRUE(b[i]->isVisible());
    EXPECT_EQ(b[i]->geometry().top(), y) << "button " << i << " follows the one above without a gap";
    y = b[i]->geometry().bottom() + 1;
  }
  EXPECT_EQ(m->windowTitle(), QStringLiteral("VORN Tools"));
  // The recent modules picture lies inside MEMSETUP, at its right end.
  const QRect mem = b[3]->geometry();
  // geometry() is relative to the parent, so the two rectangles can be compared only while picture
  // and button have the same one.
  const QRect pic = m->RecModButton()->geometry();
  EXPECT_TRUE(mem.contains(pic)) << "picture " << pic.x() << "," << pic.y();
  EXPECT_GT(pic.left(), mem.center().x());
  // The client area ends with CLOSE and the status bar.
  EXPECT_LE(m->height(), b.last()->geometry().bottom() + 1 + m->statusBar()->height() + 2);
}

// No buttons and no window menu: no window-manager frame at all, and a title
// bar of the window's own that moves it.
TEST_F(MainFormTest, TitleBarWithoutButtonsMovesTheWindow) {
  TMainForm* m = NewMain();
  m->show();
  // The position is read below as the starting point, so the window must be on the screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
  const Qt::WindowFlags f = m->windowFlags();
  EXPECT_TRUE(f & Qt::FramelessWindowHint);
  for (Qt::WindowType hint :
       {Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
        Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
    EXPECT_FALSE(f & hint) << "hint " << std::hex << int(hint);
  TCaptionBar* cap = m->CaptionBar();
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->Text(), QStringLiteral("VORN Tools"));
  EXPECT_GT(cap->height(), cap->fontMetrics().height());
  EXPECT_EQ(cap->contextMenuPolicy(), Qt::PreventContextMenu) << "no window menu from the title either";

  const QPoint before = m->pos();
  const QPoint grab(cap->width() / 2, cap->height() / 2);
  QTest::mousePress(cap, Qt::LeftButton, Qt::NoModifier, grab);
  QTest::mouseMove(cap, grab + QPoint(40, 30));
  // The point is relative to the bar. If the bar has already moved along, the release lies another
  // 40, 30 further on the screen, and it must not move the window again.
  QTest::mouseRelease(cap, Qt::LeftButton, Qt::NoModifier, grab + QPoint(40, 30));
  // A window manager may carry out the move later, so the position is waited for.
  QTRY_COMPARE(m->pos(), before + QPoint(40, 30));
  // Elsewhere a press moves nothing.
  QTest::mousePress(m->statusBar(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseMove(m->statusBar(), QPoint(60, 50));
  QTest::mouseRelease(m->statusBar(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 50));
  EXPECT_EQ(m->pos(), before + QPoint(40, 30));
}

TEST_F(MainFormTest, ToolsOfThisVersionAndTheOthers) {
  TMainForm* m = NewMain();
  const QList<QPushButton*> b = m->Buttons();
  // A tool is there when its factory makes a window; CLOSE always is.
  QList<bool> enabled;
  // Only whether the factory gives something is asked here. The rows must stand in the order of
  // the buttons, as the two lists are compared by index.
  for (const TToolRow& t : ToolRows()) enabled << bool(t.factory());
  // CLOSE has no tool row, so its entry is added by hand to make the lists equally long.
  enabled << true;
  ASSERT_EQ(enabled.size(), b.size());
  EXPECT_TRUE(enabled[0] && enabled[6]) << "the two settings windows";
  for (int i = 0; i < b.size(); ++i) {
    EXPECT_EQ(b[i]->isEnabled(), enabled[i]) << i;
    if (!enabled[i]) {
      EXPECT_TRUE(b[i]->toolTip().contains(QStringLiteral("not available"))) << i;
    }
  }
  // The blank at the end belongs to the expected text.
  EXPECT_EQ(b[0]->toolTip(), QStringLiteral("Change settings for VORN Bus "));
  EXPECT_EQ(b[6]->toolTip(), QStringLiteral("Change settings for VORN Tools"));
}

TEST_F(MainFormTest, ButtonsOpenTheirWindowsOnce) {
  TMainForm* m = NewMain();
  m->show();
  QTest::mouseClick(m->Buttons()[0], Qt::LeftButton);
  ASSERT_TRUE(Shown(m->VornSettingsForm()));
  // Kept to compare the addresses after the second click. It stays valid because closing does not
  // delete the window.
  TVornSettingsForm* first = m->VornSettingsForm();
  first->close();
  EXPECT_FALSE(first->isVisible()) << "closing a tool window hides it";
  QTest::mouseClick(m->Buttons()[0], Qt::LeftButton);
  EXPECT_EQ(m->VornSettingsForm(), first) << "the window is made once";
  EXPECT_TRUE(first->isVisible());
  QTest::mouseClick(m->Buttons()[6], Qt::LeftButton);
  EXPECT_TRUE(Shown(m->SetupForm()));
}

// Opening every window writes nothing into the documents folder, so it is
// not made.
TEST_F(MainFormTest, OpeningTheWindowsMakesNoDocumentsFolder) {
  const QString docs = QDir(dir).filePath("docs/Ravelmont/VORNTools");
  // The folder is taken over while the setup data is constructed, so the variable is needed only
  // around that line and is removed at once for the tests that follow.
  qputenv("VORN_DOCUMENTS_DIR", docs.toLocal8Bit());
  setupData = std::make_unique<TSetupData>();
  qunsetenv("VORN_DOCUMENTS_DIR");
  // The assignment above destroyed the former setup data. The program holds plain pointers, so it
  // must get the new one before a window uses it.
  vornapp::SetProgramObjects(settings.get(), setupData.get(), watch.get());
  // If the folder were another one, its absence at the end would prove nothing.
  ASSERT_EQ(setupData->DefaultDocDir(), docs);
  TMainForm* m = NewMain();
  m->show();
  int opened = 0;
  // CLOSE is clicked too, but as the last button, when the tools have been opened.
  for (QPushButton* b : m->Buttons()) {
    if (!b->isEnabled() || !b->isVisible()) continue;
    QTest::mouseClick(b, Qt::LeftButton);
    ++opened;
  }
  // Makes sure that the final check is not passed because hardly a window was opened.
  EXPECT_GE(opened, 6);
  // Leaves time for delayed work that could still make the folder.
  QTest::qWait(200);
  // Looks for the topmost folder of the path, so that a partly made path is noticed as well.
  EXPECT_FALSE(QFileInfo::exists(QDir(dir).filePath("docs")));
}

// F6..F12 act from every window of the program.
TEST_F(MainFormTest, FunctionKeysFromEveryWindow) {
  TMainForm* m = NewMain();
  m->show();
  QTest::keyClick(m, Qt::Key_F12);
  ASSERT_TRUE(Shown(m->SetupForm()));
  QTest::keyClick(m->SetupForm(), Qt::Key_F6);
  ASSERT_TRUE(Shown(m->VornSettingsForm()));
  // Hidden first, otherwise the setup window would still be visible from before and the F12 below
  // would show nothing.
  m->SetupForm()->hide();
  // Sent to the grid inside the window, since a child widget with the focus must not swallow the
  // key.
  QTest::keyClick(m->VornSettingsForm()->SettingsGrid1(), Qt::Key_F12);
  EXPECT_TRUE(Shown(m->SetupForm()));
  // Every tool's key opens its window; a tool this version lacks only says so.
  for (const TToolRow& t : ToolRows()) {
    QTest::keyClick(m, Qt::Key(t.key));
    const QString what = TSetupData::WinOrderStr(t.win);
    if (t.factory())
      EXPECT_TRUE(Shown(m->Form(t.win))) << what.toStdString();
    else
      EXPECT_TRUE(m->StatusPanels()->Text(TBaseForm::PanelText).contains(what)) << what.toStdString();
  }
}

TEST_F(MainFormTest, CommandLineAndStartWindow) {
  // An argument takes precedence over the start window: the rows with arguments all have the setup
  // window set, and it must stay closed.
  const struct {
    QStringList args;
    TWinOrder startWin;
    bool busSettings;
    bool setup;
    bool missingFileMessage;
  } cases[] = {
      {{}, wVORNBUS_WIN, true, false, false},
      {{}, wSETUP_WIN, false, true, false},
      {{}, wNONE_WIN, false, false, false},
      {{"5"}, wSETUP_WIN, false, false, false},  // a number without meaning opens nothing
      {{"101"}, wSETUP_WIN, false, false, false},
      {{"/no/such/file.cfg"}, wSETUP_WIN, false, false, true},
  };
  for (const auto& c : cases) {
    // The fixture's list keeps growing, so it is emptied to count the messages of this case alone.
    messages.clear();
    // Must be set before OpenStartWindows, which chooses the window by it.
    setupData->SetStartWin(c.startWin);
    TMainForm* m = NewMain(c.args);
    m->OpenStartWindows();
    const QString what = c.args.join(' ') + QStringLiteral(" / ") + TSetupData::WinOrderStr(c.startWin);
    EXPECT_EQ(Shown(m->VornSettingsForm()), c.busSettings) << what.toStdString();
    EXPECT_EQ(Shown(m->SetupForm()), c.setup) << what.toStdString();
    ASSERT_EQ(messages.size(), c.missingFileMessage ? 1 : 0) << what.toStdString();
    if (c.missingFileMessage) {
      EXPECT_EQ(messages[0].caption, QStringLiteral("File is missing"));
      EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("Requested file does not exists.")));
      EXPECT_TRUE(messages[0].text.contains(QStringLiteral("/no/such/file.cfg"))) << "names the file";
    }
    // Argument 101 keeps the main window hidden only when the memory setup tool exists. Without
    // the tool nothing at all would be on the screen.
    const bool alone = c.args == QStringList{QStringLiteral("101")} && bool(MemSetupTool());
    EXPECT_EQ(m->StartHidden(), alone) << what.toStdString();
    // Each case needs a new main window, since an open form would carry over into the next one. It
    // leaves the list before it is deleted, so that no dead pointer remains there.
    windows.removeAll(m);
    delete m;
  }
}

TEST_F(MainFormTest, ExistingFileIsTheStartFile) {
  const QString file = dir + QStringLiteral("/plc.cfg");
  QFile f(file);
  // An empty file is enough, as only its existence is asked for.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  TMainForm* m = NewMain({file});
  m->OpenStartWindows();
  EXPECT_EQ(m->StartFile(), file);
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MainFormTest, RecentModulesMenu) {
  TMainForm* m = NewMain();
  // The list has four places, and an empty text stands for an unused one.
  setupData->SetRecModList({QString(), QString(), QString(), QString()});
  EXPECT_TRUE(m->CreateRecModuleMenu()->isEmpty()) << "an empty list shows no menu";
  const TSel a(5, 12, QStringLiteral("PX1"), QStringLiteral("Pump"));
  const TSel b(0, 3);
  // The gap between the two entries must not become a menu item: four places with two filled give
  // two actions in the same order.
  setupData->SetRecModList({a.ToString(), QString(), b.ToString(), QString()});
  const QList<QAction*> items = m->CreateRecModuleMenu()->actions();
  ASSERT_EQ(items.size(), 2);
  // The settings hold the short ToString form, while the menu shows the long one.
  EXPECT_EQ(items[0]->text(), a.ToALongString());
  EXPECT_EQ(items[1]->text(), b.ToALongString());
}

TEST_F(MainFormTest, ClosingSavesTheApplicationSettings) {
  TMainForm* m = NewMain();
  m->show();
  // Opens a tool window first, so that the last check has one that can go away.
  QTest::keyClick(m, Qt::Key_F6);
  // Changed only in memory. The 7 found in the file below is the number of this window, and only
  // the closing can have written it.
  setupData->SetStartWin(wSETUP_WIN);
  QTest::mouseClick(m->CloseButton(), Qt::LeftButton);
  EXPECT_TRUE(ToolsFile().contains("START_WIN=7"));
  // The main window object itself is still there after closing, so it can be asked for its form.
  EXPECT_EQ(m->VornSettingsForm(), nullptr) << "the tool windows go with the main window";
}

TEST_F(MainFormTest, MemSetupMessageTakesTheSelector) {
  TMainForm* m = NewMain();
  const TSel sel(7, 9);
  // The module the memory setup window is shown on: its window's, or the
  // "not available" text's.
  auto shown = [m]() -> QString {
    // With the tool present its window is a top-level widget of its own, and the first one found
    // gives the module.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TMemSetupForm*>(w)) return f->Module().ToALongString();
    // Otherwise the module is what follows the first parenthesis, less the last character: "abc
    // (xyz)" gives "xyz". A text without a parenthesis comes back whole, so a failure shows it.
    const QString t = m->StatusPanels()->Text(TBaseForm::PanelText);
    const int open = t.indexOf(QLatin1Char('('));
    return open < 0 ? t : t.mid(open + 1).chopped(1);
  };
  // The message carries the address of a local object, so it must be handled before the object is
  // gone. The check right after it expects that without running the event loop.
  TToolsReceiver::SendToolsMessage(m->ReceiverHandle(), tmShowMemSetup, reinterpret_cast<qintptr>(&sel));
  EXPECT_EQ(shown(), sel.ToALongString());
  // Without a selector: the newest recent module, else no group, station 1.
  const TSel recent(5, 12, QStringLiteral("PX1"), QStringLiteral("Pump"));
  const struct {
    QString first;
    TSel shown;
  } cases[] = {
      {QString(), TSel(0, 1)},
      {recent.ToString(), recent},
      {QStringLiteral("5;12;PX1;Pump A"), TSel(0, 1)},  // a blank in the item text
  };
  for (const auto& c : cases) {
    // The second entry is there to catch a wrong fallback: when the first is empty or cannot be
    // read, 0 and 1 are expected, not 9 and 9 from the next place.
    setupData->SetRecModList({c.first, TSel(9, 9).ToString(), QString(), QString()});
    QTest::keyClick(m, Qt::Key_F9);
    EXPECT_EQ(shown(), c.shown.ToALongString()) << c.first.toStdString();
  }
}

TEST_F(MainFormTest, MainWindowStopsAndRestartsTheWatch) {
  // Never addressed directly, but it must exist: it is the window that acts on the messages sent
  // to all forms.
  TMainForm* m = NewMain();
  // Set before the restart message, so that the watch is wanted when the bus comes back.
  setupData->SetUseWatch(true);
  TBaseForm::SendToAllForms(WM_TOOLS, tmRestartBus, 0);
  EXPECT_NE(watch->Status(), tWaiting);
  TBaseForm::SendToAllForms(WM_TOOLS, tmStopBus, 0);
  EXPECT_EQ(watch->Status(), tWaiting);
  (void)m;
}

// F1 in each window opens its own help page, and the page exists.
TEST_F(MainFormTest, F1OpensEachWindowsOwnPage) {
  TMainForm* m = NewMain();
  m->show();
  m->ShowBusSettings();
  m->ShowSetup();
  const struct {
    QWidget* window;
    int context;
  } cases[] = {{m, 1002}, {m->VornSettingsForm(), 1003}, {m->SetupForm(), 1009}};
  for (const auto& c : cases) {
    // Emptied for each window, so that the comparison also fails when one key press asks for help
    // twice.
    helpOpened.clear();
    QTest::keyClick(c.window, Qt::Key_F1);
    EXPECT_EQ(helpOpened, QList<int>{c.context}) << c.context;
    EXPECT_FALSE(vornui::HelpPage(c.context).isEmpty()) << c.context;
  }
}

TEST(StartUpTest, OneCopyAtATime) {
  QTemporaryDir rt;
  // A folder of its own keeps the test apart from a copy of the program that may really be
  // running.
  qputenv("XDG_RUNTIME_DIR", rt.path().toLocal8Bit());
  EXPECT_TRUE(
      vornapp::InstanceLockPath(QStringLiteral("/usr/bin/vorntools")).endsWith(QStringLiteral("/VORNTOOLS")));
  auto first = vornapp::TakeInstanceLock(QStringLiteral("/usr/bin/vorntools"));
  ASSERT_NE(first, nullptr);
  // The lock is named after the program's file name in capitals, not its folder, so a copy started
  // from elsewhere meets the same lock.
  EXPECT_EQ(vornapp::TakeInstanceLock(QStringLiteral("/opt/x/vorntools")), nullptr);
  // Giving up the lock object frees the lock, so the caller has to keep it for as long as the
  // program runs.
  first.reset();
  EXPECT_NE(vornapp::TakeInstanceLock(QStringLiteral("vorntools")), nullptr) << "released at the end";
  qunsetenv("XDG_RUNTIME_DIR");
}

// Without a runtime folder of its own the lock goes to a private folder of
// this user, never to the shared temporary folder, where another user could
// make a lock that keeps the program from starting. What cannot be used is
// said, not taken for a running copy.
TEST(StartUpTest, TheLockLivesInAFolderOnlyThisUserOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "making folders of another user needs root";
  QTemporaryDir tmp;
  // Both variables count for the whole process and are put back at the end.
  const QByteArray oldTmp = qgetenv("TMPDIR");
  const QByteArray oldRt = qgetenv("XDG_RUNTIME_DIR");
  qputenv("TMPDIR", tmp.path().toLocal8Bit());
  qunsetenv("XDG_RUNTIME_DIR");
  // The runtime folder Qt falls back to belongs to another user: not usable.
  const passwd* me = ::getpwuid(::geteuid());
  // Without the variable Qt uses the folder runtime-<user name> under the temporary folder. It is
  // made here beforehand, so that it can be given to another user.
  const QString qtRuntime = tmp.filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(me->pw_name));
  ASSERT_TRUE(QDir().mkpath(qtRuntime));
  ASSERT_EQ(::chown(QFile::encodeName(qtRuntime).constData(), 65534, 65534), 0);
  const QString mine = tmp.filePath(QStringLiteral("vorntools-%1").arg(::geteuid()));

  QString error;
  {
    // The lock lives only in this block. If it were still held, the refusals below could come from
    // the lock and not from the folder.
    auto lock = vornapp::TakeInstanceLock(QStringLiteral("vorntools"), &error);
    ASSERT_NE(lock, nullptr) << error.toStdString();
    EXPECT_EQ(vornapp::InstanceLockPath(QStringLiteral("vorntools")), mine + QStringLiteral("/VORNTOOLS"));
    struct stat st {};
    // lstat does not follow a link, so a link in place of the folder would be seen as what it is.
    ASSERT_EQ(::lstat(QFile::encodeName(mine).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must be open to the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  // The private folder made by someone else, or open to others: refused with
  // the reason.
  const struct {
    uid_t owner;
    mode_t mode;
    const char* says;
  } cases[] = {{65534, 0700, "belongs to another user"}, {::geteuid(), 0777, "other users may write to it"}};
  // Each case sets both owner and mode, so only one of the two is wrong at a time and the reason
  // given must fit it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    ASSERT_EQ(::chown(QFile::encodeName(mine).constData(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(mine).constData(), c.mode), 0);
    EXPECT_EQ(vornapp::TakeInstanceLock(QStringLiteral("vorntools"), &error), nullptr);
    EXPECT_TRUE(error.contains(mine) && error.contains(c.says)) << error.toStdString();
  }
  // A lock file of another user inside the folder is not a running copy.
  ASSERT_EQ(::chown(QFile::encodeName(mine).constData(), ::geteuid(), ::geteuid()), 0);
  // Owner and mode are right again, so the next refusal can only come from the lock file.
  ASSERT_EQ(::chmod(QFile::encodeName(mine).constData(), 0700), 0);
  {
    QFile foreign(mine + QStringLiteral("/VORNTOOLS"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    // Process id, program and host, one per line, as QLockFile writes them. The parent process is
    // alive, so the entry names a process that does run.
    foreign.write(QByteArray::number(qint64(::getppid())) + "\nvorntools\nhost\n");
  }
  // Given away only after the block above has closed the file, so that the content is complete.
  ASSERT_EQ(::chown(QFile::encodeName(mine + QStringLiteral("/VORNTOOLS")).constData(), 65534, 65534), 0);
  EXPECT_EQ(vornapp::TakeInstanceLock(QStringLiteral("vorntools"), &error), nullptr);
  EXPECT_TRUE(error.contains("belongs to another user")) << error.toStdString();

  qputenv("TMPDIR", oldTmp);
  // An empty value is taken as not set, and the variable is then removed instead of being set to
  // nothing.
  if (oldRt.isEmpty())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", oldRt);
}

// A driver that is missing, too old or incomplete ends the program with
// its message in a message box.
TEST(StartUpDeathTest, FailedBindingEndsTheProgramWithItsMessage) {
  QTemporaryDir cfg;
  qputenv("VORN_CONFIG_DIR", cfg.path().toLocal8Bit());
  const struct {
    int result;
    QString caption;
  } cases[] = {{VORN_BIND_NO_LIBRARY, QStringLiteral("No") + DriverFileName()},
               {VORN_BIND_TOO_OLD, QStringLiteral("Wrong version")},
               {VORN_BIND_NO_FUNCTION, QStringLiteral("Can't find  a function ")}};
  for (const auto& c : cases) {
    // The block runs in a child process, so neither the exit nor the replaced handlers reach the
    // other tests.
    EXPECT_EXIT(
        {
          vornapp::InstallBusMessageHandlers();
          vornui::SetMessageBoxHandler([](QWidget*, QMessageBox::Icon, const QString& caption,
                                          const QString& text, QMessageBox::StandardButtons) {
            // The expected text is searched for in the child's error output, so the box is written
            // there in place of being shown. The brackets mark off the caption for the pattern.
            fprintf(stderr, "[%s] %s\n", qPrintable(caption), qPrintable(text));
            return QMessageBox::Ok;
          });
          TVornDriver bad;
          bad.result = c.result;
          TVornCtrl ctrl(nullptr, &bad);
        },
        ::testing::ExitedWithCode(1), std::string("\\[") + c.caption.toStdString() + "\\]");
  }
}

}  // namespace
