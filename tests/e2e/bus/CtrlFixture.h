// SPDX-License-Identifier: GPL-3.0-or-later
// A bus controller on the real driver library and a simulated installation,
// reached over the pseudo-terminal or over the TCP gateway.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bus/Vorn30Dyn.h"
#include "bus/VornCtrls.h"
#include "settings/VornNetData.h"
#include "settings/VornSerialData.h"
#include "settings/VornSettings.h"
#include "support/SimBus.h"

// Waits that a busy machine cannot outlast where a module answers.
inline constexpr int kSerialTimeout = 250;
inline constexpr int kRepeats = 3;
inline constexpr int kNetTimeout = 250;

inline const char* kCtrlScenario = R"([bus]
turnaround_us = 200

[module pump]
group = 5
station = 12
type = PX1
item = Pump
ram.0010 = 1234
read_only = 0020
help.0010 = Speed
help2.0010 = rpm

[module other]
station = 20
type = B96
baud = 9600

[module slow]
station = 40
delay_ms = 2000
)";

// The command of a traced frame: after the start byte and `addressLen`
// address bytes, before the sign-off and checksum.
inline std::string CommandOf(const std::vector<uint8_t>& f, size_t addressLen) {
  if (f.size() < addressLen + 3) return {};
  return std::string(f.begin() + 1 + static_cast<long>(addressLen), f.end() - 2);
}

inline constexpr LineTiming kCtrlTiming{19200, kSerialTimeout, kRepeats, kNetTimeout};

class CtrlFixture {
 protected:
  virtual ~CtrlFixture() = default;
  virtual Via via() const = 0;

  void Start() {
    SimBusOptions o;
    o.via = via();
    o.timing = kCtrlTiming;
    o.gateway = true;
    bus = std::make_unique<SimBus>(kCtrlScenario, o);
    ASSERT_TRUE(bus->ok()) << bus->error();
    harness = &bus->harness();
    settings = &bus->settings();
    port = bus->gatewayPort();
    pump = sim().moduleByName("pump");
    ASSERT_GT(pump, 0);
    ASSERT_EQ(settings->SerialData()->COMPort(), QStringLiteral("COM7"));
    ASSERT_EQ(settings->NetData()->PortNumber(), port);
    ctrl = std::make_unique<TVornCtrl>(settings, &bus->driver());
    ASSERT_TRUE(ctrl->Setup()) << ctrl->BusH();
  }
  void Finish() {
    ctrl.reset();
    bus.reset();
  }
  // The installation back after sim().stop(): the same COM name on a new
  // pseudo-terminal, the gateway on the same port.
  void Reopen() {
    std::string err;
    if (via() == Via::Pty) {
      ASSERT_TRUE(sim().openPty(harness->devicePath(), harness->comName(), "", &err)) << err;
    } else {
      ASSERT_EQ(sim().listenTcp(port, &err), port) << err;
    }
    ASSERT_TRUE(sim().start());
  }
  vornsim::Simulator& sim() { return harness->sim(); }

  std::unique_ptr<SimBus> bus;
  SimHarness* harness = nullptr;
  TSettings* settings = nullptr;
  std::unique_ptr<TVornCtrl> ctrl;
  int port = -1;
  int pump = -1;
};
