// SPDX-License-Identifier: GPL-3.0-or-later
// The archive tests: Qt SQL finds its drivers through the application.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
