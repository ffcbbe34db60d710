// SPDX-License-Identifier: GPL-3.0-or-later
// A bare client of the simulator's ports for the tests: writes a frame and
// collects what comes back, split into the echo and the reply.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RawResult {
  std::vector<uint8_t> echo;
  std::vector<uint8_t> reply;
  bool closed = false;  // the other side hung up
};

class RawLine {
 public:
  static std::unique_ptr<RawLine> Pty(const std::string& path, int baud = 4800);
  static std::unique_ptr<RawLine> Tcp(int port);
  ~RawLine();

  // Sends the bytes and reads until the reply is complete (the byte after its
  // first sign-off) or nothing came for quietMs.
  RawResult exchange(const std::vector<uint8_t>& bytes, int quietMs = 300);
  bool setBaud(int baud);
  bool echoes() const { return pty_; }
  int fd() const { return fd_; }

 private:
  RawLine(int fd, bool pty) : fd_(fd), pty_(pty) {}
  int fd_;
  bool pty_;
};

// Reply data as text: the bytes before the sign-off.
std::string ReplyData(const std::vector<uint8_t>& reply);
