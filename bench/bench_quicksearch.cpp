// SPDX-License-Identifier: GPL-3.0-or-later
// The quick search against the normal walk on the sample installation
// (sim/scenarios/sample.vsim, its modules set to 19200 baud), on a
// real-time line at 19200 baud with the configured time-out of 110 ms and
// three tries: the quick search over the whole address space, then the
// normal walk of the same bus over groups 0, 61, 62, 63 and 1 to 12 (which
// hold every module of the installation), and the two lists of modules
// compared.
//
// The normal walk of the whole space (about 22 minutes) is extrapolated from
// that part: the rest, groups 13 to 60, is 3024 silent addresses and 48
// silent master tests, each the cost of one silent exchange measured on the
// same line. `--full` walks the whole space instead.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bus/VornCtrls.h"
#include "common/BenchBus.h"
#include "settings/VornSettings.h"
#include "sim/Simulator.h"
#include "threads/SearchThreads.h"
#include "threads/ToolsReceiver.h"

namespace {

constexpr int kBaud = 19200;
constexpr int kTimeOutMs = 110;
constexpr int kTries = 3;

using Found = std::tuple<int, int, std::string, int>;

class TBenchReceiver : public TToolsReceiver {
 public:
  bool ended = false;
  qintptr count = 0;
  std::vector<Found> found;
  void ToolsMessage(int code, qintptr lParam) override {
    if (code == tmSearchEnded) {
      ended = true;
      count = lParam;
    }
  }
  void CopyData(int id, const void* data, int size) override {
    TCfgRec r;
    if (id == cdFoundModule && CfgRecFromCopyData(data, size, r))
      found.emplace_back(r.Group, r.StnAddr, r.TypeId.str().toStdString(), int(r.NodeType));
  }
};

struct Installation : vornbench::TInstallation {
  Installation() {
    QFile f(QStringLiteral(VORN_SOURCE_DIR "/sim/scenarios/sample.vsim"));
    if (!f.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "sample.vsim not found\n");
      return;
    }
    // The sample's modules answer at 4800; here the line runs at 19200.
    QString text = QString::fromLatin1(f.readAll());
    text.replace(QRegularExpression(QStringLiteral("(?m)^baud = 4800$")), QStringLiteral("baud = 19200"));
    std::string err;
    if (!sim.loadScenario(text.toStdString(), &err)) {
      std::fprintf(stderr, "simulator: %s\n", err.c_str());
      return;
    }
    Open(kBaud, kTimeOutMs, kTries, false);
  }
};

struct Run {
  double seconds = -1;
  size_t exchanges = 0;
  TBenchReceiver rx;
};

// A range search over groups g1..g2 of the walk order (-1: all), all stations.
void Search(Installation& inst, bool quick, int g1, int g2, Run& run) {
  inst.sim.clearTrace();
  TSearchOptions opt;
  opt.Quick = quick;
  const TSel start(g1, 0), stop(g1 < 0 ? 63 : g2, 63);
  TSel first(start);
  if (first.Group() < 0) first.SetGroup(0);
  first.SetStnAddr(1);
  TSearchThreadCtrl sc;
  const double ms = vornbench::TimeJobMs(
      sc, [&] { return sc.Start(inst.ctrl.get(), &run.rx, &opt, &first, &start, &stop); },
      [&] { return run.rx.ended; });
  if (ms < 0) return;
  run.seconds = ms / 1000.0;
  run.exchanges = inst.sim.traceSize();
}

// One silent exchange on this line, as the walk makes it, in seconds.
double SilentSeconds(Installation& inst) {
  const TSel nobody(40, 40);
  QString type;
  constexpr int n = 10;
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < n; ++i) inst.ctrl->EnquiryTypeText(&nobody, type);
  return double(t.nsecsElapsed()) / 1e9 / n;
}

std::string List(const std::vector<Found>& v) {
  std::string s;
  for (const auto& [g, st, type, kind] : v)
    s += " " + std::to_string(g) + "." + std::to_string(st) + (kind == tErrorNode ? "(double)" : "");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
  auto inst = std::make_unique<Installation>();
  if (!inst->ok) {
    std::fprintf(stderr, "could not start the simulated installation\n");
    return 1;
  }
  std::printf(
      "quick search against the normal walk: sample installation, %d baud, real time,\n"
      "time-out %d ms, %d tries\n\n",
      kBaud, kTimeOutMs, kTries);

  Run quick;
  Search(*inst, true, -1, 63, quick);
  std::printf("  quick, whole address space:  %8.1f s  %6zu exchanges  %lld modules:%s\n", quick.seconds,
              quick.exchanges, static_cast<long long>(quick.rx.count), List(quick.rx.found).c_str());

  Run normal;
  double wholeNormal = 0;
  if (full) {
    Search(*inst, false, -1, 63, normal);
    wholeNormal = normal.seconds;
    std::printf("  normal, whole address space: %8.1f s  %6zu exchanges  %lld modules:%s\n", normal.seconds,
                normal.exchanges, static_cast<long long>(normal.rx.count), List(normal.rx.found).c_str());
  } else {
    Search(*inst, false, 0, 12, normal);
    const double silent = SilentSeconds(*inst);
    wholeNormal = normal.seconds + (48 * 63 + 48) * silent;
    std::printf("  normal, groups 0, 61-63, 1-12: %6.1f s  %6zu exchanges  %lld modules:%s\n", normal.seconds,
                normal.exchanges, static_cast<long long>(normal.rx.count), List(normal.rx.found).c_str());
    std::printf("  a silent exchange:           %8.3f s\n", silent);
    std::printf("  normal, whole space (extrapolated: the part + 3072 silent exchanges): %.1f s\n",
                wholeNormal);
  }
  const bool same = quick.rx.found == normal.rx.found && quick.rx.count == normal.rx.count;
  std::printf("\n  same modules and double addresses found: %s\n", same ? "yes" : "NO");
  std::printf("  quick search: %.1f s (target under 120 s), %.1f times faster than the normal walk\n",
              quick.seconds, wholeNormal / quick.seconds);
  return same && quick.seconds < 120 ? 0 : 1;
}
