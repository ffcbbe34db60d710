// Open lines, their receive threads, the handles onto them, and the exchange.
#pragma once
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/Transport.h"

namespace vndrv {

class Handle;

// One open device or connection, shared by every handle of the program that
// opened it. The receive thread copies each byte into every handle's queue.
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

  // Guards subscribers, their queues and dead_.
  std::mutex rx;
  std::condition_variable rxCv;
  std::vector<Handle*> subs;
  bool dead = false;

 private:
  void RxLoop();

  std::string key_;
  std::unique_ptr<Transport> tr_;
  int wake_ = -1;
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

  std::mutex textMx;
  std::string errorText;
};

// Next byte of the handle's queue, waiting until deadlineUs at most.
enum class Wait { Byte, TimedOut, Dead, Closed };
Wait NextByte(Handle& h, int64_t deadlineUs, RxByte* out);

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
int32_t OpenNetHandle(uint32_t addr, int port, int netTimeoutMs);
void CloseHandle(int32_t id);

}  // namespace vndrv
