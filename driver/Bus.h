// SPDX-License-Identifier: LGPL-2.1-or-later
// Open lines, their receive threads, the handles onto them, and the exchange.
#pragma once
#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/Frame.h"
#include "driver/Transport.h"

namespace vndrv {

class Handle;

// One open device or connection, shared by every handle of the program that
// opened it. Every byte read goes into every handle's queue. While no exchange
// runs, the receive thread reads the line; during an exchange the exchanging
// thread reads it itself (no hand-over between threads on the way of a reply)
// and the receive thread watches the line for hang-ups only, so that it
// sleeps through the exchange instead of waking for its bytes.
//
// Exchanges that follow each other closely (a fast line, a search) leave the
// line in that state between them too: the receive thread then looks at the
// line on a short timer instead of being re-armed and disarmed around every
// exchange. Each exchange reads what came before it first, and hang-ups still
// wake the receive thread at once.
class Line {
 public:
  Line(std::string key, std::unique_ptr<Transport> tr);
  ~Line();
  bool Start();

  const std::string& Key() const { return key_; }
  Transport& Tr() { return *tr_; }
  bool Dead();

  // Held for the whole of an exchange or a SendChar: one at a time per line.
  std::mutex io;
  // Under io: another master's traffic seen on the line (bytes that no
  // exchange of ours asked for).
  OtherTraffic other;

  // The exchange of h reads the line from now on / no longer (under io).
  void Own(Handle* h);
  void Release();
  // Reads what the line has now into the queues. False once the line is gone.
  bool Pump(short revents);
  // Wakes the owner out of its wait (a handle closed, bytes it must look at).
  void Poke();
  // The owner's wait for the line or a poke, until deadlineUs at most.
  void WaitLine(int64_t deadlineUs);

  // Guards subscribers, their queues, dead and the owner.
  std::mutex rx;
  std::vector<Handle*> subs;
  bool dead = false;

 private:
  // What the line's (one-shot) registration reports to the receive thread.
  enum class Watching { Bytes, HangUp, Spent };

  void RxLoop();
  // Under rx: changes the registration (a no-op once dead).
  void Watch(Watching w);
  // Under rx: how long the receive thread may sleep (ms, -1 for ever).
  int SleepMs(int64_t now) const;

  std::string key_;
  std::unique_ptr<Transport> tr_;
  int fd_ = -1;              // the line's descriptor while it is not dead
  std::mutex readMx_;        // one reader of the line at a time
  std::vector<RxByte> got_;  // under readMx_
  // Under rx.
  Handle* owner_ = nullptr;
  bool stopping_ = false;
  Watching watch_ = Watching::Bytes;
  // Exchanges come back to back: nobody re-arms the registration around
  // them; the receive thread checks on a timer when the line fell quiet.
  bool lazy_ = false;
  int64_t ownedUs_ = 0;     // when the current or last exchange began
  int64_t releasedUs_ = 0;  // when the last exchange ended
  int ep_ = -1;             // the receive thread's wait: the line (one-shot) and wake_
  int wake_ = -1;           // wakes the receive thread (to end, or to sleep on a timer)
  int poke_ = -1;           // wakes the owner
  std::thread thread_;
};

class Handle {
 public:
  static constexpr size_t kQueueMax = 65536;

  Handle(int id, std::shared_ptr<Line> line, int timeoutMs, int baud);
  ~Handle();

  // Ends an exchange waiting in another thread and stops receiving.
  void Close();

  const int id;
  const std::shared_ptr<Line> line;
  std::atomic<int> timeoutMs;
  std::atomic<int> repeats{1};
  const int baud;  // 0 for the gateway
  std::atomic<int> result{0};

  // Under line->rx.
  std::deque<RxByte> queue;
  bool lost = false;
  bool closed = false;
  // Set with closed; what a write waiting for room looks at.
  std::atomic<bool> closing{false};

  std::mutex textMx;
  std::string errorText;

  // Bytes an exchange has taken from the queue and not looked at yet; only
  // under line->io.
  std::vector<RxByte> taken;
  size_t takenPos = 0;
};

// Next byte of the handle's queue, waiting until deadlineUs at most (under
// line->io). Takes what the queue holds in one go; GiveBack() returns what was
// taken and not used to the front of the queue.
enum class Wait { Byte, TimedOut, Dead, Closed };
Wait NextByte(Handle& h, int64_t deadlineUs, RxByte* out);
void GiveBack(Handle& h);

// One exchange with its repeats; answers the result code and sets *got to the
// bytes placed in reply (never more than room).
int Exchange(Handle& h, const uint8_t* msg, size_t len, uint8_t* reply, int32_t room, int32_t* got,
             bool waitReply);

// Puts one byte on the line.
bool SendByte(Handle& h, uint8_t c);

// Handle table: small positive integers.
constexpr int kMaxHandles = 64;
std::shared_ptr<Handle> FindHandle(int32_t id);
// Opens (or shares) a line and gives a handle, or a code below 1.
int32_t OpenSerialHandle(const std::string& device, int baud);
// address: dotted IPv4, an IPv6 literal or a host name.
int32_t OpenNetHandle(const char* address, int port, int netTimeoutMs);
void CloseHandle(int32_t id);

}  // namespace vndrv
