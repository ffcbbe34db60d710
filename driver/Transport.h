// SPDX-License-Identifier: LGPL-2.1-or-later
// What the exchange logic needs of a line: a serial device or a gateway's TCP
// connection. Each backend lives in its own file.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vndrv {

struct RxByte {
  uint8_t ch;
  uint8_t status;   // line status bits of Frame.h
  int64_t stampUs;  // CLOCK_MONOTONIC on arrival
};

int64_t NowUs();

class Transport {
 public:
  virtual ~Transport() = default;

  // The descriptor the receive thread polls for input; -1 once closed.
  virtual int Fd() const = 0;
  // True on the serial line, where every byte sent comes back.
  virtual bool HasEcho() const = 0;
  // Reads what is there and appends it. False when the device or the
  // connection is gone (then nothing more will come).
  virtual bool ReadSome(std::vector<RxByte>& out) = 0;
  // Writes all n bytes before the deadline. False when it could not, or when
  // *stop turns true while it waits for room.
  virtual bool Write(const uint8_t* p, size_t n, int64_t deadlineUs, const std::atomic<bool>* stop) = 0;
  // Sets the line's rate; only the serial line has one.
  virtual bool SetBaud(int baud) { return true; }
  // Wire time of one byte at the line's rate (0 for the gateway).
  virtual int64_t ByteTimeUs() const { return 0; }
  // Gives the device up (releases the exclusive hold); safe to call twice and
  // from another thread than a writer.
  virtual void Close() = 0;
};

// Open results below 1 are the handle codes of VnWin32.h.
std::unique_ptr<Transport> OpenSerial(const std::string& device, int baud, int* error);
// A gateway's address: one of those its name gave, and the key its line is
// shared by.
struct GatewayAddr {
  sockaddr_storage sa{};
  socklen_t len = 0;
  std::string key;
};
// The addresses of a gateway given as dotted IPv4, an IPv6 literal or a host
// name, looked up until deadlineUs at most. 0, or a handle code.
int ResolveGateway(const char* text, int port, int64_t deadlineUs, std::vector<GatewayAddr>* out);
// A connection to the first of them that answers before deadlineUs; *which
// tells which one.
std::unique_ptr<Transport> ConnectGateway(const std::vector<GatewayAddr>& addrs, int64_t deadlineUs,
                                          int* error, size_t* which);

bool ValidBaud(int baud);

}  // namespace vndrv
