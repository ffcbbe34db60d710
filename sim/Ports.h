// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's ports: the pseudo-terminal (with the bus echo and another
// master's traffic), the TCP gateway (without the echo) and the local control
// socket, each served by its own thread. They know nothing of modules: every
// frame goes to the host, which handles and traces it under its own lock.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/Bus.h"

namespace vornsim {

// What the ports ask of the bus.
class PortHost {
 public:
  // The line settings as they stand now.
  struct Line {
    bool realTime = false;
    int turnaroundUs = 0;
    BusFault fault = BusFault::None;
    bool gatewayDown = false;
    int gatewayBaud = 0;
  };
  virtual Line line() = 0;
  // One frame from a port, handled and traced.
  virtual Outcome frame(const std::vector<uint8_t>& f, PortKind port, int baud) = 0;
  // Another master's next exchange (frame and reply); empty while the bus has a fault.
  virtual std::vector<uint8_t> otherMaster() = 0;
  // A control command and its answer.
  virtual std::string command(const std::string& line) = 0;

 protected:
  ~PortHost() = default;
};

// Wakes a port thread out of poll().
struct Wake {
  int fd[2] = {-1, -1};
  Wake();
  ~Wake();
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  void notify();
  void drain();
};

class Ports {
 public:
  explicit Ports(PortHost& host) : host_(host) {}
  ~Ports();
  Ports(const Ports&) = delete;
  Ports& operator=(const Ports&) = delete;

  // As Simulator::openPty, listenTcp, listenControl, start, stop.
  bool openPty(const std::string& linkPath, const std::string& comName, const std::string& mapFile,
               std::string* error);
  std::string ptyDevice() const;
  std::string ptyLink() const;
  int listenTcp(int port, std::string* error);
  int tcpPort() const;
  bool listenControl(const std::string& socketPath, std::string* error);
  bool start();
  void stop();
  bool running() const { return running_; }

  void dropGatewayConnections();
  void gatewayChanged();  // the gateway went down or up
  int gatewayConnections() const { return connections_; }
  void setTraffic(int framesPerSecond);  // -1: back to back; 0: off
  int traffic() const { return trafficRate_; }
  void setTrafficShare(int percent);  // 0: off
  int trafficShare() const { return trafficShare_; }
  // How long the polite master leaves the line alone after a frame of the
  // computer that nobody answered (a module starts its reply well within).
  static constexpr std::chrono::milliseconds kAnswerWindow{30};
  uint64_t trafficBytes() const { return trafficBytes_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool sleepUntil(Clock::time_point t, Wake& w);
  void sendReply(int fd, const Outcome& o, int baud, Clock::time_point& lineFree, Wake& w, bool socket);
  int ptyBaud();
  void ptyLoop();
  void forget();  // our entry out of the port map
  void otherMaster(int rate, int share, Clock::time_point& lineFree, Clock::time_point& next);
  void tcpLoop();
  void ctlLoop();
  void startThreads();

  PortHost& host_;
  std::atomic<bool> running_{false};
  std::atomic<bool> dropNow_{false};
  std::atomic<int> trafficRate_{0};
  std::atomic<int> trafficShare_{0};
  std::atomic<uint64_t> trafficBytes_{0};
  std::atomic<int> connections_{0};
  // Guards setting the ports up and tearing them down.
  mutable std::mutex m_;
  int ptyMaster_ = -1;
  std::string ptyDev_, ptyLinkPath_;
  std::string comName_, mapPath_;  // the port map entry made for the pty
  std::string regTarget_;          // what that entry names
  int tcpListen_ = -1, tcpPortNo_ = -1;
  int ctlListen_ = -1;
  std::string ctlPath_;
  Wake ptyWake_, tcpWake_, ctlWake_;
  std::thread ptyThread_, tcpThread_, ctlThread_;
};

}  // namespace vornsim
