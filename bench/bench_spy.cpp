// SPDX-License-Identifier: GPL-3.0-or-later
// The spy against a saturated line and a long list.
//
// Capture: another master sends back to back on a real-time line at 19200
// baud (the simulator paces every byte) while the spy's thread captures into
// the spy list, as the window does; the simulator's count of sent bytes is
// compared with the bytes captured, and the process's memory growth with the
// rows. Default ten minutes; `--seconds N` for a shorter run.
//
// List: a million rows (times over more than an hour) are added, sorted by
// each column and "scrolled": a screenful of every column fetched at 1000
// places across the list, as a view does. `--rows N` for another size.
#include <stdlib.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bus/VornCtrls.h"
#include "common/BenchBus.h"
#include "settings/VornSettings.h"
#include "sim/Simulator.h"
#include "tools/spy/model/SpyThreads.h"
#include "tools/spy/model/SpyVTrees.h"

namespace {

constexpr int kBaud = 19200;

qint64 RssBytes() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> p = f.readAll().split(' ');
  return p.size() > 1 ? p[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

class TCapture : public TToolsReceiver {
 public:
  TVSpyTree list;
  qint64 chars = 0;
  qint64 records = 0;
  bool stopped = false;
  void ToolsMessage(int code, qintptr) override { stopped = stopped || code == tmSpyStopped; }
  void CopyData(int id, const void* data, int size) override {
    if (id != cdSpyRecord || size != int(sizeof(tVornDataRec))) return;
    const TSpyNodeRec rec = TSpyNodeRec::FromRecord(*static_cast<const tVornDataRec*>(data));
    chars += rec.Count;
    ++records;
    list.AddData(&rec);
  }
};

void PumpFor(qint64 ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(ms - t.elapsed()));
}

bool Capture(int seconds) {
  const std::string dir = vornbench::MakeSettingsDir("vornbench-spy-XXXXXX");
  if (dir.empty()) return false;
  bool good = false;
  {
    vornsim::Simulator sim;
    for (int s : {3, 9, 17}) {
      vornsim::ModuleConfig m;
      m.group = 0;
      m.station = s;
      m.type = "PX1";
      sim.addModule(m);
    }
    std::string err;
    if (!sim.openPty(dir + "/ttyVORN0", "COM7", "", &err) || !(sim.setRealTime(true), sim.start())) {
      std::fprintf(stderr, "simulator: %s\n", err.c_str());
      return false;
    }
    TSettings settings(QString::fromStdString(dir + "/VORNBus.ini"));
    settings.LoadDefault();
    settings.NetData()->SetIPAddress(QStringLiteral("127.0.0.1"));
    settings.SerialData()->SetCOMPort(QStringLiteral("COM7"));
    settings.SerialData()->SetBaudrate(kBaud);
    TVornCtrl ctrl(&settings);
    if (!ctrl.Setup()) {
      std::fprintf(stderr, "the bus does not open\n");
      return false;
    }
    TCapture cap;
    TSpyThreadCtrl spy;
    const qint64 rss0 = RssBytes();
    if (!spy.Start(&ctrl, &cap)) return false;
    PumpFor(100);
    sim.setTraffic(-1);
    QElapsedTimer t;
    t.start();
    std::printf("Spy capture, saturated line at %d baud, %d s\n", kBaud, seconds);
    std::printf("  %8s %12s %12s %10s %12s\n", "seconds", "sent", "captured", "rows", "memory MB");
    qint64 nextReport = 10'000;
    while (t.elapsed() < qint64(seconds) * 1000) {
      PumpFor(std::min<qint64>(1000, qint64(seconds) * 1000 - t.elapsed()));
      if (t.elapsed() >= nextReport || t.elapsed() >= qint64(seconds) * 1000) {
        std::printf("  %8lld %12llu %12lld %10d %12.1f\n", t.elapsed() / 1000,
                    static_cast<unsigned long long>(sim.trafficBytes()), cap.chars, cap.list.RowCount(),
                    double(RssBytes() - rss0) / 1e6);
        std::fflush(stdout);
        nextReport += 10'000;
      }
    }
    sim.setTraffic(0);
    const double wallS = double(t.elapsed()) / 1000.0;
    // The simulator counts an exchange once it is all on the wire: wait
    // until the last one is.
    quint64 sent = sim.trafficBytes();
    for (int quiet = 0; quiet < 5;) {
      PumpFor(50);
      const quint64 now = sim.trafficBytes();
      quiet = now == sent ? quiet + 1 : 0;
      sent = now;
    }
    // The last bytes are still on their way through the line and the queue.
    QElapsedTimer drain;
    drain.start();
    while (quint64(cap.chars) < sent && drain.elapsed() < 5000) PumpFor(20);
    const qint64 rss1 = RssBytes();
    spy.Stop();
    while (!cap.stopped) PumpFor(10);
    const qint64 lost = qint64(sent) - cap.chars;
    int bad = 0;
    for (int r = 0; r < cap.list.RowCount(); ++r) bad += (cap.list.Status(r) & 2) ? 1 : 0;
    const int rows = std::max(1, cap.list.RowCount());
    std::printf("  sent %llu bytes (%.0f bytes/s, the line's limit is %d), captured %lld: %lld lost\n",
                static_cast<unsigned long long>(sent), double(sent) / wallS, kBaud / 10, cap.chars, lost);
    std::printf("  %d rows from %lld records, %d with a wrong checksum\n", cap.list.RowCount(), cap.records,
                bad);
    std::printf("  memory: process grew %.1f MB = %.0f bytes per row; the list holds %.0f bytes per row\n",
                double(rss1 - rss0) / 1e6, double(rss1 - rss0) / rows, double(cap.list.MemoryBytes()) / rows);
    good = lost == 0 && bad == 0;
    std::printf("  %s\n", good ? "PASS: no byte lost" : "FAIL");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return good;
}

bool List(int n) {
  TVSpyTree list;
  QElapsedTimer t;
  const qint64 rss0 = RssBytes();
  t.start();
  auto* rng = QRandomGenerator::global();
  TSpyNodeRec rec;
  qint64 time = 0;
  for (int i = 0; i < n; ++i) {
    rec.No = i;
    time += 2000 + rng->bounded(4000);  // 4 ms apart on average: over an hour for a million
    rec.Time = time;
    const bool request = i % 2 == 0;
    rec.Count = request ? 9 : 6;
    const int v = rng->bounded(0x10000);
    const char* hex = "0123456789ABCDEF";
    int k = 0;
    if (request) {
      rec.msg[k++] = 0xC0;
      rec.msg[k++] = 0x40 + rng->bounded(64);
      rec.msg[k++] = rng->bounded(64);
    }
    for (int d = 3; d >= 0 && k < rec.Count - 2; --d) rec.msg[k++] = hex[(v >> (4 * d)) & 15];
    rec.msg[k++] = 0xBC;
    rec.msg[k++] = rng->bounded(128);
    rec.Count = k;
    list.AddData(&rec);
  }
  const double addMs = double(t.nsecsElapsed()) / 1e6;
  std::printf("\nSpy list, %d rows (last time %s)\n", n, qPrintable(TVSpyTree::TimeText(time)));
  std::printf("  added in %.0f ms (%.2f us a row); %.0f bytes per row in the list, process grew %.1f MB\n",
              addMs, addMs * 1000.0 / n, double(list.MemoryBytes()) / n, double(RssBytes() - rss0) / 1e6);
  bool good = true;
  struct Step {
    const char* name;
    int column;
  } steps[] = {{"time, ascending", TVSpyTree::colTime},
               {"time, descending", TVSpyTree::colTime},
               {"message", TVSpyTree::colMessage},
               {"number", TVSpyTree::colNo},
               {"info (all empty)", TVSpyTree::colInfo}};
  for (const Step& s : steps) {
    t.restart();
    list.SortByColumn(s.column);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    good = good && ms < 1000;
    std::printf("  sort by %-18s %8.1f ms  %s\n", s.name, ms, ms < 1000 ? "ok" : "OVER 1 s");
  }
  // The log of the whole list, written and read back as Open does.
  t.restart();
  QByteArray log = list.LogText();
  const double writeMs = double(t.nsecsElapsed()) / 1e6;
  {
    QBuffer buf(&log);
    buf.open(QIODevice::ReadOnly);
    TVSpyTree back;
    t.restart();
    const QString err = back.ReadFromFile(buf);
    const double readMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("  log of %.1f MB: written in %.0f ms, read back in %.0f ms (%d rows%s)\n",
                double(log.size()) / 1e6, writeMs, readMs, back.RowCount(), err.isEmpty() ? "" : ", ERROR");
    good = good && err.isEmpty() && back.RowCount() == list.RowCount();
  }
  // Scrolling: a screenful of 40 rows, every column and the image, at 1000
  // places from top to bottom, as a view fetches them.
  t.restart();
  qint64 chars = 0;
  for (int step = 0; step < 1000; ++step) {
    const int top = int(qint64(step) * (n - 40) / 999);
    for (int r = top; r < top + 40 && r < n; ++r)
      for (int c = 0; c < TVSpyTree::ColumnCount; ++c) {
        const QModelIndex i = list.index(r, c);
        chars += list.data(i).toString().size();
        chars += list.data(i, TVSpyTree::ImageRole).toInt();
      }
  }
  const double ms = double(t.nsecsElapsed()) / 1e6;
  good = good && ms < 1000;
  std::printf("  scroll: 1000 screenfuls of 40 rows, all columns: %.1f ms in all, %.3f ms each  %s (%lld)\n",
              ms, ms / 1000.0, ms < 1000 ? "ok" : "OVER 1 s", chars);
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int seconds = 600, rows = 1'000'000;
  bool capture = true, list = true;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
      rows = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "capture"))
      list = false;
    else if (!std::strcmp(argv[i], "list"))
      capture = false;
    else {
      std::fprintf(stderr, "usage: bench_spy [capture|list] [--seconds N] [--rows N]\n");
      return 2;
    }
  }
  bool good = true;
  // The capture first: its memory growth is measured on a fresh heap.
  if (capture) good = Capture(std::max(seconds, 1)) && good;
  if (list) good = List(std::max(rows, 100)) && good;
  return good ? 0 : 1;
}
