// A bus controller on the real driver library and a simulated installation,
// with short time-outs; helpers to read the simulator's frame trace.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <QStringList>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bus/Vorn30Dyn.h"
#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"
#include "support/SimHarness.h"

inline const TVornDriver& RealDriver() {
  static TVornDriver d;
  static const int r = BindDriverLibraryAt(QStringLiteral(VORN_DRIVER_PATH), d);
  (void)r;
  return d;
}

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
    ASSERT_TRUE(RealDriver().bound()) << RealDriver().result << " " << RealDriver().path.toStdString();
    SimHarnessOptions o;
    o.tcp = false;
    harness = std::make_unique<SimHarness>(scenario, o);
    ASSERT_TRUE(harness->ok()) << harness->error();
    if (via() == Via::Tcp) {
      ASSERT_NO_FATAL_FAILURE(ListenInRange());
    }
    settings = std::make_unique<TSettings>(QString::fromStdString(harness->dir() + "/VORNBus.ini"));
    settings->LoadDefault();
    settings->NetData()->SetIPAddress(QStringLiteral("127.0.0.1"));
    QStringList list{QStringLiteral("127.0.0.1")};
    while (list.size() < 10) list << QString();
    settings->NetData()->SetIPAddressList(list);
    if (port > 0) settings->NetData()->SetPortNumber(port);
    settings->NetData()->SetTimeOut(100);  // the least the settings take
    settings->SerialData()->SetCOMPort(QString::fromStdString(harness->comName()));
    settings->SerialData()->SetBaudrate(19200);
    // Short waits, one try: a silent exchange is one frame in the trace.
    settings->SerialData()->SetTimeOut(50);
    settings->SerialData()->SetRepeats(1);
    settings->SetComMode(via() == Via::Pty ? Serial : Net);
    ctrl = std::make_unique<TVornCtrl>(settings.get(), &RealDriver());
    ASSERT_TRUE(ctrl->Setup()) << ctrl->InitVornBusErrMsg(false).toStdString();
    sim().clearTrace();
  }

  void TearDown() override {
    ctrl.reset();
    settings.reset();
    harness.reset();
  }

  void ListenInRange() {
    port = ListenGatewayPort(sim());
    ASSERT_GT(port, 0) << "no free gateway port";
  }

  vornsim::Simulator& sim() { return harness->sim(); }
  int id(const char* name) { return sim().moduleByName(name); }

  void ExpectFrames(const std::vector<Want>& want) {
    const auto got = Frames(sim());
    const auto exp = Expected(want);
    EXPECT_EQ(got, exp) << "got:\n" << Show(got) << "expected:\n" << Show(exp);
  }

  std::unique_ptr<SimHarness> harness;
  std::unique_ptr<TSettings> settings;
  std::unique_ptr<TVornCtrl> ctrl;
  int port = -1;
};

inline std::string ParamName(const ::testing::TestParamInfo<Via>& i) {
  return ViaName(i.param);
}
