// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/spy/model/SpyDecode.h"

#include <QStringList>
#include <algorithm>

#include "bus/VornMsgs.h"

namespace {

// The split of a frame into address and command.
struct TRequest {
  bool ok = false;
  TSel sel;
  bool allGroups = false;
  QByteArray command;
};

// toInt itself accepts a leading sign, so "-12" would pass as a number; the sign tests refuse it.
// On failure v is overwritten as well, so use it only after a true result.
bool Hex(const QByteArray& s, int& v) {
  bool ok = false;
  v = s.toInt(&ok, 16);
  return ok && !s.isEmpty() && !s.startsWith('+') && !s.startsWith('-');
}

// Pads to four digits and puts the whole text in upper case: 10 becomes "$000A".
QString P(int v) {
  return QStringLiteral("$%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

QString AddressText(const TRequest& r) {
  const TSel& s = r.sel;
  // allGroups is asked before the number, because ParseRequest hands TSel the group -1 in that
  // case. Group 0 stands for a request without a group byte.
  QString a = r.allGroups      ? QStringLiteral("all groups")
              : s.Group() == 0 ? QStringLiteral("no group")
                               : QStringLiteral("group %1").arg(s.Group());
  a += s.StnAddr() == 0 ? QStringLiteral(", all stations") : QStringLiteral(", station %1").arg(s.StnAddr());
  if (!s._Type().isEmpty()) a += QStringLiteral(", type ") + s._Type();
  if (!s.Item().isEmpty()) a += QStringLiteral(", item \"") + s.Item() + '"';
  return a;
}

// The kind decides how SpyDetails reads the answer. kUnknown also tells ParseRequest that it has
// split the address at the wrong place.
enum TKind { kUnknown, kType, kHelp, kRead, kBlock, kWrite, kBit, kSeq };

// param is the address, or the number of the help text. value is the word count for kBlock and the
// written word for kWrite. The other kinds leave value at 0; the bit number of kBit is found in
// text alone.
struct TCommand {
  TKind kind = kUnknown;
  int param = 0;
  int value = 0;
  QString text;
};

// Apart from 'Q', each form demands its exact length, so one character too many or too few gives
// kUnknown. ParseRequest relies on this strictness to find the end of a type. Example: the enquiry
// character followed by "4012" gives w = $4012; bit $4000 picks text 2 and the rest is $0012, so
// the text is "help text 2 of $0012".
TCommand ParseCommand(const QByteArray& c) {
  TCommand k;
  int w = 0;
  if (c == QByteArray(1, '\x05')) {
    k.kind = kType;
    k.text = QStringLiteral("type enquiry");
  } else if (c.size() == 5 && c[0] == '\x05' && Hex(c.mid(1), w)) {
    k.kind = kHelp;
    k.param = w & 0x3FFF;
    k.text = QStringLiteral("help text %1 of %2").arg(w & 0x4000 ? 2 : 1).arg(P(k.param));
  } else if (c.size() >= 2 && c[0] == 'Q') {
    k.kind = kSeq;
    // A group byte counts as one only when a station can follow it. 'Q' $43 $05 is group 3,
    // station 5; with two characters in all, the second is the station whatever its value.
    const bool g = c.size() >= 3 && quint8(c[1]) >= 64 && quint8(c[1]) <= 127;
    const int station = quint8(c[g ? 2 : 1]);
    k.text = g ? QStringLiteral("sequential addressing to group %1, station %2")
                     .arg(quint8(c[1]) - 64)
                     .arg(station)
               : QStringLiteral("sequential addressing to station %1").arg(station);
  } else if (c.size() >= 4 && Hex(c.left(4), w)) {
    // The first four hex digits carry two flags above a 14-bit address: $8000 for a write or bit
    // command, $4000 for EEPROM. "C010" therefore addresses EEPROM $0010 for writing.
    const QString mem = (w & 0x4000) ? QStringLiteral("EEPROM") : QStringLiteral("RAM");
    k.param = w & 0x3FFF;
    int v = 0;
    if (!(w & 0x8000) && c.size() == 4) {
      k.kind = kRead;
      k.text = QStringLiteral("read %1 %2").arg(mem, P(k.param));
    } else if (!(w & 0x8000) && c.size() == 6 && c[4] == 'L' && Hex(c.mid(5), v)) {
      k.kind = kBlock;
      // The digit is the count less one: "0010L3" covers $0010 to $0013, four words. A single hex
      // digit limits a block to 16 words, the size of the array in SpyDetails.
      k.value = v + 1;
      k.text = QStringLiteral("read %1 %2 to %3 (%4 words)").arg(mem, P(k.param), P(k.param + v)).arg(v + 1);
    } else if ((w & 0x8000) && c.size() == 8 && Hex(c.mid(4), v)) {
      k.kind = kWrite;
      k.value = v;
      k.text = QStringLiteral("write %1 %2 = %3").arg(mem, P(k.param), P(v));
    } else if ((w & 0x8000) && c.size() == 6 && (c[4] == 'S' || c[4] == 'R') && Hex(c.mid(5), v)) {
      k.kind = kBit;
      k.text =
          QStringLiteral("%1 bit %2 of %3 %4").arg(c[4] == 'S' ? "set" : "reset").arg(v).arg(mem, P(k.param));
    }
  }
  return k;
}

// The address part as TSel::toMsgString makes it: [group] station ["T"
// type] ["I" item NUL], the command after it. The reply framing (data,
// sign-off, checksum) is TRecMsg's.
TRequest ParseRequest(const QByteArray& msg) {
  TRequest r;
  // Every early return leaves ok false, which SpyDetails answers with an empty text for a request.
  if (msg.size() < 4 || quint8(msg[0]) != 0xC0) return r;
  TRecMsg body;
  // The start character is left out, so that DataBytes begins with the address.
  body.SetData(msg.constData() + 1, int(msg.size() - 1));
  if (!body.MsgOk()) return r;
  const QByteArray d = body.DataBytes();
  qsizetype p = 0;
  int group = 0;
  // Codes 64 to 127 are a group plus 64: 67 is group 3 and 64 itself means all groups. Without
  // such a byte group stays 0 and the same character is read as the station.
  if (p < d.size() && quint8(d[p]) >= 64 && quint8(d[p]) <= 127) {
    group = quint8(d[p]) - 64;
    r.allGroups = group == 0;
    ++p;
  }
  if (p >= d.size() || quint8(d[p]) > 63) return r;
  const int station = quint8(d[p++]);
  QString type, item;
  // An item filter from q on, then the command.
  auto rest = [&](qsizetype q, QString& it, QByteArray& cmd) {
    // The lambda is tried at several places; an item found by a failed try must not stay.
    it.clear();
    if (q < d.size() && d[q] == 'I') {
      const qsizetype z = d.indexOf('\0', q + 1);
      if (z < 0) return false;
      it = QString::fromLatin1(d.mid(q + 1, z - q - 1));
      q = z + 1;
    }
    cmd = d.mid(q);
    return ParseCommand(cmd).kind != kUnknown;
  };
  // Nothing marks the end of a type, so a length is accepted when the rest parses. For "T120010",
  // three characters leave "010", which is no command; two leave "0010", a read of $0010, so the
  // type is "12".
  bool known = false;
  if (p < d.size() && d[p] == 'T') {
    // Up to three type characters: the longest that leaves a known command.
    for (qsizetype k = 3; k >= 1 && !known; --k)
      if (p + 1 + k <= d.size() && rest(p + 1 + k, item, r.command)) {
        known = true;
        type = QString::fromLatin1(d.mid(p + 1, k));
      }
    if (!known) {
      // No length fitted: the type takes three characters, or as many as are left, which may be
      // none.
      const qsizetype k = std::min<qsizetype>(3, d.size() - p - 1);
      type = QString::fromLatin1(d.mid(p + 1, k));
      rest(p + 1 + k, item, r.command);
    }
  } else {
    // The result is ignored on purpose: a request with an unknown command is still valid, and
    // SpyDetails quotes the command.
    rest(p, item, r.command);
  }
  r.sel = TSel(r.allGroups ? -1 : group, station, type, item);
  r.ok = true;
  return r;
}

}  // namespace

// The first character separates the two cases: $C0 makes a request, which is decoded by itself,
// and anything else is tried as a reply.
QString SpyDetails(const QByteArray& msg, const QByteArray& request) {
  if (msg.isEmpty()) return QString();
  if (quint8(msg[0]) == 0xC0) {
    const TRequest r = ParseRequest(msg);
    if (!r.ok) return QString();
    const TCommand c = ParseCommand(r.command);
    const QString what =
        c.kind == kUnknown ? QStringLiteral("command \"%1\"").arg(QString::fromLatin1(r.command)) : c.text;
    return AddressText(r) + ": " + what;
  }
  // A reply: data, sign-off, checksum.
  TRecMsg rec;
  rec.SetData(msg.constData(), int(msg.size()));
  // The sign-off is tested before the checksum: without one the message is no reply at all and
  // gets an empty text, with one a bad checksum is worth reporting.
  if (!TBaseMsg::isSignOff(rec.SignOff()) || msg.size() < 2) return QString();
  if (!rec.MsgOk()) return QStringLiteral("reply with a wrong checksum");
  if (quint8(rec.SignOff()) == 0xBF) return QStringLiteral("reply: refused");
  // An empty or undecodable request gives kUnknown, so the reply's data is quoted without
  // interpretation at the end.
  const TRequest r = ParseRequest(request);
  const TCommand c = r.ok ? ParseCommand(r.command) : TCommand{};
  switch (c.kind) {
    case kType:
      return QStringLiteral("reply: type \"%1\"").arg(rec.Data());
    case kHelp:
      return QStringLiteral("reply: \"%1\"").arg(rec.Data());
    case kRead:
    case kBlock: {
      // value is at most 16 for a block, so v has room for each word asked for.
      const int n = c.kind == kRead ? 1 : c.value;
      quint16 v[16] = {};
      int got = qMin(n, 16);
      rec.GetData(v, 0, got);
      QStringList parts;
      for (int i = 0; i < got; ++i) parts << P(v[i]);
      if (!parts.isEmpty()) return QStringLiteral("reply: %1 = %2").arg(P(c.param), parts.join(' '));
      break;
    }
    case kWrite:
    case kBit:
    case kSeq:
      return QStringLiteral("reply: done");
    default:
      break;
  }
  return rec.DataSize() ? QStringLiteral("reply: \"%1\"").arg(rec.Data()) : QStringLiteral("reply");
}
