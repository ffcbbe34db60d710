// SPDX-License-Identifier: LGPL-2.1-or-later
// The network gateway: a raw TCP connection that carries the bus's bytes.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "driver/Transport.h"
#include "driver/VnWin32.h"

namespace vndrv {

namespace {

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
      for (ssize_t i = 0; i < n; ++i) out.push_back(RxByte{buf[i], 0, now});
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // the gateway closed the connection, or it broke
  }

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
    fd_ = -1;
  }

 private:
  mutable std::mutex mx_;
  int fd_;
};

}  // namespace

std::unique_ptr<Transport> OpenNet(uint32_t addrHostOrder, int port, int timeoutMs, int* error) {
  if (port < 1 || port > 65535) {
    *error = VN_ERR_INVALID_DEVICE;
    return nullptr;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = VN_ERR_QUEUES;
    return nullptr;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(addrHostOrder);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc != 0 && errno == EINPROGRESS) {
    int64_t deadline = NowUs() + static_cast<int64_t>(timeoutMs) * 1000;
    for (;;) {
      int64_t left = deadline - NowUs();
      if (left <= 0) break;
      pollfd pf{fd, POLLOUT, 0};
      int n = ::poll(&pf, 1, static_cast<int>(left / 1000 + 1));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
      }
      break;
    }
  }
  if (rc != 0) {
    ::close(fd);
    *error = VN_ERR_HARDWARE;
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *error = 0;
  return std::make_unique<NetTransport>(fd);
}

}  // namespace vndrv
