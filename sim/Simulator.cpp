#include "sim/Simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "driver/PortMap.h"
#include "sim/Module.h"

namespace vornsim {

using Clock = std::chrono::steady_clock;

const char* PortKindName(PortKind k) {
  switch (k) {
    case PortKind::Pty:
      return "pty";
    case PortKind::Tcp:
      return "tcp";
    default:
      return "direct";
  }
}

static bool isSignOff(uint8_t c) {
  return c >= 0xB8 && c <= 0xBF;
}

uint8_t CalcCS(const uint8_t* p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum = static_cast<uint8_t>(sum + p[i]);
    if (isSignOff(p[i])) break;
  }
  return static_cast<uint8_t>(~sum & 0x7F);
}

std::string AddressPart(int group, int station, const std::string& type, const std::string& item) {
  std::string s;
  if (group < 0 || group == 64)
    s += '@';
  else if (group >= 1 && group <= 63)
    s += static_cast<char>(group + 64);
  s += static_cast<char>(station & 0xFF);
  if (!type.empty()) s += "T" + type;
  if (!item.empty()) {
    s += "I" + item;
    s += '\0';
  }
  return s;
}

std::vector<uint8_t> MakeFrame(int group, int station, const std::string& command, const std::string& type,
                               const std::string& item) {
  const std::string body = AddressPart(group, station, type, item) + command + '\xBC';
  std::vector<uint8_t> f(body.size() + 2);
  f[0] = 0xC0;
  for (size_t i = 0; i < body.size(); ++i) f[i + 1] = static_cast<uint8_t>(body[i]);
  f.back() = CalcCS(f.data() + 1, body.size());
  return f;
}

std::vector<uint8_t> MakeReply(const std::string& data, uint8_t signOff) {
  std::vector<uint8_t> r(data.begin(), data.end());
  r.push_back(signOff);
  r.push_back(CalcCS(r.data(), r.size()));
  return r;
}

std::string HexBytes(const std::vector<uint8_t>& b) {
  std::string s;
  char t[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(t, sizeof t, "%02X", b[i]);
    if (i) s += ' ';
    s += t;
  }
  return s;
}

namespace line {

int speedToBaud(speed_t s) {
  switch (s) {
    case B300:
      return 300;
    case B600:
      return 600;
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    default:
      return 0;
  }
}

// Collects the computer's bytes into frames: C0 starts one, the byte after
// the first sign-off ends it.
struct FrameAssembler {
  std::vector<uint8_t> buf;
  bool inFrame = false;
  bool haveSignOff = false;
  bool feed(uint8_t b, std::vector<uint8_t>& frame) {
    if (b == 0xC0) {
      buf.assign(1, b);
      inFrame = true;
      haveSignOff = false;
      return false;
    }
    if (!inFrame) return false;
    buf.push_back(b);
    if (haveSignOff) {
      frame.swap(buf);
      buf.clear();
      inFrame = false;
      return true;
    }
    if (isSignOff(b)) haveSignOff = true;
    if (buf.size() > 600) {
      buf.clear();
      inFrame = false;
    }
    return false;
  }
};

struct Wake {
  int fd[2] = {-1, -1};
  Wake() {
    if (pipe(fd) == 0) {
      fcntl(fd[0], F_SETFL, O_NONBLOCK);
      fcntl(fd[1], F_SETFL, O_NONBLOCK);
    }
  }
  ~Wake() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void notify() {
    const char c = 1;
    [[maybe_unused]] ssize_t r = write(fd[1], &c, 1);
  }
  void drain() {
    char b[64];
    while (read(fd[0], b, sizeof b) > 0) {
    }
  }
};

// Writes everything, waiting for room up to a second; a reader that does not
// read loses the rest (a real line does not wait either).
// A pseudo-terminal is no socket: plain write(), one system call per try.
bool writeAll(int fd, const uint8_t* p, size_t n, bool socket = true) {
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (n > 0) {
    // A closed socket must not raise SIGPIPE.
    ssize_t w = socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
    if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < until) {
      pollfd pf{fd, POLLOUT, 0};
      poll(&pf, 1, 10);
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace line

using line::FrameAssembler;
using line::speedToBaud;
using line::Wake;
using line::writeAll;

// The result of one frame on the bus.
struct Outcome {
  std::vector<uint8_t> reply;
  int delayMs = 0;
  bool dropConnection = false;
};

struct Simulator::Impl {
  mutable std::mutex m;
  mutable std::condition_variable traceCv;
  const Clock::time_point t0 = Clock::now();
  std::map<int, Module> modules;
  int nextId = 1;
  BusConfig bus;
  std::mt19937 rng{1};
  std::vector<TraceEntry> traceLog;
  int dropAfter = -1;
  bool gatewayDown = false;
  std::atomic<bool> dropNow{false};
  std::atomic<int> trafficRate{0};
  std::atomic<uint64_t> trafficBytes{0};
  int trafficModule = 0;
  uint64_t trafficCount = 0;
  std::atomic<int> connections{0};

  // Ports; portM guards setting them up and tearing them down.
  mutable std::mutex portM;
  std::atomic<bool> running{false};
  int ptyMaster = -1;
  std::string ptyDev, ptyLinkPath;
  int tcpListen = -1, tcpPortNo = -1;
  int ctlListen = -1;
  std::string ctlPath;
  Wake ptyWake, tcpWake, ctlWake;
  std::thread ptyThread, tcpThread, ctlThread;
  Simulator* owner = nullptr;

  Module* find(int id) {
    auto it = modules.find(id);
    return it == modules.end() ? nullptr : &it->second;
  }
  const Module* find(int id) const {
    auto it = modules.find(id);
    return it == modules.end() ? nullptr : &it->second;
  }

  int64_t nowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  }

  void record(TraceEntry e) {
    traceLog.push_back(std::move(e));
    traceCv.notify_all();
  }

  // Everything a frame does on the bus, under the lock. The caller sends the
  // reply (after delayMs) on its port.
  Outcome handle(const std::vector<uint8_t>& f, PortKind port, int baud) {
    std::lock_guard<std::mutex> lk(m);
    Outcome out;
    TraceEntry e;
    e.timeUs = nowUs();
    e.port = port;
    e.baud = baud;
    e.in = f;
    if (port == PortKind::Tcp) {
      if (dropAfter == 0) {
        dropAfter = -1;
        out.dropConnection = true;
        e.note = "gateway dropped the connection";
        record(std::move(e));
        return out;
      }
      if (dropAfter > 0) --dropAfter;
    }
    if (bus.fault != BusFault::None) {
      e.note = bus.fault == BusFault::NoBus ? "no bus" : "bus shorted";
      record(std::move(e));
      return out;
    }
    // C0, body, sign-off, checksum; the first sign-off is the one before the checksum.
    size_t so = 0;
    for (size_t i = 1; i < f.size(); ++i)
      if (isSignOff(f[i])) {
        so = i;
        break;
      }
    if (f.size() < 4 || f[0] != 0xC0 || so == 0 || so + 2 != f.size() ||
        CalcCS(f.data() + 1, f.size() - 2) != f.back()) {
      e.note = "bad checksum";
      record(std::move(e));
      return out;
    }
    const uint8_t* b = f.data() + 1;
    const size_t n = so - 1;  // address and command
    size_t pos = 0;
    bool groupChar = false;
    int groupByte = 0;
    if (pos < n && b[pos] >= 64 && b[pos] <= 127) {
      groupChar = true;
      groupByte = b[pos++];
    }
    if (pos >= n || b[pos] > 63) {
      e.note = "bad address";
      record(std::move(e));
      return out;
    }
    const int station = b[pos++];
    bool hasType = false, hasItem = false, badAddress = false;
    std::string type, item;
    Command cmd;
    // From p: an optional item filter, then the command.
    auto rest = [&](size_t p, Command& c, bool& itemSeen, std::string& it) {
      itemSeen = false;
      if (p < n && b[p] == 'I') {
        size_t z = p + 1;
        while (z < n && b[z] != 0) ++z;
        if (z >= n) return false;
        itemSeen = true;
        it.assign(reinterpret_cast<const char*>(b + p + 1), z - p - 1);
        p = z + 1;
      }
      c = ParseCommand(b + p, n - p);
      return c.kind != Command::Unknown;
    };
    if (pos < n && b[pos] == 'T') {
      hasType = true;
      bool found = false;
      // The type text has up to three characters: take the longest that
      // leaves a command the modules know.
      for (size_t k = 3; k >= 1 && !found; --k) {
        if (pos + 1 + k > n) continue;
        Command c;
        bool is;
        std::string it;
        if (rest(pos + 1 + k, c, is, it)) {
          found = true;
          type.assign(reinterpret_cast<const char*>(b + pos + 1), k);
          cmd = c;
          hasItem = is;
          item = it;
        }
      }
      if (!found) {
        const size_t k = std::min<size_t>(3, n - pos - 1);
        type.assign(reinterpret_cast<const char*>(b + pos + 1), k);
        if (!rest(pos + 1 + k, cmd, hasItem, item) && pos + 1 + k < n && b[pos + 1 + k] == 'I' && !hasItem)
          badAddress = true;
      }
    } else if (!rest(pos, cmd, hasItem, item) && pos < n && b[pos] == 'I' && !hasItem) {
      badAddress = true;
    }
    if (badAddress) {
      e.note = "bad address";
      record(std::move(e));
      return out;
    }

    std::vector<std::vector<uint8_t>> replies;
    std::vector<int> restarts;
    for (auto& [id, mod] : modules) {
      if (mod.cfg.silent) continue;
      if (mod.cfg.baud && baud && mod.cfg.baud != baud) continue;  // cannot read the frame
      if (hasType && mod.cfg.type.compare(0, type.size(), type) != 0) continue;
      if (hasItem && mod.itemText() != item) continue;
      // Behind a group master only frames for its own group get through.
      if (mod.cfg.behindMaster && !(groupChar && mod.hasGroup() && groupByte == 64 + mod.group())) continue;
      if (cmd.kind == Command::Seq) {
        // A pressed button arms the module for the next addressing command;
        // only a group given in the address part narrows it down.
        if (!mod.cfg.button) continue;
        if (groupChar && groupByte != 64 && !(mod.hasGroup() && mod.group() == groupByte - 64)) continue;
      } else {
        if (!groupChar && mod.hasGroup()) continue;
        if (groupChar && !mod.hasGroup()) continue;
        if (groupChar && groupByte != 64 && mod.group() != groupByte - 64) continue;
        if (station != 0 && mod.station() != station) continue;
      }
      std::string data;
      uint8_t signOff;
      bool restartAfter;
      mod.answer(cmd, data, signOff, restartAfter);
      replies.push_back(MakeReply(data, signOff));
      e.answered.push_back(id);
      out.delayMs = std::max(out.delayMs, mod.cfg.delayMs);
      if (restartAfter) restarts.push_back(id);
    }
    for (int id : restarts) modules.at(id).restart();
    // Several modules at once: the line is a wired AND.
    for (const auto& r : replies) {
      if (out.reply.size() < r.size()) out.reply.resize(r.size(), 0xFF);
      for (size_t i = 0; i < r.size(); ++i) out.reply[i] &= r[i];
    }
    if (!out.reply.empty() && bus.noise > 0.0) {
      std::uniform_real_distribution<double> u(0.0, 1.0);
      if (u(rng) < bus.noise) {
        const size_t i = std::uniform_int_distribution<size_t>(0, out.reply.size() - 1)(rng);
        out.reply[i] ^= static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 0x7F)(rng));
        e.note = "noise";
      }
    }
    if (e.answered.empty()) e.note = "nobody answered";
    e.out = out.reply;
    record(std::move(e));
    return out;
  }

  bool realTime() {
    std::lock_guard<std::mutex> lk(m);
    return bus.realTime;
  }

  // Sleeps until t unless the port is told to stop; false when stopping.
  bool sleepUntil(Clock::time_point t, Wake& w) {
    while (running) {
      const auto now = Clock::now();
      if (now >= t) return true;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(t - now).count();
      if (left > 2000) {
        pollfd pf{w.fd[0], POLLIN, 0};
        poll(&pf, 1, static_cast<int>((left - 1000) / 1000));
        if (pf.revents & POLLIN) w.drain();
      } else {
        std::this_thread::sleep_until(t);
      }
    }
    return false;
  }

  static std::chrono::microseconds byteTime(int baud) {
    return std::chrono::microseconds(10'000'000 / (baud > 0 ? baud : 9600));
  }

  // Sends a reply after the pause a module needs, byte by byte on the wire in
  // real time; lineFree is when the line is free again.
  void sendReply(int fd, const Outcome& o, int baud, Clock::time_point& lineFree, Wake& w, bool socket) {
    if (o.reply.empty()) return;
    const bool rt = realTime();
    int turn;
    {
      std::lock_guard<std::mutex> lk(m);
      turn = bus.turnaroundUs;
    }
    auto t = std::max(Clock::now(), lineFree);
    if (rt) t += std::chrono::microseconds(turn);
    t += std::chrono::milliseconds(o.delayMs);
    if (!sleepUntil(t, w)) return;
    if (!rt) {
      writeAll(fd, o.reply.data(), o.reply.size(), socket);
      lineFree = Clock::now();
      return;
    }
    for (uint8_t c : o.reply) {
      t += byteTime(baud);
      if (!sleepUntil(t, w)) return;
      writeAll(fd, &c, 1, socket);
    }
    lineFree = t;
  }

  int ptyBaud() {
    termios tio{};
    if (ptyMaster < 0 || tcgetattr(ptyMaster, &tio) != 0) return 0;
    return speedToBaud(cfgetospeed(&tio));
  }

  void ptyLoop() {
    FrameAssembler fa;
    std::vector<uint8_t> frame, echo;
    auto lineFree = Clock::now();
    uint8_t buf[4096];
    auto nextTraffic = Clock::now();
    while (running) {
      const int rate = trafficRate.load();
      int timeout = 200;
      if (rate != 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextTraffic - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 200));
      }
      pollfd pf[2] = {{ptyMaster, POLLIN, 0}, {ptyWake.fd[0], POLLIN, 0}};
      poll(pf, 2, timeout);
      if (pf[1].revents & POLLIN) ptyWake.drain();
      if (!running) break;
      if (!(pf[0].revents & POLLIN)) {
        // No client has the slave open: the master hangs up until one does.
        if (pf[0].revents & (POLLHUP | POLLERR)) {
          sleepUntil(Clock::now() + std::chrono::milliseconds(10), ptyWake);
        } else if (rate != 0 && Clock::now() >= nextTraffic) {
          otherMaster(rate, lineFree, nextTraffic);
        }
        continue;
      }
      const ssize_t r = read(ptyMaster, buf, sizeof buf);
      if (r <= 0) {
        if (r < 0 && errno != EAGAIN && errno != EINTR)
          sleepUntil(Clock::now() + std::chrono::milliseconds(10), ptyWake);
        continue;
      }
      const int baud = ptyBaud();
      const bool rt = realTime();
      BusFault fault;
      {
        std::lock_guard<std::mutex> lk(m);
        fault = bus.fault;
      }
      auto t = std::max(Clock::now(), lineFree);
      echo.clear();
      for (ssize_t i = 0; i < r; ++i) {
        const uint8_t c = buf[i];
        if (rt) {
          t += byteTime(baud);
          if (!sleepUntil(t, ptyWake)) return;
        }
        if (fault == BusFault::None)
          echo.push_back(c);
        else if (fault == BusFault::Shorted)
          echo.push_back(0x00);  // the line is held low
        if (rt && !echo.empty()) writeAll(ptyMaster, echo.data(), echo.size(), false), echo.clear();
        lineFree = rt ? t : Clock::now();
        if (fa.feed(c, frame)) {
          const Outcome o = handle(frame, PortKind::Pty, baud);
          if (!rt && o.delayMs == 0) {
            // Fast line, answer ready: echo and reply go out in one write.
            echo.insert(echo.end(), o.reply.begin(), o.reply.end());
            lineFree = Clock::now();
          } else {
            if (!echo.empty()) writeAll(ptyMaster, echo.data(), echo.size(), false), echo.clear();
            sendReply(ptyMaster, o, baud, lineFree, ptyWake, false);
          }
          t = std::max(t, lineFree);
        }
      }
      if (!echo.empty()) writeAll(ptyMaster, echo.data(), echo.size(), false);
    }
  }

  // One exchange of another master on the line: a RAM read of the next
  // module and its reply, which the computer receives like any bus byte.
  void otherMaster(int rate, Clock::time_point& lineFree, Clock::time_point& next) {
    std::vector<uint8_t> bytes;
    {
      std::lock_guard<std::mutex> lk(m);
      if (bus.fault != BusFault::None) {
        next = Clock::now() + std::chrono::milliseconds(50);
        return;
      }
      auto it = modules.upper_bound(trafficModule);
      if (it == modules.end()) it = modules.begin();
      const int word = static_cast<int>(trafficCount++ % 16);
      char cmd[8];
      std::snprintf(cmd, sizeof cmd, "%04X", word);
      if (it == modules.end()) {
        bytes = MakeFrame(0, 1, cmd);
      } else {
        Module& mod = it->second;
        trafficModule = it->first;
        bytes = MakeFrame(mod.hasGroup() ? mod.group() : 0, mod.station(), cmd);
        if (!mod.cfg.silent) {
          const auto reply = MakeReply(hex4(mod.ram[word]), 0xBC);
          bytes.insert(bytes.end(), reply.begin(), reply.end());
        }
      }
    }
    const int baud = ptyBaud();
    const bool paced = rate < 0 || realTime();
    if (!paced) {
      writeAll(ptyMaster, bytes.data(), bytes.size(), false);
      lineFree = Clock::now();
    } else {
      auto t = std::max(Clock::now(), lineFree);
      for (uint8_t c : bytes) {
        t += byteTime(baud);
        if (!sleepUntil(t, ptyWake)) return;
        writeAll(ptyMaster, &c, 1, false);
      }
      lineFree = t;
    }
    trafficBytes += bytes.size();
    if (rate < 0) {
      next = lineFree;
    } else {
      next += std::chrono::microseconds(1'000'000 / rate);
      if (next < Clock::now()) next = Clock::now();
    }
  }

  static std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
    return b;
  }

  struct Client {
    int fd;
    FrameAssembler fa;
    Clock::time_point lineFree = Clock::now();
  };

  void tcpLoop() {
    std::vector<Client> clients;
    auto closeAll = [&] {
      for (auto& c : clients) close(c.fd);
      clients.clear();
      connections = 0;
    };
    uint8_t buf[4096];
    std::vector<uint8_t> frame;
    while (running) {
      std::vector<pollfd> pf;
      pf.push_back({tcpWake.fd[0], POLLIN, 0});
      pf.push_back({tcpListen, POLLIN, 0});
      for (auto& c : clients) pf.push_back({c.fd, POLLIN, 0});
      poll(pf.data(), pf.size(), 200);
      if (pf[0].revents & POLLIN) tcpWake.drain();
      if (!running) break;
      if (dropNow.exchange(false)) {
        closeAll();
        continue;
      }
      bool down;
      int gwBaud;
      {
        std::lock_guard<std::mutex> lk(m);
        down = gatewayDown;
        gwBaud = bus.gatewayBaud;
      }
      if (pf[1].revents & POLLIN) {
        const int fd = accept(tcpListen, nullptr, nullptr);
        if (fd >= 0) {
          if (down) {
            close(fd);
          } else {
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fcntl(fd, F_SETFL, O_NONBLOCK);
            clients.push_back({fd, {}, Clock::now()});
            connections = static_cast<int>(clients.size());
          }
        }
      }
      if (down) {
        closeAll();
        continue;
      }
      // Clients accepted in this round have no poll entry yet.
      for (size_t k = 0; k < clients.size() && 2 + k < pf.size(); ++k) {
        if (!(pf[2 + k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Client& c = clients[k];
        const ssize_t r = read(c.fd, buf, sizeof buf);
        bool gone = r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR);
        const bool rt = realTime();
        auto t = std::max(Clock::now(), c.lineFree);
        for (ssize_t i = 0; i < r && !gone; ++i) {
          if (rt) {
            t += byteTime(gwBaud);
            if (!sleepUntil(t, tcpWake)) return closeAll();
            c.lineFree = t;
          }
          if (c.fa.feed(buf[i], frame)) {
            const Outcome o = handle(frame, PortKind::Tcp, gwBaud);
            if (o.dropConnection) {
              gone = true;
              break;
            }
            sendReply(c.fd, o, gwBaud, c.lineFree, tcpWake, true);
            t = std::max(t, c.lineFree);
          }
        }
        if (gone) {
          close(c.fd);
          c.fd = -1;
        }
      }
      clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
                    clients.end());
      connections = static_cast<int>(clients.size());
    }
    closeAll();
  }

  void ctlLoop() {
    struct Conn {
      int fd;
      std::string in;
    };
    std::vector<Conn> conns;
    char buf[1024];
    while (running) {
      std::vector<pollfd> pf;
      pf.push_back({ctlWake.fd[0], POLLIN, 0});
      pf.push_back({ctlListen, POLLIN, 0});
      for (auto& c : conns) pf.push_back({c.fd, POLLIN, 0});
      poll(pf.data(), pf.size(), 200);
      if (pf[0].revents & POLLIN) ctlWake.drain();
      if (!running) break;
      if (pf[1].revents & POLLIN) {
        const int fd = accept(ctlListen, nullptr, nullptr);
        if (fd >= 0) conns.push_back({fd, {}});
      }
      for (size_t k = 0; k < conns.size() && 2 + k < pf.size(); ++k) {
        if (!(pf[2 + k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Conn& c = conns[k];
        const ssize_t r = read(c.fd, buf, sizeof buf);
        if (r <= 0 || c.in.size() > 65536) {
          close(c.fd);
          c.fd = -1;
          continue;
        }
        c.in.append(buf, static_cast<size_t>(r));
        size_t nl;
        while ((nl = c.in.find('\n')) != std::string::npos) {
          std::string line = c.in.substr(0, nl);
          c.in.erase(0, nl + 1);
          const std::string ans = owner->command(line) + "\n";
          writeAll(c.fd, reinterpret_cast<const uint8_t*>(ans.data()), ans.size());
        }
      }
      conns.erase(std::remove_if(conns.begin(), conns.end(), [](const Conn& c) { return c.fd < 0; }),
                  conns.end());
    }
    for (auto& c : conns) close(c.fd);
  }

  void startThreads() {
    if (ptyMaster >= 0 && !ptyThread.joinable()) ptyThread = std::thread([this] { ptyLoop(); });
    if (tcpListen >= 0 && !tcpThread.joinable()) tcpThread = std::thread([this] { tcpLoop(); });
    if (ctlListen >= 0 && !ctlThread.joinable()) ctlThread = std::thread([this] { ctlLoop(); });
  }
};

Simulator::Simulator() : d(std::make_unique<Impl>()) {
  d->owner = this;
}

Simulator::~Simulator() {
  stop();
}

bool Simulator::loadScenario(const std::string& text, std::string* error) {
  Scenario s;
  if (!ParseScenario(text, s, error)) return false;
  applyScenario(s);
  return true;
}

bool Simulator::loadScenarioFile(const std::string& path, std::string* error) {
  Scenario s;
  if (!LoadScenarioFile(path, s, error)) return false;
  applyScenario(s);
  return true;
}

void Simulator::applyScenario(const Scenario& s) {
  std::lock_guard<std::mutex> lk(d->m);
  d->modules.clear();
  d->bus = s.bus;
  d->trafficRate = s.bus.traffic < 0 ? -1 : s.bus.traffic;
  for (const ModuleConfig& c : s.modules) {
    const int id = d->nextId++;
    d->modules.emplace(id, Module(id, c, d->bus.defaultBaud));
  }
}

Scenario Simulator::scenario() const {
  std::lock_guard<std::mutex> lk(d->m);
  Scenario s;
  s.bus = d->bus;
  s.bus.traffic = d->trafficRate;
  for (const auto& [id, mod] : d->modules) {
    ModuleConfig c = mod.cfg;
    c.group = mod.hasGroup() ? mod.group() : 0;
    c.station = mod.station();
    // Texts the scenario keys cannot carry stay in the words below.
    auto printable = [](const std::string& t) {
      return std::all_of(t.begin(), t.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7E; })
                 ? t
                 : std::string();
    };
    c.item = printable(mod.itemText());
    c.text = printable(ReadText(mod.eeprom, kFreeTextParam, 127));
    c.plcName = printable(ReadText(mod.eeprom, kPlcNameParam, kTextMax));
    c.groupMaster = false;
    // Words that differ from what the keys above give are kept as words.
    const Module fresh(0, c, 0);
    for (int p = 0; p < kWords; ++p) {
      if (mod.eeprom[p] != fresh.eeprom[p]) c.eeprom[static_cast<uint16_t>(p)] = mod.eeprom[p];
      if (mod.ram[p] != fresh.ram[p]) c.ram[static_cast<uint16_t>(p)] = mod.ram[p];
    }
    s.modules.push_back(std::move(c));
  }
  return s;
}

int Simulator::addModule(const ModuleConfig& cfg) {
  std::lock_guard<std::mutex> lk(d->m);
  const int id = d->nextId++;
  d->modules.emplace(id, Module(id, cfg, d->bus.defaultBaud));
  return id;
}

bool Simulator::removeModule(int id) {
  std::lock_guard<std::mutex> lk(d->m);
  return d->modules.erase(id) > 0;
}

void Simulator::clearModules() {
  std::lock_guard<std::mutex> lk(d->m);
  d->modules.clear();
}

std::vector<int> Simulator::moduleIds() const {
  std::lock_guard<std::mutex> lk(d->m);
  std::vector<int> ids;
  for (const auto& [id, mod] : d->modules) ids.push_back(id);
  return ids;
}

int Simulator::moduleByName(const std::string& name) const {
  std::lock_guard<std::mutex> lk(d->m);
  for (const auto& [id, mod] : d->modules)
    if (mod.cfg.name == name) return id;
  return -1;
}

std::vector<int> Simulator::modulesAt(int group, int station) const {
  std::lock_guard<std::mutex> lk(d->m);
  std::vector<int> ids;
  for (const auto& [id, mod] : d->modules) {
    const bool g = group == 0 ? !mod.hasGroup() : (mod.hasGroup() && mod.group() == group);
    if (g && mod.station() == station) ids.push_back(id);
  }
  return ids;
}

std::optional<ModuleInfo> Simulator::info(int id) const {
  std::lock_guard<std::mutex> lk(d->m);
  const Module* mod = d->find(id);
  if (!mod) return std::nullopt;
  ModuleInfo i;
  i.id = id;
  i.name = mod->cfg.name;
  i.hasGroup = mod->hasGroup();
  i.group = i.hasGroup ? mod->group() : 0;
  i.station = mod->station();
  i.type = mod->cfg.type;
  i.baud = mod->cfg.baud;
  i.button = mod->cfg.button;
  i.silent = mod->cfg.silent;
  i.delayMs = mod->cfg.delayMs;
  i.blockReads = mod->cfg.blockReads;
  i.behindMaster = mod->cfg.behindMaster;
  return i;
}

int Simulator::cloneModule(int id, const std::string& typeText) {
  std::lock_guard<std::mutex> lk(d->m);
  const Module* mod = d->find(id);
  if (!mod) return -1;
  Module twin = *mod;
  twin.id = d->nextId++;
  twin.cfg.name.clear();
  if (!typeText.empty()) {
    twin.cfg.type = typeText;
  } else if (!twin.cfg.type.empty()) {
    char& last = twin.cfg.type.back();
    last = last == '~' ? '!' : static_cast<char>(last + 1);
  } else {
    twin.cfg.type = "?";
  }
  // Its own data, so that reads collide too; the address words stay equal.
  for (int p = 3; p < kWords; ++p) twin.ram[p] = static_cast<uint16_t>(~twin.ram[p]);
  const int nid = twin.id;
  d->modules.emplace(nid, std::move(twin));
  return nid;
}

uint16_t Simulator::ram(int id, int param) const {
  std::lock_guard<std::mutex> lk(d->m);
  const Module* mod = d->find(id);
  return mod && param >= 0 && param < kWords ? mod->ram[param] : 0;
}

uint16_t Simulator::eeprom(int id, int param) const {
  std::lock_guard<std::mutex> lk(d->m);
  const Module* mod = d->find(id);
  return mod && param >= 0 && param < kWords ? mod->eeprom[param] : 0;
}

bool Simulator::setRam(int id, int param, uint16_t value) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod || param < 0 || param >= kWords) return false;
  if (param == 0 && value == 0xFFFF)
    mod->restart();
  else
    mod->write(false, param, value);
  return true;
}

bool Simulator::setEeprom(int id, int param, uint16_t value) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod || param < 0 || param >= kWords) return false;
  mod->write(true, param, value);
  return true;
}

std::string Simulator::eepromText(int id, int param, int maxLen) const {
  std::lock_guard<std::mutex> lk(d->m);
  const Module* mod = d->find(id);
  return mod ? ReadText(mod->eeprom, param, maxLen) : std::string();
}

bool Simulator::setEepromText(int id, int param, const std::string& text, int maxLen) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod || param < 0 || param >= kWords || maxLen < 0) return false;
  WriteText(mod->eeprom, param, text.substr(0, static_cast<size_t>(maxLen)), maxLen / 2 + 1);
  return true;
}

std::string Simulator::itemText(int id) const {
  return eepromText(id, kItemParam, kTextMax);
}
std::string Simulator::freeText(int id) const {
  return eepromText(id, kFreeTextParam, 127);
}
std::string Simulator::plcName(int id) const {
  return eepromText(id, kPlcNameParam, kTextMax);
}
bool Simulator::setItemText(int id, const std::string& s) {
  return setEepromText(id, kItemParam, s, kTextMax);
}
bool Simulator::setFreeText(int id, const std::string& s) {
  return setEepromText(id, kFreeTextParam, s, 127);
}
bool Simulator::setPlcName(int id, const std::string& s) {
  return setEepromText(id, kPlcNameParam, s, kTextMax);
}

bool Simulator::setTypeText(int id, const std::string& s) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod) return false;
  mod->cfg.type = s;
  return true;
}

bool Simulator::setHelp(int id, int param, const std::string& text1, const std::string& text2) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod || param < 0 || param >= kWords) return false;
  mod->cfg.help[static_cast<uint16_t>(param)] = {text1, text2};
  return true;
}

bool Simulator::setReadOnly(int id, int param, bool readOnly) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod || param < 0 || param >= kWords) return false;
  if (readOnly)
    mod->cfg.readOnly.insert(static_cast<uint16_t>(param));
  else
    mod->cfg.readOnly.erase(static_cast<uint16_t>(param));
  return true;
}

bool Simulator::setBlockReads(int id, bool on) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod) return false;
  mod->cfg.blockReads = on;
  return true;
}

bool Simulator::restart(int id) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod) return false;
  mod->restart();
  return true;
}

bool Simulator::setButton(int id, bool pressed) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod) return false;
  mod->cfg.button = pressed;
  return true;
}

bool Simulator::button(int id) const {
  std::lock_guard<std::mutex> lk(d->m);
  const Module* mod = d->find(id);
  return mod && mod->cfg.button;
}

bool Simulator::setSilent(int id, bool silent) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod) return false;
  mod->cfg.silent = silent;
  return true;
}

bool Simulator::setDelayMs(int id, int ms) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod || ms < 0) return false;
  mod->cfg.delayMs = ms;
  return true;
}

bool Simulator::setBaud(int id, int baud) {
  std::lock_guard<std::mutex> lk(d->m);
  Module* mod = d->find(id);
  if (!mod || (baud != 0 && BaudCode(baud) == 0)) return false;
  mod->cfg.baud = baud;
  return true;
}

void Simulator::setBusFault(BusFault f) {
  std::lock_guard<std::mutex> lk(d->m);
  d->bus.fault = f;
}

BusFault Simulator::busFault() const {
  std::lock_guard<std::mutex> lk(d->m);
  return d->bus.fault;
}

void Simulator::setNoise(double probability, uint32_t seed) {
  std::lock_guard<std::mutex> lk(d->m);
  d->bus.noise = std::clamp(probability, 0.0, 1.0);
  d->rng.seed(seed);
}

void Simulator::setGatewayBaud(int baud) {
  std::lock_guard<std::mutex> lk(d->m);
  if (BaudCode(baud)) d->bus.gatewayBaud = baud;
}

int Simulator::gatewayBaud() const {
  std::lock_guard<std::mutex> lk(d->m);
  return d->bus.gatewayBaud;
}

void Simulator::setTurnaroundUs(int us) {
  std::lock_guard<std::mutex> lk(d->m);
  d->bus.turnaroundUs = std::max(0, us);
}

int Simulator::turnaroundUs() const {
  std::lock_guard<std::mutex> lk(d->m);
  return d->bus.turnaroundUs;
}

void Simulator::setRealTime(bool on) {
  std::lock_guard<std::mutex> lk(d->m);
  d->bus.realTime = on;
}

bool Simulator::realTime() const {
  std::lock_guard<std::mutex> lk(d->m);
  return d->bus.realTime;
}

void Simulator::dropGatewayConnections() {
  d->dropNow = true;
  d->tcpWake.notify();
}

void Simulator::setGatewayDropAfter(int frames) {
  std::lock_guard<std::mutex> lk(d->m);
  d->dropAfter = frames < 0 ? -1 : frames;
}

void Simulator::setGatewayDown(bool down) {
  {
    std::lock_guard<std::mutex> lk(d->m);
    d->gatewayDown = down;
  }
  d->tcpWake.notify();
}

int Simulator::gatewayConnections() const {
  return d->connections;
}

void Simulator::setTraffic(int framesPerSecond) {
  d->trafficRate = framesPerSecond < 0 ? -1 : std::min(framesPerSecond, 100000);
  d->ptyWake.notify();
}

int Simulator::traffic() const {
  return d->trafficRate;
}

uint64_t Simulator::trafficBytes() const {
  return d->trafficBytes;
}

bool Simulator::openPty(const std::string& linkPath, const std::string& comName, const std::string& mapFile,
                        std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  };
  std::lock_guard<std::mutex> lk(d->portM);
  if (d->ptyMaster >= 0) {
    errno = 0;
    return fail("a pseudo-terminal is open already");
  }
  const int fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) return fail("posix_openpt");
  if (grantpt(fd) != 0 || unlockpt(fd) != 0) {
    close(fd);
    return fail("grantpt/unlockpt");
  }
  char name[128];
  if (ptsname_r(fd, name, sizeof name) != 0) {
    close(fd);
    return fail("ptsname");
  }
  // Raw until the client sets its own line: no echo by the line discipline,
  // no character mapping.
  termios tio{};
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetispeed(&tio, B4800);
    cfsetospeed(&tio, B4800);
    tcsetattr(fd, TCSANOW, &tio);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (!linkPath.empty()) {
    // Only an old link is replaced, never a file or a device of that name.
    struct stat st {};
    if (lstat(linkPath.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        close(fd);
        errno = EEXIST;
        return fail(linkPath + " exists and is not a link");
      }
      unlink(linkPath.c_str());
    }
    if (symlink(name, linkPath.c_str()) != 0) {
      close(fd);
      return fail("symlink " + linkPath);
    }
  }
  if (!comName.empty()) {
    if (!mapFile.empty()) setenv("VORN_SERIALCOMM", mapFile.c_str(), 1);
    if (!vornport::RegisterPort(comName, linkPath.empty() ? name : linkPath)) {
      if (!linkPath.empty()) unlink(linkPath.c_str());
      close(fd);
      errno = 0;
      return fail("cannot register " + comName + " in " + vornport::MapFilePath());
    }
  }
  d->ptyMaster = fd;
  d->ptyDev = name;
  d->ptyLinkPath = linkPath;
  if (d->running) d->startThreads();
  return true;
}

std::string Simulator::ptyDevice() const {
  std::lock_guard<std::mutex> lk(d->portM);
  return d->ptyDev;
}

std::string Simulator::ptyLink() const {
  std::lock_guard<std::mutex> lk(d->portM);
  return d->ptyLinkPath;
}

int Simulator::listenTcp(int port, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why + ": " + std::strerror(errno);
    return -1;
  };
  std::lock_guard<std::mutex> lk(d->portM);
  if (d->tcpListen >= 0) return d->tcpPortNo;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return fail("bind/listen on 127.0.0.1:" + std::to_string(port));
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  d->tcpListen = fd;
  d->tcpPortNo = ntohs(a.sin_port);
  if (d->running) d->startThreads();
  return d->tcpPortNo;
}

int Simulator::tcpPort() const {
  std::lock_guard<std::mutex> lk(d->portM);
  return d->tcpPortNo;
}

bool Simulator::listenControl(const std::string& socketPath, std::string* error) {
  sockaddr_un a{};
  if (socketPath.empty() || socketPath.size() >= sizeof a.sun_path) {
    if (error) *error = "bad socket path";
    return false;
  }
  std::lock_guard<std::mutex> lk(d->portM);
  if (d->ctlListen >= 0) {
    if (error) *error = "a control socket is open already";
    return false;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, socketPath.c_str(), socketPath.size());
  struct stat st {};
  if (lstat(socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      if (fd >= 0) close(fd);
      if (error) *error = socketPath + " exists and is not a socket";
      return false;
    }
    unlink(socketPath.c_str());
  }
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    if (error) *error = "control socket " + socketPath + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  d->ctlListen = fd;
  d->ctlPath = socketPath;
  if (d->running) d->startThreads();
  return true;
}

bool Simulator::start() {
  std::lock_guard<std::mutex> lk(d->portM);
  if (d->running.exchange(true)) return true;
  d->startThreads();
  return true;
}

void Simulator::stop() {
  std::lock_guard<std::mutex> lk(d->portM);
  d->running = false;
  d->ptyWake.notify();
  d->tcpWake.notify();
  d->ctlWake.notify();
  for (std::thread* t : {&d->ptyThread, &d->tcpThread, &d->ctlThread})
    if (t->joinable()) t->join();
  if (d->ptyMaster >= 0) close(d->ptyMaster);
  d->ptyMaster = -1;
  if (!d->ptyLinkPath.empty()) {
    char target[256];
    const ssize_t n = readlink(d->ptyLinkPath.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == d->ptyDev) unlink(d->ptyLinkPath.c_str());
  }
  d->ptyDev.clear();
  d->ptyLinkPath.clear();
  if (d->tcpListen >= 0) close(d->tcpListen);
  d->tcpListen = -1;
  d->tcpPortNo = -1;
  if (d->ctlListen >= 0) {
    close(d->ctlListen);
    unlink(d->ctlPath.c_str());
  }
  d->ctlListen = -1;
}

bool Simulator::running() const {
  return d->running;
}

std::vector<uint8_t> Simulator::exchange(const std::vector<uint8_t>& frame, int baud) {
  return d->handle(frame, PortKind::Direct, baud).reply;
}

std::vector<TraceEntry> Simulator::trace() const {
  std::lock_guard<std::mutex> lk(d->m);
  return d->traceLog;
}

size_t Simulator::traceSize() const {
  std::lock_guard<std::mutex> lk(d->m);
  return d->traceLog.size();
}

void Simulator::clearTrace() {
  std::lock_guard<std::mutex> lk(d->m);
  d->traceLog.clear();
}

bool Simulator::waitForTrace(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lk(d->m);
  return d->traceCv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                             [&] { return d->traceLog.size() >= count; });
}

std::string Simulator::FormatTrace(const TraceEntry& e) {
  char t[64];
  std::snprintf(t, sizeof t, "%10.6f %-6s %5d ", static_cast<double>(e.timeUs) / 1e6, PortKindName(e.port),
                e.baud);
  std::string s = t + HexBytes(e.in) + " -> " + (e.out.empty() ? "-" : HexBytes(e.out));
  if (!e.answered.empty()) {
    s += " [";
    for (size_t i = 0; i < e.answered.size(); ++i) s += (i ? "," : "") + std::to_string(e.answered[i]);
    s += "]";
  }
  if (!e.note.empty()) s += " (" + e.note + ")";
  return s;
}

}  // namespace vornsim
