// SPDX-License-Identifier: GPL-3.0-or-later
// Thread tests against the simulator need a real event loop in the main thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("VORN_DRIVER")) qputenv("VORN_DRIVER", VORN_DRIVER_PATH);
  // The settings search tries every port it lists: an empty device tree
  // keeps the computer's own serial ports out of it, so only the
  // simulator's registered pseudo-terminals are listed.
  QTemporaryDir noDevices;
  qputenv("VORN_SYSFS_ROOT", noDevices.path().toLocal8Bit());
  qputenv("VORN_DEV_ROOT", noDevices.path().toLocal8Bit());
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
