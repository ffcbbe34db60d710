// SPDX-License-Identifier: GPL-3.0-or-later
// The bus end of an end-to-end test: the real driver library bound once, a
// running simulator (SimHarness), and communication settings that reach it
// over the line a test names (the pseudo-terminal or the TCP gateway).
#pragma once
#include <memory>
#include <string>

#include "bus/Vorn30Dyn.h"
#include "settings/VornSettings.h"
#include "support/SimHarness.h"

// The driver library the build made, bound once for the whole program.
const TVornDriver& TestDriver();

// How the settings wait on the line; 0 (or less) leaves the settings' own.
struct LineTiming {
  int baud = 19200;
  int serialTimeOutMs = 50;
  int repeats = 1;         // -1: the settings' own
  int netTimeOutMs = 100;  // the least the settings take
};

// Points s at the harness's simulator: the serial line on its COM name
// (when it has a pseudo-terminal), the gateway on 127.0.0.1:gatewayPort
// (when > 0), communication mode by via. The address list holds loopback
// only, so that a search never leaves this machine.
void ReachSimulator(TSettings& s, const SimHarness& h, Via via, int gatewayPort, const LineTiming& t = {});
// The same with the COM name of a simulator this program did not start
// (empty: the serial port stays as it is).
void ReachSimulator(TSettings& s, const std::string& comName, Via via, int gatewayPort,
                    const LineTiming& t = {});

struct SimBusOptions {
  Via via = Via::Pty;
  LineTiming timing;
  // Listen on a gateway port the settings accept even over the pty.
  bool gateway = false;
  SimHarnessOptions harness = [] {
    SimHarnessOptions o;
    o.tcp = false;  // an ephemeral port is one the settings refuse
    return o;
  }();
};

// A running simulator loaded from scenario text, settings reaching it
// ("VORNBus.ini" in the harness's folder, not saved) and the bound driver.
class SimBus {
 public:
  explicit SimBus(const std::string& scenario, SimBusOptions o = {});
  SimBus(const std::string& scenario, Via via, LineTiming t = {});

  // False when set-up failed; error() says why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  Via via() const { return opts_.via; }
  SimHarness& harness() { return *harness_; }
  vornsim::Simulator& sim() { return harness_->sim(); }
  TSettings& settings() { return *settings_; }
  int gatewayPort() const { return port_; }  // -1 without one
  const TVornDriver& driver() const { return TestDriver(); }

 private:
  SimBusOptions opts_;
  std::unique_ptr<SimHarness> harness_;
  std::unique_ptr<TSettings> settings_;
  int port_ = -1;
  std::string error_;
};
