// SPDX-License-Identifier: GPL-3.0-or-later
// Another master on the serial line: a second opening of the line's device
// that keeps starting frames (C0 05 05, never ended), so that the line is
// never free for the driver to talk.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class OtherMaster {
 public:
  explicit OtherMaster(const std::string& device) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    writer_ = std::thread([this] {
      unsigned char starts[60];
      for (size_t i = 0; i < sizeof starts; ++i) starts[i] = i % 3 == 0 ? 0xC0 : 0x05;
      while (!stop_) {
        // Ahead of the wire: the line's queue never runs dry.
        const ssize_t n = ::write(fd_, starts, sizeof starts);
        if (n > 0)
          written_ += size_t(n);
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~OtherMaster() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  OtherMaster(const OtherMaster&) = delete;
  OtherMaster& operator=(const OtherMaster&) = delete;

  bool ok() const { return fd_ >= 0; }
  size_t written() const { return written_; }
  // Waits until it has put a few frame starts on the line.
  bool Talking(int timeoutMs = 5000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (written_ < 30 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return written_ >= 30;
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> written_{0};
  std::thread writer_;
};
