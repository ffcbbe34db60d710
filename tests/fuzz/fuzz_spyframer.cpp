// SPDX-License-Identifier: GPL-3.0-or-later
// Raw line characters, in buffers of any size, through the spy's framing:
// every record is within its bounds, and the framing of the whole stream
// does not depend on how it was cut into buffers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/spy/model/SpyThreads.h"

namespace {

struct TRec {
  qint64 no, time;
  std::vector<qint32> msg;
  bool operator==(const TRec&) const = default;
};

// Complete messages only: the pieces of one message (same number) joined.
std::vector<TRec> Frame(const std::vector<qint32>& chars, const std::vector<qint64>& times,
                        const std::vector<int>& cuts) {
  TSpyFramer framer;
  std::vector<TRec> out;
  auto sink = [&](const tVornDataRec& r) {
    if (r.Count < 0 || r.Count > tVornDataRec::MaxMsg) std::abort();
    if (!out.empty() && out.back().no == r.No) {
      out.back().msg.insert(out.back().msg.end(), r.msg, r.msg + r.Count);
      return;
    }
    out.push_back({r.No, r.Time, std::vector<qint32>(r.msg, r.msg + r.Count)});
  };
  size_t at = 0;
  for (int n : cuts) {
    framer.Frame(chars.data() + at, times.data() + at, n, sink);
    at += size_t(n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte sets the buffer size of the second cut; the rest are
  // characters, with 0xFF followed by a byte standing for a time gap.
  const int piece = 1 + data[0] % 64;
  std::vector<qint32> chars;
  std::vector<qint64> times;
  qint64 t = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size) {
      t += qint64(data[++i]) * 1000;
      continue;
    }
    chars.push_back(data[i]);
    times.push_back(t += 520);
  }
  if (chars.size() > size_t(3 * TSpyThread::BufferSize)) return 0;
  std::vector<int> whole, cut;
  for (size_t at = 0; at < chars.size(); at += TSpyThread::BufferSize)
    whole.push_back(int(std::min<size_t>(TSpyThread::BufferSize, chars.size() - at)));
  for (size_t at = 0; at < chars.size(); at += size_t(piece))
    cut.push_back(int(std::min<size_t>(size_t(piece), chars.size() - at)));
  const std::vector<TRec> a = Frame(chars, times, whole);
  const std::vector<TRec> b = Frame(chars, times, cut);
  size_t total = 0;
  for (const TRec& r : a) total += r.msg.size();
  if (total != chars.size()) std::abort();
  if (a != b) std::abort();
  return 0;
}
