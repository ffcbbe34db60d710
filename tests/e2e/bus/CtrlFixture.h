// A bus controller on the real driver library and a simulated installation,
// reached over the pseudo-terminal or over the TCP gateway.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <QStringList>
#include <memory>
#include <random>
#include <string>

#include "bus/Vorn30Dyn.h"
#include "bus/VornCtrls.h"
#include "settings/VornNetData.h"
#include "settings/VornSerialData.h"
#include "settings/VornSettings.h"
#include "support/SimHarness.h"

inline constexpr int kSerialTimeout = 80;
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
delay_ms = 500
)";

// The driver, bound once from the file the build made.
inline const TVornDriver& CtrlDriver() {
  static TVornDriver d;
  static const int r = BindDriverLibraryAt(QStringLiteral(VORN_DRIVER_PATH), d);
  (void)r;
  return d;
}

// The command of a traced frame: after the start byte and `addressLen`
// address bytes, before the sign-off and checksum.
inline std::string CommandOf(const std::vector<uint8_t>& f, size_t addressLen) {
  if (f.size() < addressLen + 3) return {};
  return std::string(f.begin() + 1 + static_cast<long>(addressLen), f.end() - 2);
}

// Settings for this installation: serial on the harness's COM name, or the
// gateway on loopback (never a private-range address).
inline void ConfigureSettings(TSettings& s, Via via, int tcpPort) {
  s.LoadDefault();
  s.NetData()->SetIPAddress(QStringLiteral("127.0.0.1"));
  QStringList list{QStringLiteral("127.0.0.1")};
  while (list.size() < 10) list << QString();
  s.NetData()->SetIPAddressList(list);
  s.NetData()->SetPortNumber(tcpPort);
  s.NetData()->SetTimeOut(kNetTimeout);
  s.SerialData()->SetCOMPort(QStringLiteral("COM7"));
  s.SerialData()->SetBaudrate(19200);
  s.SerialData()->SetTimeOut(kSerialTimeout);
  s.SerialData()->SetRepeats(kRepeats);
  s.SetComMode(via == Via::Pty ? Serial : Net);
}

class CtrlFixture {
 protected:
  virtual ~CtrlFixture() = default;
  virtual Via via() const = 0;

  void Start() {
    ASSERT_TRUE(CtrlDriver().bound()) << CtrlDriver().result;
    SimHarnessOptions o;
    o.tcp = false;
    harness = std::make_unique<SimHarness>(kCtrlScenario, o);
    ASSERT_TRUE(harness->ok()) << harness->error();
    // The settings take gateway ports 1024..9999 only.
    ASSERT_NO_FATAL_FAILURE(ListenInRange());
    pump = sim().moduleByName("pump");
    ASSERT_GT(pump, 0);
    settings = std::make_unique<TSettings>(QString::fromStdString(harness->dir() + "/VORNBus.ini"));
    ConfigureSettings(*settings, via(), port);
    ASSERT_EQ(settings->SerialData()->COMPort(), QStringLiteral("COM7"));
    ASSERT_EQ(settings->NetData()->PortNumber(), port);
    ctrl = std::make_unique<TVornCtrl>(settings.get(), &CtrlDriver());
    ASSERT_TRUE(ctrl->Setup()) << ctrl->BusH();
  }
  void Finish() {
    ctrl.reset();
    settings.reset();
    harness.reset();
  }
  void ListenInRange() {
    port = ListenGatewayPort(sim());
    ASSERT_GT(port, 0) << "no free gateway port";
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

  std::unique_ptr<SimHarness> harness;
  std::unique_ptr<TSettings> settings;
  std::unique_ptr<TVornCtrl> ctrl;
  int port = -1;
  int pump = -1;
};
