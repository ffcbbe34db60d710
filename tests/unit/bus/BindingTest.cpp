// SPDX-License-Identifier: GPL-3.0-or-later
// Binding the driver library: results, search order, start-up messages.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <cstdlib>

#include "FakeDriver.h"

namespace {

// Binds one small library per outcome. The version flag is independent of the result: vn_noentry
// has a version record and still fails for a function, while vn_noversion is refused as too old
// without having one.
TEST(Binding, ResultsOfTestLibraries) {
  const struct {
    const char* lib;
    int result;
    bool hasVersion;
  } cases[] = {
      {"vn_fake", VORN_BIND_OK, true},
      {"vn_minversion", VORN_BIND_OK, true},        // exactly 3.0.112.0
      {"vn_oldversion", VORN_BIND_TOO_OLD, true},   // 3.0.111.9
      {"vn_noversion", VORN_BIND_TOO_OLD, false},   // no record counts as too old
      {"vn_noentry", VORN_BIND_NO_FUNCTION, true},  // VornExists missing
      {"vn_does_not_exist", VORN_BIND_NO_LIBRARY, false},
  };
  for (const auto& c : cases) {
    TVornDriver t;
    const QString path = TestDriverPath(c.lib);
    EXPECT_EQ(BindDriverLibraryAt(path, t), c.result) << c.lib;
    EXPECT_EQ(t.result, c.result) << c.lib;
    EXPECT_EQ(t.bound(), c.result == VORN_BIND_OK) << c.lib;
    EXPECT_EQ(t.hasVersion, c.hasVersion) << c.lib;
    // The path is kept for failed bindings as well; the start-up messages name it.
    EXPECT_EQ(t.path, path);
    if (c.result == VORN_BIND_OK) {
      // Entry points are checked only after success; for the other results this test promises
      // nothing about them.
      EXPECT_NE(t.VornGenMsg, nullptr);
      EXPECT_NE(t.InitVornBusErrorMsg, nullptr);
    }
  }
}

TEST(Binding, VersionRecordIsRead) {
  TVornDriver t;
  ASSERT_EQ(BindDriverLibraryAt(TestDriverPath("vn_oldversion"), t), VORN_BIND_TOO_OLD);
  // Each half holds two 16-bit numbers, high one first: 0x0003 and 0x0000 give 3.0, then 0x006F is
  // 111 and 0x0009 is 9.
  EXPECT_EQ(t.versionMS, 0x00030000u);
  EXPECT_EQ(t.versionLS, 0x006F0009u);
  EXPECT_EQ(TVornCtrl::GetVersionString(t.versionMS, t.versionLS), QStringLiteral("3.0.111.9"));
}

TEST(Binding, RebindingKeepsOneLibraryLoaded) {
  // Libraries are never unloaded: binding again gives the same entry points.
  TVornDriver a, b;
  ASSERT_EQ(BindDriverLibraryAt(TestDriverPath("vn_fake"), a), 0);
  ASSERT_EQ(BindDriverLibraryAt(TestDriverPath("vn_fake"), b), 0);
  EXPECT_EQ(a.VornGenMsg, b.VornGenMsg);
  // FakeDriver() keeps its own binding for the whole process, and it must share these entry points
  // too.
  EXPECT_EQ(a.VornGenMsg, FakeDriver().VornGenMsg);
}

// Splits both words into 16-bit parts: 0x00040002 gives 4.2 and 0x00010003 gives 1.3. The row of
// all ones shows that the parts are unsigned, 65535 and not -1.
TEST(Binding, VersionStrings) {
  const struct {
    quint32 ms, ls;
    const char* text;
  } cases[] = {{0x00030000, 0x00700000, "3.0.112.0"},
               {0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535.65535"},
               {0, 0, "0.0.0.0"},
               {0x00040002, 0x00010003, "4.2.1.3"}};
  for (const auto& c : cases) EXPECT_EQ(TVornCtrl::GetVersionString(c.ms, c.ls), QString::fromLatin1(c.text));
}

TEST(Binding, DownloadLocationSetting) {
  qunsetenv("VORN_DRIVER_URL");
  EXPECT_EQ(DriverDownloadLocation(), QStringLiteral("the package libvnwin32-3 (libVnWin32.so.3)"));
  qputenv("VORN_DRIVER_URL", "file:///opt/vorn/lib");
  EXPECT_EQ(DriverDownloadLocation(), QStringLiteral("file:///opt/vorn/lib"));
  qunsetenv("VORN_DRIVER_URL");
}

TEST(Binding, SearchOrder) {
  qputenv("VORN_DRIVER", "/some/where/libVnWin32.so");
  QStringList p = DriverSearchPaths();
  const qsizetype all = p.size();
  // The installed libdir below the prefix, when the build knows one.
  if (p.size() == 6) {
    EXPECT_TRUE(p.takeAt(4).endsWith(QStringLiteral("/libVnWin32.so.3")));
  }
  ASSERT_EQ(p.size(), 5);
  EXPECT_EQ(p.at(0), QStringLiteral("/some/where/libVnWin32.so"));
  EXPECT_EQ(p.takeAt(1), QStringLiteral("libVnWin32.so.3")) << "the soname before the program's folder";
  const QString exeDir =
      QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
  EXPECT_EQ(p.at(1), exeDir + QStringLiteral("/libVnWin32.so"));
  EXPECT_EQ(p.at(2), QDir::cleanPath(exeDir + QStringLiteral("/../lib/libVnWin32.so")));
  EXPECT_EQ(p.at(3), QStringLiteral("libVnWin32.so"));
  qunsetenv("VORN_DRIVER");
  EXPECT_EQ(DriverSearchPaths().size(), all - 1);
}

// The program-wide binding happens once per process, so each case runs in a
// fresh copy of this program.
class ProgramBinding : public ::testing::Test {
 protected:
  // In this style the child starts the program again and runs just the one test. A plain fork
  // would inherit a binding that an earlier test had already made.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The second library would give VORN_BIND_TOO_OLD and another path, so a repeated 0 with the old
// path proves that the first binding was kept. Failed expectations in the child don't reach the
// parent, so the checks are folded into the exit code: 42 when all hold, 1 otherwise.
TEST_F(ProgramBinding, EnvironmentLibraryIsBoundOnce) {
  EXPECT_EXIT(
      {
        qputenv("VORN_DRIVER", TestDriverPath("vn_fake").toLocal8Bit());
        const int first = BindDriverLibrary();
        qputenv("VORN_DRIVER", TestDriverPath("vn_oldversion").toLocal8Bit());
        const int again = BindDriverLibrary();  // kept, not bound anew
        const bool samePath = VornDriver().path == TestDriverPath("vn_fake");
        std::_Exit(first == 0 && again == 0 && samePath && TVornCtrl::GetVersionString() == "3.0.112.1" ? 42
                                                                                                        : 1);
      },
      ::testing::ExitedWithCode(42), "");
}

// A library that is found but lacks a function ends the search; the later places are not tried,
// even if one of them holds a usable library.
TEST_F(ProgramBinding, FirstLibraryFoundDecides) {
  EXPECT_EXIT(
      {
        qputenv("VORN_DRIVER", TestDriverPath("vn_noentry").toLocal8Bit());
        std::_Exit(BindDriverLibrary() == VORN_BIND_NO_FUNCTION ? 42 : 1);
      },
      ::testing::ExitedWithCode(42), "");
}

// A file that isn't there, unlike an unusable one, lets the search go on.
TEST_F(ProgramBinding, MissingEnvironmentLibraryFallsBack) {
  // The program's folder has no library; ../lib beside it may hold the real
  // one of this build. Either way the name looked for is kept.
  EXPECT_EXIT(
      {
        qputenv("VORN_DRIVER", "/nonexistent/libVnWin32.so");
        const int r = BindDriverLibrary();
        const QString p = VornDriver().path;
        const bool ok = (r == VORN_BIND_NO_LIBRARY && p == QStringLiteral("/nonexistent/libVnWin32.so")) ||
                        (r != VORN_BIND_NO_LIBRARY && p.endsWith(QStringLiteral("libVnWin32.so")) &&
                         p != QStringLiteral("/nonexistent/libVnWin32.so"));
        std::_Exit(ok ? 42 : 1);
      },
      ::testing::ExitedWithCode(42), "");
}

// Constructing a controller over a failed binding is enough to call the fatal handler. The default
// one must print the caption to stderr and exit with 1; the exit with 0 is reached only if it
// returned, and then fails the test.
TEST_F(ProgramBinding, DefaultFatalHandlerEndsTheProgram) {
  EXPECT_EXIT(
      {
        TVornDriver t;
        BindDriverLibraryAt(TestDriverPath("vn_oldversion"), t);
        TVornCtrl c(Config().MakeSettings().release(), &t);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "Wrong version");
}

// The text is a QString because it is put together at run time from the library's path and the
// download location.
struct FatalCase {
  const char* lib;
  const char* caption;
  QString text;
};

// Caption and text are compared character for character, blanks and line ends included.
TEST(StartUpMessages, TextsPerBindingResult) {
  const QString loc = DriverDownloadLocation();
  const FatalCase cases[] = {
      {"vn_noentry", "Can't find  a function ",
       "Can't find the functions required. \r\nVORN Tools require at least version: 3.0.112.0 of " +
           TestDriverPath("vn_noentry") + "\r\n which can be downloaded from " + loc},
      {"vn_oldversion", "Wrong version",
       "VORN Tools require at least version: 3.0.112.0 of " + TestDriverPath("vn_oldversion") +
           "\r\n which can be downloaded from " + loc},
      {"vn_noversion", "Wrong version",
       "VORN Tools require at least version: 3.0.112.0 of " + TestDriverPath("vn_noversion") +
           "\r\n which can be downloaded from " + loc},
      {"vn_absent", "Nolibvn_absent.so",
       "Can't find any version of " + TestDriverPath("vn_absent") +
           "\r\nVORN Tools require at least version: 3.0.112.0\r\n which can be downloaded from " + loc},
  };
  auto settings = Config().MakeSettings();
  for (const auto& c : cases) {
    QString caption, text;
    int shown = 0;
    // Stands in for the default handler, which would end the test program. It refers to locals of
    // this pass, so it is taken out again before they go.
    TVornCtrl::SetFatalHandler([&](const QString& cap, const QString& t) {
      caption = cap;
      text = t;
      ++shown;
    });
    TVornDriver t;
    BindDriverLibraryAt(TestDriverPath(c.lib), t);
    {
      TVornCtrl ctrl(settings.get(), &t);
      // A controller whose binding failed never reaches a library.
      EXPECT_FALSE(ctrl.Setup()) << c.lib;
      // The call reports true, and the length goes from 10 to 0: no reply data.
      int in = 10;
      char buf[10];
      EXPECT_TRUE(ctrl.GeneralMsg("x", buf, in, true));
      EXPECT_EQ(in, 0);
    }
    // Taken out only after the controller is gone, so a message from its destructor would be
    // counted as well.
    TVornCtrl::SetFatalHandler(nullptr);
    // Just one message, from the constructor: neither Setup nor GeneralMsg may repeat it.
    EXPECT_EQ(shown, 1) << c.lib;
    EXPECT_EQ(caption, QString::fromLatin1(c.caption)) << c.lib;
    EXPECT_EQ(text, c.text) << c.lib;
  }
}

// The counterpart of the test above: a controller over a good binding is made and destroyed
// without a message.
TEST(StartUpMessages, BoundLibraryShowsNothing) {
  int shown = 0;
  TVornCtrl::SetFatalHandler([&](const QString&, const QString&) { ++shown; });
  auto settings = Config().MakeSettings();
  { TVornCtrl ctrl(settings.get(), &FakeDriver()); }
  TVornCtrl::SetFatalHandler(nullptr);
  EXPECT_EQ(shown, 0);
}

}  // namespace
