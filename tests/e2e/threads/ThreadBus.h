// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated bus with communication settings that reach it, and a receiver
// that records what the threads report.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "settings/VornSettings.h"
#include "support/SimBus.h"
#include "threads/ToolsReceiver.h"
#include "unit/threads/EventWait.h"

// Texts in failure messages as texts, not as bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

// Short bus time-outs keep silent exchanges quick.
inline constexpr int TestSerialTimeOut = 40;
inline constexpr int TestNetTimeOut = 100;  // the smallest the settings allow

struct TSimBus {
  SimHarness h;
  std::unique_ptr<TSettings> settings;
  int gatewayPort = -1;

  // With gateway: the simulator also listens on a TCP port the settings can
  // hold (1024..9999), on 127.0.0.1.
  explicit TSimBus(const std::string& scenario, bool pty = true, bool gateway = false)
      : h(scenario, Options(pty)) {
    if (!h.ok()) return;
    if (gateway) gatewayPort = ListenGatewayPort(h.sim());
    settings = std::make_unique<TSettings>(QString::fromStdString(h.dir()) + "/VORNBus.ini");
    settings->LoadDefault();
    // The serial line at 4800 baud without repeats; the gateway, when there
    // is one, on its port (9999 stands for none).
    ReachSimulator(*settings, h, Via::Pty, gatewayPort > 0 ? gatewayPort : 9999,
                   LineTiming{4800, TestSerialTimeOut, 0, TestNetTimeOut});
  }

  bool ok() const { return h.ok() && settings; }

  // Frames the simulator saw that equal frame.
  size_t CountFrames(const std::vector<uint8_t>& frame, size_t from = 0) {
    const auto trace = h.sim().trace();
    size_t n = 0;
    for (size_t i = from; i < trace.size(); ++i)
      if (trace[i].in == frame) ++n;
    return n;
  }

 private:
  static SimHarnessOptions Options(bool pty) {
    SimHarnessOptions o;
    o.pty = pty;
    o.tcp = false;
    return o;
  }
};

struct TRecord {
  int code;
  qintptr lParam;
  QString text;
};

// Records the tools messages and keeps the settings handed over to it.
class TRecordingReceiver : public TToolsReceiver {
 public:
  std::vector<TRecord> records;
  std::vector<std::unique_ptr<TSettings>> found;
  int copies = 0;
  bool takeSettings = true;
  // Runs inside the handler, while the sender waits.
  std::function<void(const TRecord&)> hook;

  void ToolsMessage(int code, qintptr lParam) override {
    TRecord r{code, lParam,
              IsTextCode(code) && lParam ? *reinterpret_cast<const QString*>(lParam) : QString()};
    records.push_back(r);
    if (hook) hook(r);
  }
  void CopyData(int id, const void* data, int size) override {
    ++copies;
    if (id != cdComSetting || size != int(sizeof(std::unique_ptr<TSettings>)) || !takeSettings) return;
    auto* p = static_cast<std::unique_ptr<TSettings>*>(const_cast<void*>(data));
    found.push_back(std::move(*p));
  }

  std::vector<TRecord> Codes(std::initializer_list<int> codes) const {
    std::vector<TRecord> out;
    for (const TRecord& r : records)
      for (int c : codes)
        if (r.code == c) out.push_back(r);
    return out;
  }
  bool Has(int code) const { return !Codes({code}).empty(); }
};
