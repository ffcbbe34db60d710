// SPDX-License-Identifier: GPL-3.0-or-later
// The memory setup polling against the wire, on a real-time line at 19200
// baud (the simulator paces every byte), through the polling thread, its
// controller and the driver, with the reports handled in the main thread as
// the window handles them (a grid of values and the trend of the selected
// parameter).
//
// Throughput: the thread polls a visible range of 128 parameters in 16-word
// block reads. Between two frames of the simulator's trace the wire limit is
// what the exchanges cost on the line: the bytes of each frame and reply at
// 10 bits, and the module's turnaround before each reply; the achieved time
// is the time between the two frames. Their ratio is the share of the line
// that polling uses.
//
// Latency: values changed in the simulator at random moments are timed until
// the window has them, against the sweep time of the same run.
//
// Main thread: how long the handling of each report takes, and how late a
// 10 ms timer of the main thread fires while polling runs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bus/VornCtrls.h"
#include "common/BenchBus.h"
#include "settings/VornSettings.h"
#include "sim/Simulator.h"
#include "threads/ToolsReceiver.h"
#include "tools/memsetup/model/MemSetupThread.h"
#include "tools/memsetup/model/TrendModel.h"

namespace {

constexpr int kBaud = 19200;
constexpr int kTimeOutMs = 50;
constexpr int kStation = 7, kGroup = 12;
constexpr int kFirst = 0x200, kRows = 8;  // 8 grid lines of 16: 128 parameters visible
constexpr int kThroughputMs = 15000;
constexpr int kChanges = 25;

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// The window's side: a grid of every parameter's value, the trend of the
// selected one, and the time each report takes to handle.
class TBenchWindow : public TToolsReceiver {
 public:
  TMemSetupRec Option;
  std::vector<int> grid = std::vector<int>(0x4000, -2);
  TTrendModel trend;
  std::vector<double> handleUs;
  qint64 params = 0;
  std::function<void(int param, int value)> onValue;

  void ToolsMessage(int code, qintptr lParam) override {
    QElapsedTimer t;
    t.start();
    if (code == tmMemReadFailed && lParam >= 0 && lParam < 0x4000) grid[size_t(lParam)] = -1;
    trend.ToolsMessage(code, lParam);
    handleUs.push_back(double(t.nsecsElapsed()) / 1e3);
  }
  void CopyData(int id, const void* data, int size) override {
    QElapsedTimer t;
    t.start();
    TParamDataRec rec;
    if (id == cdParamValues && ParamDataRecFromCopyData(data, size, rec)) {
      for (int k = 0; k < rec.ValueCount(); ++k) {
        const int p = rec.ParamNr + k;
        if (p > 0x3FFF) continue;
        grid[size_t(p)] = rec.Value(k);
        ++params;
        if (onValue) onValue(p, rec.Value(k));
      }
    }
    trend.CopyData(id, data, size);
    handleUs.push_back(double(t.nsecsElapsed()) / 1e3);
  }
};

struct Installation : vornbench::TInstallation {
  int id = -1;

  Installation() {
    vornsim::ModuleConfig m;
    m.group = kGroup;
    m.station = kStation;
    m.type = "PX1";
    id = sim.addModule(m);
    for (int p = kFirst; p < kFirst + 0x100; ++p) sim.setRam(id, p, uint16_t(p * 7));
    Open(kBaud, kTimeOutMs, 0);
  }
};

void Pump(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

void RunFor(int ms) {
  QElapsedTimer t;
  t.start();
  Pump([&] { return t.elapsed() >= ms; });
}

// Wire time of exchanges from..to-1 of the trace between the completion of
// frame from and of frame to, in ms, and the parameters their replies carried.
struct TWire {
  double limitMs = 0, achievedMs = 0;
  qint64 params = 0;
  int exchanges = 0, failed = 0;
};

TWire Wire(const std::vector<vornsim::TraceEntry>& tr, size_t from, size_t to, int turnaroundUs) {
  TWire w;
  for (size_t i = from; i < to; ++i) {
    const auto& e = tr[i];
    w.limitMs += vornbench::WaitMs(e, kTimeOutMs, turnaroundUs) + vornbench::BytesMs(e.out.size(), kBaud);
    if (e.out.empty())
      ++w.failed;
    else
      // Data: four hex digits a word before the sign-off and checksum.
      w.params += qint64(e.out.size() - 2) / 4;
    w.limitMs += vornbench::BytesMs(tr[i + 1].in.size(), kBaud);
    ++w.exchanges;
  }
  w.achievedMs = double(tr[to].timeUs - tr[from].timeUs) / 1000.0;
  return w;
}

// Frames of the trace that start a sweep (the block read at the range start).
std::vector<size_t> SweepStarts(const std::vector<vornsim::TraceEntry>& tr, int first) {
  const std::string want = QStringLiteral("%1L").arg(first, 4, 16, QLatin1Char('0')).toUpper().toStdString();
  std::vector<size_t> out;
  for (size_t i = 0; i < tr.size(); ++i) {
    const std::string in(tr[i].in.begin(), tr[i].in.end());
    if (in.find(want) != std::string::npos) out.push_back(i);
  }
  return out;
}

bool Throughput(Installation& inst) {
  TBenchWindow win;
  win.Option.Sel = TSel(kGroup, kStation);
  win.Option.startParam = kFirst;
  win.Option.stopParam = kFirst + kRows * 16 - 1;
  win.Option.SelParamNr = kFirst + 5;
  win.Option.UpdatePrio = 0;
  win.Option.UseMultParam = true;
  win.trend.SetSource(kFirst + 5, mtRAM);
  TMemSetupThreadCtrl polling;
  if (!polling.Start(inst.ctrl.get(), &win, &win.Option)) return false;
  RunFor(1000);  // past the probe and the help texts
  inst.sim.clearTrace();
  win.handleUs.clear();

  // A timer of the main thread, as a window's, and how late it fires.
  std::vector<double> lateMs;
  QElapsedTimer since;
  since.start();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    lateMs.push_back(double(since.nsecsElapsed()) / 1e6 - 10.0);
    since.restart();
  });
  tick.start(10);
  RunFor(kThroughputMs);
  tick.stop();
  polling.Stop();
  Pump([&] { return polling.Status() == tWaiting; });

  const auto tr = inst.sim.trace();
  if (tr.size() < 10) return false;
  // From the first to the last frame whose reply came in full.
  const TWire w = Wire(tr, 0, tr.size() - 1, inst.sim.turnaroundUs());
  std::printf("  polling of %d visible parameters in block reads of 16:\n", kRows * 16);
  std::printf("    %d exchanges, %lld parameters in %.2f s; wire limit %.2f s\n", w.exchanges,
              static_cast<long long>(w.params), w.achievedMs / 1000.0, w.limitMs / 1000.0);
  std::printf("    achieved %.1f parameters/s, wire limit %.1f parameters/s: %.1f %% of the limit%s\n",
              double(w.params) * 1000.0 / w.achievedMs, double(w.params) * 1000.0 / w.limitMs,
              w.limitMs / w.achievedMs * 100.0, w.failed ? " (some exchanges failed)" : "");
  std::printf(
      "    report handling in the main thread: mean %.1f us, 99 %% %.1f us, max %.1f us (%zu reports)\n",
      win.handleUs.empty()
          ? 0.0
          : std::accumulate(win.handleUs.begin(), win.handleUs.end(), 0.0) / double(win.handleUs.size()),
      Percentile(win.handleUs, 0.99), Percentile(win.handleUs, 1.0), win.handleUs.size());
  std::printf("    a 10 ms timer of the main thread: late by 99 %% %.2f ms, max %.2f ms\n",
              Percentile(lateMs, 0.99), Percentile(lateMs, 1.0));
  const double share = w.limitMs / w.achievedMs * 100.0;
  std::printf("    target at least 95 %% of the limit: %s; report handling under 5 ms: %s\n",
              share >= 95.0 ? "met" : "MISSED", Percentile(win.handleUs, 1.0) < 5000.0 ? "met" : "MISSED");
  return w.failed == 0;
}

bool Latency(Installation& inst) {
  TBenchWindow win;
  win.Option.Sel = TSel(kGroup, kStation);
  win.Option.startParam = kFirst;
  win.Option.stopParam = kFirst + kRows * 16 - 1;
  win.Option.SelParamNr = kFirst + 5;
  win.Option.UpdatePrio = 8;  // "Medium", the setting's default
  win.Option.UseMultParam = true;
  win.trend.SetSource(kFirst + 5, mtRAM);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pickParam(kFirst, kFirst + kRows * 16 - 1);
  std::uniform_int_distribution<int> pickDelay(50, 700);

  int waitingParam = -1, waitingValue = -1;
  QElapsedTimer changed;
  std::vector<double> latMs;
  win.onValue = [&](int p, int v) {
    if (p == waitingParam && v == waitingValue) {
      latMs.push_back(double(changed.nsecsElapsed()) / 1e6);
      waitingParam = -1;
    }
  };
  TMemSetupThreadCtrl polling;
  if (!polling.Start(inst.ctrl.get(), &win, &win.Option)) return false;
  RunFor(1000);
  inst.sim.clearTrace();
  quint16 next = 0x8000;
  for (int i = 0; i < kChanges; ++i) {
    RunFor(pickDelay(rng));
    waitingParam = pickParam(rng);
    waitingValue = ++next;
    changed.start();
    inst.sim.setRam(inst.id, waitingParam, quint16(waitingValue));
    QElapsedTimer guard;
    guard.start();
    Pump([&] { return waitingParam < 0 || guard.elapsed() > 5000; });
    if (waitingParam >= 0) {
      std::printf("    a change of $%04X was not reported within 5 s\n", waitingParam);
      polling.Stop();
      return false;
    }
  }
  polling.Stop();
  Pump([&] { return polling.Status() == tWaiting; });

  const auto tr = inst.sim.trace();
  const auto starts = SweepStarts(tr, kFirst);
  std::vector<double> sweepMs;
  for (size_t i = 1; i < starts.size(); ++i)
    sweepMs.push_back(double(tr[starts[i]].timeUs - tr[starts[i - 1]].timeUs) / 1000.0);
  const double sweep = Percentile(sweepMs, 1.0);
  const double worst = Percentile(latMs, 1.0);
  std::printf("  a value changed in the simulator, until the window has it (priority Medium):\n");
  std::printf(
      "    %d changes: mean %.1f ms, max %.1f ms; longest sweep %.1f ms (mean %.1f ms)\n", kChanges,
      std::accumulate(latMs.begin(), latMs.end(), 0.0) / double(latMs.size()), worst, sweep,
      sweepMs.empty() ? 0.0 : std::accumulate(sweepMs.begin(), sweepMs.end(), 0.0) / double(sweepMs.size()));
  std::printf("    max latency %.1f ms against one sweep plus 50 ms = %.1f ms: %s\n", worst, sweep + 50.0,
              worst <= sweep + 50.0 ? "within" : "OVER");
  std::printf("    report handling in the main thread: 99 %% %.1f us, max %.1f us (%zu reports): %s\n",
              Percentile(win.handleUs, 0.99), Percentile(win.handleUs, 1.0), win.handleUs.size(),
              Percentile(win.handleUs, 1.0) < 5000.0 ? "under 5 ms" : "OVER 5 ms");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto inst = std::make_unique<Installation>();
  std::printf("Memory setup polling on a real-time line at %d baud (turnaround %d us)\n", kBaud,
              inst->sim.turnaroundUs());
  if (!inst->ok) {
    std::printf("  (the simulated bus did not open)\n");
    return 1;
  }
  bool all = true;
  for (bool (*job)(Installation&) : {Throughput, Latency}) {
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
      done = inst->ok && job(*inst);
      if (!done) {
        std::printf("    (the line failed during the run; measuring again)\n");
        inst.reset();
        inst = std::make_unique<Installation>();
      }
    }
    all = all && done;
  }
  return all ? 0 : 1;
}
