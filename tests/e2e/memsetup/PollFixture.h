// SPDX-License-Identifier: GPL-3.0-or-later
// The polling thread against the simulator over the real driver, through a
// pseudo-terminal or the network gateway: a stand-in for the memory setup
// window that owns the options record and keeps a grid of what it was told,
// and the simulator's frames decoded into the reads they asked for.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"
#include "support/SimHarness.h"
#include "threads/ToolsReceiver.h"
#include "tools/memsetup/model/MemSetupThread.h"

namespace memsetup_e2e {

// One report as the window got it.
struct TEvent {
  bool bRecord = false;  // a TParamDataRec (rec), else a tools message
  int code = 0;          // tools code, or the copy-data identifier
  qintptr lParam = 0;
  TParamDataRec rec{};
  size_t traceAt = 0;  // frames the simulator had seen by then
};

// The window's side: the options record, the reports and a grid of the
// values and "Silent" marks they leave.
class TPollWindow : public TToolsReceiver {
 public:
  TMemSetupRec Option;
  std::vector<TEvent> events;
  // Parameter -> value; absent: never told; Silent: the last read failed.
  std::map<int, int> grid;
  static constexpr int Silent = -1;
  // Runs inside the handler, while the thread waits, as a window acts.
  std::function<void(const TEvent&)> onEvent;
  std::function<size_t()> traceSize;

  void ToolsMessage(int code, qintptr lParam) override {
    TEvent e;
    e.code = code;
    e.lParam = lParam;
    Push(e);
    if (code == tmMemReadFailed) grid[int(lParam)] = Silent;
    if (onEvent) onEvent(events.back());
  }
  void CopyData(int id, const void* data, int size) override {
    TEvent e;
    e.bRecord = true;
    e.code = id;
    EXPECT_TRUE(id == cdParamValues || id == cdParamHelp) << id;
    EXPECT_TRUE(ParamDataRecFromCopyData(data, size, e.rec)) << size;
    EXPECT_EQ(e.rec.IsText, id == cdParamHelp ? 1 : 0);
    Push(e);
    if (!e.rec.IsText)
      for (int k = 0; k < e.rec.ValueCount(); ++k) grid[e.rec.ParamNr + k] = e.rec.Value(k);
    if (onEvent) onEvent(events.back());
  }

  int Count(int code) const {
    int n = 0;
    for (const TEvent& e : events)
      if (!e.bRecord && e.code == code) ++n;
    return n;
  }
  std::vector<TEvent> Codes(int code) const {
    std::vector<TEvent> out;
    for (const TEvent& e : events)
      if (!e.bRecord && e.code == code) out.push_back(e);
    return out;
  }
  std::vector<TParamDataRec> Records(int id) const {
    std::vector<TParamDataRec> out;
    for (const TEvent& e : events)
      if (e.bRecord && e.code == id) out.push_back(e.rec);
    return out;
  }

 private:
  void Push(TEvent& e) {
    e.traceAt = traceSize ? traceSize() : 0;
    events.push_back(e);
  }
};

// Runs the main thread's events until pred holds; answers pred().
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return true;
}

inline void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
}

// A read or help enquiry decoded from a frame of the trace.
struct TRead {
  char kind = '?';  // 'B' RAM block read, 'r' RAM read, 'e' EEPROM read, 'H' help enquiry, '?' other
  int param = 0;
  int count = 1;    // words asked for
  bool ok = false;  // the module answered with a normal sign-off

  bool operator==(const TRead& o) const { return kind == o.kind && param == o.param && count == o.count; }
};

inline std::ostream& operator<<(std::ostream& os, const TRead& r) {
  os << r.kind << ' ' << r.param;
  if (r.kind == 'B') os << '/' << r.count;
  return os;
}

inline TRead Block(int p, int n = 16) {
  return {'B', p, n};
}
inline TRead Ram(int p) {
  return {'r', p, 1};
}
inline TRead Eep(int p) {
  return {'e', p, 1};
}
inline TRead Help(int p) {
  return {'H', p, 1};
}

inline TRead Decode(const vornsim::TraceEntry& t) {
  TRead r;
  const std::vector<uint8_t>& in = t.in;
  size_t i = 1;
  if (in.size() > 1 && in[1] >= 64 && in[1] <= 127) ++i;  // group character
  ++i;                                                    // station
  std::string cmd;
  while (i < in.size() && !(in[i] >= 0xB8 && in[i] <= 0xBF)) cmd += char(in[i++]);
  r.ok = !t.out.empty() && t.out.size() >= 2 && t.out[t.out.size() - 2] != 0xBF;
  bool okNum = false;
  if (cmd.size() == 5 && cmd[0] == '\x05') {
    r.kind = 'H';
    r.param = QString::fromStdString(cmd.substr(1)).toInt(&okNum, 16);
    return r;
  }
  if (cmd.size() != 4 && cmd.size() != 6) return r;
  const int w = QString::fromStdString(cmd.substr(0, 4)).toInt(&okNum, 16);
  if (!okNum || (w & 0x8000)) return r;
  r.param = w & 0x3FFF;
  if (cmd.size() == 6) {
    if (cmd[4] != 'L') return r;
    r.kind = 'B';
    r.count = QString(QChar(cmd[5])).toInt(&okNum, 16) + 1;
    return r;
  }
  r.kind = (w & 0x4000) ? 'e' : 'r';
  return r;
}

inline std::string ParamName(const ::testing::TestParamInfo<Via>& i) {
  return ViaName(i.param);
}

class PollTest : public ::testing::TestWithParam<Via> {
 protected:
  // One module at 3.7 (block reads as given); RAM words are their own
  // numbers plus $1000, EEPROM words plus $2000. Tests where every read is
  // answered wait long for a reply, so that a busy machine cannot make the
  // module look silent; tests of silence (quickSilence) wait little.
  void StartBus(bool blockReads = true, bool quickSilence = false) {
    SimHarnessOptions o;
    o.tcp = false;
    harness = std::make_unique<SimHarness>("", o);
    ASSERT_TRUE(harness->ok()) << harness->error();
    vornsim::ModuleConfig m;
    m.group = 3;
    m.station = 7;
    m.type = "VRN";
    m.blockReads = blockReads;
    id = sim().addModule(m);
    ASSERT_GT(id, 0);
    for (int p = 3; p < 256; ++p) {
      sim().setRam(id, p, uint16_t(0x1000 + p));
      sim().setEeprom(id, p, uint16_t(0x2000 + p));
    }
    int port = -1;
    if (GetParam() == Via::Tcp) {
      port = ListenGatewayPort(sim());
      ASSERT_GT(port, 0) << "no free gateway port";
    }
    settings =
        std::make_unique<TSettings>(QDir(QString::fromStdString(harness->dir())).filePath("VORNBus.ini"));
    settings->LoadDefault();
    settings->NetData()->SetIPAddress(QStringLiteral("127.0.0.1"));
    QStringList list{QStringLiteral("127.0.0.1")};
    while (list.size() < 10) list << QString();
    settings->NetData()->SetIPAddressList(list);
    if (port > 0) settings->NetData()->SetPortNumber(port);
    settings->NetData()->SetTimeOut(quickSilence ? 100 : 400);  // 100: the least the settings take
    settings->SerialData()->SetCOMPort(QString::fromStdString(harness->comName()));
    settings->SerialData()->SetBaudrate(19200);
    // One try, so a silent read is one frame.
    settings->SerialData()->SetTimeOut(quickSilence ? 60 : 400);
    settings->SerialData()->SetRepeats(0);
    settings->SetComMode(GetParam() == Via::Pty ? Serial : Net);
    ctrl = std::make_unique<TVornCtrl>(settings.get());
    ASSERT_TRUE(ctrl->Setup()) << ctrl->InitVornBusErrMsg(false).toStdString();
    win = std::make_unique<TPollWindow>();
    win->traceSize = [this] { return sim().traceSize(); };
    win->Option.Sel = TSel(3, 7);
    win->Option.Memory = mtRAM;
    win->Option.startParam = 0;
    win->Option.stopParam = 63;
    win->Option.SelParamNr = 0;
    win->Option.ParamNr = -1;
    win->Option.UpdatePrio = 0;
    win->Option.UseMultParam = true;
    // A failed read of an earlier test would make the first read a single one.
    TMemSetupThread::MultReadOk = true;
    sim().clearTrace();
  }

  void TearDown() override {
    if (pc) {
      pc->Stop();
      // A slow machine may take longer than the controller waits.
      PumpUntil([&] { return win->Count(tmMemDestroyed) >= win->Count(tmMemCreated); }, 10000);
    }
    pc.reset();
    win.reset();
    ctrl.reset();
    settings.reset();
    harness.reset();
  }

  vornsim::Simulator& sim() { return harness->sim(); }

  void StartPolling() {
    pc = std::make_unique<TMemSetupThreadCtrl>();
    ASSERT_TRUE(pc->Start(ctrl.get(), win.get(), &win->Option));
    ASSERT_EQ(pc->Status(), tRunning);
  }

  // Stops the thread and waits until it is gone (64).
  void StopPolling() {
    const int destroyed = win->Count(tmMemDestroyed);
    EXPECT_TRUE(pc->Stop());
    EXPECT_EQ(pc->Status(), tWaiting);
    ASSERT_TRUE(PumpUntil([&] { return win->Count(tmMemDestroyed) > destroyed; }));
  }

  // The reads of the trace from frame `from` on.
  std::vector<TRead> Reads(size_t from = 0) const {
    std::vector<TRead> out;
    const auto trace = harness->sim().trace();
    for (size_t i = from; i < trace.size(); ++i) out.push_back(Decode(trace[i]));
    return out;
  }
  // Reads of the given kinds only.
  std::vector<TRead> ReadsOf(const std::string& kinds, size_t from = 0) const {
    std::vector<TRead> out;
    for (const TRead& r : Reads(from))
      if (kinds.find(r.kind) != std::string::npos) out.push_back(r);
    return out;
  }
  bool WaitForReads(size_t n, int timeoutMs = 20000) {
    return PumpUntil([&] { return sim().traceSize() >= n; }, timeoutMs);
  }

  std::unique_ptr<SimHarness> harness;
  std::unique_ptr<TSettings> settings;
  std::unique_ptr<TVornCtrl> ctrl;
  std::unique_ptr<TPollWindow> win;
  std::unique_ptr<TMemSetupThreadCtrl> pc;
  int id = -1;
};

}  // namespace memsetup_e2e
