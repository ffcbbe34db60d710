// SPDX-License-Identifier: LGPL-2.1-or-later
// The network gateway: a raw TCP connection that carries the bus's bytes.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "driver/Frame.h"
#include "driver/Transport.h"
#include "driver/VnWin32.h"

namespace vndrv {

namespace {

// Carries bus bytes over a connected TCP socket that it owns. OpenNet() makes the connection
// within a time limit and hands the descriptor over; ReadSome() and Write() then use it without
// blocking inside recv or send. One mutex guards the descriptor, so Close() cannot pull it away in
// the middle of a call, and after Close() both report failure.
class NetTransport : public Transport {
 public:
  explicit NetTransport(int fd) : fd_(fd) {}
  ~NetTransport() override { Close(); }

  int Fd() const override {
    std::lock_guard<std::mutex> g(mx_);
    return fd_;
  }
  bool HasEcho() const override { return false; }

  bool ReadSome(std::vector<RxByte>& out) override {
    uint8_t buf[1024];
    std::unique_lock<std::mutex> g(mx_);
    if (fd_ < 0) return false;
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    g.unlock();
    int64_t now = NowUs();
    if (n > 0) {
      // TCP carries no line status, so it is 0, and all bytes of one recv share a single time
      // stamp.
      for (ssize_t i = 0; i < n; ++i) out.push_back(RxByte{buf[i], 0, now});
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // the gateway closed the connection, or it broke
  }

  // The deadline and stop are looked at only when the socket takes no more; on false, part of the
  // data may already be sent.
  bool Write(const uint8_t* p, size_t n, int64_t deadlineUs, const std::atomic<bool>* stop) override {
    size_t done = 0;
    while (done < n) {
      std::unique_lock<std::mutex> g(mx_);
      if (fd_ < 0) return false;
      ssize_t w = ::send(fd_, p + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno != EAGAIN) return false;
      int64_t left = deadlineUs - NowUs();
      if (left <= 0 || (stop != nullptr && stop->load())) return false;
      pollfd pf{fd_, POLLOUT, 0};
      // Rounded up so that 500 us left waits 1 ms instead of spinning on 0. The lock stays held
      // during the poll, so the cap of 20 ms bounds how long Close() or a reader waits and how
      // late stop is noticed.
      int ms = static_cast<int>(std::min<int64_t>(left / 1000 + 1, 20));
      ::poll(&pf, 1, ms);
      if (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    }
    return true;
  }

  void Close() override {
    std::lock_guard<std::mutex> g(mx_);
    if (fd_ < 0) return;
    ::close(fd_);
    // Makes a second Close(), such as the destructor's, do nothing; the number may belong to
    // another file by then.
    fd_ = -1;
  }

 private:
  mutable std::mutex mx_;
  int fd_;
};

}  // namespace

namespace {

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// One name lookup in a thread of its own: the system's resolver has no
// time-out of ours and cannot be stopped, so the caller waits for it on a
// pipe (until its deadline, or until a signal ends the wait) and may leave it
// behind; whoever lets go last frees what it holds.
struct Lookup {
  std::string name, service;
  int rc = EAI_SYSTEM;
  addrinfo* res = nullptr;
  std::atomic<bool> done{false};  // rc and res are set
  int pipe[2] = {-1, -1};
  ~Lookup() {
    if (res != nullptr) freeaddrinfo(res);
    for (int fd : pipe)
      if (fd >= 0) ::close(fd);
  }
};

// Host names of the gateway: 0 and the addresses, or a handle code.
int LookUp(const std::string& name, int port, bool numericOnly, int64_t deadlineUs,
           std::vector<GatewayAddr>* out) {
  auto l = std::make_shared<Lookup>();
  l->name = name;
  l->service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  if (numericOnly) {
    l->rc = ::getaddrinfo(l->name.c_str(), l->service.c_str(), &hints, &l->res);
  } else {
    if (::pipe2(l->pipe, O_CLOEXEC | O_NONBLOCK) != 0) return VN_ERR_QUEUES;
    try {
      std::thread([l, hints] {
        l->rc = ::getaddrinfo(l->name.c_str(), l->service.c_str(), &hints, &l->res);
        l->done.store(true, std::memory_order_release);
        const char one = 1;
        ssize_t w = ::write(l->pipe[1], &one, 1);
        (void)w;
      }).detach();
    } catch (...) {
      return VN_ERR_QUEUES;
    }
    for (;;) {
      const int64_t left = deadlineUs - NowUs();
      if (left <= 0) return VN_ERR_HARDWARE;
      pollfd pf{l->pipe[0], POLLIN, 0};
      const int n = ::poll(&pf, 1, static_cast<int>(left / 1000 + 1));
      // A signal (Ctrl-C) ends the wait as it ends connect(2).
      if (n < 0) return VN_ERR_HARDWARE;
      if (n > 0 && l->done.load(std::memory_order_acquire)) break;
    }
  }
  switch (l->rc) {
    case 0:
      break;
    case EAI_AGAIN:  // the name server did not answer: try again later
    case EAI_MEMORY:
    case EAI_SYSTEM:
      return VN_ERR_HARDWARE;
    default:  // no such name, or no address of a family we can use
      return VN_ERR_INVALID_DEVICE;
  }
  for (addrinfo* a = l->res; a != nullptr && out->size() < 8; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    GatewayAddr g;
    std::memcpy(&g.sa, a->ai_addr, a->ai_addrlen);
    g.len = a->ai_addrlen;
    char host[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    g.key = std::string("tcp:[") + host + "]:" + std::to_string(port);
    bool seen = false;
    for (const GatewayAddr& o : *out) seen = seen || o.key == g.key;
    if (!seen) out->push_back(g);
  }
  return out->empty() ? VN_ERR_INVALID_DEVICE : 0;
}

}  // namespace

int ResolveGateway(const char* text, int port, int64_t deadlineUs, std::vector<GatewayAddr>* out) {
  out->clear();
  if (text == nullptr || port < 1 || port > 65535) return VN_ERR_INVALID_DEVICE;
  std::string t(text, strnlen(text, 1024));
  const size_t b = t.find_first_not_of(" \t");
  if (b == std::string::npos) return VN_ERR_INVALID_DEVICE;
  t = t.substr(b, t.find_last_not_of(" \t") - b + 1);
  // Dotted decimal as the settings write it: leading zeros are decimal
  // ("010.000.000.001" is 10.0.0.1), and nothing shorter passes for one.
  if (t.find_first_not_of("0123456789.") == std::string::npos) {
    uint32_t a = 0;
    if (!ParseIPv4(t.c_str(), &a)) return VN_ERR_INVALID_DEVICE;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(a);
    GatewayAddr g;
    std::memcpy(&g.sa, &sa, sizeof sa);
    g.len = sizeof sa;
    char host[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host);
    g.key = std::string("tcp:[") + host + "]:" + std::to_string(port);
    out->push_back(g);
    return 0;
  }
  // An IPv6 literal, bare or in brackets (with a zone: fe80::1%eth0).
  if (t.find(':') != std::string::npos) {
    if (t.size() > 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
    return LookUp(t, port, true, deadlineUs, out);
  }
  // A host name: letters, digits, hyphens, dots; no blanks, no options.
  if (t.size() > 253 || t.front() == '-' || t.front() == '.') return VN_ERR_INVALID_DEVICE;
  for (char c : t)
    if (!NameChar(c)) return VN_ERR_INVALID_DEVICE;
  // The resolver reads the old numeric forms too ("0x7f.1" is 127.0.0.1);
  // no host name ends in a number.
  const std::string last = t.substr(t.find_last_of('.') == std::string::npos ? 0 : t.find_last_of('.') + 1);
  const bool hex = last.size() > 1 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
                   last.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
  if (last.empty() || hex || last.find_first_not_of("0123456789") == std::string::npos)
    return VN_ERR_INVALID_DEVICE;
  return LookUp(t, port, false, deadlineUs, out);
}

std::unique_ptr<Transport> ConnectGateway(const std::vector<GatewayAddr>& addrs, int64_t deadlineUs,
                                          int* error, size_t* which) {
  // A name with several addresses (IPv6 and IPv4): the next one is tried
  // when one fails, or alongside it when it has not answered within this.
  constexpr int64_t kStaggerUs = 250000;
  struct Attempt {
    int fd;
    size_t i;
  };
  std::vector<Attempt> live;
  size_t next = 0;
  int64_t nextStart = NowUs();
  int winner = -1;
  size_t won = 0;
  bool noSocket = false;
  while (winner < 0) {
    const int64_t now = NowUs();
    if (now >= deadlineUs) break;
    if (next < addrs.size() && (live.empty() || now >= nextStart)) {
      const GatewayAddr& a = addrs[next];
      const size_t i = next++;
      nextStart = now + kStaggerUs;
      const int fd = ::socket(a.sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        noSocket = true;
        continue;
      }
      const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.sa), a.len);
      if (rc == 0) {
        winner = fd;
        won = i;
      } else if (errno == EINPROGRESS) {
        live.push_back({fd, i});
      } else {
        ::close(fd);
      }
      continue;
    }
    if (live.empty()) break;
    std::vector<pollfd> pf;
    for (const Attempt& at : live) pf.push_back({at.fd, POLLOUT, 0});
    int64_t until = deadlineUs;
    if (next < addrs.size()) until = std::min(until, nextStart);
    const int n =
        ::poll(pf.data(), pf.size(), static_cast<int>(std::max<int64_t>(0, until - now) / 1000 + 1));
    // A signal (Ctrl-C, the end of the program) ends the wait, as it ends a
    // blocking connect(2); the caller opens again when it still wants to.
    if (n < 0) break;
    for (size_t k = pf.size(); k-- > 0;) {
      if (pf[k].revents == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(pf[k].fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 && winner < 0) {
        winner = pf[k].fd;
        won = live[k].i;
      } else {
        ::close(pf[k].fd);
        // A refusal: the next address need not wait its turn.
        nextStart = NowUs();
      }
      live.erase(live.begin() + static_cast<ptrdiff_t>(k));
    }
  }
  for (const Attempt& at : live) ::close(at.fd);
  if (winner < 0) {
    *error = noSocket && addrs.size() == 1 ? VN_ERR_QUEUES : VN_ERR_HARDWARE;
    return nullptr;
  }
  int one = 1;
  setsockopt(winner, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *error = 0;
  *which = won;
  return std::make_unique<NetTransport>(winner);
}

}  // namespace vndrv
