// SPDX-License-Identifier: GPL-3.0-or-later
// The spy on the simulator's bus over the pseudo-terminal: it captures what
// another controller and another master say, frame for frame and with rising
// times; vornctl spy writes a pcap file that a reader of the format reads back
// with the same frames and times, and a log that survives a SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include "e2e/search/BusJobFixture.h"
#include "support/VornctlProcess.h"
#include "threads/SearchThreads.h"
#include "tools/spy/model/SpyThreads.h"
#include "tools/spy/model/SpyVTrees.h"

using namespace busjob;

namespace {

// Collects the capture into a spy list, as the window does.
class TCollector : public TToolsReceiver {
 public:
  TVSpyTree list;
  qint64 chars = 0;
  bool started = false, stopped = false;
  int lost = 0, back = 0;
  QString why;
  void ToolsMessage(int code, qintptr lParam) override {
    if (code == tmSpyStarted) started = true;
    if (code == tmSpyStopped) stopped = true;
    if (code == tmSpyLineLost) {
      ++lost;
      why = *reinterpret_cast<const QString*>(lParam);
    }
    if (code == tmSpyLineBack) ++back;
  }
  void CopyData(int id, const void* data, int size) override {
    ASSERT_EQ(id, cdSpyRecord);
    ASSERT_EQ(size, int(sizeof(tVornDataRec)));
    const TSpyNodeRec rec = TSpyNodeRec::FromRecord(*static_cast<const tVornDataRec*>(data));
    chars += rec.Count;
    list.AddData(&rec);
  }
  // Request rows (those that begin with the start character).
  std::vector<int> Requests() const {
    std::vector<int> out;
    for (int r = 0; r < list.RowCount(); ++r)
      if (list.Count(r) > 0 && quint8(list.Bytes(r)[0]) == 0xC0) out.push_back(r);
    return out;
  }
};

bool WaitFor(const std::function<bool()>& pred, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  return true;
}

QByteArray Bytes(const std::vector<uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

void ExpectRisingTimes(const TVSpyTree& list) {
  for (int r = 1; r < list.RowCount(); ++r) EXPECT_GE(list.Time(r), list.Time(r - 1)) << "row " << r;
}

class SpyE2E : public BusJobTest {
 protected:
  void StartSpy(bool realTime = false) {
    StartBus({Module(0, 3, "PX1"), Module(5, 2), Module(5, 7, "Q58")}, 20, realTime);
    spyCtrl = std::make_unique<TVornCtrl>(settings.get());
    ASSERT_TRUE(spyCtrl->Setup());
    ASSERT_TRUE(spy.Start(spyCtrl.get(), &cap));
    EXPECT_TRUE(cap.started);
    // From the first polling cycle on, nothing on the line is missed.
    ASSERT_TRUE(WaitFor([&] { return spy.PollingCycles() > 0; }));
  }
  void StopSpy() {
    spy.Stop();
    ASSERT_TRUE(WaitFor([&] { return cap.stopped && spy.Status() == tWaiting; }));
  }
  void TearDown() override {
    spy.Stop();
    WaitFor([&] { return spy.Status() == tWaiting && spy.CurrentThread() == nullptr; }, 5000);
    spyCtrl.reset();
    BusJobTest::TearDown();
  }

  std::unique_ptr<TVornCtrl> spyCtrl;
  TSpyThreadCtrl spy;
  TCollector cap;
};

// A search made by a second controller on the same line: every frame the
// simulator saw is a request row, followed by its reply, in order.
TEST_F(SpyE2E, CapturesAnotherControllersSearchFrameForFrame) {
  StartSpy();
  TSel first(0, 1), start(0, 1), stop(0, 8);
  TSearchOptions opt;
  opt.Up = true;
  TSearchThreadCtrl search;
  ASSERT_TRUE(search.Start(ctrl.get(), BusJobTest::rx.get(), &opt, &first, &start, &stop));
  ASSERT_TRUE(BusJobTest::rx->WaitFor(tmSearchEnded));
  ASSERT_TRUE(WaitFor([&] { return search.Status() == tWaiting; }));
  const auto trace = sim().trace();
  ASSERT_GE(trace.size(), 8u);
  qint64 wire = 0;
  for (const auto& e : trace) wire += qint64(e.in.size() + e.out.size());
  ASSERT_TRUE(WaitFor([&] { return cap.chars >= wire; })) << cap.chars << " of " << wire;
  StopSpy();
  const std::vector<int> req = cap.Requests();
  std::string rows;
  for (int r = 0; r < cap.list.RowCount(); ++r) rows += cap.list.LineText(r).toStdString() + "\n";
  for (const auto& e : trace) rows += vornsim::Simulator::FormatTrace(e) + "\n";
  ASSERT_EQ(req.size(), trace.size()) << rows;
  for (size_t i = 0; i < trace.size(); ++i) {
    const int r = req[i];
    EXPECT_EQ(cap.list.Bytes(r), Bytes(trace[i].in)) << "frame " << i;
    EXPECT_EQ(cap.list.Status(r), 257) << "frame " << i;
    const int next = r + 1;
    if (!trace[i].out.empty()) {
      ASSERT_LT(next, cap.list.RowCount());
      EXPECT_EQ(cap.list.Bytes(next), Bytes(trace[i].out)) << "reply " << i;
      EXPECT_EQ(cap.list.Status(next) & 2, trace[i].answered.size() > 1 ? 2 : 0)
          << "reply " << i << ": " << vornsim::Simulator::FormatTrace(trace[i]);
    } else {
      EXPECT_TRUE(next == cap.list.RowCount() || next == (i + 1 < req.size() ? req[i + 1] : -1))
          << "no reply to frame " << i;
    }
  }
  ExpectRisingTimes(cap.list);
  EXPECT_EQ(cap.list.Time(0), 0);
  EXPECT_GT(cap.list.Time(cap.list.RowCount() - 1), 0);
}

// Another master paced at 19200 baud: every byte it sent is captured, the
// messages split across polling cycles are joined and their times rise by
// at least the wire time between them.
// The line's device really goes away (the pseudo-terminal closed, its name
// gone) and comes back under the same name: the capture says so, waits, and
// goes on with what the line carries then.
TEST_F(SpyE2E, ThePtyClosedAndMadeAgain) {
  StartSpy();
  sim().setTraffic(40);
  ASSERT_TRUE(WaitFor([&] { return cap.list.RowCount() >= 10; }));
  sim().stop();
  ASSERT_TRUE(WaitFor([&] { return cap.lost == 1; }, 10000)) << "the loss is reported";
  EXPECT_TRUE(cap.why.contains("COM7")) << cap.why.toStdString();
  const int before = cap.list.RowCount();
  std::string error;
  ASSERT_TRUE(sim().openPty(harness->devicePath(), harness->comName(), harness->mapFile(), &error)) << error;
  ASSERT_TRUE(sim().start());
  sim().setTraffic(40);
  ASSERT_TRUE(WaitFor([&] { return cap.back == 1; }, 10000)) << "the device is found again";
  ASSERT_TRUE(WaitFor([&] { return cap.list.RowCount() >= before + 10; })) << "the capture goes on";
  sim().setTraffic(0);
  EXPECT_FALSE(cap.stopped);
  // After the gap whole messages again, with right checksums.
  int right = 0;
  for (int r = before + 1; r < cap.list.RowCount() - 1; ++r) right += (cap.list.Status(r) & 2) == 0;
  EXPECT_GE(right, 8);
  ExpectRisingTimes(cap.list);
}

TEST_F(SpyE2E, OtherMasterAtWireSpeed) {
  StartSpy(true);
  sim().setTraffic(40);
  Pump(1500);  // the window of traffic, with the reports handled meanwhile
  sim().setTraffic(0);
  // An exchange is counted once it is all on the wire: wait for the last.
  uint64_t sent = sim().trafficBytes();
  for (int quiet = 0; quiet < 5;) {
    QThread::msleep(40);
    QCoreApplication::processEvents();
    const uint64_t now = sim().trafficBytes();
    quiet = now == sent ? quiet + 1 : 0;
    sent = now;
  }
  ASSERT_GT(sent, 500u);
  ASSERT_TRUE(WaitFor([&] { return uint64_t(cap.chars) >= sent; }, 10000)) << cap.chars << " of " << sent;
  StopSpy();
  EXPECT_EQ(uint64_t(cap.chars), sent);
  ExpectRisingTimes(cap.list);
  int bad = 0;
  for (int r = 0; r < cap.list.RowCount(); ++r) bad += (cap.list.Status(r) & 2) ? 1 : 0;
  EXPECT_EQ(bad, 0);
  // One byte takes 520 us on the wire: a request of 9 bytes and the next
  // message cannot start less than 4.6 ms apart.
  const std::vector<int> req = cap.Requests();
  ASSERT_GT(req.size(), 20u);
  for (size_t i = 1; i < req.size(); ++i)
    EXPECT_GE(cap.list.Time(req[i]) - cap.list.Time(req[i - 1]), 9 * 500) << "request " << i;
}

// ---------------------------------------------------------------- vornctl spy

struct PcapPacket {
  qint64 us;
  QByteArray bytes;
};

// A reader of the file format, apart from the writer.
bool ReadPcap(const QByteArray& f, quint32& link, std::vector<PcapPacket>& out) {
  if (f.size() < 24 || qFromLittleEndian<quint32>(f.constData()) != 0xA1B2C3D4) return false;
  link = qFromLittleEndian<quint32>(f.constData() + 20);
  qsizetype p = 24;
  while (p + 16 <= f.size()) {
    const quint32 sec = qFromLittleEndian<quint32>(f.constData() + p);
    const quint32 usec = qFromLittleEndian<quint32>(f.constData() + p + 4);
    const quint32 incl = qFromLittleEndian<quint32>(f.constData() + p + 8);
    if (usec >= 1000000 || p + 16 + qsizetype(incl) > f.size()) return false;
    out.push_back({qint64(sec) * 1000000 + usec, f.mid(p + 16, incl)});
    p += 16 + incl;
  }
  return p == f.size();
}

class VornctlSpy : public BusJobTest {
 protected:
  void SetUp() override {
    StartBus({Module(0, 3, "PX1"), Module(5, 2)}, 20, true);
    settings->SetIniFileName(QDir(QString::fromStdString(harness->dir())).filePath("VORNBus.ini"));
    ASSERT_TRUE(settings->Save());
    ctrl->ExitVornBus();  // the port is the program's now
    exe = vornctl::Exe();
    if (!QFile::exists(exe)) GTEST_SKIP() << "vornctl is not built";
    dir = QString::fromStdString(harness->dir());
  }
  // Starts vornctl spy and waits until it captures.
  void Start(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORN_CONFIG_DIR", dir);
    env.insert("VORN_SERIALCOMM", QString::fromStdString(harness->mapFile()));
    proc.setProcessEnvironment(env);
    ASSERT_TRUE(child.Start(QStringList{"--port", QString::fromStdString(harness->comName()), "spy"} + args));
    ASSERT_TRUE(WaitFor([&] {
      err += proc.readAllStandardError();
      return err.contains("capturing on") || proc.state() == QProcess::NotRunning;
    })) << err.toStdString();
    ASSERT_TRUE(err.contains("capturing on")) << err.toStdString();
  }
  int Lines() {
    QCoreApplication::processEvents();
    out += proc.readAllStandardOutput();
    return int(out.count('\n'));
  }
  void TearDown() override {
    sim().setTraffic(0);
    if (proc.state() != QProcess::NotRunning) {
      proc.kill();
      proc.waitForFinished();
    }
    BusJobTest::TearDown();
  }

  QString exe, dir;
  vornctl::Process child;
  QProcess& proc = child.proc;
  // Read here as bytes: the log, the pcap and the JSON lines are checked byte for byte.
  QByteArray out, err;
};

TEST_F(VornctlSpy, CtrlCWritesAPcapWithTheLogsFramesAndTimes) {
  const QString pcap = dir + "/c.pcap", log = dir + "/c.txt";
  Start({"--log", log, "--pcap", pcap});
  sim().setTraffic(30);
  ASSERT_TRUE(WaitFor([&] { return Lines() >= 30 || proc.state() == QProcess::NotRunning; }));
  sim().setTraffic(0);
  ::kill(pid_t(proc.processId()), SIGINT);
  ASSERT_TRUE(proc.waitForFinished(10000));
  EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(proc.exitCode(), 0) << (err + proc.readAllStandardError()).toStdString();
  Lines();
  EXPECT_TRUE(out.contains("captured ")) << out.toStdString();

  QFile lf(log);
  ASSERT_TRUE(lf.open(QIODevice::ReadOnly));
  TVSpyTree list;
  ASSERT_EQ(list.ReadFromFile(lf), "");
  QFile pf(pcap);
  ASSERT_TRUE(pf.open(QIODevice::ReadOnly));
  quint32 link = 0;
  std::vector<PcapPacket> packets;
  ASSERT_TRUE(ReadPcap(pf.readAll(), link, packets));
  EXPECT_EQ(link, 147u);
  ASSERT_EQ(int(packets.size()), list.RowCount());
  ASSERT_GE(packets.size(), 30u);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].bytes, list.Bytes(int(i))) << "packet " << i;
    EXPECT_EQ(packets[i].us - packets[0].us, list.Time(int(i))) << "packet " << i;
  }
  // The packets lie at the time they were captured.
  EXPECT_LT(std::llabs(packets[0].us / 1000000 - qint64(time(nullptr))), 60);

  // And the standard reader agrees on the count.
  const QString tcpdump = QStandardPaths::findExecutable("tcpdump");
  if (!tcpdump.isEmpty()) {
    QProcess td;
    td.start(tcpdump, {"-r", pcap, "-n", "-tt"});
    ASSERT_TRUE(td.waitForFinished(10000));
    // One line per packet with its time, each followed by its bytes in hex.
    const QList<QByteArray> all = td.readAllStandardOutput().split('\n');
    QList<QByteArray> heads;
    for (const QByteArray& l : all)
      if (!l.isEmpty() && l[0] >= '0' && l[0] <= '9') heads << l;
    ASSERT_EQ(int(heads.size()), int(packets.size()));
    const QByteArray lines = heads.first();
    const QString firstTime = QString::fromLatin1(lines.left(lines.indexOf(' ')));
    EXPECT_EQ(firstTime, QStringLiteral("%1.%2")
                             .arg(packets[0].us / 1000000)
                             .arg(packets[0].us % 1000000, 6, 10, QLatin1Char('0')));
  }
}

// Killed outright in the middle of a capture, the log still reads back: every
// line is a whole message up to the last one that had come.
TEST_F(VornctlSpy, LogSurvivesSigkill) {
  const QString log = dir + "/k.txt";
  Start({"--log", log});
  sim().setTraffic(-1);  // saturated: messages are on the wire when the kill comes
  ASSERT_TRUE(WaitFor([&] { return Lines() >= 100 || proc.state() == QProcess::NotRunning; }));
  ::kill(pid_t(proc.processId()), SIGKILL);
  ASSERT_TRUE(proc.waitForFinished(10000));
  sim().setTraffic(0);
  QFile lf(log);
  ASSERT_TRUE(lf.open(QIODevice::ReadOnly));
  const QByteArray text = lf.readAll();
  EXPECT_TRUE(text.endsWith("\t\r\n")) << "the last line is whole";
  QBuffer buf;
  buf.setData(text);
  buf.open(QIODevice::ReadOnly);
  TVSpyTree list;
  ASSERT_EQ(list.ReadFromFile(buf), "");
  ASSERT_GE(list.RowCount(), 100);
  // All but the last message are complete and right; the last may still
  // have been growing.
  for (int r = 0; r + 1 < list.RowCount(); ++r) EXPECT_EQ(list.Status(r) & 2, 0) << "row " << r;
}

TEST_F(VornctlSpy, JsonLinesAndTheNetRefusal) {
  Start({"--json", "--duration", "1"});
  sim().setTraffic(40);
  ASSERT_TRUE(proc.waitForFinished(15000));
  EXPECT_EQ(proc.exitCode(), 0) << (err + proc.readAllStandardError()).toStdString();
  Lines();
  const QList<QByteArray> lines = out.trimmed().split('\n');
  ASSERT_GE(lines.size(), 3);
  for (const QByteArray& l : lines) EXPECT_TRUE(QJsonDocument::fromJson(l).isObject()) << l.toStdString();
  const QJsonObject first = QJsonDocument::fromJson(lines.first()).object();
  EXPECT_TRUE(first["bytes"].toString().startsWith("C0 ")) << lines.first().toStdString();
  EXPECT_EQ(first["checksum"].toString(), "right");
  EXPECT_FALSE(first["details"].toString().isEmpty());
  const QJsonObject sum = QJsonDocument::fromJson(lines.last()).object();
  EXPECT_EQ(sum["messages"].toInt(), lines.size() - 1);
  EXPECT_TRUE(sum["complete"].toBool());

  QProcess net;
  net.setProcessEnvironment(proc.processEnvironment());
  net.start(exe, {"--net", "127.0.0.1:5999", "spy"});
  ASSERT_TRUE(net.waitForFinished(15000));
  EXPECT_EQ(net.exitCode(), 1);
  EXPECT_TRUE(net.readAllStandardError().contains("serial line"));
}

// The line dies during `spy --duration 5`: a message and exit 1 at once,
// not "captured N messages" and 0 at the end.
TEST_F(VornctlSpy, ALineThatDiesEndsTheRunWithAnError) {
  Start({"--duration", "5"});
  sim().setTraffic(40);
  ASSERT_TRUE(WaitFor([&] { return Lines() >= 5 || proc.state() == QProcess::NotRunning; }));
  QElapsedTimer t;
  t.start();
  sim().stop();
  ASSERT_TRUE(proc.waitForFinished(10000));
  err += proc.readAllStandardError();
  Lines();
  EXPECT_LT(t.elapsed(), 4000) << "ended by the loss, not by --duration";
  EXPECT_EQ(proc.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("the line is lost, the capture stops")) << err.toStdString();
  EXPECT_TRUE(out.contains("the line was lost")) << out.toStdString();
}

// With --reconnect a lost line is waited out; the summary still says the
// capture has a gap, and how long it was.
TEST_F(VornctlSpy, ALineWaitedOutIsAGapInTheSummary) {
  Start({"--reconnect", "--json"});
  sim().setTraffic(40);
  ASSERT_TRUE(WaitFor([&] { return Lines() >= 5 || proc.state() == QProcess::NotRunning; }));
  sim().stop();
  ASSERT_TRUE(WaitFor([&] {
    err += proc.readAllStandardError();
    return err.contains("waiting for it") || proc.state() == QProcess::NotRunning;
  })) << err.toStdString();
  std::string error;
  ASSERT_TRUE(sim().openPty(harness->devicePath(), harness->comName(), harness->mapFile(), &error)) << error;
  ASSERT_TRUE(sim().start());
  ASSERT_TRUE(WaitFor([&] {
    err += proc.readAllStandardError();
    return err.contains("the line is back") || proc.state() == QProcess::NotRunning;
  })) << err.toStdString();
  ::kill(pid_t(proc.processId()), SIGINT);
  ASSERT_TRUE(proc.waitForFinished(10000));
  Lines();
  const QList<QByteArray> lines = out.trimmed().split('\n');
  const QJsonObject sum = QJsonDocument::fromJson(lines.last()).object();
  EXPECT_EQ(sum["lineLosses"].toInt(), 1) << lines.last().toStdString();
  EXPECT_GT(sum["lineLostMs"].toInteger(), 0) << lines.last().toStdString();
}

// What cannot be written is refused before the capture, not after it: a
// pcap in a missing folder, a log or pcap that is a FIFO (which would
// block every write and every signal) or a device.
TEST_F(VornctlSpy, FilesThatCannotBeWrittenAreRefusedAtTheStart) {
  const QString fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const struct {
    QStringList args;
    const char* want;
  } cases[] = {
      {{"--pcap", dir + "/no/such/folder/c.pcap"}, "could not write the pcap file"},
      {{"--pcap", fifo}, "a FIFO (named pipe) is no pcap file"},
      {{"--log", fifo}, "a FIFO (named pipe) is no log file"},
      {{"--log", "/dev/null"}, "a character device is no log file"},
  };
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VORN_CONFIG_DIR", dir);
  env.insert("VORN_SERIALCOMM", QString::fromStdString(harness->mapFile()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(exe,
            QStringList{"--port", QString::fromStdString(harness->comName()), "spy", "--duration", "30"} +
                c.args);
    ASSERT_TRUE(p.waitForFinished(10000)) << "refused at once";
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(p.exitCode(), 1);
    const QByteArray e = p.readAllStandardError();
    EXPECT_TRUE(e.contains(c.want)) << e.toStdString();
    EXPECT_FALSE(e.contains("capturing on")) << "nothing captured";
  }
  EXPECT_FALSE(QFileInfo(fifo).isFile()) << "the FIFO is left as it was";
}

// A full disk under the log (a small tmpfs): the system's reason, exit 1,
// and the summary does not name the log as if it were whole.
TEST_F(VornctlSpy, AFullDiskSaysWhyAndTheSummaryDropsTheLog) {
  const QString mnt = dir + "/small";
  ASSERT_TRUE(QDir().mkpath(mnt));
  if (mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    QByteArray m;
    ~Unmount() { umount2(m.constData(), MNT_DETACH); }
  } unmount{QFile::encodeName(mnt)};
  const QString log = mnt + "/spy.txt";
  Start({"--log", log, "--duration", "20"});
  sim().setTraffic(-1);
  ASSERT_TRUE(proc.waitForFinished(20000));
  sim().setTraffic(0);
  err += proc.readAllStandardError();
  Lines();
  EXPECT_EQ(proc.exitCode(), 1);
  EXPECT_TRUE(err.contains("could not write the log file, the capture stops")) << err.toStdString();
  EXPECT_TRUE(err.contains("No space left on device")) << err.toStdString();
  EXPECT_FALSE(err.contains("Unknown error")) << err.toStdString();
  const QByteArray summary = out.trimmed().split('\n').last();
  EXPECT_TRUE(summary.startsWith("captured ")) << summary.toStdString();
  EXPECT_FALSE(summary.contains("; log ")) << summary.toStdString();
}

}  // namespace
