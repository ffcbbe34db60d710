// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks against a simulated line share: a temporary settings
// folder named in the environment as the program reads it, an installation
// on COM7 with a real-time simulator behind it, the wire cost of bytes and
// exchanges on that line, and the timing of a job from its start until its
// thread waits again.
#pragma once

#include <QCoreApplication>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"
#include "sim/Simulator.h"

class TBaseThreadCtrls;

namespace vornbench {

// Makes a temporary folder from `name` (ending in XXXXXX) and points
// VORN_CONFIG_DIR and VORN_SERIALCOMM at it; with `builtDriver`, also
// VORN_DRIVER at the driver built with the benchmarks unless it names
// another. Empty when the folder could not be made.
std::string MakeSettingsDir(const char* name = "vornbench-XXXXXX", bool builtDriver = true);

// A simulated installation on a pseudo-terminal registered as COM7. The
// constructor makes the folder; the caller adds its modules to `sim` and
// then calls Open.
struct TInstallation {
  std::string dir;
  vornsim::Simulator sim;
  std::unique_ptr<TSettings> settings;
  std::unique_ptr<TVornCtrl> ctrl;
  bool ok = false;

  TInstallation();
  ~TInstallation();
  TInstallation(const TInstallation&) = delete;
  TInstallation& operator=(const TInstallation&) = delete;

  // Starts the simulator in real time and opens the bus on this line;
  // `withNet` sets the network data to this machine. Sets and returns ok.
  bool Open(int baud, int timeOutMs, int repeats, bool withNet = true);
};

// A byte costs 10 bits in whole microseconds, as the simulator paces it (a
// little under the exact wire time), so overheads are measured against the
// line the job really ran on.
inline double BytesMs(std::size_t bytes, int baud) {
  return double(bytes) * (double(10'000'000 / baud) / 1000.0);
}

// What an exchange waits on the line besides its bytes: the module's
// turnaround before a reply, or the time-out after a frame nobody answered.
inline double WaitMs(const vornsim::TraceEntry& e, int timeOutMs, int turnaroundUs) {
  return e.out.empty() ? double(timeOutMs) : turnaroundUs / 1000.0;
}

// Woken by every report; no polling, so that the line threads keep the CPU.
inline void Pump(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs one job from `start` until `ended` holds and its thread waits again
// (everything the job puts on the wire lies in between). ms, or -1 when it
// did not start.
double TimeJobMs(const TBaseThreadCtrls& ctrl, const std::function<bool()>& start,
                 const std::function<bool()>& ended);

}  // namespace vornbench
