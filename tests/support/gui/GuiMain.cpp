// SPDX-License-Identifier: GPL-3.0-or-later
// The window tests need a QApplication (offscreen) around GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QApplication app(argc, argv);
  // No serial device of this computer is listed, so no test talks to one;
  // the simulator's ports come from the port map.
  QTemporaryDir noDevices;
  qputenv("VORN_SYSFS_ROOT", noDevices.path().toLocal8Bit());
  // The help pages of the source tree (the program holds no build path).
  if (qgetenv("VORN_HELP_DIR").isEmpty()) qputenv("VORN_HELP_DIR", VORN_SOURCE_DIR "/docs/help");
  return RUN_ALL_TESTS();
}
