// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted far end of a line, over a pseudo-terminal (the bus echo, when
// asked) or as a TCP gateway on 127.0.0.1: for faults that a well-behaved bus
// never shows (an echo that stops part-way, a reply that dribbles in, a reply
// longer than the caller's room, a line that goes away).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

class LinePeer {
 public:
  enum class Kind { Pty, Tcp };
  friend void PrintTo(Kind k, std::ostream* os) { *os << (k == Kind::Pty ? "Pty" : "Tcp"); }
  // Late3: the first three bytes at once, the rest of the echo lateMs after
  // the end of the frame, with the answer right behind it.
  enum class Echo { All, None, First3, Zeros, Late3 };
  // What goes back after a whole frame (after its echo): the bytes, with this
  // pause before each.
  struct Answer {
    std::vector<uint8_t> bytes;
    int gapMs = 0;
  };
  using Script = std::function<Answer(const std::vector<uint8_t>& frame)>;

  explicit LinePeer(Kind k) : kind_(k) {
    if (k == Kind::Pty) {
      fd_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0) return;
      const char* n = ptsname(fd_);
      if (n != nullptr) slave_ = n;
    } else {
      listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof sa;
      if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(listen_, 4) != 0) return;
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
      port_ = ntohs(sa.sin_port);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~LinePeer() { Vanish(); }

  Kind kind() const { return kind_; }
  const std::string& slave() const { return slave_; }
  int port() const { return port_; }
  void setEcho(Echo e) { echo_ = e; }
  void setLateMs(int ms) { lateMs_ = ms; }
  // As a USB adapter does: echo and answer handed over together, in one
  // write this long after the frame (longer than they take on the line).
  void setHoldMs(int ms) { holdMs_ = ms; }
  void setScript(Script s) {
    std::lock_guard<std::mutex> g(mx_);
    script_ = std::move(s);
  }
  // Until the gateway has taken the driver's connection (at most a second).
  bool waitClient() {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> g(wmx_);
        if (fd_ >= 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Bytes put on the line outside any frame (a late answer, noise).
  void inject(const std::vector<uint8_t>& b) {
    std::lock_guard<std::mutex> g(wmx_);
    if (fd_ >= 0) (void)::write(fd_, b.data(), b.size());
  }
  std::vector<std::vector<uint8_t>> frames() {
    std::lock_guard<std::mutex> g(mx_);
    return frames_;
  }
  size_t frameCount() {
    std::lock_guard<std::mutex> g(mx_);
    return frames_.size();
  }
  std::vector<uint8_t> rawIn() {
    std::lock_guard<std::mutex> g(mx_);
    return raw_;
  }
  // The device goes away (the master closed, the gateway's connection and
  // listener closed): the driver's side sees a hang-up.
  void Vanish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(wmx_);
    if (fd_ >= 0) ::close(fd_);
    if (listen_ >= 0) ::close(listen_);
    fd_ = listen_ = -1;
  }

 private:
  void Run() {
    std::vector<uint8_t> frame, held;
    bool inFrame = false, signOff = false;
    while (!stop_) {
      if (kind_ == Kind::Tcp && fd_ < 0) {
        pollfd lp{listen_, POLLIN, 0};
        if (::poll(&lp, 1, 10) <= 0) continue;
        int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        // A gateway sends what it has at once, as the bus brings it.
        int one = 1;
        if (c >= 0) ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> g(wmx_);
        fd_ = c;
        continue;
      }
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, 10) <= 0) continue;
      if (!(pf.revents & POLLIN)) {
        // A pseudo-terminal with no slave open yet, or a gateway client gone.
        if (kind_ == Kind::Tcp) DropClient();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      uint8_t buf[512];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        if (kind_ == Kind::Tcp) DropClient();
        continue;
      }
      std::vector<uint8_t> back;
      for (ssize_t i = 0; i < n; ++i) {
        uint8_t c = buf[i];
        {
          std::lock_guard<std::mutex> g(mx_);
          raw_.push_back(c);
        }
        if (kind_ == Kind::Pty) {
          switch (echo_.load()) {
            case Echo::All:
              back.push_back(c);
              break;
            case Echo::None:
              break;
            case Echo::First3:
              if (echoed_++ < 3) back.push_back(c);
              break;
            case Echo::Zeros:
              back.push_back(0);
              break;
            case Echo::Late3:
              if (echoed_++ < 3)
                back.push_back(c);
              else
                held.push_back(c);
              break;
          }
        }
        if (c == 0xC0) {
          frame.clear();
          inFrame = true;
          signOff = false;
        }
        if (!inFrame) continue;
        frame.push_back(c);
        if (signOff) {
          const int hold = holdMs_.load();
          if (hold == 0) Flush(back);
          if (!held.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(lateMs_.load()));
            if (stop_) return;
            back.swap(held);
            held.clear();
          }
          Answer a;
          {
            std::lock_guard<std::mutex> g(mx_);
            frames_.push_back(frame);
            if (script_) a = script_(frame);
          }
          if (hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
          if (a.gapMs == 0) {
            back.insert(back.end(), a.bytes.begin(), a.bytes.end());
            Flush(back);
          }
          if (a.gapMs > 0) Flush(back);
          for (size_t k = 0; a.gapMs > 0 && k < a.bytes.size(); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(a.gapMs));
            if (stop_) return;
            back.push_back(a.bytes[k]);
            Flush(back);
          }
          inFrame = false;
          echoed_ = 0;
        } else if (c >= 0xB8 && c <= 0xBF) {
          signOff = true;
        }
      }
      Flush(back);
    }
  }
  void DropClient() {
    std::lock_guard<std::mutex> g(wmx_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Flush(std::vector<uint8_t>& b) {
    if (b.empty()) return;
    std::lock_guard<std::mutex> g(wmx_);
    if (fd_ >= 0) (void)::write(fd_, b.data(), b.size());
    b.clear();
  }

  Kind kind_;
  int fd_ = -1, listen_ = -1, port_ = -1;
  std::string slave_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> holdMs_{0};
  std::atomic<Echo> echo_{Echo::All};
  int echoed_ = 0;
  std::atomic<int> lateMs_{0};
  std::mutex mx_, wmx_;
  Script script_;
  std::vector<std::vector<uint8_t>> frames_;
  std::vector<uint8_t> raw_;
};
