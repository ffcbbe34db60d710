// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Ports.h"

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
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/PortMap.h"

namespace vornsim {

using Clock = std::chrono::steady_clock;

namespace {

// Termios speeds are coded constants, not numbers, hence the table. A speed outside it gives 0,
// which byteTime paces as 9600.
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

// Writes everything, waiting for room up to a second; a reader that does not
// read loses the rest (a real line does not wait either).
// A pseudo-terminal is no socket: plain write(), one system call per try.
bool writeAll(int fd, const uint8_t* p, size_t n, bool socket = true) {
  // The deadline covers the whole call and is looked at only when there is no room, so a reader
  // that keeps reading gets everything even after the second is over.
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (n > 0) {
    // A closed socket must not raise SIGPIPE.
    ssize_t w = socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
    // Lets a caller that left socket at its default pass a descriptor that is no socket: send()
    // refuses it and the same bytes go out by write().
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
    // What was written before stays written, so false can mean that part of the data arrived.
    return false;
  }
  return true;
}

// A listening socket whose accept() fails for want of descriptors stays
// readable: it is left out of the wait for a while (doubling up to half a
// second) instead of being asked again at once, and the clients already
// served go on meanwhile.
struct AcceptBackoff {
  Clock::time_point until{};
  std::chrono::milliseconds step{10};
  bool paused(Clock::time_point now) const { return now < until; }
  // Milliseconds the wait may last at most while paused (else dflt).
  int waitMs(Clock::time_point now, int dflt) const {
    if (!paused(now)) return dflt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    return static_cast<int>(std::min<int64_t>(left, dflt));
  }
  // After accept(): true when fd is a client; false and pausing when the
  // failure is one of resources.
  bool took(int fd) {
    if (fd >= 0) {
      step = std::chrono::milliseconds(10);
      return true;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      until = Clock::now() + step;
      step = std::min(step * 2, std::chrono::milliseconds(500));
    }
    return false;
  }
};

// A byte takes ten bit times, in whole microseconds: 10,000,000 / 9600 gives 1041, and 4800 baud
// gives 2083. A rate of 0 or less counts as 9600, which also keeps the division from failing.
std::chrono::microseconds byteTime(int baud) {
  return std::chrono::microseconds(10'000'000 / (baud > 0 ? baud : 9600));
}

}  // namespace

Wake::Wake() {
  if (pipe(fd) == 0) {
    // Both ends must not block: drain() reads until the pipe is empty and would hang there, and
    // notify() would hang on a full pipe.
    fcntl(fd[0], F_SETFL, O_NONBLOCK);
    fcntl(fd[1], F_SETFL, O_NONBLOCK);
  }
}

Wake::~Wake() {
  for (int f : fd)
    if (f >= 0) close(f);
}

void Wake::notify() {
  // The byte has no meaning, it only makes the pipe readable. If the pipe is full the write is
  // lost, but then the reader has a wake-up waiting anyway.
  const char c = 1;
  [[maybe_unused]] ssize_t r = write(fd[1], &c, 1);
}

// Several notifications fold into one wake-up, so a loop must look at its flags after draining and
// not count bytes.
void Wake::drain() {
  char b[64];
  while (read(fd[0], b, sizeof b) > 0) {
  }
}

// Sleeps until t unless the port is told to stop; false when stopping.
bool Ports::sleepUntil(Clock::time_point t, Wake& w) {
  while (running_) {
    const auto now = Clock::now();
    if (now >= t) return true;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(t - now).count();
    // The long part of the wait is spent in poll() so that stop() can end it, and the last stretch
    // in an exact sleep, as poll() counts whole milliseconds. With 5400 us left it polls for 4 ms
    // and sleeps off the rest.
    if (left > 2000) {
      pollfd pf{w.fd[0], POLLIN, 0};
      poll(&pf, 1, static_cast<int>((left - 1000) / 1000));
      // A wake-up for another reason than stopping is drained here and the wait goes on. The flag
      // behind it stays set for the loop to find later.
      if (pf.revents & POLLIN) w.drain();
    } else {
      std::this_thread::sleep_until(t);
    }
  }
  return false;
}

// Sends a reply after the pause a module needs, byte by byte on the wire in
// real time; lineFree is when the line is free again.
void Ports::sendReply(int fd, const Outcome& o, int baud, Clock::time_point& lineFree, Wake& w, bool socket) {
  if (o.reply.empty()) return;
  const PortHost::Line l = host_.line();
  // The reply cannot start before the line is free. In real time with lineFree 3 ms ahead, a
  // turnaround of 500 us and a delay of 10 ms, the first byte starts 13.5 ms from now; without
  // real time the turnaround is left out but the delay still counts.
  auto t = std::max(Clock::now(), lineFree);
  if (l.realTime) t += std::chrono::microseconds(l.turnaroundUs);
  t += std::chrono::milliseconds(o.delayMs);
  if (!sleepUntil(t, w)) return;
  if (!l.realTime) {
    writeAll(fd, o.reply.data(), o.reply.size(), socket);
    lineFree = Clock::now();
    return;
  }
  for (uint8_t c : o.reply) {
    // A byte is written at the end of its time, when a receiver would have it complete. Adding to
    // t instead of to the current time keeps late wake-ups from piling up over a long reply.
    t += byteTime(baud);
    if (!sleepUntil(t, w)) return;
    writeAll(fd, &c, 1, socket);
  }
  lineFree = t;
}

// On Linux the master side reports the settings of the slave, so this is the rate the client has
// chosen. It is 0 without a pseudo-terminal or for a rate outside the table.
int Ports::ptyBaud() {
  termios tio{};
  if (ptyMaster_ < 0 || tcgetattr(ptyMaster_, &tio) != 0) return 0;
  return speedToBaud(cfgetospeed(&tio));
}

void Ports::ptyLoop() {
  FrameAssembler fa;
  std::vector<uint8_t> frame, echo;
  auto lineFree = Clock::now();
  uint8_t buf[4096];
  auto nextTraffic = Clock::now();
  // The polite master waits until then: the computer's frame, its reply or
  // the answer window after it.
  auto holdUntil = Clock::now();
  while (running_) {
    const int rate = trafficRate_.load();
    const int share = trafficShare_.load();
    int timeout = 200;
    if (rate != 0 || share > 0) {
      const auto goAt = share > 0 ? std::max(nextTraffic, holdUntil) : nextTraffic;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(goAt - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 200));
    }
    pollfd pf[2] = {{ptyMaster_, POLLIN, 0}, {ptyWake_.fd[0], POLLIN, 0}};
    poll(pf, 2, timeout);
    if (pf[1].revents & POLLIN) ptyWake_.drain();
    if (!running_) break;
    // The polling controller keeps its own time: when its turn has come it
    // waits for the line to be free and talks; what the computer sent
    // meanwhile goes on the line after it (the computer's echo comes late).
    if (share > 0 && !(pf[0].revents & (POLLHUP | POLLERR)) && Clock::now() >= nextTraffic) {
      if (!sleepUntil(holdUntil, ptyWake_)) break;
      otherMaster(rate, share, lineFree, nextTraffic);
      continue;
    }
    if (!(pf[0].revents & POLLIN)) {
      // No client has the slave open: the master hangs up until one does.
      if (pf[0].revents & (POLLHUP | POLLERR)) {
        sleepUntil(Clock::now() + std::chrono::milliseconds(10), ptyWake_);
      } else if ((rate != 0 || share > 0) && Clock::now() >= nextTraffic) {
        otherMaster(rate, share, lineFree, nextTraffic);
      }
      continue;
    }
    const ssize_t r = read(ptyMaster_, buf, sizeof buf);
    if (r <= 0) {
      if (r < 0 && errno != EAGAIN && errno != EINTR)
        sleepUntil(Clock::now() + std::chrono::milliseconds(10), ptyWake_);
      continue;
    }
    const int baud = ptyBaud();
    const PortHost::Line l = host_.line();
    const bool rt = l.realTime;
    auto t = std::max(Clock::now(), lineFree);
    echo.clear();
    for (ssize_t i = 0; i < r; ++i) {
      const uint8_t c = buf[i];
      if (rt) {
        t += byteTime(baud);
        if (!sleepUntil(t, ptyWake_)) return;
      }
      if (l.fault == BusFault::None)
        echo.push_back(c);
      else if (l.fault == BusFault::Shorted)
        echo.push_back(0x00);  // the line is held low
      if (rt && !echo.empty()) writeAll(ptyMaster_, echo.data(), echo.size(), false), echo.clear();
      lineFree = rt ? t : Clock::now();
      if (fa.feed(c, frame)) {
        const Outcome o = host_.frame(frame, PortKind::Pty, baud);
        if (!rt && o.delayMs == 0) {
          // Fast line, answer ready: echo and reply go out in one write.
          echo.insert(echo.end(), o.reply.begin(), o.reply.end());
          lineFree = Clock::now();
        } else {
          if (!echo.empty()) writeAll(ptyMaster_, echo.data(), echo.size(), false), echo.clear();
          sendReply(ptyMaster_, o, baud, lineFree, ptyWake_, false);
        }
        t = std::max(t, lineFree);
        // A pause after a reply that tells its end (longer than the driver's).
        holdUntil = o.reply.empty() ? Clock::now() + kAnswerWindow
                                    : std::max(Clock::now(), lineFree) + 4 * byteTime(baud) +
                                          std::chrono::milliseconds(2);
      }
    }
    if (!echo.empty()) writeAll(ptyMaster_, echo.data(), echo.size(), false);
  }
}

// One exchange of another master on the line, which the computer receives
// like any bus byte.
void Ports::otherMaster(int rate, int share, Clock::time_point& lineFree, Clock::time_point& next) {
  const std::vector<uint8_t> bytes = host_.otherMaster();
  if (bytes.empty()) {
    next = Clock::now() + std::chrono::milliseconds(50);
    return;
  }
  const int baud = ptyBaud();
  const auto began = std::max(Clock::now(), lineFree);
  const bool paced = rate < 0 || share > 0 || host_.line().realTime;
  if (!paced) {
    writeAll(ptyMaster_, bytes.data(), bytes.size(), false);
    lineFree = Clock::now();
  } else {
    auto t = std::max(Clock::now(), lineFree);
    for (uint8_t c : bytes) {
      t += byteTime(baud);
      if (!sleepUntil(t, ptyWake_)) return;
      writeAll(ptyMaster_, &c, 1, false);
    }
    lineFree = t;
  }
  trafficBytes_ += bytes.size();
  if (share > 0) {
    // Its exchange took share percent of the time until the next one.
    next = began + (lineFree - began) * 100 / share;
  } else if (rate < 0) {
    next = lineFree;
  } else {
    next += std::chrono::microseconds(1'000'000 / rate);
    if (next < Clock::now()) next = Clock::now();
  }
}

void Ports::tcpLoop() {
  struct Client {
    int fd;
    FrameAssembler fa;
    Clock::time_point lineFree = Clock::now();
  };
  std::vector<Client> clients;
  auto closeAll = [&] {
    for (auto& c : clients) close(c.fd);
    clients.clear();
    connections_ = 0;
  };
  uint8_t buf[4096];
  std::vector<uint8_t> frame;
  AcceptBackoff backoff;
  while (running_) {
    std::vector<pollfd> pf;
    const auto now = Clock::now();
    pf.push_back({tcpWake_.fd[0], POLLIN, 0});
    pf.push_back({backoff.paused(now) ? -1 : tcpListen_, POLLIN, 0});
    for (auto& c : clients) pf.push_back({c.fd, POLLIN, 0});
    poll(pf.data(), pf.size(), backoff.waitMs(now, 200));
    if (pf[0].revents & POLLIN) tcpWake_.drain();
    if (!running_) break;
    if (dropNow_.exchange(false)) {
      closeAll();
      continue;
    }
    const PortHost::Line l = host_.line();
    const int gwBaud = l.gatewayBaud;
    if (pf[1].revents & POLLIN) {
      const int fd = accept(tcpListen_, nullptr, nullptr);
      if (backoff.took(fd)) {
        if (l.gatewayDown) {
          close(fd);
        } else {
          const int one = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          fcntl(fd, F_SETFL, O_NONBLOCK);
          clients.push_back({fd, {}, Clock::now()});
          connections_ = static_cast<int>(clients.size());
        }
      }
    }
    if (l.gatewayDown) {
      closeAll();
      continue;
    }
    // Clients accepted in this round have no poll entry yet.
    for (size_t k = 0; k < clients.size() && 2 + k < pf.size(); ++k) {
      if (!(pf[2 + k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Client& c = clients[k];
      const ssize_t r = read(c.fd, buf, sizeof buf);
      bool gone = r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR);
      const bool rt = host_.line().realTime;
      auto t = std::max(Clock::now(), c.lineFree);
      for (ssize_t i = 0; i < r && !gone; ++i) {
        if (rt) {
          t += byteTime(gwBaud);
          if (!sleepUntil(t, tcpWake_)) return closeAll();
          c.lineFree = t;
        }
        if (c.fa.feed(buf[i], frame)) {
          const Outcome o = host_.frame(frame, PortKind::Tcp, gwBaud);
          if (o.dropConnection) {
            gone = true;
            break;
          }
          sendReply(c.fd, o, gwBaud, c.lineFree, tcpWake_, true);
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
    connections_ = static_cast<int>(clients.size());
  }
  closeAll();
}

void Ports::ctlLoop() {
  struct Conn {
    int fd;
    std::string in;
  };
  std::vector<Conn> conns;
  char buf[1024];
  AcceptBackoff backoff;
  while (running_) {
    std::vector<pollfd> pf;
    const auto now = Clock::now();
    pf.push_back({ctlWake_.fd[0], POLLIN, 0});
    pf.push_back({backoff.paused(now) ? -1 : ctlListen_, POLLIN, 0});
    for (auto& c : conns) pf.push_back({c.fd, POLLIN, 0});
    poll(pf.data(), pf.size(), backoff.waitMs(now, 200));
    if (pf[0].revents & POLLIN) ctlWake_.drain();
    if (!running_) break;
    if (pf[1].revents & POLLIN) {
      const int fd = accept(ctlListen_, nullptr, nullptr);
      if (backoff.took(fd)) conns.push_back({fd, {}});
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
        const std::string ans = host_.command(line) + "\n";
        writeAll(c.fd, reinterpret_cast<const uint8_t*>(ans.data()), ans.size());
      }
    }
    conns.erase(std::remove_if(conns.begin(), conns.end(), [](const Conn& c) { return c.fd < 0; }),
                conns.end());
  }
  for (auto& c : conns) close(c.fd);
}

// The caller holds m_. A port without a descriptor or with a thread already running is passed
// over, so this may be called after each port that is opened.
void Ports::startThreads() {
  if (ptyMaster_ >= 0 && !ptyThread_.joinable()) ptyThread_ = std::thread([this] { ptyLoop(); });
  if (tcpListen_ >= 0 && !tcpThread_.joinable()) tcpThread_ = std::thread([this] { tcpLoop(); });
  if (ctlListen_ >= 0 && !ctlThread_.joinable()) ctlThread_ = std::thread([this] { ctlLoop(); });
}

bool Ports::openPty(const std::string& linkPath, const std::string& comName, const std::string& mapFile,
                    std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  };
  std::lock_guard<std::mutex> lk(m_);
  if (ptyMaster_ >= 0) {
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
    mapPath_ = vornport::MapFilePath();
    if (!vornport::RegisterSimPort(mapPath_, comName, linkPath.empty() ? name : linkPath)) {
      if (!linkPath.empty()) unlink(linkPath.c_str());
      close(fd);
      errno = 0;
      return fail("cannot register " + comName + " in " + vornport::MapFilePath());
    }
  }
  ptyMaster_ = fd;
  ptyDev_ = name;
  ptyLinkPath_ = linkPath;
  comName_ = comName;
  if (running_) startThreads();
  return true;
}

std::string Ports::ptyDevice() const {
  std::lock_guard<std::mutex> lk(m_);
  return ptyDev_;
}

std::string Ports::ptyLink() const {
  std::lock_guard<std::mutex> lk(m_);
  return ptyLinkPath_;
}

// Returns the port number, or -1 on failure. If a listener is open already its number comes back
// and the port asked for is ignored.
int Ports::listenTcp(int port, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why + ": " + std::strerror(errno);
    return -1;
  };
  std::lock_guard<std::mutex> lk(m_);
  if (tcpListen_ >= 0) return tcpPortNo_;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
    // close() may change errno, so the reason of the failure is kept for the message.
    const int e = errno;
    close(fd);
    errno = e;
    return fail("bind/listen on 127.0.0.1:" + std::to_string(port));
  }
  socklen_t len = sizeof a;
  // With port 0 the system picks a free one, and getsockname() tells which.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  tcpListen_ = fd;
  tcpPortNo_ = ntohs(a.sin_port);
  if (running_) startThreads();
  return tcpPortNo_;
}

int Ports::tcpPort() const {
  std::lock_guard<std::mutex> lk(m_);
  return tcpPortNo_;
}

bool Ports::listenControl(const std::string& socketPath, std::string* error) {
  sockaddr_un a{};
  // The path must leave room for its closing NUL, which the zeroed address supplies after the
  // copy.
  if (socketPath.empty() || socketPath.size() >= sizeof a.sun_path) {
    if (error) *error = "bad socket path";
    return false;
  }
  std::lock_guard<std::mutex> lk(m_);
  if (ctlListen_ >= 0) {
    if (error) *error = "a control socket is open already";
    return false;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, socketPath.c_str(), socketPath.size());
  struct stat st {};
  // bind() fails on a path that exists, so a socket left there is removed first. Anything else of
  // that name is kept and reported.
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
  ctlListen_ = fd;
  ctlPath_ = socketPath;
  if (running_) startThreads();
  return true;
}

bool Ports::start() {
  std::lock_guard<std::mutex> lk(m_);
  if (running_.exchange(true)) return true;
  startThreads();
  return true;
}

void Ports::stop() {
  std::lock_guard<std::mutex> lk(m_);
  running_ = false;
  ptyWake_.notify();
  tcpWake_.notify();
  ctlWake_.notify();
  for (std::thread* t : {&ptyThread_, &tcpThread_, &ctlThread_})
    if (t->joinable()) t->join();
  if (ptyMaster_ >= 0) close(ptyMaster_);
  ptyMaster_ = -1;
  // Our name in the port map goes with a bare pseudo-terminal: a later one
  // of that number may be someone's terminal. A name on a link of our own
  // stays until the simulator ends, as an unplugged adapter's does.
  if (!comName_.empty()) {
    regTarget_ = ptyLinkPath_.empty() ? ptyDev_ : ptyLinkPath_;
    if (ptyLinkPath_.empty()) forget();
  }
  if (!ptyLinkPath_.empty()) {
    char target[256];
    const ssize_t n = readlink(ptyLinkPath_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == ptyDev_) unlink(ptyLinkPath_.c_str());
  }
  ptyDev_.clear();
  ptyLinkPath_.clear();
  if (tcpListen_ >= 0) close(tcpListen_);
  tcpListen_ = -1;
  tcpPortNo_ = -1;
  if (ctlListen_ >= 0) {
    close(ctlListen_);
    unlink(ctlPath_.c_str());
  }
  ctlListen_ = -1;
}

void Ports::dropGatewayConnections() {
  dropNow_ = true;
  tcpWake_.notify();
}

void Ports::forget() {
  if (!comName_.empty()) vornport::UnregisterSimPort(mapPath_, comName_, regTarget_);
  comName_.clear();
  regTarget_.clear();
}

Ports::~Ports() {
  stop();
  std::lock_guard<std::mutex> lk(m_);
  forget();
}

// Carries no state: the TCP loop asks host_.line() after waking, so the host must have made its
// change before this call.
void Ports::gatewayChanged() {
  tcpWake_.notify();
}

void Ports::setTraffic(int framesPerSecond) {
  trafficRate_ = framesPerSecond < 0 ? -1 : std::min(framesPerSecond, 100000);
  trafficShare_ = 0;
  ptyWake_.notify();
}

void Ports::setTrafficShare(int percent) {
  trafficShare_ = std::clamp(percent, 0, 90);
  trafficRate_ = 0;
  ptyWake_.notify();
}

}  // namespace vornsim
