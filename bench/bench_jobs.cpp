// SPDX-License-Identifier: GPL-3.0-or-later
// The bus jobs against the wire, on a real-time line at 19200 baud (the
// simulator paces every byte): a search of the whole bus with ten modules, a
// download of 1000 parameters and an upload of 1000 parameters, each through
// its thread, controller and driver, with the reports handled by a receiver
// in the main thread as a window would.
//
// The limit of a job is what its exchanges cost on the wire: every byte out
// and back at 10 bits, the module's turnaround before a reply, and the
// time-out after a frame nobody answered (plus the search's fixed 100 ms
// pause). The exchanges are taken from the simulator's trace, so the ratio
// is the software's overhead on top of the line. The same frames are then
// sent once more straight through the controller (no thread, no reports):
// what is left between the two is the job's own share. A job is timed from
// its start until its controller waits again. Jobs named on the command line
// (search, download, upload) run alone.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "bus/Vorn30Dyn.h"
#include "bus/VornCtrls.h"
#include "common/BenchBus.h"
#include "settings/VornSettings.h"
#include "sim/Simulator.h"
#include "threads/BaseThreadCtrls.h"
#include "threads/LoadThreads.h"
#include "threads/SearchThreads.h"
#include "threads/ToolsReceiver.h"

namespace {

constexpr int kBaud = 19200;
constexpr int kTimeOutMs = 10;  // a silent address costs this after its frame
constexpr int kParams = 1000;

// Counts the reports and notes the end.
class TBenchReceiver : public TToolsReceiver {
 public:
  int endCode = 0;
  bool ended = false;
  qintptr endValue = 0;
  int reports = 0;
  int records = 0;

  void ToolsMessage(int code, qintptr lParam) override {
    ++reports;
    if (code == endCode) {
      ended = true;
      endValue = lParam;
    }
  }
  void CopyData(int, const void*, int) override { ++records; }
};

struct Installation : vornbench::TInstallation {
  Installation() {
    const int at[10][2] = {{0, 3}, {0, 9}, {61, 10}, {63, 63}, {1, 1},
                           {5, 1}, {5, 2}, {12, 7},  {33, 40}, {60, 1}};
    for (const auto& a : at) {
      vornsim::ModuleConfig m;
      m.group = a[0];
      m.station = a[1];
      m.type = "PX1";
      sim.addModule(m);
    }
    Open(kBaud, kTimeOutMs, 0);
  }

  // The wire cost of every exchange in the trace, in ms.
  double WireMs(int* exchanges) const {
    double ms = 0;
    const auto trace = sim.trace();
    for (const auto& e : trace) {
      ms += vornbench::BytesMs(e.in.size() + e.out.size(), kBaud);
      ms += vornbench::WaitMs(e, kTimeOutMs, sim.turnaroundUs());
    }
    *exchanges = int(trace.size());
    return ms;
  }
};

using vornbench::Pump;

// Sends the frames of the trace again through the controller alone; ms.
double ReplayMs(Installation& inst, const std::vector<vornsim::TraceEntry>& trace, int* failed) {
  QElapsedTimer t;
  t.start();
  *failed = 0;
  for (const auto& e : trace) {
    char reply[TVornCtrl::ReplyRoom + 1];
    int count = TVornCtrl::ReplyRoom;
    const bool bad = inst.ctrl->GeneralMsg(
        QByteArray(reinterpret_cast<const char*>(e.in.data()), qsizetype(e.in.size())), reply, count, true);
    // Frames that several modules answered at once fail by design.
    if (e.answered.size() <= 1 && bad != e.out.empty()) ++*failed;
  }
  return double(t.nsecsElapsed()) / 1e6;
}

// False when the line broke down during the job (the numbers mean nothing).
bool Report(const char* job, Installation& inst, double achievedMs, double extraMs, bool good,
            const char* result) {
  int exchanges = 0;
  const double limit = inst.WireMs(&exchanges) + extraMs;
  if (!good) {
    std::printf("  %-30s %9d  %s: the line failed, measuring again\n", job, exchanges, result);
    return false;
  }
  int failed = 0;
  const auto trace = inst.sim.trace();
  const double replay = ReplayMs(inst, trace, &failed) + extraMs;
  std::printf("  %-30s %9d %10.2f %10.2f %7.4f %8.2f%% %9.2f%% %9.2f%%  %s%s\n", job, exchanges,
              achievedMs / 1000.0, limit / 1000.0, achievedMs / limit, (achievedMs / limit - 1.0) * 100.0,
              (replay / limit - 1.0) * 100.0, (achievedMs - replay) / limit * 100.0, result,
              failed ? " (replay had failures)" : "");
  return true;
}

// One blocking report from a worker to a receiver whose main thread sleeps
// in its event loop, as a window's does between reports; microseconds.
double ReportRoundTripUs(int n) {
  TBenchReceiver rx;
  rx.endCode = tmUlEnded;
  double us = 0;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) TToolsReceiver::SendToolsMessage(rx.ReceiverHandle(), tmUlProgress, 0);
    us = double(t.nsecsElapsed()) / 1e3 / n;
    TToolsReceiver::SendToolsMessage(rx.ReceiverHandle(), tmUlEnded, 0);
  }));
  worker->start();
  Pump([&] { return rx.ended; });
  worker->wait();
  return us;
}

// A job ends when its controller waits again, not at its last report: the
// download's restart write comes after its last status.
double TimeJob(TBaseThreadCtrls& ctrl, TBenchReceiver& rx, const std::function<bool()>& start) {
  return vornbench::TimeJobMs(ctrl, start, [&] { return rx.ended; });
}

bool Search(Installation& inst) {
  inst.sim.clearTrace();
  TBenchReceiver rx;
  rx.endCode = tmSearchEnded;
  TSearchThreadCtrl sc;
  TSearchOptions opt;
  const TSel first(0, 1), start(-1, 1), stop(63, 63);
  const double ms =
      TimeJob(sc, rx, [&] { return sc.Start(inst.ctrl.get(), &rx, &opt, &first, &start, &stop); });
  if (ms < 0) return false;
  char result[64];
  std::snprintf(result, sizeof result, "%lld of 10 modules found", static_cast<long long>(rx.endValue));
  return Report("search of the whole bus", inst, ms, 100.0, rx.endValue == 10, result);
}

bool Download(Installation& inst) {
  const QString file = QString::fromStdString(inst.dir + "/bench.cfg");
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write("R0200\r\n");
  for (int i = 0; i < kParams; ++i) {
    f.write(QByteArray::number(0x1000 + i, 16).toUpper() + ' ');
    if (i % 16 == 15) f.write("\r\n");
  }
  f.close();
  inst.sim.clearTrace();
  TBenchReceiver rx;
  rx.endCode = tmDlModuleEnd;
  TLoadThreadsCtrl lc;
  const QList<TSel> list{TSel(12, 7)};
  const double ms = TimeJob(lc, rx, [&] { return lc.StartDownload(inst.ctrl.get(), &rx, file, &list); });
  if (ms < 0) return false;
  char result[64];
  std::snprintf(result, sizeof result, "status %lld, %d reports", static_cast<long long>(rx.endValue),
                rx.reports);
  return Report("download of 1000 parameters", inst, ms, 0, rx.endValue == 1, result);
}

bool Upload(Installation& inst) {
  inst.sim.clearTrace();
  TBenchReceiver rx;
  rx.endCode = tmUlEnded;
  TLoadThreadsCtrl lc;
  const TSel sel(12, 7);
  TCfgULRec rec;
  rec.MemoryType = mtRAM;
  rec.StartModuleAddr = 0x200;
  rec.StopModuleAddr = 0x200 + kParams - 1;
  const QString file = QString::fromStdString(inst.dir + "/up.cfg");
  const double ms = TimeJob(lc, rx, [&] { return lc.StartUpload(inst.ctrl.get(), &rx, file, &sel, rec); });
  if (ms < 0) return false;
  char result[64];
  std::snprintf(result, sizeof result, "status %lld, %d reports", static_cast<long long>(rx.endValue),
                rx.reports);
  return Report("upload of 1000 parameters", inst, ms, 0, rx.endValue == 1, result);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto inst = std::make_unique<Installation>();
  std::printf("Bus jobs on a real-time line at %d baud (time-out %d ms, no repeats, turnaround %d us)\n",
              kBaud, kTimeOutMs, inst->sim.turnaroundUs());
  if (!inst->ok) {
    std::printf("  (the simulated bus did not open)\n");
    return 1;
  }
  std::printf("  %-30s %9s %10s %10s %7s %9s %10s %10s\n", "job", "exchanges", "achieved s", "limit s",
              "ratio", "overhead", "of which:", "the job");
  std::printf("  %-30s %9s %10s %10s %7s %9s %10s %10s\n", "", "", "", "", "", "", "line+ctrl", "thread");
  std::printf("  (one blocking report to a sleeping main thread: %.1f us)\n", ReportRoundTripUs(5000));
  const QStringList only = app.arguments().mid(1);
  const struct {
    const char* name;
    bool (*run)(Installation&);
  } jobs[] = {{"search", Search}, {"download", Download}, {"upload", Upload}};
  bool all = true;
  for (const auto& j : jobs) {
    if (!only.isEmpty() && !only.contains(QLatin1String(j.name))) continue;
    bool (*job)(Installation&) = j.run;
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
      done = inst->ok && job(*inst);
      if (!done) {
        // A line that broke down (an echo lost to a busy machine can leave
        // the driver out of step with the line) gets a new installation.
        inst.reset();
        inst = std::make_unique<Installation>();
      }
    }
    all = all && done;
  }
  return all ? 0 : 1;
}
