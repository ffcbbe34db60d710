// SPDX-License-Identifier: LGPL-2.1-or-later
// The byte-level rules of the bus that the driver applies to what it sends and
// receives: checksum, where a reply ends, the echo check, the line status marks
// of the serial line and the gateway's address text. No I/O here.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vndrv {

inline constexpr uint8_t kStart = 0xC0;
inline constexpr uint8_t kRefused = 0xBF;

// Line status bits handed out with each received byte.
inline constexpr uint8_t kLsOverrun = 0x02;
inline constexpr uint8_t kLsFraming = 0x08;
inline constexpr uint8_t kLsBreak = 0x10;

inline bool IsSignOff(uint8_t c) {
  return c >= 0xB8 && c <= 0xBF;
}

// Sum of the bytes up to and including the first sign-off (or all n when there
// is none), complemented, bit 7 cleared.
inline uint8_t CalcCS(const uint8_t* p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum = static_cast<uint8_t>(sum + p[i]);
    if (IsSignOff(p[i])) break;
  }
  return static_cast<uint8_t>(~sum & 0x7F);
}

// When each of the k bytes that one read took at nowUs arrived: on a line
// bytes come one wire time (byteUs) after the other, so the last one by now
// and each before it one wire time earlier, the first not before earliestUs
// and each a wire time after the one before; none after now.
inline void StampBatch(int64_t* stamps, size_t k, int64_t nowUs, int64_t byteUs, int64_t earliestUs) {
  for (size_t j = 0; j < k; ++j) {
    int64_t t = nowUs - static_cast<int64_t>(k - 1 - j) * byteUs;
    if (t < earliestUs) t = earliestUs;
    if (t > nowUs) t = nowUs;
    stamps[j] = t;
    earliestUs = t + byteUs;
  }
}

// Follows another master's traffic on the line (its frames and the replies
// to them) to tell when the line is free again: after a reply's checksum at
// once, after a frame that nothing answered when its answer window has
// passed, after bytes that belong to no exchange when the line has been
// quiet for a few byte times.
class OtherTraffic {
 public:
  void Feed(uint8_t c, int64_t stampUs) {
    last_ = stampUs;
    if (c == kStart) {
      state_ = State::Frame;
      return;
    }
    switch (state_) {
      case State::Frame:
      case State::Reply:
        if (IsSignOff(c)) state_ = state_ == State::Frame ? State::FrameSum : State::ReplySum;
        break;
      case State::FrameSum:
        state_ = State::Awaiting;
        break;
      case State::Awaiting:
        state_ = IsSignOff(c) ? State::ReplySum : State::Reply;
        break;
      case State::ReplySum:
      case State::Idle:
        state_ = State::Idle;
        break;
    }
  }
  // When the line is free of this traffic (0 before any byte).
  int64_t FreeAtUs(int64_t byteUs, int64_t answerWindowUs) const {
    if (last_ == 0) return 0;
    return last_ + (state_ == State::Idle ? 3 * byteUs + 1000 : answerWindowUs);
  }

 private:
  enum class State { Idle, Frame, FrameSum, Awaiting, Reply, ReplySum };
  State state_ = State::Idle;
  int64_t last_ = 0;
};

// Follows a module's reply byte by byte: data, the first sign-off, then one
// checksum byte that ends it.
class ReplyFramer {
 public:
  enum class Verdict { Silent, Incomplete, BadChecksum, Refused, Good };

  // Answers true when this byte completed the reply; bytes after that are not
  // part of it and are ignored.
  bool Feed(uint8_t c) {
    if (done_) return true;
    ++count_;
    if (haveSignOff_) {
      checksum_ = c;
      done_ = true;
      return true;
    }
    sum_ = static_cast<uint8_t>(sum_ + c);
    if (IsSignOff(c)) {
      haveSignOff_ = true;
      signOff_ = c;
    }
    return false;
  }

  bool Done() const { return done_; }
  size_t Count() const { return count_; }
  uint8_t SignOff() const { return signOff_; }

  Verdict Judge() const {
    if (count_ == 0) return Verdict::Silent;
    if (!done_) return Verdict::Incomplete;
    if (static_cast<uint8_t>(~sum_ & 0x7F) != checksum_) return Verdict::BadChecksum;
    if (signOff_ == kRefused) return Verdict::Refused;
    return Verdict::Good;
  }

 private:
  size_t count_ = 0;
  uint8_t sum_ = 0;
  uint8_t signOff_ = 0;
  uint8_t checksum_ = 0;
  bool haveSignOff_ = false;
  bool done_ = false;
};

// Compares what comes back on the line with what was sent.
class EchoChecker {
 public:
  enum class State { Pending, Match, Mismatch };

  EchoChecker(const uint8_t* sent, size_t n) : sent_(sent), n_(n) {
    if (n_ == 0) state_ = State::Match;
  }

  State Feed(uint8_t c, uint8_t lineStatus) {
    if (state_ != State::Pending) return state_;
    if ((lineStatus & (kLsBreak | kLsFraming)) != 0 || c != sent_[matched_]) {
      state_ = State::Mismatch;
      return state_;
    }
    if (++matched_ == n_) state_ = State::Match;
    return state_;
  }

  State GetState() const { return state_; }
  size_t Matched() const { return matched_; }

 private:
  const uint8_t* sent_;
  size_t n_;
  size_t matched_ = 0;
  State state_ = State::Pending;
};

// Undoes the PARMRK marking of the serial line: FF FF is a data byte FF,
// FF 00 00 a break, FF 00 x a byte x with a framing or parity error.
class MarkDecoder {
 public:
  // Feeds one raw byte; answers true when a byte comes out (in *c, *status).
  bool Feed(uint8_t raw, uint8_t* c, uint8_t* status) {
    switch (state_) {
      case 0:
        if (raw == 0xFF) {
          state_ = 1;
          return false;
        }
        *c = raw;
        *status = 0;
        return true;
      case 1:
        if (raw == 0x00) {
          state_ = 2;
          return false;
        }
        // FF FF is a data byte FF; nothing else follows a lone FF when the
        // line is marked, so take the byte as it is.
        state_ = 0;
        *c = raw;
        *status = 0;
        return true;
      default:
        state_ = 0;
        *c = raw;
        *status = raw == 0x00 ? kLsBreak : kLsFraming;
        return true;
    }
  }

 private:
  int state_ = 0;
};

// The gateway's address: four decimal groups 0..255, leading zeros allowed and
// read as decimal ("010.000.000.001" is 10.0.0.1), blanks around it ignored.
// Answers the address in host order, or false.
inline bool ParseIPv4(const char* text, uint32_t* addr) {
  if (text == nullptr) return false;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  uint32_t result = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    int digits = 0;
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 3) return false;
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
    }
    if (digits == 0 || v > 255) return false;
    result = (result << 8) | v;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0') return false;
  *addr = result;
  return true;
}

}  // namespace vndrv
