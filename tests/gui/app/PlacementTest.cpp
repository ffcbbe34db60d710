// SPDX-License-Identifier: GPL-3.0-or-later
// Every window lies by its frame inside the screen's work area, at scale 1
// and 2, offscreen (frame known at once) and under a real window manager
// (Xvfb with openbox) when the machine has one; the settings windows do not
// cover the main window or each other. Under a Wayland compositor (weston's
// headless back end, when installed), which places the windows itself, their
// sizes fit the work area.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "MainForms.h"
#include "SetupForm.h"
#include "ToolTable.h"
#include "VornSettingsForm.h"
#include "support/gui/AppFixture.h"

namespace {

TEST(PlacementGeometry, FitFrameMovesUpAndLeftAndShrinks) {
  const QRect wa(0, 0, 1280, 1024);
  const struct {
    QRect frame;
    QRect fitted;
    const char* what;
  } cases[] = {
      {{0, 626, 320, 480}, {0, 544, 320, 480}, "below the bottom: moved up to end there"},
      {{1100, 10, 320, 200}, {960, 10, 320, 200}, "past the right edge: moved left"},
      {{-50, -20, 300, 200}, {0, 0, 300, 200}, "above and left: moved in"},
      {{0, 0, 1400, 1100}, {0, 0, 1280, 1024}, "larger than the area: shrunk to it"},
      {{10, 10, 100, 100}, {10, 10, 100, 100}, "inside: unchanged"},
  };
  for (const auto& c : cases) EXPECT_EQ(TBaseForm::FitFrame(c.frame, wa), c.fitted) << c.what;
  // A work area that does not start at 0 (a panel on top).
  EXPECT_EQ(TBaseForm::FitFrame(QRect(0, 0, 100, 100), QRect(0, 30, 800, 570)), QRect(0, 30, 100, 100));
}

TEST(PlacementGeometry, PlaceAvoidingGoesBelowElseBeside) {
  const QRect main(0, 0, 180, 315);
  // Scale 1 (1280x1024): the bus settings window goes below the main window.
  EXPECT_EQ(TBaseForm::PlaceAvoiding(QRect(0, 259, 320, 474), {main}, QRect(0, 0, 1280, 1024)),
            QRect(0, 315, 320, 474));
  // Scale 2 (640x512 logical): no room below, so beside it.
  const QRect wa2(0, 0, 640, 512);
  const QRect bus = TBaseForm::PlaceAvoiding(QRect(0, 259, 320, 256), {main}, wa2);
  EXPECT_EQ(bus, QRect(180, 0, 320, 256));
  // The setup window then avoids both.
  const QRect setup = TBaseForm::PlaceAvoiding(QRect(0, 626, 320, 256), {main, bus}, wa2);
  EXPECT_FALSE(setup.intersects(main));
  EXPECT_FALSE(setup.intersects(bus));
  EXPECT_TRUE(wa2.contains(setup));
  // A wider window beside them: narrower, down to its smallest size.
  const QRect wide = TBaseForm::PlaceAvoiding(QRect(0, 626, 500, 256), {main, bus}, wa2, QSize(240, 200));
  EXPECT_EQ(wide, QRect(180, 256, 460, 256));
  // Nowhere free: the fitted place itself.
  EXPECT_EQ(TBaseForm::PlaceAvoiding(QRect(0, 0, 640, 512), {main}, wa2), QRect(0, 0, 640, 512));
}

// Under X11 the frame as the X server has it, in device pixels: Qt's own
// frameGeometry() is a cache that can lag behind or hold nonsense for a
// while after the window manager framed the window. Elsewhere Qt's.
bool X11() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

QString RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QRect Frame(QWidget* w) {
  if (!X11()) return w->frameGeometry();
  const QString id = QString::number(w->winId());
  const QString info = RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
  auto field = [&info](const char* name) {
    const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name)));
    return re.match(info).captured(1).toInt();
  };
  const QRect client(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                     field("Height"));
  // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
  const QString ext =
      RunTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
  const QStringList e = ext.section(QLatin1Char('='), 1).split(QLatin1Char(','));
  if (e.size() != 4) return client;
  return client.adjusted(-e[0].trimmed().toInt(), -e[2].trimmed().toInt(), e[1].trimmed().toInt(),
                         e[3].trimmed().toInt());
}

// The work area in the units of Frame().
QRect WorkArea(QWidget* w) {
  const QRect wa = w->screen()->availableGeometry();
  if (!X11()) return wa;
  const qreal r = w->devicePixelRatioF();
  return QRect(QPoint(qRound(wa.x() * r), qRound(wa.y() * r)),
               QSize(qRound(wa.width() * r), qRound(wa.height() * r)));
}

class PlacementTest : public AppFixture {
 protected:
  void SetUp() override { SetUpProgram(); }

  // Shows the main window and the start window as the start-up does, then
  // every other window, and checks their frames once they are placed.
  void CheckEveryWindow() {
    setupData->SetStartWin(wVORNBUS_WIN);
    auto* m = TBaseForm::Create<TMainForm>(QStringList());
    windows << m;
    m->show();
    m->OpenStartWindows();
    TVornSettingsForm* bus = m->VornSettingsForm();
    ASSERT_NE(bus, nullptr);
    const QRect wa = WorkArea(m);
    auto placed = [](TBaseForm* f) {
      // Framed, placed and settled (the window base's frame wait).
      QTRY_VERIFY_WITH_TIMEOUT(f->FrameKnown(), 5000);
      QTRY_VERIFY_WITH_TIMEOUT(!f->Placing(), 10000);
    };
    placed(m);
    placed(bus);
    // Under Wayland the compositor places the windows and keeps their places
    // to itself: only their sizes are the program's.
    const bool places = TBaseForm::PlacesWindows();
    auto inside = [&wa, places](QWidget* w, const char* name) {
      const QRect f = Frame(w);
      EXPECT_TRUE(places ? wa.contains(f) : wa.size().expandedTo(f.size()) == wa.size())
          << name << " frame " << f.x() << "," << f.y() << " " << f.width() << "x" << f.height()
          << " work area " << wa.width() << "x" << wa.height();
    };
    inside(m, "main window");
    // The window manager gives the main window no title bar of its own (its
    // buttons are what the main window must not have).
    if (X11()) {
      const QString ext =
          RunTool(QStringLiteral("xprop"),
                  {QStringLiteral("-id"), QString::number(m->winId()), QStringLiteral("_NET_FRAME_EXTENTS")});
      EXPECT_TRUE(ext.contains(QLatin1String("= 0, 0, 0, 0")))
          << "the main window is framed by the window manager: " << ext.toStdString();
    }
    inside(bus, "bus settings");
    if (places) {
      EXPECT_FALSE(Frame(bus).intersects(Frame(m)))
          << "the start window leaves the main window's CLOSE and status bar free";
    }
    EXPECT_LE(bus->minimumHeight(), wa.height() / 2) << "shrinks well below its first size";

    m->ShowSetup();
    TSetupForm* setup = m->SetupForm();
    ASSERT_NE(setup, nullptr);
    placed(setup);
    inside(setup, "setup");
    auto text = [](const QRect& r) {
      return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    SCOPED_TRACE("main " + text(Frame(m)) + ", bus settings " + text(Frame(bus)) + ", setup " +
                 text(Frame(setup)));
    // Room for three windows: the screens of the child runs (1280x1024, and
    // 640x512 at scale 2); the test process's own small screen may have none.
    if (qEnvironmentVariableIsSet("VORN_PLACEMENT_CHILD") && places) {
      EXPECT_FALSE(Frame(setup).intersects(Frame(bus))) << "the two settings windows";
    }
    if (places) {
      EXPECT_FALSE(Frame(setup).intersects(Frame(m)));
    }

    // Whatever tool windows this version has.
    for (const TToolRow& t : ToolRows()) {
      if (t.win == wVORNBUS_WIN || t.win == wSETUP_WIN || !TMainForm::WindowAvailable(t.win)) continue;
      m->ShowWindow(t.win);
      TBaseForm* f = m->Form(t.win);
      ASSERT_NE(f, nullptr) << t.button;
      placed(f);
      inside(f, t.button);
    }
  }
};

// Runs in the process's own platform and scale.
TEST_F(PlacementTest, EveryWindowInsideTheWorkArea) {
  CheckEveryWindow();
}

// A remembered size comes back on every platform, the place only where the
// program places its windows.
TEST_F(PlacementTest, ARememberedSizeComesBack) {
  const QRect wa = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect kept(wa.topLeft() + QPoint(wa.width() / 8, wa.height() / 8), wa.size() * 3 / 4);
  setupData->SetWindowScreen(vornapp::ScreenKey());
  setupData->SetWindowPlace(wSETUP_WIN, kept);
  auto* m = TBaseForm::Create<TMainForm>(QStringList());
  windows << m;
  m->show();
  m->ShowSetup();
  TSetupForm* setup = m->SetupForm();
  ASSERT_NE(setup, nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(!setup->Placing(), 10000);
  EXPECT_EQ(setup->size(), kept.size());
  if (TBaseForm::PlacesWindows() && !X11()) {
    EXPECT_EQ(setup->pos(), kept.topLeft());
  }
}

// The same check in a child process of this program: at another scale or
// under a window manager.
struct TChild {
  const char* name;  // also the test's name
  bool x11 = false;
  bool wayland = false;
  int scale = 1;
};

void PrintTo(const TChild& c, std::ostream* os) {
  *os << c.name;
}

// An X server of its own: Xvfb picks a free display and names it (xvfb-run
// -a guesses one, and two runs at once can guess the same).
class TXServer {
 public:
  bool Start(QString* why) {
    x.setProgram(QStringLiteral("Xvfb"));
    x.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
    x.setStandardErrorFile(QProcess::nullDevice());
    x.start();
    QElapsedTimer t;
    t.start();
    QByteArray out;
    while (!out.contains('\n') && t.elapsed() < 30000 && x.state() != QProcess::NotRunning) {
      x.waitForReadyRead(200);
      out += x.readAllStandardOutput();
    }
    bool ok = false;
    const int n = out.trimmed().toInt(&ok);
    if (!ok) {
      *why = QStringLiteral("Xvfb named no display: ") + QString::fromLocal8Bit(out);
      return false;
    }
    display = QStringLiteral(":%1").arg(n);
    return true;
  }
  ~TXServer() {
    x.terminate();
    if (!x.waitForFinished(5000)) x.kill(), x.waitForFinished();
  }
  QString display;

 private:
  QProcess x;
};

bool RunChild(const TChild& c, const QStringList& childEnv, QString* output) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& kv : childEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
  const QString self = QCoreApplication::applicationFilePath();
  const QString filter = QStringLiteral("--gtest_filter=PlacementTest.*");
  TXServer server;
  if (c.x11) {
    if (!server.Start(output)) return false;
    env.insert(QStringLiteral("DISPLAY"), server.display);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // openbox first, and this program once it manages the screen: a window
    // mapped before would go unframed.
    p.start(QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("openbox >/dev/null 2>&1 & o=$!; "
                            "for i in $(seq 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | "
                            "grep -q 'window id' && break; sleep 0.1; done; "
                            "\"$0\" \"$1\"; r=$?; kill $o 2>/dev/null; wait $o; exit $r"),
             self, filter});
  } else if (c.wayland) {
    // weston's headless back end on a socket of its own, then this program
    // as its client.
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "weston --backend=headless-backend.so --socket=wayland-vorn-placement --idle-time=0 "
                 "--width=1280 --height=1024 </dev/null >\"$XDG_RUNTIME_DIR/weston.log\" 2>&1 & w=$!; "
                 "for i in $(seq 300); do [ -S \"$XDG_RUNTIME_DIR/wayland-vorn-placement\" ] && break; "
                 "sleep 0.1; done; \"$0\" \"$1\"; r=$?; kill $w 2>/dev/null; wait $w; exit $r"),
             self, filter});
  } else {
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(self, {filter});
  }
  if (!p.waitForFinished(240000)) {
    p.kill();
    p.waitForFinished();
    *output = QStringLiteral("timed out\n") + QString::fromLocal8Bit(p.readAll());
    return false;
  }
  *output = QString::fromLocal8Bit(p.readAll());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class PlacementChildren : public ::testing::TestWithParam<TChild> {};

// Each child is a test of its own, so that ctest runs them side by side and
// a failure names the platform and shows its output.
TEST_P(PlacementChildren, EveryWindowPlaced) {
  if (qEnvironmentVariableIsSet("VORN_PLACEMENT_CHILD")) GTEST_SKIP() << "inside a child already";
  const TChild& c = GetParam();
  if (c.x11 && (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
                QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ||
                QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()))
    GTEST_SKIP() << "without Xvfb, openbox and xprop";
  if (c.wayland &&
      (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty() ||
       QLibraryInfo::path(QLibraryInfo::PluginsPath).isEmpty() ||
       !QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so")))
    GTEST_SKIP() << "without weston and Qt's Wayland platform";
#ifdef VORN_SANITIZER_BUILD
  // Under a sanitizer the program runs several times slower than the window
  // manager's framing it waits for, and Qt's D-Bus connection leaks into
  // LeakSanitizer's report: the window-manager runs are the plain build's.
  if (c.x11 || c.wayland) GTEST_SKIP() << "under a sanitizer";
#endif
  QTemporaryDir tmp;  // the offscreen screen's description, weston's socket
  QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QStringList env{QStringLiteral("VORN_PLACEMENT_CHILD=1"),
                  QStringLiteral("QT_SCALE_FACTOR=%1").arg(c.scale)};
  if (c.x11) {
    env << QStringLiteral("QT_QPA_PLATFORM=xcb");
  } else if (c.wayland) {
    env << QStringLiteral("QT_QPA_PLATFORM=wayland")
        << QStringLiteral("WAYLAND_DISPLAY=wayland-vorn-placement")
        << QStringLiteral("XDG_RUNTIME_DIR=") + tmp.path() << QStringLiteral("DISPLAY=");
  } else {
    // An offscreen screen of 1280x1024.
    const QString config = tmp.filePath(QStringLiteral("screen.json"));
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"screens":[{"name":"s","x":0,"y":0,"width":1280,"height":1024,)"
            R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    f.close();
    env << QStringLiteral("QT_QPA_PLATFORM=offscreen:configfile=") + config;
  }
  QString out;
  EXPECT_TRUE(RunChild(c, env, &out)) << c.name << "\n" << out.toStdString();
  EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ]"))) << "the child ran no check\n" << out.toStdString();
  // No move asked of a compositor that refuses it.
  if (c.wayland) {
    EXPECT_FALSE(out.contains(QLatin1String("qt.qpa.wayland"))) << out.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Platforms, PlacementChildren,
                         ::testing::Values(TChild{"offscreen_1280x1024_scale_1", false, false, 1},
                                           TChild{"offscreen_1280x1024_scale_2", false, false, 2},
                                           TChild{"openbox_1280x1024_scale_1", true, false, 1},
                                           TChild{"openbox_1280x1024_scale_2", true, false, 2},
                                           TChild{"weston_headless_1280x1024_scale_1", false, true, 1}),
                         [](const ::testing::TestParamInfo<TChild>& i) { return std::string(i.param.name); });

}  // namespace
