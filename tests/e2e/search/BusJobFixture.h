// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the search, load and command-line end-to-end tests: a simulated
// bus behind the real driver over a pseudo-terminal, a bus controller on it,
// a receiver that records every report, and the frames of the simulator's
// trace decoded into what they asked for.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"
#include "support/SimBus.h"
#include "threads/SearchThreads.h"
#include "threads/ToolsReceiver.h"

namespace busjob {

// One report as the receiver got it.
struct Event {
  bool bRecord = false;  // a copy-data record (rec), else a tools message
  int code = 0;
  qintptr lParam = 0;
  QString text;  // for the codes that carry a text
  TCfgRec rec;
};

class Recorder : public TToolsReceiver {
 public:
  std::vector<Event> events;
  // Called inside the handler, as a window would act on a report.
  std::function<void(const Event&)> onEvent;

  void ToolsMessage(int code, qintptr lParam) override {
    Event e;
    e.code = code;
    e.lParam = lParam;
    if (IsTextCode(code) && lParam) e.text = *reinterpret_cast<const QString*>(lParam);
    events.push_back(e);
    if (onEvent) onEvent(events.back());
  }
  void CopyData(int id, const void* data, int size) override {
    Event e;
    e.bRecord = true;
    e.code = id;
    EXPECT_EQ(id, cdFoundModule);
    EXPECT_TRUE(CfgRecFromCopyData(data, size, e.rec));
    events.push_back(e);
    if (onEvent) onEvent(events.back());
  }

  bool Has(int code) const {
    for (const Event& e : events)
      if (!e.bRecord && e.code == code) return true;
    return false;
  }
  std::vector<Event> Codes(int code) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (!e.bRecord && e.code == code) out.push_back(e);
    return out;
  }
  std::vector<TCfgRec> Records() const {
    std::vector<TCfgRec> out;
    for (const Event& e : events)
      if (e.bRecord) out.push_back(e.rec);
    return out;
  }
  // Keeps the main thread's events running until the code came.
  bool WaitFor(int code, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!Has(code)) {
      if (t.elapsed() > timeoutMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::usleep(200);
    }
    return true;
  }
};

// Runs the main thread's events for a while (threads end through them).
inline void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
}

// A frame of the trace: who it was for and its command.
struct WireFrame {
  int group = 0;    // -1 all groups, 0 none, 1..63
  int station = 0;  // 0 all stations
  std::string command;
};

// Only frames without type and item filter are decoded exactly.
inline WireFrame Decode(const std::vector<uint8_t>& in) {
  WireFrame f;
  size_t i = 1;
  if (in.size() > 1 && in[1] >= 64 && in[1] <= 127) {
    f.group = in[1] == 64 ? -1 : in[1] - 64;
    i = 2;
  }
  if (i < in.size()) f.station = in[i++];
  while (i < in.size() && !(in[i] >= 0xB8 && in[i] <= 0xBF)) f.command += char(in[i++]);
  return f;
}

// A bus operation decoded from a command.
struct Op {
  char kind;  // 'E' type enquiry, 'r' RAM read, 'e' EEPROM read, 'R' RAM write, 'P' EEPROM write, '?' other
  int group, station, param, value;
  bool operator==(const Op& o) const {
    return kind == o.kind && group == o.group && station == o.station && param == o.param && value == o.value;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Op& o) {
  return os << o.kind << ' ' << o.group << '.' << o.station << " $" << std::hex << o.param << "=$" << o.value
            << std::dec;
}

inline Op ToOp(const WireFrame& f) {
  Op op{'?', f.group, f.station, 0, 0};
  if (f.command == "\x05") {
    op.kind = 'E';
  } else if (f.command.size() == 4 || f.command.size() == 8) {
    bool ok = false;
    const int w = QString::fromStdString(f.command.substr(0, 4)).toInt(&ok, 16);
    if (!ok) return op;
    op.param = w & 0x3FFF;
    const bool write = (w & 0x8000) != 0, eeprom = (w & 0x4000) != 0;
    if (f.command.size() == 8) {
      if (!write) return op;
      op.value = QString::fromStdString(f.command.substr(4)).toInt(&ok, 16);
      op.kind = eeprom ? 'P' : 'R';
    } else if (!write) {
      op.kind = eeprom ? 'e' : 'r';
    }
  }
  return op;
}

// Compares two runs of operations and names the first place they part:
// a walk holds thousands of enquiries, more than gtest prints.
inline ::testing::AssertionResult SameOps(const std::vector<Op>& got, const std::vector<Op>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return ::testing::AssertionSuccess();
  auto around = [i](const std::vector<Op>& v) {
    std::ostringstream os;
    for (size_t k = i >= 3 ? i - 3 : 0; k < v.size() && k < i + 6; ++k)
      os << (k == i ? " [" : " ") << v[k] << (k == i ? "]" : "");
    return os.str();
  };
  return ::testing::AssertionFailure()
         << "the operations part at #" << i << " (got " << got.size() << ", want " << want.size()
         << ")\n  got: " << around(got) << "\n want: " << around(want);
}

inline Op E(int g, int s) {
  return {'E', g, s, 0, 0};
}
inline Op RdRam(int g, int s, int p) {
  return {'r', g, s, p, 0};
}
inline Op WrRam(int g, int s, int p, int v) {
  return {'R', g, s, p, v};
}
inline Op WrEep(int g, int s, int p, int v) {
  return {'P', g, s, p, v};
}

// The standard module of the tests.
inline vornsim::ModuleConfig Module(int group, int station, const std::string& type = "VRN",
                                    bool master = false) {
  vornsim::ModuleConfig m;
  m.group = group;
  m.station = station;
  m.type = type;
  m.groupMaster = master;
  return m;
}

class BusJobTest : public ::testing::Test {
 protected:
  // Serial line through the pseudo-terminal; a silent address costs only the
  // short time-out, without repeats. Tests where nearly every exchange is
  // answered give a longer one, so that a busy machine cannot make a module
  // look silent.
  void StartBus(const std::vector<vornsim::ModuleConfig>& modules, int timeoutMs = 5, bool realTime = false,
                int baud = 19200) {
    SimHarnessOptions opts;
    opts.tcp = false;
    opts.realTime = realTime;
    harness = std::make_unique<SimHarness>("", opts);
    ASSERT_TRUE(harness->ok()) << harness->error();
    for (const auto& m : modules) ids.push_back(harness->sim().addModule(m));
    settings =
        std::make_unique<TSettings>(QDir(QString::fromStdString(harness->dir())).filePath("VORNBus.ini"));
    settings->LoadDefault();
    ReachSimulator(*settings, *harness, Via::Pty, -1, LineTiming{baud, timeoutMs, 0, 0});
    ctrl = std::make_unique<TVornCtrl>(settings.get());
    ASSERT_TRUE(ctrl->Setup()) << "bus handle " << ctrl->BusH();
    harness->sim().clearTrace();
  }

  // The same installation reached through its network gateway on
  // 127.0.0.1 (the settings take ports 1024 to 9999 only).
  void StartNetBus(const std::vector<vornsim::ModuleConfig>& modules, int timeoutMs = 100) {
    SimHarnessOptions opts;
    opts.tcp = false;
    opts.pty = false;
    harness = std::make_unique<SimHarness>("", opts);
    ASSERT_TRUE(harness->ok()) << harness->error();
    for (const auto& m : modules) ids.push_back(harness->sim().addModule(m));
    netPort = ListenGatewayPort(harness->sim());
    ASSERT_GT(netPort, 0) << "no free gateway port";
    settings =
        std::make_unique<TSettings>(QDir(QString::fromStdString(harness->dir())).filePath("VORNBus.ini"));
    settings->LoadDefault();
    ReachSimulator(*settings, *harness, Via::Tcp, netPort, LineTiming{0, 0, -1, timeoutMs});
    ASSERT_EQ(settings->NetData()->PortNumber(), netPort);
    ctrl = std::make_unique<TVornCtrl>(settings.get());
    ASSERT_TRUE(ctrl->Setup()) << "bus handle " << ctrl->BusH();
    harness->sim().clearTrace();
  }

  void TearDown() override {
    rx.reset();
    ctrl.reset();
    settings.reset();
    harness.reset();
  }

  vornsim::Simulator& sim() { return harness->sim(); }

  std::vector<Op> Ops() const {
    std::vector<Op> out;
    for (const auto& e : harness->sim().trace()) {
      if (qEnvironmentVariableIsSet("VORN_TEST_TRACE"))
        std::cerr << vornsim::Simulator::FormatTrace(e) << "\n";
      out.push_back(ToOp(Decode(e.in)));
    }
    return out;
  }
  std::vector<Op> Enquiries() const {
    std::vector<Op> out;
    for (const Op& o : Ops())
      if (o.kind == 'E') out.push_back(o);
    return out;
  }

  std::unique_ptr<SimHarness> harness;
  std::unique_ptr<TSettings> settings;
  std::unique_ptr<TVornCtrl> ctrl;
  std::unique_ptr<Recorder> rx = std::make_unique<Recorder>();
  std::vector<int> ids;
  int netPort = -1;
};

}  // namespace busjob
