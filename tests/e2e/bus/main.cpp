// SPDX-License-Identifier: GPL-3.0-or-later
// With $VORN_CTRL_PROBE set, this program is the "other program" of the
// exclusive-open test: a controller with the settings of the test's
// installation (from the inherited settings folder) opens the bus and prints
// its handle and the handle's message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "CtrlFixture.h"

int main(int argc, char** argv) {
  if (std::getenv("VORN_CTRL_PROBE") != nullptr) {
    if (!TestDriver().bound()) return 2;
    TSettings s(QStringLiteral("/nonexistent/VORNBus.ini"));
    s.LoadDefault();
    ReachSimulator(s, "COM7", Via::Pty, 1024, kCtrlTiming);
    TVornCtrl c(&s, &TestDriver());
    c.Setup();
    std::printf("PROBE %d %s\n", c.BusH(), c.InitVornBusErrMsg(false).toStdString().c_str());
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
