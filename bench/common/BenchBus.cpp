// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/BenchBus.h"

#include <stdlib.h>

#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <filesystem>

#include "threads/BaseThreadCtrls.h"

namespace vornbench {

std::string MakeSettingsDir(const char* name, bool builtDriver) {
  std::string tmpl = (std::filesystem::temp_directory_path() / name).string();
  // mkdtemp fills in the X's inside tmpl itself, so from here on tmpl is the real folder name.
  if (!mkdtemp(tmpl.data())) return {};
  setenv("VORN_CONFIG_DIR", tmpl.c_str(), 1);
  setenv("VORN_SERIALCOMM", (tmpl + "/serialcomm.ini").c_str(), 1);
  if (builtDriver && !getenv("VORN_DRIVER")) setenv("VORN_DRIVER", VORN_DRIVER_PATH, 1);
  return tmpl;
}

TInstallation::TInstallation() : dir(MakeSettingsDir()) {}

TInstallation::~TInstallation() {
  // The controller goes first, since it uses the settings by pointer and still has the simulator's
  // line open.
  ctrl.reset();
  sim.stop();
  std::error_code ec;
  // With an error_code a failed removal cannot throw out of the destructor.
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

bool TInstallation::Open(int baud, int timeOutMs, int repeats, bool withNet) {
  ok = false;
  if (dir.empty()) return false;
  std::string err;
  if (!sim.openPty(dir + "/ttyVORN0", "COM7", "", &err)) {
    std::fprintf(stderr, "simulator: %s\n", err.c_str());
    return false;
  }
  sim.setRealTime(true);
  if (!sim.start()) return false;
  settings = std::make_unique<TSettings>(QString::fromStdString(dir + "/VORNBus.ini"));
  settings->LoadDefault();
  if (withNet) settings->NetData()->SetIPAddress(QStringLiteral("127.0.0.1"));
  settings->SerialData()->SetCOMPort(QStringLiteral("COM7"));
  settings->SerialData()->SetBaudrate(baud);
  settings->SerialData()->SetTimeOut(timeOutMs);
  settings->SerialData()->SetRepeats(repeats);
  ctrl = std::make_unique<TVornCtrl>(settings.get());
  ok = ctrl->Setup();
  return ok;
}

double TimeJobMs(const TBaseThreadCtrls& ctrl, const std::function<bool()>& start,
                 const std::function<bool()>& ended) {
  QElapsedTimer t;
  t.start();
  if (!start()) return -1;
  Pump([&] { return ended() && ctrl.Status() == tWaiting; });
  return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace vornbench
