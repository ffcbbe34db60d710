// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SimHarness.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// Runs a simulator in a temporary folder of its own and points two environment variables there, so
// that the program under test finds its configuration and port map in it. The constructor opens
// the pseudo-terminal and TCP port as asked, and ok_ turns true only after the last step. The
// destructor undoes it all.
void saveEnv(const char* name, bool& had, std::string& old) {
  const char* v = std::getenv(name);
  had = v != nullptr;
  if (v) old = v;
}

void restoreEnv(const char* name, bool had, const std::string& old) {
  if (had)
    setenv(name, old.c_str(), 1);
  else
    unsetenv(name);
}

}  // namespace

SimHarness::SimHarness(const std::string& scenarioText, SimHarnessOptions opts) : opts_(std::move(opts)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vornsim-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    error_ = "cannot make a temporary folder";
    return;
  }
  dir_ = tmpl;
  map_ = dir_ + "/serialcomm.ini";
  if (opts_.pty) link_ = dir_ + "/ttyVORN0";
  // The old values must be saved before setenv replaces them.
  saveEnv("VORN_CONFIG_DIR", hadConfig_, oldConfig_);
  saveEnv("VORN_SERIALCOMM", hadMap_, oldMap_);
  setenv("VORN_CONFIG_DIR", dir_.c_str(), 1);
  setenv("VORN_SERIALCOMM", map_.c_str(), 1);

  if (!sim_.loadScenario(scenarioText, &error_)) {
    error_ = "scenario: " + error_;
    return;
  }
  sim_.setRealTime(opts_.realTime);
  if (opts_.pty && !sim_.openPty(link_, opts_.comName, "", &error_)) {
    error_ = "pty: " + error_;
    return;
  }
  if (opts_.tcp) {
    // Port 0 lets the system pick a free port.
    port_ = sim_.listenTcp(0, &error_);
    if (port_ < 0) {
      error_ = "tcp: " + error_;
      return;
    }
  }
  if (!sim_.start()) {
    error_ = "the simulator did not start";
    return;
  }
  ok_ = true;
}

// The simulator stops before its folder is deleted. The error_code form keeps a failed delete from
// throwing.
SimHarness::~SimHarness() {
  sim_.stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  restoreEnv("VORN_CONFIG_DIR", hadConfig_, oldConfig_);
  restoreEnv("VORN_SERIALCOMM", hadMap_, oldMap_);
}
