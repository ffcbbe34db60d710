// SPDX-License-Identifier: GPL-3.0-or-later
// What a new user meets first: help that shows, a bus settings window that
// keeps what was typed, grids that start collapsed and stay quiet, panels
// that never widen a window, messages that name what they mean, a second
// start that raises the first, and window places kept across runs.
#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidgetItemIterator>

#include "Help.h"
#include "HelpLabel.h"
#include "MainForms.h"
#include "SetupForm.h"
#include "StartUp.h"
#include "ToolTable.h"
#include "VornSettingsForm.h"
#include "bus/Vorn30Dyn.h"
#include "support/gui/AppFixture.h"

namespace {

// The tests open real windows over the fixture's program objects, send keys or set texts, and then
// read back what the widgets, the console or the settings file hold. Windows made here are entered
// in the fixture's windows list. Some tests replace hooks that belong to the whole process, such
// as the desktop opener or Qt's message handler, and later put them back. Others share the
// fixture's setupData, which windows read when they are placed and which must be saved before the
// file can be checked.
class FirstContactTest : public AppFixture {
 protected:
  void SetUp() override { SetUpProgram(); }
  template <class T>
  T* Open() {
    T* f = TBaseForm::Create<T>();
    windows << f;
    f->ShowForm();
    return f;
  }
};

// The console's messages while a test runs.
class TConsole {
 public:
  TConsole() {
    // The list is static and outlives each console, so lines of an earlier one must go before the
    // handler starts adding new ones. It is static because Qt takes a plain function as handler,
    // which can carry no object.
    Lines().clear();
    fOld =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { Lines() << m; });
  }
  ~TConsole() { qInstallMessageHandler(fOld); }
  static QStringList& Lines() {
    static QStringList l;
    return l;
  }

 private:
  QtMessageHandler fOld;
};

TEST_F(FirstContactTest, HelpShowsInAWindowOfTheProgramWhenTheDesktopCannot) {
  // With the fixture's handler taken out, F1 goes on to the desktop opener counted below.
  vornui::SetHelpHandler({});
  int asked = 0;
  // Returning false says that the desktop could not show the page. The opener refers to the local
  // counter, so it has to be replaced before the test returns.
  vornui::SetDesktopOpener([&asked](const QString&) {
    ++asked;
    return false;
  });
  auto* f = Open<TVornSettingsForm>();
  QTest::keyClick(f, Qt::Key_F1);
  EXPECT_EQ(asked, 1) << "the desktop is asked first";
  QTextBrowser* help = nullptr;
  // A widget with the right name but another type makes the cast give null, and the assertion
  // below then fails.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("HelpWindow") && w->isVisible())
      help = qobject_cast<QTextBrowser*>(w);
  ASSERT_NE(help, nullptr) << "a help window of the program";
  EXPECT_TRUE(help->source().toLocalFile().endsWith(QStringLiteral("1003.html")));
  EXPECT_FALSE(help->toPlainText().trimmed().isEmpty());
  // The desktop opened it: no window of our own.
  help->close();
  // After this the help pointer must not be used, because closing may delete the window.
  QApplication::processEvents();
  vornui::SetDesktopOpener([](const QString&) { return true; });
  QTest::keyClick(f, Qt::Key_F1);
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->objectName() == QLatin1String("HelpWindow") && w->isVisible());
  vornui::SetDesktopOpener({});
}

TEST_F(FirstContactTest, EveryWindowsContextHasAPage) {
  // Tool windows add their own contexts in the loop below. A context that comes up twice does no
  // harm, its page is just looked up again.
  QList<int> contexts = {1000, 1002, 1003, 1009};
  auto* m = TBaseForm::Create<TMainForm>(QStringList());
  windows << m;
  for (const TToolRow& t : ToolRows()) {
    if (!TMainForm::WindowAvailable(t.win)) continue;
    m->ShowWindow(t.win);
    if (TBaseForm* f = m->Form(t.win)) contexts << f->HelpContext();
  }
  for (int c : contexts) EXPECT_FALSE(vornui::HelpPage(c).isEmpty()) << "no page for context " << c;
}

TEST_F(FirstContactTest, F6OnTheOpenBusSettingsKeepsWhatWasTyped) {
  auto* m = TBaseForm::Create<TMainForm>(QStringList());
  windows << m;
  m->show();
  m->ShowBusSettings();
  TVornSettingsForm* f = m->VornSettingsForm();
  ASSERT_TRUE(f && f->isVisible());
  // The item pointer is used again after the window was closed, which relies on close only hiding
  // the window.
  TSettingsItem* repeats = f->SettingsGrid1()->GetItem(QStringLiteral("SERIAL_REPEATS_NAME"));
  // The typed value must differ from the stored one, or the last check of this test could not tell
  // a reload from a kept text.
  repeats->SetDisplayText(QStringLiteral("7"));
  QTest::keyClick(f, Qt::Key_F6);
  EXPECT_EQ(repeats->DisplayText(), QStringLiteral("7")) << "asked again while open: nothing reloaded";
  f->close();
  m->ShowBusSettings();
  EXPECT_NE(repeats->DisplayText(), QStringLiteral("7")) << "a new showing starts from the settings";
}

TEST_F(FirstContactTest, GridsStartCollapsedIndentFiveAndStayQuiet) {
  auto* bus = Open<TVornSettingsForm>();
  auto* setup = Open<TSetupForm>();
  for (TSettingsGrid* g : {bus->SettingsGrid1(), setup->SettingsGrid1()}) {
    EXPECT_EQ(g->indentation(), 5);
    // This must come before expandAll, which opens every item so that the nested ones can be
    // reached by the keys.
    for (int i = 0; i < g->topLevelItemCount(); ++i) EXPECT_FALSE(g->topLevelItem(i)->isExpanded());
    g->expandAll();
    // Made after the windows are open and once per grid, so only messages caused by the keys below
    // are counted.
    TConsole console;
    // Up and Return on every item, twice (Return on an item being edited).
    for (QTreeWidgetItemIterator it(g); *it; ++it) {
      if (static_cast<TSettingsItem*>(*it)->Kind() == ikColor) continue;  // a colour dialog
      g->setFocus();
      g->setCurrentItem(*it, 1);
      QTest::keyClick(g, Qt::Key_Return);
      // The first Return may have put an editor into the cell, so the next keys go to whatever has
      // the focus, or to the grid when nothing has.
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : g, Qt::Key_Return);
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : g, Qt::Key_Up);
      // No editor may stay open when the next item becomes current.
      g->EndEdit();
    }
    EXPECT_TRUE(console.Lines().isEmpty()) << console.Lines().join('\n').toStdString();
  }
}

TEST_F(FirstContactTest, ALongPanelTextIsElidedAndNeverWidensAWindow) {
  // 1 << 20 is 1048576 characters, so a text that leaks into a size hint goes far past the limit
  // of 400.
  const QString huge(1 << 20, QLatin1Char('1'));
  auto* m = TBaseForm::Create<TMainForm>(QStringList());
  windows << m;
  m->show();
  const int before = m->width();
  m->StatusPanels()->SetText(TBaseForm::PanelSettings, huge);
  m->StatusPanels()->SetText(TBaseForm::PanelText, huge);
  // Layout requests are posted events. Without handling them the width would be read before the
  // texts could change it.
  QApplication::processEvents();
  EXPECT_LT(m->StatusPanels()->sizeHint().width(), 400);
  // The minimum hint is checked as well as the width, since a layout can force a window wider
  // through it.
  EXPECT_LT(m->minimumSizeHint().width(), 400);
  EXPECT_EQ(m->width(), before);
  auto* bus = Open<TVornSettingsForm>();
  const int busBefore = bus->width();
  bus->LblHelpText()->SetHelp(QStringLiteral("[Net]\r\n") + huge);
  bus->StatusPanels()->SetText(TBaseForm::PanelSettings, huge);
  QApplication::processEvents();
  EXPECT_EQ(bus->width(), busBefore);
  EXPECT_LT(bus->minimumSizeHint().width(), 400);
}

TEST_F(FirstContactTest, MainWindowsFreeTextHasTheWholeWidth) {
  auto* m = TBaseForm::Create<TMainForm>(QStringList());
  windows << m;
  m->show();
  TStatusPanels* p = m->StatusPanels();
  // The panel may be up to 30 pixels narrower than the window: at a width of 180 it needs at least
  // 150.
  EXPECT_GE(p->PanelWidth(TBaseForm::PanelText), m->width() - 30) << "a row of its own";
  EXPECT_GT(p->PanelWidth(TBaseForm::PanelSettings), 0);
  EXPECT_GT(p->PanelWidth(TBaseForm::PanelBusState), 0);
  // The settings and the bus state fit beside each other.
  QApplication::processEvents();
  // right() is left + width - 1, so a panel that ends flush in a width of 180 gives 179.
  EXPECT_LE(p->PanelRect(TBaseForm::PanelBusState).right(), p->width());
}

TEST_F(FirstContactTest, MessagesNameWhatTheyMean) {
  const QString drv = vornapp::DriverNotFoundDetails();
  EXPECT_TRUE(drv.contains(QStringLiteral("VORN_DRIVER")));
  // The line end belongs to the pattern, otherwise a path would also be found as the beginning of
  // a longer one.
  for (const QString& path : DriverSearchPaths())
    EXPECT_TRUE(drv.contains(QStringLiteral("\n  ") + path + QLatin1Char('\n')) ||
                drv.contains(QStringLiteral("\n  ") + path + QStringLiteral("\n\n")))
        << "each path on a line of its own: " << path.toStdString();
  // The null device is there on every Linux system and belongs to group root, so the text can be
  // checked without a serial port.
  const QString perm = vornapp::PermissionDetails(QStringLiteral("/dev/null"));
  EXPECT_TRUE(perm.contains(QStringLiteral("/dev/null")));
  EXPECT_TRUE(perm.contains(QStringLiteral("Group that owns it: root")));
}

TEST_F(FirstContactTest, ASecondStartRaisesTheFirst) {
  // The process id keeps test runs going on at the same time from reaching each other's listener.
  const QString program =
      QDir(dir).filePath(QStringLiteral("vorntools-test-%1").arg(QCoreApplication::applicationPid()));
  EXPECT_FALSE(vornapp::RaiseRunningCopy(program)) << "nobody listens yet";
  QObject owner;
  int raised = 0;
  ASSERT_NE(vornapp::ListenForSecondStarts(program, &owner, [&raised]() { ++raised; }), nullptr);
  EXPECT_TRUE(vornapp::RaiseRunningCopy(program));
  // The callback may come only when events are handled, so this waits for it.
  QTRY_COMPARE(raised, 1);
}

TEST_F(FirstContactTest, WindowPlacesAreKeptPerScreen) {
  // A file without places keeps its layout: no section of its own.
  setupData->Save();
  EXPECT_FALSE(ToolsFile().contains("[WINDOWS]"));
  auto* m = TBaseForm::Create<TMainForm>(QStringList());
  windows << m;
  m->show();
  m->ShowBusSettings();
  TVornSettingsForm* bus = m->VornSettingsForm();
  QTRY_VERIFY(bus->isVisible());
  // Gives the opening placement time to finish, so that it cannot undo the move that follows.
  QTest::qWait(100);
  bus->move(bus->pos() + QPoint(7, 9));
  const QRect kept = bus->CurrentPlace();
  vornapp::RememberWindowPlaces();
  ASSERT_TRUE(setupData->Save());
  EXPECT_TRUE(ToolsFile().contains("[WINDOWS]"));
  EXPECT_TRUE(ToolsFile().contains("VORNBUS_WIN="));
  // A fresh object has to get the place from the saved file, not from the memory of setupData.
  TSetupData again;
  EXPECT_EQ(again.WindowPlace(wVORNBUS_WIN), kept);
  EXPECT_EQ(again.WindowScreen(), vornapp::ScreenKey());

  // The same screen: the kept place; another screen: the default place
  // (alone on the screen, nothing to avoid).
  bus->close();
  m->hide();
  const struct {
    QString screen;
    bool kept;
  } cases[] = {{vornapp::ScreenKey(), true}, {QStringLiteral("3840x2160+0+0@1"), false}};
  for (const auto& c : cases) {
    // Only the screen key changes while the stored place stays, so the second case shows that a
    // place kept for another screen is ignored.
    setupData->SetWindowScreen(c.screen);
    auto* b = TBaseForm::Create<TVornSettingsForm>();
    windows << b;
    // The order number names the stored place that belongs to this window, so it is set before
    // ShowForm places it.
    b->SetWindowOrder(wVORNBUS_WIN);
    b->ShowForm();
    QTest::qWait(100);
    // Without a kept place the default corner is combined with the real frame size and fitted into
    // the work area, as the default size may differ from the one shown.
    if (c.kept)
      EXPECT_EQ(b->pos(), kept.topLeft());
    else
      EXPECT_EQ(b->pos(), TBaseForm::FitFrame(QRect(b->DefaultPlace().topLeft(), b->frameGeometry().size()),
                                              b->ScreenWorkArea())
                              .topLeft());
    // Closed so that the next case's window has nothing to avoid.
    b->close();
  }
}

}  // namespace
