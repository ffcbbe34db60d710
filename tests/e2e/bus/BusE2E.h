// SPDX-License-Identifier: GPL-3.0-or-later
// A bus controller on the real driver library and a simulated installation,
// with short time-outs; helpers to read the simulator's frame trace.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bus/Vorn30Dyn.h"
#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"
#include "support/SimBus.h"

using Frame = std::vector<uint8_t>;

// What the modules saw, in order.
inline std::vector<Frame> Frames(vornsim::Simulator& sim) {
  std::vector<Frame> r;
  for (const auto& t : sim.trace()) r.push_back(t.in);
  return r;
}

// One expected frame: C0, address, command, BC, checksum (the simulator's
// own frame builder).
struct Want {
  Want(int g, int s, std::string c, std::string t = {}, std::string i = {})
      : group(g), station(s), command(std::move(c)), type(std::move(t)), item(std::move(i)) {}
  int group, station;
  std::string command;
  std::string type, item;
  Frame frame() const { return vornsim::MakeFrame(group, station, command, type, item); }
};

inline std::string Show(const std::vector<Frame>& fs) {
  std::string s;
  for (const auto& f : fs) s += vornsim::HexBytes(f) + "\n";
  return s;
}

inline std::vector<Frame> Expected(const std::vector<Want>& w) {
  std::vector<Frame> r;
  for (const auto& x : w) r.push_back(x.frame());
  return r;
}

class BusE2E : public ::testing::TestWithParam<Via> {
 protected:
  virtual Via via() const { return GetParam(); }

  void Start(const std::string& scenario) {
    // One try: a silent exchange is one frame in the trace. The wait is one
    // that a busy machine cannot outlast: these tests expect answers nearly
    // everywhere, and only their few silent exchanges cost it.
    bus = std::make_unique<SimBus>(scenario, via(), LineTiming{19200, 250, 1, 250});
    ASSERT_TRUE(bus->ok()) << bus->error();
    harness = &bus->harness();
    settings = &bus->settings();
    port = bus->gatewayPort();
    ctrl = std::make_unique<TVornCtrl>(settings, &bus->driver());
    ASSERT_TRUE(ctrl->Setup()) << ctrl->InitVornBusErrMsg(false).toStdString();
    sim().clearTrace();
  }

  void TearDown() override {
    ctrl.reset();
    bus.reset();
  }

  vornsim::Simulator& sim() { return harness->sim(); }
  int id(const char* name) { return sim().moduleByName(name); }

  void ExpectFrames(const std::vector<Want>& want) {
    const auto got = Frames(sim());
    const auto exp = Expected(want);
    EXPECT_EQ(got, exp) << "got:\n" << Show(got) << "expected:\n" << Show(exp);
  }

  std::unique_ptr<SimBus> bus;
  SimHarness* harness = nullptr;
  TSettings* settings = nullptr;
  std::unique_ptr<TVornCtrl> ctrl;
  int port = -1;
};

inline std::string ParamName(const ::testing::TestParamInfo<Via>& i) {
  return ViaName(i.param);
}
