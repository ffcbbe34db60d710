// SPDX-License-Identifier: GPL-3.0-or-later
// The program's windows on a simulator's pseudo-terminal.
#pragma once

#include <memory>
#include <string>

#include "support/SimHarness.h"
#include "support/gui/AppFixture.h"

class SimAppFixture : public AppFixture {
 protected:
  // The simulator (the scenario's modules, no gateway port) and the program
  // with serial settings on its port; the caller sets the line's rate and
  // time-out and saves.
  void SetUpOnSimulator(const std::string& scenario = "") {
    SimHarnessOptions o;
    o.tcp = false;
    harness = std::make_unique<SimHarness>(scenario, o);
    ASSERT_TRUE(harness->ok()) << harness->error();
    SetUpProgram(QString::fromStdString(harness->dir()));
    settings->SerialData()->searchForComPortsFromReg();
    settings->SetComMode(Serial);
    settings->SerialData()->SetCOMPort(QString::fromStdString(harness->comName()));
  }

  std::unique_ptr<SimHarness> harness;
};
