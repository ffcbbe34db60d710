// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SimBus.h"

#include <QDir>
#include <QStringList>

#include "settings/VornNetData.h"
#include "settings/VornSerialData.h"

#ifndef VORN_DRIVER_PATH
// Connects a test to the simulated bus: it binds the driver library, starts a harness, opens a
// gateway port if wanted and writes matching communication settings. SimBus does these steps in
// that order and stops at the first failure, leaving the reason in error_. Whatever was not
// reached stays null, so ok() has to be checked before the harness or the settings are used.
#define VORN_DRIVER_PATH ""
#endif

// Both statics are set up on the first call, so the library is bound once. The result is dropped
// because callers ask bound() on the driver.
const TVornDriver& TestDriver() {
  static TVornDriver d;
  static const int r = BindDriverLibraryAt(QStringLiteral(VORN_DRIVER_PATH), d);
  (void)r;
  return d;
}

void ReachSimulator(TSettings& s, const SimHarness& h, Via via, int gatewayPort, const LineTiming& t) {
  ReachSimulator(s, h.devicePath().empty() ? std::string() : h.comName(), via, gatewayPort, t);
}

void ReachSimulator(TSettings& s, const std::string& comName, Via via, int gatewayPort, const LineTiming& t) {
  s.NetData()->SetIPAddress(QStringLiteral("127.0.0.1"));
  QStringList list{QStringLiteral("127.0.0.1")};
  while (list.size() < 10) list << QString();
  // The list is filled up to ten entries: loopback and nine null strings.
  s.NetData()->SetIPAddressList(list);
  if (gatewayPort > 0) s.NetData()->SetPortNumber(gatewayPort);
  if (t.netTimeOutMs > 0) s.NetData()->SetTimeOut(t.netTimeOutMs);
  if (!comName.empty()) s.SerialData()->SetCOMPort(QString::fromStdString(comName));
  if (t.baud > 0) s.SerialData()->SetBaudrate(t.baud);
  if (t.serialTimeOutMs > 0) s.SerialData()->SetTimeOut(t.serialTimeOutMs);
  // Zero repeats is a valid choice, so only a negative value leaves the setting alone.
  if (t.repeats >= 0) s.SerialData()->SetRepeats(t.repeats);
  s.SetComMode(via == Via::Pty ? Serial : Net);
}

SimBus::SimBus(const std::string& scenario, Via via, LineTiming t)
    : SimBus(scenario, [&] {
        SimBusOptions o;
        o.via = via;
        o.timing = t;
        return o;
      }()) {}

SimBus::SimBus(const std::string& scenario, SimBusOptions o) : opts_(std::move(o)) {
  if (!TestDriver().bound()) {
    error_ = "driver not bound: " + TestDriver().path.toStdString();
    return;
  }
  harness_ = std::make_unique<SimHarness>(scenario, opts_.harness);
  if (!harness_->ok()) {
    error_ = harness_->error();
    return;
  }
  if (opts_.via == Via::Tcp || opts_.gateway) {
    // The settings keep gateway ports to 1024..9999.
    port_ = ListenGatewayPort(harness_->sim());
    if (port_ < 0) {
      error_ = "no free gateway port";
      return;
    }
  }
  settings_ =
      std::make_unique<TSettings>(QDir(QString::fromStdString(harness_->dir())).filePath("VORNBus.ini"));
  settings_->LoadDefault();
  ReachSimulator(*settings_, *harness_, opts_.via, port_, opts_.timing);
  // Reading the port back shows whether the settings took it. Over the pseudo-terminal the port
  // does not carry the test's traffic, so it is not checked.
  if (opts_.via == Via::Tcp && settings_->NetData()->PortNumber() != port_)
    error_ = "the settings refused gateway port " + std::to_string(port_);
}
