// SPDX-License-Identifier: GPL-3.0-or-later
// Bus replies come from outside: parsing and taking data out of any reply
// must stay inside the message's buffers. The first byte steers the counts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bus/VornMsgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int steer = data[0];
  const char* reply = reinterpret_cast<const char*>(data + 1);
  const int count = int(size - 1);

  TRecMsg r;
  r.SetData(reply, count);
  if (r.DataSize() < 0 || r.DataSize() > TBaseMsg::MaxDataSize) std::abort();
  if (r.MsgOk() && !TBaseMsg::isSignOff(r.SignOff())) std::abort();
  if (r.Data().size() > r.DataSize()) std::abort();

  int words = steer % 90;
  std::vector<quint16> values(size_t(words) + 1);
  const int index = (steer >> 4) % 4;
  int n = words;
  r.GetData(values.data(), index, n);
  if (n > std::max(words, index)) std::abort();

  QString s;
  int chars = steer % 200;
  r.GetData(s, chars, index);
  if (s.size() > steer % 200) std::abort();

  char buf[TBaseMsg::MaxDataSize + 1];
  int raw = steer + 60;
  const bool took = r.GetData(buf, index, raw);
  if (took && raw + index > r.DataSize()) std::abort();

  // The same bytes as a selector text must give a valid selector.
  const TSel sel(QString::fromLatin1(reply, count));
  if (sel.Group() < -1 || sel.Group() > 63 || sel.StnAddr() < 0 || sel.StnAddr() > 63) std::abort();
  if (sel._Type().size() > 3 || sel.Item().size() > 31) std::abort();
  TSendMsg m(sel);
  m.SetData(QByteArray(reply, std::min(count, 400)));
  m.SetSignOff(char(0xBC));
  const QByteArray frame = m.toMsgString();
  if (!frame.isEmpty() && (frame.at(frame.size() - 1) & 0x80)) std::abort();
  return 0;
}
