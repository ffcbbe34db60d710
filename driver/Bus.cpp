// SPDX-License-Identifier: LGPL-2.1-or-later
#include "driver/Bus.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "driver/Frame.h"
#include "driver/VnWin32.h"

namespace vndrv {

namespace {

constexpr int kDefaultSerialTimeoutMs = 110;
constexpr int kDefaultNetTimeoutMs = 2000;
// A line that keeps sending without ever ending a reply is cut off here.
constexpr size_t kMaxReplyBytes = 1024;

// Never destroyed: a program may leave handles open at exit while its threads
// still run, and the order of static destructors is not ours to choose.
struct Tables {
  std::mutex handlesMx;
  std::shared_ptr<Handle> handles[kMaxHandles + 1];
  std::mutex linesMx;  // held while a line is opened: one open at a time
  std::map<std::string, std::weak_ptr<Line>> lines;
};

Tables& T() {
  static Tables* t = new Tables;
  return *t;
}

}  // namespace

// ---------------------------------------------------------------- Line

namespace {
constexpr uint64_t kEvLine = 1, kEvWake = 2;
// Exchanges shorter than this, each begun within this of the one before, are
// back to back; the line counts as quiet again this long after the last.
constexpr int64_t kBackToBackUs = 2000;

uint32_t EventsFor(bool bytes) {
  // Hang-ups (and, on a connection, the far end closing) are reported in
  // every state; one-shot keeps even that to a single wake.
  constexpr uint32_t kHangUp = EPOLLRDHUP | EPOLLONESHOT;
  return bytes ? (EPOLLIN | kHangUp) : kHangUp;
}

void Signal(int fd) {
  uint64_t one = 1;
  ssize_t w = ::write(fd, &one, sizeof one);
  (void)w;
}
void Drain(int fd) {
  uint64_t v;
  ssize_t r = ::read(fd, &v, sizeof v);
  (void)r;
}
}  // namespace

Line::Line(std::string key, std::unique_ptr<Transport> tr) : key_(std::move(key)), tr_(std::move(tr)) {
  releasedUs_ = NowUs() - 2 * kBackToBackUs;
  ownedUs_ = releasedUs_;
}

Line::~Line() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> g(rx);
      stopping_ = true;
    }
    Signal(wake_);
    thread_.join();
  }
  for (int fd : {ep_, wake_, poke_})
    if (fd >= 0) ::close(fd);
  tr_->Close();
}

bool Line::Start() {
  fd_ = tr_->Fd();
  ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  poke_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0 || ep_ < 0 || wake_ < 0 || poke_ < 0) return false;
  epoll_event w{};
  w.events = EPOLLIN;
  w.data.u64 = kEvWake;
  // One-shot: the receive thread hears of the line once per watch, and an
  // exchange that owns the line can leave it watched for hang-ups only
  // without waking anyone.
  epoll_event l{};
  l.events = EventsFor(true);
  l.data.u64 = kEvLine;
  if (::epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &w) != 0 || ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd_, &l) != 0)
    return false;
  got_.reserve(1024);
  try {
    thread_ = std::thread([this] { RxLoop(); });
  } catch (...) {
    return false;
  }
  return true;
}

bool Line::Dead() {
  std::lock_guard<std::mutex> g(rx);
  return dead;
}

void Line::Watch(Watching w) {
  // Once dead the descriptor is closed and its number may be someone else's.
  if (dead) return;
  epoll_event l{};
  l.events = EventsFor(w == Watching::Bytes);
  l.data.u64 = kEvLine;
  ::epoll_ctl(ep_, EPOLL_CTL_MOD, fd_, &l);
  watch_ = w;
}

int Line::SleepMs(int64_t now) const {
  if (!lazy_ || dead) return -1;
  // Until the current exchange turns out long, or the line has been quiet
  // long enough to be watched again.
  const int64_t since = owner_ != nullptr ? ownedUs_ : releasedUs_;
  const int64_t left = since + kBackToBackUs - now;
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

void Line::Own(Handle* h) {
  std::lock_guard<std::mutex> g(rx);
  owner_ = h;
  ownedUs_ = NowUs();
  // Between back-to-back exchanges the registration is left at hang-ups
  // already: nothing to do. A receive thread that woke for bytes just now
  // and has not read them yet leaves them to the owner (RxLoop), and Try
  // reads them before it writes: they are not taken for this exchange's.
  if (watch_ == Watching::Bytes) Watch(Watching::HangUp);
}

void Line::Release() {
  std::lock_guard<std::mutex> g(rx);
  owner_ = nullptr;
  const int64_t now = NowUs();
  const bool backToBack = now - ownedUs_ < kBackToBackUs && ownedUs_ - releasedUs_ < kBackToBackUs;
  releasedUs_ = now;
  if (lazy_ || backToBack) {
    // Fired during the exchange (a hang-up, which the exchange saw too, or
    // bytes the receive thread read as it began): watch for hang-ups again.
    if (watch_ == Watching::Spent) Watch(Watching::HangUp);
    // The receive thread sleeps on a timer from now on (tell it, once) and
    // watches the line for bytes again when it has been quiet. Bytes that
    // come meanwhile wait in the device for the next exchange, which reads
    // them before it writes, or for that timer.
    if (!lazy_) {
      lazy_ = true;
      Signal(wake_);
    }
    return;
  }
  // Bytes already waiting wake the receive thread at once.
  Watch(Watching::Bytes);
}

void Line::Poke() {
  Signal(poke_);
}

bool Line::Pump(short revents) {
  std::lock_guard<std::mutex> rg(readMx_);
  got_.clear();
  bool ok = tr_->ReadSome(got_);
  bool hangup = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  bool gone = !ok || (hangup && got_.empty());
  {
    std::lock_guard<std::mutex> g(rx);
    if (dead) return false;
    for (Handle* h : subs) {
      for (RxByte b : got_) {
        if (h->queue.size() >= Handle::kQueueMax) {
          h->lost = true;
          continue;
        }
        if (h->lost) {
          b.status |= kLsOverrun;
          h->lost = false;
        }
        h->queue.push_back(b);
      }
    }
    if (gone) dead = true;
  }
  // Let go of the device at once, so that it can be opened again when it
  // comes back while handles of ours still point at this line.
  if (gone) tr_->Close();
  return !gone;
}

void Line::WaitLine(int64_t deadlineUs) {
  int64_t left = deadlineUs - NowUs();
  if (left <= 0) return;
  pollfd pf[2] = {{tr_->Fd(), POLLIN, 0}, {poke_, POLLIN, 0}};
  timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
  int n = ::ppoll(pf, 2, &ts, nullptr);
  if (n <= 0) return;
  if (pf[1].revents != 0) Drain(poke_);
  if (pf[0].fd >= 0 && pf[0].revents != 0) Pump(pf[0].revents);
}

void Line::RxLoop() {
  int sleepMs = -1;
  for (;;) {
    epoll_event ev[2];
    int n = ::epoll_wait(ep_, ev, 2, sleepMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nothing sensible left to do but wait for the end.
      pollfd w{wake_, POLLIN, 0};
      while (::poll(&w, 1, -1) < 0 && errno == EINTR) {
      }
      return;
    }
    uint32_t lineEvents = 0;
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      if (ev[i].data.u64 == kEvWake) woken = true;
      if (ev[i].data.u64 == kEvLine) lineEvents = ev[i].events;
    }
    if (woken) Drain(wake_);
    {
      std::lock_guard<std::mutex> g(rx);
      if (stopping_) return;
      if (lineEvents != 0) watch_ = Watching::Spent;
      const int64_t now = NowUs();
      if (dead) {
        sleepMs = -1;
        continue;
      }
      if (owner_ != nullptr) {
        // The owner reads (it sees a hang-up itself, too). One that holds
        // the line long is no part of a fast run: its Release() watches the
        // line again.
        if (lazy_ && now - ownedUs_ >= kBackToBackUs) lazy_ = false;
        sleepMs = SleepMs(now);
        continue;
      }
      if (lineEvents == 0) {
        // A timer or a wake: the line fell quiet, or not yet.
        if (lazy_ && now - releasedUs_ >= kBackToBackUs) lazy_ = false;
        // What came in while nobody watched wakes this thread at once.
        if (!lazy_ && watch_ != Watching::Bytes) Watch(Watching::Bytes);
        sleepMs = SleepMs(now);
        continue;
      }
    }
    short revents =
        static_cast<short>(((lineEvents & EPOLLIN) ? POLLIN : 0) | ((lineEvents & EPOLLHUP) ? POLLHUP : 0) |
                           ((lineEvents & EPOLLERR) ? POLLERR : 0));
    Pump(revents);
    bool owned;
    {
      std::lock_guard<std::mutex> g(rx);
      owned = owner_ != nullptr;
      // Unowned: watched for bytes again. Owned (an exchange began while this
      // thread read): the owner's Release() sees to the registration.
      if (!owned) {
        lazy_ = false;
        Watch(Watching::Bytes);
      }
      sleepMs = SleepMs(NowUs());
    }
    // An exchange that began meanwhile may be waiting for what was just read.
    if (owned) Poke();
  }
}

// ---------------------------------------------------------------- Handle

Handle::Handle(int id_, std::shared_ptr<Line> line_, int timeout, int baud_)
    : id(id_), line(std::move(line_)), timeoutMs(timeout), baud(baud_) {
  std::lock_guard<std::mutex> g(line->rx);
  line->subs.push_back(this);
}

Handle::~Handle() {
  Close();
}

void Handle::Close() {
  {
    std::lock_guard<std::mutex> g(line->rx);
    closed = true;
    closing = true;
    auto& s = line->subs;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
    queue.clear();
  }
  line->Poke();
}

Wait NextByte(Handle& h, int64_t deadlineUs, RxByte* out) {
  if (h.takenPos < h.taken.size()) {
    *out = h.taken[h.takenPos++];
    return Wait::Byte;
  }
  h.taken.clear();
  h.takenPos = 0;
  Line& L = *h.line;
  for (;;) {
    {
      // All that is there in one go: one lock per read of the line, not one
      // per byte.
      std::lock_guard<std::mutex> g(L.rx);
      if (h.closed) return Wait::Closed;
      if (!h.queue.empty()) {
        h.taken.assign(h.queue.begin(), h.queue.end());
        h.queue.clear();
        *out = h.taken[h.takenPos++];
        return Wait::Byte;
      }
      if (L.dead) return Wait::Dead;
    }
    if (NowUs() >= deadlineUs) return Wait::TimedOut;
    L.WaitLine(deadlineUs);
  }
}

void GiveBack(Handle& h) {
  if (h.takenPos < h.taken.size()) {
    std::lock_guard<std::mutex> g(h.line->rx);
    if (!h.closed)
      h.queue.insert(h.queue.begin(), h.taken.begin() + static_cast<ptrdiff_t>(h.takenPos), h.taken.end());
  }
  h.taken.clear();
  h.takenPos = 0;
}

// ---------------------------------------------------------------- exchange

namespace {

// A try that another master's traffic spoiled; tried again while the
// exchange's busy time lasts, without using up a repeat.
constexpr int kBusyTry = -100;
// A module that answers starts its reply within this of the request's end;
// a master leaves the line alone that long after a request.
constexpr int64_t kAnswerWindowUs = 20000;
// The echo is the line's own: on a working bus it always comes, so waiting
// for it costs nothing there. A USB adapter's latency timer or a busy
// computer can hold it back past a short reply time-out, and that must not
// read as "no bus" (the search would skip an address).
constexpr int64_t kEchoWaitUs = 100000;
// The longest an exchange waits for a line that another master keeps busy.
constexpr int64_t kBusyLimitUs = 2000000;

// After a try that lost step with the line (an echo that broke off or
// differed, a garbled reply), what is still on its way belongs to that try:
// read on until the line has been quiet for quietUs (a second at most), so
// that it cannot pass for the next try's echo or reply. From a start byte on
// (or from the first with other set) what it reads is another master's.
int Settle(Handle& h, int64_t quietUs, int result, bool other = false) {
  const int64_t end = NowUs() + 1000000;
  for (RxByte b;;) {
    const Wait w = NextByte(h, std::min(NowUs() + quietUs, end), &b);
    if (w == Wait::Closed) return VN_BADBUSHANDLE;
    if (w == Wait::Dead) return VN_BUSFAIL;
    if (w == Wait::TimedOut || NowUs() >= end) break;
    if (b.ch == kStart) other = true;
    if (other) h.line->other.Feed(b.ch, b.stampUs);
  }
  h.taken.clear();
  h.takenPos = 0;
  return result;
}

// Listen before talking: waits until another master's exchange has ended.
// VN_OK, VN_BUSY when it has not by busyEnd.
int WaitQuiet(Handle& h, int64_t byteUs, int64_t busyEnd) {
  Line& L = *h.line;
  for (RxByte b;;) {
    const int64_t quietAt = L.other.FreeAtUs(byteUs, kAnswerWindowUs);
    if (NowUs() >= quietAt) return VN_OK;
    if (NowUs() >= busyEnd) return VN_BUSY;
    switch (NextByte(h, std::min(quietAt, busyEnd), &b)) {
      case Wait::Closed:
        return VN_BADBUSHANDLE;
      case Wait::Dead:
        return VN_BUSFAIL;
      case Wait::TimedOut:
        break;
      case Wait::Byte:
        L.other.Feed(b.ch, b.stampUs);
        break;
    }
  }
}

int Try(Handle& h, const uint8_t* msg, size_t len, uint8_t* reply, int32_t room, int32_t* got, bool waitReply,
        int64_t busyEnd) {
  Line& L = *h.line;
  Transport& tr = L.Tr();
  const bool echo = tr.HasEcho();
  const int64_t tUs = static_cast<int64_t>(std::max(1, h.timeoutMs.load())) * 1000;

  // What came before this try is not part of it: take what the line holds
  // now (the other handles' queues keep it) and drop it here. Between
  // back-to-back exchanges nobody else reads the line, and a receive thread
  // that woke just before Own() leaves its bytes in the device: this read
  // takes both. Whatever that thread still reads after it goes into our
  // queue after the write and pokes us. Bytes that no exchange asked for
  // are another master's: the line is given time to fall quiet after them.
  L.Pump(POLLIN);
  {
    std::lock_guard<std::mutex> g(L.rx);
    if (h.closed) return VN_BADBUSHANDLE;
    if (L.dead) return VN_BUSFAIL;
    for (const RxByte& b : h.queue) L.other.Feed(b.ch, b.stampUs);
    h.queue.clear();
    h.lost = false;
  }
  h.taken.clear();
  h.takenPos = 0;
  if (echo && !tr.SetBaud(h.baud)) return VN_BUSFAIL;
  const int64_t byteUs = tr.ByteTimeUs();
  if (const int q = WaitQuiet(h, byteUs, busyEnd); q != VN_OK) return q;
  h.taken.clear();
  h.takenPos = 0;
  if (!tr.Write(msg, len, NowUs() + tUs + static_cast<int64_t>(len) * byteUs, &h.closing))
    return h.closing ? VN_BADBUSHANDLE : VN_BUSFAIL;
  int64_t last = NowUs();

  // A late echo still brings the rest of itself and a module's reply: wait
  // for both, longer than a module may take to start answering.
  const int64_t echoQuietUs = std::max<int64_t>(2 * tUs, 100000);
  if (echo) {
    // Another master may have begun just before our bytes went out: its
    // frame and its reply come first, and our echo starts at the next start
    // byte. A line that differs without a start byte to follow is shorted.
    EchoChecker ec(msg, len);
    bool skipping = false, other = false;
    while (ec.GetState() != EchoChecker::State::Match) {
      RxByte b;
      switch (NextByte(h, last + std::max(tUs, kEchoWaitUs) + byteUs, &b)) {
        case Wait::Closed:
          return VN_BADBUSHANDLE;
        case Wait::Dead:
          return VN_BUSFAIL;
        case Wait::TimedOut:
          if (other) return Settle(h, echoQuietUs, kBusyTry, true);
          return ec.Matched() == 0 && !skipping ? VN_BUSFAIL : Settle(h, echoQuietUs, VN_SHORTED);
        case Wait::Byte:
          break;
      }
      last = b.stampUs;
      if (b.status & kLsBreak) return Settle(h, echoQuietUs, VN_SHORTED);
      if (!skipping && ec.Feed(b.ch, b.status) != EchoChecker::State::Mismatch) continue;
      skipping = true;
      if (b.ch == kStart) {
        // A start byte where our echo went astray: what came before it was
        // another master's, and ours may begin here.
        other = true;
        ec = EchoChecker(msg, len);
        skipping = ec.Feed(b.ch, b.status) == EchoChecker::State::Mismatch;
      }
      if (NowUs() >= busyEnd && other) return Settle(h, echoQuietUs, kBusyTry, true);
    }
  }
  if (!waitReply) return VN_OK;

  const int64_t sentUs = last;
  ReplyFramer fr;
  int32_t stored = 0;
  bool overflow = false;
  while (!fr.Done() && fr.Count() < kMaxReplyBytes) {
    RxByte b;
    Wait w = NextByte(h, last + tUs, &b);
    if (w == Wait::Closed) return VN_BADBUSHANDLE;
    if (w == Wait::Dead) return VN_BUSFAIL;
    if (w == Wait::TimedOut) break;
    if (b.status & kLsBreak) return VN_SHORTED;
    if (b.ch == kStart) {
      // A start byte is never part of a reply: another master has taken the
      // line. After the answer window with nothing before it, the module
      // kept silent; after a pause that ended what came before it, that was
      // all of a garbled reply; otherwise the answer may have been spoiled.
      L.other.Feed(b.ch, b.stampUs);
      const int64_t startUs = b.stampUs - byteUs;
      const bool silent = fr.Count() == 0 && startUs - sentUs >= kAnswerWindowUs;
      const bool ended = fr.Count() > 0 && startUs - last >= 2 * byteUs + 1000;
      const int verdict = silent ? VN_SILENT : ended ? (echo ? VN_DBL_ADDR : VN_SILENT) : kBusyTry;
      const int r = Settle(h, 3 * byteUs + 1000, verdict, true);
      *got = r == verdict && ended ? stored : 0;
      return r;
    }
    if (stored < room)
      reply[stored++] = b.ch;
    else
      overflow = true;
    fr.Feed(b.ch);
    last = b.stampUs;
  }
  *got = stored;
  switch (fr.Judge()) {
    case ReplyFramer::Verdict::Silent:
      return VN_SILENT;
    case ReplyFramer::Verdict::Incomplete:
    case ReplyFramer::Verdict::BadChecksum:
      // Several modules at once: the serial line says so; through the gateway
      // it is a silent exchange with characters, which the caller interprets.
      // A garbled reply may run on past its apparent end; a start byte after
      // it is another master's next exchange.
      return Settle(h, 3 * byteUs + 1000, echo ? VN_DBL_ADDR : VN_SILENT);
    case ReplyFramer::Verdict::Refused:
      return VN_ERROR;
    case ReplyFramer::Verdict::Good:
      return overflow ? VN_ERROR : VN_OK;
  }
  return VN_ERROR;
}

}  // namespace

int Exchange(Handle& h, const uint8_t* msg, size_t len, uint8_t* reply, int32_t room, int32_t* got,
             bool waitReply) {
  *got = 0;
  if (reply == nullptr || room < 0) room = 0;
  std::lock_guard<std::mutex> io(h.line->io);
  struct Owning {
    Line& l;
    Owning(Line& line, Handle* h) : l(line) { l.Own(h); }
    ~Owning() { l.Release(); }
  } owning(*h.line, &h);
  const int tries = std::max(1, h.repeats.load());
  const int64_t busyEnd = NowUs() + kBusyLimitUs + static_cast<int64_t>(h.timeoutMs.load()) * 1000;
  int result = VN_SILENT;
  for (int i = 0; i < tries;) {
    *got = 0;
    result = Try(h, msg, len, reply, room, got, waitReply, busyEnd);
    if (result == kBusyTry) {
      // Spoiled by another master: again once the line is quiet, for as
      // long as the busy time lasts.
      *got = 0;
      result = VN_BUSY;
      if (NowUs() >= busyEnd) break;
      continue;
    }
    ++i;
    bool again = result == VN_SILENT || result == VN_DBL_ADDR;
    if (!again) break;
  }
  // What came after the end of the reply stays for the caller's GetChar.
  GiveBack(h);
  return result;
}

bool SendByte(Handle& h, uint8_t c) {
  Line& L = *h.line;
  std::lock_guard<std::mutex> io(L.io);
  if (L.Dead()) return false;
  Transport& tr = L.Tr();
  if (tr.HasEcho() && !tr.SetBaud(h.baud)) return false;
  int64_t tUs = static_cast<int64_t>(std::max(1, h.timeoutMs.load())) * 1000;
  return tr.Write(&c, 1, NowUs() + tUs + tr.ByteTimeUs(), &h.closing);
}

// ---------------------------------------------------------------- handles

std::shared_ptr<Handle> FindHandle(int32_t id) {
  if (id < 1 || id > kMaxHandles) return nullptr;
  Tables& t = T();
  std::lock_guard<std::mutex> g(t.handlesMx);
  return t.handles[id];
}

namespace {

int32_t AddHandle(std::shared_ptr<Line> line, int timeoutMs, int baud) {
  Tables& t = T();
  std::lock_guard<std::mutex> g(t.handlesMx);
  for (int id = 1; id <= kMaxHandles; ++id) {
    if (!t.handles[id]) {
      t.handles[id] = std::make_shared<Handle>(id, std::move(line), timeoutMs, baud);
      return id;
    }
  }
  return VN_ERR_QUEUES;
}

// Under linesMx: a live line of that key, if one is open.
std::shared_ptr<Line> LiveLine(const std::string& key) {
  Tables& t = T();
  auto it = t.lines.find(key);
  if (it == t.lines.end()) return nullptr;
  auto line = it->second.lock();
  if (!line || line->Dead()) {
    t.lines.erase(it);
    return nullptr;
  }
  return line;
}

std::shared_ptr<Line> StartLine(const std::string& key, std::unique_ptr<Transport> tr) {
  auto line = std::make_shared<Line>(key, std::move(tr));
  if (!line->Start()) return nullptr;
  T().lines[key] = line;
  return line;
}

}  // namespace

int32_t OpenSerialHandle(const std::string& device, int baud) {
  if (!ValidBaud(baud)) return VN_ERR_BAUDRATE;
  char real[PATH_MAX];
  if (::realpath(device.c_str(), real) == nullptr)
    return errno == EACCES ? VN_ERR_PERMISSION : VN_ERR_INVALID_DEVICE;
  const std::string key = std::string("tty:") + real;
  std::shared_ptr<Line> line;
  {
    std::lock_guard<std::mutex> g(T().linesMx);
    line = LiveLine(key);
    if (!line) {
      int err = 0;
      auto tr = OpenSerial(real, baud, &err);
      if (!tr) return err;
      line = StartLine(key, std::move(tr));
      if (!line) return VN_ERR_QUEUES;
    }
  }
  return AddHandle(std::move(line), kDefaultSerialTimeoutMs, baud);
}

int32_t OpenNetHandle(const char* address, int port, int netTimeoutMs) {
  if (port < 1 || port > 65535) return VN_ERR_INVALID_DEVICE;
  // No time-out given: the settings' default. The name's lookup and the
  // connect share it.
  int timeout = netTimeoutMs > 0 ? netTimeoutMs : kDefaultNetTimeoutMs;
  const int64_t deadline = NowUs() + static_cast<int64_t>(timeout) * 1000;
  std::vector<GatewayAddr> addrs;
  if (const int err = ResolveGateway(address, port, deadline, &addrs); err != 0) return err;
  std::shared_ptr<Line> line;
  {
    std::lock_guard<std::mutex> g(T().linesMx);
    for (const GatewayAddr& a : addrs)
      if (!line) line = LiveLine(a.key);
    if (!line) {
      int err = 0;
      size_t which = 0;
      auto tr = ConnectGateway(addrs, deadline, &err, &which);
      if (!tr) return err;
      line = StartLine(addrs[which].key, std::move(tr));
      if (!line) return VN_ERR_QUEUES;
    }
  }
  return AddHandle(std::move(line), timeout, 0);
}

void CloseHandle(int32_t id) {
  if (id < 1 || id > kMaxHandles) return;
  std::shared_ptr<Handle> h;
  {
    Tables& t = T();
    std::lock_guard<std::mutex> g(t.handlesMx);
    h = std::move(t.handles[id]);
  }
  if (h) h->Close();
  // The line goes with its last handle (and the last exchange still using it).
}

}  // namespace vndrv
