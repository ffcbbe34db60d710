// SPDX-License-Identifier: GPL-3.0-or-later
// The spy window itself on a busy line, with its log on.
//
// A capture thread whose line is a clock: bytes of back-to-back requests and
// replies "arrive" at a fixed rate into a queue as big as the driver's, and
// whatever the thread has not taken when the queue is full is lost (counted,
// and flagged to the window as the driver flags an overrun). The real spy
// window (offscreen, shown, auto-scroll on) receives the records, shows and
// logs them. Reported: bytes lost, the bytes in the list and in the log, and
// the main thread's CPU time per row between marks from 10k to the end.
//
// The rate is a multiple of a saturated 19200-baud line (1920 bytes/s,
// about 243 messages/s), so that 1.5 million rows, an hour and a half of a
// saturated line, pass in minutes: `--rows N` (default 1500000), `--speed X`
// (default 12; the capture thread takes at most 30000 bytes a second).
// `--tree` also shows the list in a tree view (uniform row heights), the view
// the window had before, to compare its cost per row.
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/BaseForm.h"
#include "app/MessageBox.h"
#include "app/ProgramData.h"
#include "settings/SetupData.h"
#include "settings/VornSettings.h"
#include "threads/WatchThread.h"
#include "tools/spy/SpyForm.h"
#include "tools/spy/model/SpyThreads.h"
#include "tools/spy/model/SpyVTrees.h"

namespace {

constexpr qint64 kQueueMax = 65536;  // the driver's receive queue
constexpr double kLineBytesPerS = 1920.0;

qint64 ThreadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Back-to-back polling: a request and its reply, 14 bytes, two messages.
std::vector<int> Pattern() {
  std::vector<int> req = {0xC0, 0x05, 0x07, 0x52, 0x00, 0x04, 0xBC};
  std::vector<int> rep = {0x12, 0x34, 0x56, 0x78, 0xBC};
  auto cs = [](const std::vector<int>& m, bool start) {
    int sum = 0;
    for (size_t i = start ? 1 : 0; i < m.size(); ++i) sum += m[i];
    return ~sum & 0x7F;
  };
  req.push_back(cs(req, true));
  rep.push_back(cs(rep, false));
  std::vector<int> all = req;
  all.insert(all.end(), rep.begin(), rep.end());
  return all;
}

struct TClockLine {
  double bytesPerS = 0;
  std::vector<int> pattern = Pattern();
  QElapsedTimer clock;
  std::atomic<qint64> taken{0}, lost{0}, produced{0};
  std::atomic<qint64> limit{0};  // bytes the line carries in all
};

class TClockSpyThread : public TSpyThread {
 public:
  TClockSpyThread(TVornCtrl* c, TToolsReceiver* r, TClockLine* l) : TSpyThread(c, r), fLine(l) {}

 protected:
  bool TakeChar(int& ch, int& lineStatus, qint64& stamp) override {
    TClockLine& L = *fLine;
    if (!L.clock.isValid()) L.clock.start();
    const qint64 arrived =
        std::min<qint64>(L.limit.load(), qint64(double(L.clock.nsecsElapsed()) * 1e-9 * L.bytesPerS));
    L.produced = arrived;
    qint64 next = L.taken.load() + L.lost.load();
    if (next >= arrived) return false;
    lineStatus = 0;
    // What did not fit into the queue is gone; the next byte says so.
    if (arrived - next > kQueueMax) {
      const qint64 drop = arrived - next - kQueueMax;
      L.lost += drop;
      next += drop;
      lineStatus = LineOverrun;
    }
    ch = L.pattern[size_t(next % qint64(L.pattern.size()))];
    stamp = qint64(double(next) * 1e6 / L.bytesPerS);
    ++L.taken;
    return true;
  }
  QString LineProblem() override { return QString(); }
  bool Reopen() override { return true; }

 private:
  TClockLine* fLine;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qint64 rows = 1500000;
  double speed = 12;
  bool tree = false;
  for (int i = 1; i + 1 < argc; ++i) {
    if (QByteArray(argv[i]) == "--rows") rows = atoll(argv[++i]);
    if (QByteArray(argv[i]) == "--speed") speed = atof(argv[++i]);
  }
  for (int i = 1; i < argc; ++i)
    if (QByteArray(argv[i]) == "--tree") tree = true;
  QTemporaryDir tmp;
  qputenv("VORN_CONFIG_DIR", tmp.path().toLocal8Bit());
  qputenv("VORN_SERIALCOMM", QDir(tmp.path()).filePath("serialcomm.ini").toLocal8Bit());
  vornui::SetMessageBoxHandler([](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                                  QMessageBox::StandardButtons) {
    std::fprintf(stderr, "message: %s: %s\n", qPrintable(caption), qPrintable(text));
    return QMessageBox::Ok;
  });
  TSettings settings;
  settings.Load();
  TSetupData setup;
  TWatchThreadCtrl watch;
  vornapp::SetProgramObjects(&settings, &setup, &watch);
  TBaseForm::SetShownBusState(bsWatchOff);
  const QString logFile = QDir(tmp.path()).filePath("SpyLogg.txt");
  setup.SetspyLoggFile(logFile);
  setup.SetSaveToFile(true);
  setup.SetAutoScroll(true);

  TClockLine line;
  line.bytesPerS = kLineBytesPerS * speed;
  line.limit = rows * qint64(line.pattern.size()) / 2;
  TSpyThreadCtrl::SetThreadMaker(
      [&](TVornCtrl* c, TToolsReceiver* r) -> TSpyThread* { return new TClockSpyThread(c, r, &line); });

  auto* form = TBaseForm::Create<TSpyForm>();
  form->ShowForm();
  std::unique_ptr<QTreeView> treeView;
  if (tree) {
    treeView = std::make_unique<QTreeView>();
    treeView->setUniformRowHeights(true);
    treeView->setRootIsDecorated(false);
    treeView->setModel(form->SpyList());
    treeView->resize(650, 500);
    treeView->show();
    QObject::connect(form->SpyList(), &QAbstractItemModel::rowsInserted, treeView.get(),
                     [&] { treeView->scrollToBottom(); });
  }
  QApplication::processEvents();
  std::printf("spy window%s: %lld rows at %.0fx a saturated 19200-baud line (%.0f bytes/s), log on\n",
              tree ? " and a tree view" : "", rows, speed, line.bytesPerS);
  const qint64 startCpu = ThreadCpuUs();
  QElapsedTimer wall;
  wall.start();
  form->StartStopClick();

  const std::vector<qint64> marks = {10000, 100000, 250000, 500000, 1000000, 1500000, 2000000, 5000000};
  size_t mark = 0;
  qint64 lastCpu = ThreadCpuUs(), lastRows = 0;
  std::printf("%10s %10s %12s %12s %10s\n", "rows", "wall s", "cpu us/row", "lost bytes", "behind");
  QEventLoop loop;  // not the application's: its end would stop the window
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const qint64 n = form->SpyList()->RowCount();
    while (mark < marks.size() && (n >= marks[mark] || marks[mark] > rows) && mark < marks.size()) {
      if (marks[mark] > rows) {
        mark = marks.size();
        break;
      }
      const qint64 cpu = ThreadCpuUs();
      std::printf("%10lld %10.1f %12.2f %12lld %10lld\n", n, wall.elapsed() / 1000.0,
                  double(cpu - lastCpu) / double(std::max<qint64>(1, n - lastRows)), line.lost.load(),
                  line.produced.load() - line.taken.load() - line.lost.load());
      std::fflush(stdout);
      lastCpu = cpu;
      lastRows = n;
      ++mark;
    }
    if (line.taken + line.lost >= line.limit && form->SpyList()->PendingRows() == 0 && n >= rows) loop.quit();
  });
  poll.start();
  loop.exec();
  if (form->Capturing()) form->StartStopClick();
  while (form->Capturing()) QApplication::processEvents(QEventLoop::AllEvents, 10);
  const qint64 cpu = ThreadCpuUs() - startCpu;

  qint64 listBytes = 0;
  const TVSpyTree& list = *form->SpyList();
  for (int id = 0; id < list.RowCount(); ++id) listBytes += list.BytesOfId(id).size();
  // The log read back: every row and byte that the window showed.
  TVSpyTree back;
  QFile f(logFile);
  f.open(QIODevice::ReadOnly);
  const QString err = back.ReadFromFile(f);
  qint64 logBytes = 0;
  for (int id = 0; id < back.RowCount(); ++id) logBytes += back.BytesOfId(id).size();
  std::printf("\nbytes on the line %lld, taken %lld, lost %lld\n", line.limit.load(), line.taken.load(),
              line.lost.load());
  std::printf("rows in the list %d (%lld bytes), in the log %d (%lld bytes, %lld MB)%s\n", list.RowCount(),
              listBytes, back.RowCount(), logBytes, QFileInfo(logFile).size() >> 20,
              err.isEmpty() ? "" : qPrintable(QStringLiteral(", log error: ") + err));
  std::printf("rows with an overrun mark %lld; main thread %.1f s CPU in %.1f s (%.2f us per row)\n",
              form->OverrunRows(), cpu / 1e6, wall.elapsed() / 1000.0, double(cpu) / double(list.RowCount()));
  const bool ok = line.lost == 0 && listBytes == line.taken && logBytes == listBytes;
  std::printf("%s\n", ok ? "OK: nothing lost" : "FAILED: bytes lost or not shown/logged");
  treeView.reset();
  delete form;
  watch.Stop();
  vornapp::SetProgramObjects(nullptr, nullptr, nullptr);
  TSpyThreadCtrl::SetThreadMaker({});
  return ok ? 0 : 1;
}
