// SPDX-License-Identifier: GPL-3.0-or-later
#include "RawLine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace {

// Opens a raw byte channel to the simulator, over a pseudo-terminal or a loopback TCP socket, and
// runs one request at a time on it. Both factories hand back an object that owns a non-blocking
// descriptor, or null on failure. An exchange drops old input, writes the request, then reads byte
// by byte until the reply is whole, the line goes quiet or the other side hangs up.
speed_t speedOf(int baud) {
  switch (baud) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    default:
      // Any rate not listed above, 4800 included, ends up here instead of failing.
      return B4800;
  }
}

}  // namespace

std::unique_ptr<RawLine> RawLine::Pty(const std::string& path, int baud) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  // From here the object owns fd, so the early return below closes it.
  std::unique_ptr<RawLine> l(new RawLine(fd, true));
  if (!l->setBaud(baud)) return nullptr;
  return l;
}

std::unique_ptr<RawLine> RawLine::Tcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return nullptr;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return nullptr;
  }
  // Set only after the blocking connect; without it the draining loop in exchange() would wait for
  // input instead of ending.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return std::unique_ptr<RawLine>(new RawLine(fd, false));
}

RawLine::~RawLine() {
  if (fd_ >= 0) close(fd_);
}

bool RawLine::setBaud(int baud) {
  if (!pty_) return true;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return false;
  cfmakeraw(&t);
  cfsetispeed(&t, speedOf(baud));
  cfsetospeed(&t, speedOf(baud));
  return tcsetattr(fd_, TCSANOW, &t) == 0;
}

RawResult RawLine::exchange(const std::vector<uint8_t>& bytes, int quietMs) {
  RawResult r;
  uint8_t junk[256];
  // Late bytes of an earlier exchange would otherwise be taken for this echo or reply.
  while (read(fd_, junk, sizeof junk) > 0) {
  }
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t w = pty_ ? write(fd_, bytes.data() + off, bytes.size() - off)
                           : send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (w < 0) {
      r.closed = true;
      return r;
    }
    off += static_cast<size_t>(w);
  }
  const size_t echoLen = pty_ ? bytes.size() : 0;
  bool signOff = false;
  for (;;) {
    pollfd pf{fd_, POLLIN, 0};
    if (poll(&pf, 1, quietMs) <= 0) break;
    uint8_t c;
    const ssize_t n = read(fd_, &c, 1);
    if (n == 0) {
      r.closed = true;
      break;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      r.closed = true;
      break;
    }
    if (r.echo.size() < echoLen) {
      r.echo.push_back(c);
      continue;
    }
    r.reply.push_back(c);
    // Tested before the flag is set, so exactly one byte after the sign-off, the checksum, is
    // still collected.
    if (signOff) break;
    if (c >= 0xB8 && c <= 0xBF) signOff = true;
  }
  return r;
}

std::string ReplyData(const std::vector<uint8_t>& reply) {
  std::string s;
  for (uint8_t c : reply) {
    if (c >= 0xB8 && c <= 0xBF) break;
    s += static_cast<char>(c);
  }
  return s;
}
