// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated installation for end-to-end tests: a temporary settings folder
// ($VORN_CONFIG_DIR and $VORN_SERIALCOMM point into it while the harness
// lives), a simulator loaded from scenario text, serving a pseudo-terminal
// registered under a COM name and an ephemeral TCP gateway port on 127.0.0.1.
// Standard library only (plus the simulator), so it builds before the core.
#pragma once
#include <unistd.h>

#include <ctime>
#include <ostream>
#include <random>
#include <string>

#include "sim/Simulator.h"

// The two ways of reaching the simulator, for tests that run over both.
enum class Via { Pty, Tcp };
inline const char* ViaName(Via v) {
  return v == Via::Pty ? "Pty" : "Tcp";
}
inline void PrintTo(Via v, std::ostream* os) {
  *os << ViaName(v);
}

// Puts the simulator's gateway on a free port that the bus settings accept
// (they keep gateway ports to 1024..9999, so an ephemeral port will not do);
// answers the port, or -1 when none was free.
inline int ListenGatewayPort(vornsim::Simulator& sim) {
  std::mt19937 rng(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
  for (int i = 0; i < 100; ++i) {
    const int p = 2000 + static_cast<int>(rng() % 7900);
    if (sim.listenTcp(p) == p) return p;
  }
  return -1;
}

struct SimHarnessOptions {
  std::string comName = "COM7";
  bool pty = true;
  bool tcp = true;
  bool realTime = false;
};

class SimHarness {
 public:
  explicit SimHarness(const std::string& scenarioText, SimHarnessOptions opts = {});
  ~SimHarness();
  SimHarness(const SimHarness&) = delete;
  SimHarness& operator=(const SimHarness&) = delete;

  // False when set-up failed; error() says why (tests: ASSERT_TRUE(h.ok()) << h.error()).
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  const std::string& comName() const { return opts_.comName; }
  const std::string& devicePath() const { return link_; }  // the link to the pty slave ("" without one)
  int tcpPort() const { return port_; }
  const std::string& dir() const { return dir_; }  // the temporary folder
  const std::string& mapFile() const { return map_; }
  vornsim::Simulator& sim() { return sim_; }

 private:
  SimHarnessOptions opts_;
  vornsim::Simulator sim_;
  std::string dir_, link_, map_, error_;
  int port_ = -1;
  bool ok_ = false;
  bool hadConfig_ = false, hadMap_ = false;
  std::string oldConfig_, oldMap_;
};
