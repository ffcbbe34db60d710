// SPDX-License-Identifier: GPL-3.0-or-later
// The main of the end-to-end test programs that need none of their own: a
// QCoreApplication for the threads' reports, and the real driver.
#include <gtest/gtest.h>

#include <QCoreApplication>

#if defined(__SANITIZE_THREAD__)
// Some tests start vornctl while the simulator's threads run; the child only
// execs, so a fork from a threaded process is safe here.
extern "C" const char* __tsan_default_options() {
  return "die_after_fork=0";
}
#endif

int main(int argc, char** argv) {
  // Run by hand as well as under ctest: the real driver is the default.
  if (!qEnvironmentVariableIsSet("VORN_DRIVER")) qputenv("VORN_DRIVER", VORN_DRIVER_PATH);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
