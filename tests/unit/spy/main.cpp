// SPDX-License-Identifier: GPL-3.0-or-later
// The spy's thread tests need a real event loop in the main thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  // The bus controller of the capture thread binds the scripted driver; the
  // tests feed the characters themselves.
  qputenv("VORN_DRIVER", VORN_TESTDRV_DIR "/libvn_fake.so");
  QCoreApplication app(argc, argv);
  QTemporaryDir config;
  qputenv("VORN_CONFIG_DIR", config.path().toLocal8Bit());
  qputenv("VORN_SERIALCOMM", (config.path() + "/serialcomm.ini").toLocal8Bit());
  qputenv("VORN_SYSFS_ROOT", config.path().toLocal8Bit());
  qputenv("VORN_DEV_ROOT", config.path().toLocal8Bit());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
