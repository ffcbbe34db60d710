// SPDX-License-Identifier: LGPL-2.1-or-later
// The serial line: termios on a tty device, taken exclusively.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "driver/Frame.h"
#include "driver/Transport.h"
#include "driver/VnWin32.h"

namespace vndrv {

int64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace {

speed_t SpeedOf(int baud) {
  switch (baud) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    default:
      return B0;
  }
}

class SerialTransport : public Transport {
 public:
  explicit SerialTransport(int fd) : fd_(fd), floorUs_(NowUs()) {}
  ~SerialTransport() override { Close(); }

  int Fd() const override {
    std::lock_guard<std::mutex> g(mx_);
    return fd_;
  }
  bool HasEcho() const override { return true; }

  bool ReadSome(std::vector<RxByte>& out) override {
    uint8_t buf[1024];
    // Under the lock, so that a Close() from another reader cannot hand the
    // descriptor's number to someone else in between.
    std::unique_lock<std::mutex> g(mx_);
    if (fd_ < 0) return false;
    const int64_t before = NowUs();
    ssize_t n = ::read(fd_, buf, sizeof buf);
    const int readErrno = errno;
    const int64_t byteUs = baud_ > 0 ? 10000000 / baud_ : 0;
    g.unlock();
    const int64_t now = NowUs();
    if (n > 0) {
      const size_t first = out.size();
      for (ssize_t i = 0; i < n; ++i) {
        RxByte b{0, 0, now};
        if (decoder_.Feed(buf[i], &b.ch, &b.status)) out.push_back(b);
      }
      // Bytes read together came one after the other on the line
      // (StampBatch): a reader that was late (an adapter hands bytes over in
      // packets) still sees when each came. None came before the previous
      // read began, or within a wire time of the byte before.
      const size_t k = out.size() - first;
      stamps_.resize(k);
      StampBatch(stamps_.data(), k, now, byteUs, std::max(floorUs_, lastStampUs_ + byteUs));
      for (size_t j = 0; j < k; ++j) out[first + j].stampUs = stamps_[j];
      if (k > 0) lastStampUs_ = out.back().stampUs;
      if (Overran() && k > 0) lostBefore_ = true;
      if (lostBefore_ && k > 0) {
        out[first].status |= kLsOverrun;
        lostBefore_ = false;
      }
      floorUs_ = before;
      return true;
    }
    floorUs_ = before;
    if (Overran()) lostBefore_ = true;
    if (n < 0 && (readErrno == EAGAIN || readErrno == EINTR)) return true;
    // 0 or EIO: the pseudo-terminal's master went, the adapter was unplugged.
    return false;
  }

  bool Write(const uint8_t* p, size_t n, int64_t deadlineUs, const std::atomic<bool>* stop) override {
    size_t done = 0;
    while (done < n) {
      std::unique_lock<std::mutex> g(mx_);
      if (fd_ < 0) return false;
      ssize_t w = ::write(fd_, p + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno != EAGAIN) return false;
      int64_t left = deadlineUs - NowUs();
      if (left <= 0 || (stop != nullptr && stop->load())) return false;
      // Short slices, so that Close() from the receive thread is not held up.
      pollfd pf{fd_, POLLOUT, 0};
      int ms = static_cast<int>(std::min<int64_t>(left / 1000 + 1, 20));
      ::poll(&pf, 1, ms);
      if (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    }
    return true;
  }

  bool SetBaud(int baud) override {
    std::lock_guard<std::mutex> g(mx_);
    if (fd_ < 0) return false;
    if (baud == baud_) return true;
    speed_t sp = SpeedOf(baud);
    if (sp == B0) return false;
    termios t;
    if (tcgetattr(fd_, &t) != 0) return false;
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    // Let what is still going out leave at the old rate first; a signal
    // during that wait is no reason to fail.
    while (tcsetattr(fd_, TCSADRAIN, &t) != 0)
      if (errno != EINTR) return false;
    baud_ = baud;
    return true;
  }

  int64_t ByteTimeUs() const override {
    std::lock_guard<std::mutex> g(mx_);
    return baud_ > 0 ? 10000000 / baud_ : 0;
  }

  // Whether the port lost bytes since the last look: its UART or the
  // kernel's buffer overran (a pseudo-terminal has no such counters).
  bool Overran() {
    if (!counters_) return false;
    serial_icounter_struct ic{};
    std::unique_lock<std::mutex> g(mx_);
    if (fd_ < 0 || ::ioctl(fd_, TIOCGICOUNT, &ic) != 0) {
      counters_ = false;
      return false;
    }
    g.unlock();
    const int64_t lost = static_cast<int64_t>(ic.overrun) + ic.buf_overrun;
    const bool more = haveLost_ && lost != lost_;
    lost_ = lost;
    haveLost_ = true;
    return more;
  }

  void Close() override {
    std::lock_guard<std::mutex> g(mx_);
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
  }

  bool Configure(int baud) {
    termios t;
    if (tcgetattr(fd_, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | IGNBRK | BRKINT | IGNPAR | ISTRIP | INPCK);
    t.c_iflag |= PARMRK;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    speed_t sp = SpeedOf(baud);
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return false;
    tcflush(fd_, TCIOFLUSH);
    baud_ = baud;
    return true;
  }

 private:
  mutable std::mutex mx_;
  int fd_;
  int baud_ = 0;
  MarkDecoder decoder_;  // one reader at a time (the line's read lock)
  // Also the reader's: when the last read began (at first: the open), and
  // the last stamp given.
  int64_t floorUs_;
  int64_t lastStampUs_ = 0;
  std::vector<int64_t> stamps_;
  bool counters_ = true;   // the port has error counters
  bool haveLost_ = false;  // lost_ holds the counters' last sum
  int64_t lost_ = 0;
  bool lostBefore_ = false;  // the next byte read carries the overrun bit
};

}  // namespace

namespace {
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // Unix 98 pseudo-terminal slaves have the majors 136 to 143.
  const unsigned maj = major(st.st_rdev);
  return maj >= 136 && maj <= 143;
}
}  // namespace

bool ValidBaud(int baud) {
  return SpeedOf(baud) != B0;
}

std::unique_ptr<Transport> OpenSerial(const std::string& device, int baud, int* error) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case EACCES:
      case EPERM:
        *error = VN_ERR_PERMISSION;
        break;
      case EBUSY:
        *error = VN_ERR_ALREADY_OPEN;
        break;
      default:
        *error = VN_ERR_INVALID_DEVICE;
        break;
    }
    return nullptr;
  }
  if (!isatty(fd)) {
    ::close(fd);
    *error = VN_ERR_INVALID_DEVICE;
    return nullptr;
  }
  // Another program holds it: its flock stays, or its TIOCEXCL refused us above
  // (or, for a user whom TIOCEXCL does not stop, shows here).
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    ::close(fd);
    *error = VN_ERR_ALREADY_OPEN;
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    *error = VN_ERR_ALREADY_OPEN;
    return nullptr;
  }
  // The exclusive mode keeps programs out that do not take the lock. A
  // pseudo-terminal (a simulator's line) keeps that mode after its holder
  // died, as long as the other side is open, and would lock every later
  // program out: there the lock alone keeps our programs apart.
  if (!IsPseudoTerminal(fd)) ::ioctl(fd, TIOCEXCL);
  auto t = std::make_unique<SerialTransport>(fd);
  if (!t->Configure(baud)) {
    *error = VN_ERR_DEFAULT_PARAMS;
    return nullptr;
  }
  *error = 0;
  return t;
}

}  // namespace vndrv
