// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/spy/model/SpyVTrees.h"

#include <QBuffer>
#include <QFileDevice>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tools/spy/model/SpyDecode.h"

// Count is bounded because later loops index msg with it. The copy takes the whole array whatever
// Count says, so the record's msg must not be smaller than the node's.
TSpyNodeRec TSpyNodeRec::FromRecord(const tVornDataRec& rec) {
  TSpyNodeRec n;
  n.No = rec.No;
  n.Time = rec.Time;
  n.Count = qBound<qint64>(0, rec.Count, qint64(MaxMsg));
  std::memcpy(n.msg, rec.msg, sizeof n.msg);
  n.Overruns = rec.Overruns;
  return n;
}

// Entry 0 of fInfos is the empty text, so a row whose Info is 0 has none. ClearRows must put it
// back.
TVSpyTree::TVSpyTree(QObject* parent) : QAbstractItemModel(parent) {
  fInfos.append(QString());
}

// Resets the direction for the next SortByColumn and the log position; the rows stay.
void TVSpyTree::Init() {
  fSortOrder = Qt::AscendingOrder;
  LastPos = 0;
}

void TVSpyTree::Clear() {
  beginResetModel();
  ClearRows();
  endResetModel();
}

// Rows held back are announced before the mode ends. AddData signals a single insert only when
// every earlier row is shown, so without this commit the later rows would stay hidden too.
void TVSpyTree::SetDeferred(bool on) {
  if (!on) CommitRows();
  bDeferred = on;
}

// Changes are reported before inserts: the changed range was collected from rows already shown,
// and index() is valid for those alone. The insert then covers everything beyond fShown: with 100
// rows shown and 130 held, rows 100 to 129 are announced, and fShown moves between the begin and
// end calls.
void TVSpyTree::CommitRows() {
  if (fChangedLo >= 0) {
    emit dataChanged(index(fChangedLo, 0), index(fChangedHi, ColumnCount - 1));
    fChangedLo = fChangedHi = -1;
  }
  const int all = RowCount();
  if (all <= fShown) return;
  beginInsertRows(QModelIndex(), fShown, all - 1);
  fShown = all;
  endInsertRows();
}

// Sends no signals, so the caller must wrap it in a model reset, as Clear and ReadFromFile do.
void TVSpyTree::ClearRows() {
  fShown = 0;
  fChangedLo = fChangedHi = -1;
  sReadNote.clear();
  fRows.clear();
  fOrder.clear();
  fPos.clear();
  fChars.clear();
  fInfos = QStringList{QString()};
  fByNo.clear();
}

// ---------------------------------------------------------------- rows

qint32 TVSpyTree::CheckMessage(const quint8* m, int count) {
  // Adds up the characters after the start character, up to and including the sign-off, modulo
  // 256; the checksum is the complement of that sum in seven bits. For C0 05 B8 42 the sum is BD,
  // its complement 42, so the checksum is right. The result is 1 (right) or 2 (wrong), plus 256
  // when a start character was there: here 257.
  const bool start = count > 0 && m[0] == TSpyFramer::StartChar;
  int i = start ? 1 : 0;
  quint8 sum = 0;
  bool signOff = false;
  for (; i < count; ++i) {
    sum = quint8(sum + m[i]);
    if (TSpyFramer::IsSignOff(m[i])) {
      signOff = true;
      ++i;
      break;
    }
  }
  const int cs = ~sum & 0x7F;
  // The character after the sign-off; without a sign-off (or nothing after
  // it) the checksum is compared with 0.
  const int got = signOff && i < count ? m[i] : 0;
  return (cs == got ? 1 : 2) + (start ? 256 : 0);
}

int TVSpyTree::ImageOf(qint32 status) {
  // A wrong checksum outranks the start character, so 2 and 258 both give image 1.
  if (status & 2) return 1;
  if (status & 256) return 2;
  return 3;
}

// Returns the row's position in the list, or -1 for null. A known number extends its row, a new
// one adds a row at the end of the list, even of a sorted one. Ids are indexes into fRows in order
// of arrival and do not change when sorting; fOrder maps position to id and fPos maps id to
// position, and both must be kept in step.
int TVSpyTree::AddData(const TSpyNodeRec* rec) {
  if (!rec) return -1;
  const int add = int(qBound<qint64>(0, rec->Count, qint64(MaxMsg)));
  quint32 id = 0;
  bool found = false;
  // The row of a continued message is the newest one; others by number.
  if (!fRows.empty() && fRows.back().No == rec->No) {
    id = quint32(fRows.size() - 1);
    found = true;
  } else if (auto it = fByNo.constFind(rec->No); it != fByNo.constEnd()) {
    id = it.value();
    found = true;
  }
  quint8 bytes[MaxMsg];
  for (int i = 0; i < add; ++i) bytes[i] = quint8(rec->msg[i]);
  if (found) {
    TRow& r = fRows[id];
    // A row holds at most MaxMsg characters; what goes beyond is dropped.
    const int take = std::min(add, MaxMsg - int(r.Count));
    if (take > 0) {
      // A row's characters are contiguous: unless they end the array, they
      // move to its end first.
      if (r.Offset + quint64(r.Count) != quint64(fChars.size())) {
        // The characters are copied out before the append, which may reallocate the array. The old
        // place stays in fChars unused until the rows are cleared.
        const QByteArray old = fChars.mid(qsizetype(r.Offset), r.Count);
        r.Offset = quint64(fChars.size());
        fChars.append(old);
      }
      fChars.append(reinterpret_cast<const char*>(bytes), take);
      r.Count = qint16(r.Count + take);
    }
    // The check runs over the whole message again, since the sign-off or checksum may have come
    // with this piece. The overrun flag is not part of that result and is carried over.
    r.Status = qint16(CheckMessage(CharsOf(r), r.Count) | (r.Status & StatusOverrun));
    if (rec->Overruns > 0 && !(r.Status & StatusOverrun)) {
      r.Status = qint16(r.Status | StatusOverrun);
      // An info text the row already has is not replaced; the flag alone then records the overrun.
      if (r.Info == 0) {
        r.Info = quint32(fInfos.size());
        fInfos.append(OverrunInfo());
      }
    }
    const int pos = int(fPos[id]);
    // No signal is needed here: the reset that surrounds a bulk load, or the insert still to come,
    // covers the row.
    if (bBulk || pos >= fShown) return pos;
    if (bDeferred) {
      // One range is kept instead of a list: changes in rows 3 and 9 are reported as 3 to 9,
      // including the unchanged rows between.
      fChangedLo = fChangedLo < 0 ? pos : std::min(fChangedLo, pos);
      fChangedHi = std::max(fChangedHi, pos);
    } else {
      emit dataChanged(index(pos, 0), index(pos, ColumnCount - 1));
    }
    return pos;
  }
  TRow r{};
  r.No = rec->No;
  r.Time = rec->Time;
  r.Offset = quint64(fChars.size());
  r.Count = qint16(add);
  // A log file has no overrun field, so a row read back is recognised by its info text and gets
  // its flag again.
  const bool lost = rec->Overruns > 0 || rec->Info == OverrunInfo();
  const QString info = rec->Info.isEmpty() && lost ? OverrunInfo() : rec->Info;
  if (!info.isEmpty()) {
    r.Info = quint32(fInfos.size());
    fInfos.append(info);
  }
  fChars.append(reinterpret_cast<const char*>(bytes), add);
  r.Status = qint16(CheckMessage(bytes, add) | (lost ? StatusOverrun : 0));
  const int pos = int(fOrder.size());
  // A single row may be announced only when it directly follows the shown ones; otherwise
  // CommitRows or the reset does it later.
  const bool signal = !bBulk && !bDeferred && fShown == pos;
  if (signal) beginInsertRows(QModelIndex(), pos, pos);
  id = quint32(fRows.size());
  fRows.push_back(r);
  fOrder.push_back(id);
  fPos.push_back(quint32(pos));
  fByNo.insert(r.No, id);
  if (signal) {
    // Raised before endInsertRows, because views ask rowCount while that signal runs.
    fShown = pos + 1;
    endInsertRows();
  }
  return pos;
}

QString TVSpyTree::Info(int row) const {
  return fInfos.value(int(R(row).Info));
}

QByteArray TVSpyTree::Bytes(int row) const {
  const TRow& r = R(row);
  return QByteArray(reinterpret_cast<const char*>(CharsOf(r)), r.Count);
}

// Takes the arrival id, not a list position, so the result does not depend on sorting.
QByteArray TVSpyTree::BytesOfId(int id) const {
  const TRow& r = fRows[size_t(id)];
  return QByteArray(reinterpret_cast<const char*>(CharsOf(r)), r.Count);
}

// An estimate: it counts reserved capacity rather than use, allows two extra bytes for each hash
// entry and leaves out the info texts.
qint64 TVSpyTree::MemoryBytes() const {
  return qint64(fRows.capacity() * sizeof(TRow) + fOrder.capacity() * 4 + fPos.capacity() * 4) +
         fChars.capacity() + qint64(fByNo.capacity()) * qint64(sizeof(qint64) + sizeof(quint32) + 2);
}

// ---------------------------------------------------------------- texts

QString TVSpyTree::TimeText(qint64 us) {
  // The sign is printed separately, since integer division would lose it: -500000 / 1000000 is 0,
  // yet the text must be "-0.500000".
  const qint64 a = us < 0 ? -us : us;
  return QString::asprintf("%s%lld.%.6lld", us < 0 ? "-" : "", a / 1000000, a % 1000000);
}

QString TVSpyTree::MessageText(const quint8* m, int count) {
  static const char hex[] = "0123456789ABCDEF";
  // Three characters for each byte, the last one a space too; the loop fills all of the
  // uninitialized string.
  QString s(count * 3, Qt::Uninitialized);
  QChar* p = s.data();
  for (int i = 0; i < count; ++i) {
    *p++ = QLatin1Char(hex[m[i] >> 4]);
    *p++ = QLatin1Char(hex[m[i] & 15]);
    *p++ = QLatin1Char(' ');
  }
  return s;
}

// Four fields separated by tabs, the form ReadFromFile splits again. The line end is left to the
// writer, and the details are not included because they can be derived from the bytes.
QString TVSpyTree::LineText(int row) const {
  const TRow& r = R(row);
  return QString::number(r.No) + '\t' + TimeText(r.Time) + '\t' + MessageText(CharsOf(r), r.Count) + '\t' +
         fInfos.value(int(r.Info));
}

QString TVSpyTree::Details(int row) const {
  return DetailsOfId(int(fOrder[size_t(row)]));
}

// The neighbour is taken by arrival id, so sorting does not change what a reply is read against.
QString TVSpyTree::DetailsOfId(int rowId) const {
  const quint32 id = quint32(rowId);
  // A reply is read against the request before it on the bus.
  QByteArray request;
  if (id > 0) {
    const TRow& p = fRows[id - 1];
    // If the row before is no request, request stays empty and SpyDetails can give the reply's
    // data without its meaning.
    if (p.Count > 0 && CharsOf(p)[0] == TSpyFramer::StartChar) request = BytesOfId(int(id - 1));
  }
  return SpyDetails(BytesOfId(int(id)), request);
}

// ---------------------------------------------------------------- log file

namespace {
const QByteArray kHeader = QByteArrayLiteral("No.\tTime\tMessage\tInfo\r\n");
}

bool TVSpyTree::WriteHeader(QIODevice& stream) {
  // With position 0 the first row is compared with the header, whose "No." matches no number, so
  // that row is appended.
  LastPos = 0;
  return stream.write(kHeader) == kHeader.size();
}

bool TVSpyTree::WriteLine(QIODevice& stream, int row, qint64& lastPos) const {
  const QByteArray line = (LineText(row) + QStringLiteral("\r\n")).toUtf8();
  const QByteArray no = QByteArray::number(R(row).No);
  // The position where a new line is appended, so the caller must leave the stream at its end.
  const qint64 here = stream.pos();
  qint64 at = here;
  // The line of the row written last is replaced when it is this row's.
  if (!stream.isSequential() && (stream.openMode() & QIODevice::ReadOnly) && stream.seek(lastPos)) {
    // The number and its tab are enough for the comparison, so just a little more than the
    // number's length is read. Comparing up to the tab keeps 12 from matching a line numbered 123.
    const QByteArray last = stream.readLine(no.size() + 2);
    const qsizetype tab = last.indexOf('\t');
    if (tab >= 0 && last.left(tab) == no) at = lastPos;
  }
  // Looking at the last line moved the position; it returns to the end or goes to the line to be
  // replaced. For a sequential device nothing has moved and no seek is tried.
  if (stream.pos() != at && !stream.seek(at)) return false;
  lastPos = at;
  if (stream.write(line) != line.size()) return false;
  // A rewritten line is the file's last one: nothing of an older, longer
  // form of it may stay behind.
  if (at != here)
    if (auto* f = qobject_cast<QFileDevice*>(&stream); f && f->size() > f->pos()) return f->resize(f->pos());
  return true;
}

// Shares LastPos between calls, so that a growing message replaces its own line in the log.
bool TVSpyTree::WriteNode(QIODevice& stream, int row) {
  if (row < 0 || row >= RowCount()) return false;
  return WriteLine(stream, row, LastPos);
}

bool TVSpyTree::WriteToFile(QIODevice& stream) const {
  if (stream.write(kHeader) != kHeader.size()) return false;
  qint64 lastPos = 0;  // its own: an open log file's position stays
  // Rows are written in the list's present order, sorted or not.
  for (int row = 0; row < RowCount(); ++row)
    if (!WriteLine(stream, row, lastPos)) return false;
  return true;
}

QByteArray TVSpyTree::LogText() const {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);  // write only: every row is appended
  WriteToFile(buf);
  return out;
}

namespace {

QString IntError(const QString& s) {
  return QStringLiteral("'%1' is not a valid integer value").arg(s);
}

// Seconds with the point as decimal separator, whatever the locale, to whole
// microseconds; digits are taken exactly, other forms (an exponent) through
// the C locale's conversion.
bool ParseSeconds(QByteArrayView s, qint64& us) {
  // Plain decimals are built from digits without floating point. "-1.5" gives whole 1 and fraction
  // 500000, so -1500000. The seventh decimal rounds: "0.1234567" becomes 123457.
  s = s.trimmed();
  qsizetype i = 0;
  const bool neg = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  qint64 whole = 0;
  qsizetype digits = 0;
  // Reading stops at 13 digits, and 13 is already too many for the exact path: twelve digits times
  // 1000000 stay below 10^18 and fit in 64 bits, one more digit might not.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 13)
    whole = whole * 10 + (s[i++] - '0'), ++digits;
  bool plain = digits > 0 && digits <= 12;
  qint64 frac = 0;
  int fracDigits = 0;
  bool roundUp = false;
  if (plain && i < s.size() && s[i] == '.') {
    // Digits after the seventh are counted but have no effect; they must still be passed over so
    // that i reaches the end.
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (fracDigits < 6)
        frac = frac * 10 + (s[i] - '0'), ++fracDigits;
      else if (fracDigits++ == 6)
        roundUp = s[i] >= '5';
    }
  }
  if (plain && i == s.size()) {
    // Scales a short fraction to six places: 5 from "0.5" becomes 500000.
    for (int k = std::min(fracDigits, 6); k < 6; ++k) frac *= 10;
    const qint64 v = whole * 1000000 + frac + (roundUp ? 1 : 0);
    us = neg ? -v : v;
    return true;
  }
  bool ok = false;
  const double d = QLocale::c().toDouble(QString::fromLatin1(s), &ok);
  // The bound keeps the product within 64 bits: 9.0e12 seconds are 9.0e18 microseconds. "1e-3"
  // comes this way and gives 1000.
  if (!ok || !std::isfinite(d) || std::fabs(d) > 9.0e12) return false;
  us = qint64(std::llround(d * 1e6));
  return true;
}

bool ParseInt(QByteArrayView s, qint64& v) {
  s = s.trimmed();
  // from_chars does not accept a plus sign, so it is removed first. The whole field must be used
  // up: "12x" is refused, and so is a number too big for 64 bits.
  if (s.startsWith('+')) s = s.sliced(1);
  if (s.isEmpty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A character as two (or any number of) hex digits, at most $FF; aboveFF
// tells a valid hex number that is too big apart from what is no number.
bool ParseChar(QByteArrayView s, qint32& v, bool& aboveFF) {
  aboveFF = false;
  if (s.startsWith("0x") || s.startsWith("0X")) s = s.sliced(2);
  if (s.isEmpty()) return false;
  unsigned u = 0;
  for (char c : s) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
    if (d < 0) return false;
    // Above FF the value stops growing, so a long field cannot overflow it, while the remaining
    // digits are still checked: "1234" is above FF, "123G" is no number.
    if (u <= 0xFF) u = u * 16 + unsigned(d);
  }
  if (u > 0xFF) {
    aboveFF = true;
    return false;
  }
  v = qint32(u);
  return true;
}

}  // namespace

namespace {

// Lines of a device in chunks: fast on any device, and a line is never
// longer than the bound asks (a file of one huge line is not read whole).
class TLineReader {
 public:
  explicit TLineReader(QIODevice& d) : fDev(d) {}
  // The next line with its line feed (the last one may have none); false
  // at the end. tooLong: no line feed within max bytes.
  bool Next(QByteArrayView& line, qsizetype max, bool& tooLong) {
    for (;;) {
      // The search covers the unread part of the buffer; a line counts as complete when it has at
      // most max bytes with its line feed.
      const qsizetype nl = fBuf.indexOf('\n', fPos);
      if (nl >= 0 && nl - fPos < max) {
        // line points into fBuf and is valid until the next call, which may shift or refill the
        // buffer.
        line = QByteArrayView(fBuf).sliced(fPos, nl + 1 - fPos);
        fPos = nl + 1;
        return true;
      }
      if (fBuf.size() - fPos >= max) {
        // The result is true although line is not set: the caller must look at tooLong first.
        tooLong = true;
        return true;
      }
      // After the end what remains is one last line without a line feed; an empty remainder ends
      // the reading.
      if (bEnd) {
        if (fPos >= fBuf.size()) return false;
        line = QByteArrayView(fBuf).sliced(fPos);
        fPos = fBuf.size();
        return true;
      }
      // Used bytes go before more are read, so the buffer holds less than one line of max bytes
      // plus one chunk.
      fBuf.remove(0, fPos);
      fPos = 0;
      const QByteArray more = fDev.read(1 << 20);
      if (more.isEmpty()) bEnd = true;
      fBuf += more;
    }
  }

 private:
  QIODevice& fDev;
  QByteArray fBuf;
  qsizetype fPos = 0;
  bool bEnd = false;
};

// A field as a message quotes it: short, and control characters as codes,
// so that a binary file does not fill the message.
QString Shown(QByteArrayView f) {
  constexpr int kMax = 40;
  // A UTF-8 character takes up to four bytes, so this part is enough for kMax characters and a
  // huge field is not decoded whole.
  QString s = QString::fromUtf8(f.first(std::min<qsizetype>(f.size(), kMax * 4)));
  QString out;
  for (QChar c : s) {
    // Tested before each character, so a text of exactly 40 characters gets no dots.
    if (out.size() >= kMax) {
      out += QStringLiteral("...");
      break;
    }
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out;
}

}  // namespace

// Returns the error text, empty on success. Reading stops at the first bad line, and the rows
// before it stay in the list.
QString TVSpyTree::ReadFromFile(QIODevice& stream, qint64 maxBytes) {
  // One reset for the whole file: the rows go in without a signal each.
  beginResetModel();
  ClearRows();
  bBulk = true;
  QString error;
  QBuffer converted;
  QIODevice* in = &stream;
  // Four bytes are enough for the longest byte-order mark, that of UTF-32; peek leaves them in the
  // stream.
  const QByteArray head = stream.peek(4);
  // A byte-order mark decides the encoding; UTF-8 otherwise. Another
  // encoding is converted whole (up to the bound) and read from memory.
  if (const auto enc = QStringDecoder::encodingForData(head); enc && *enc != QStringConverter::Utf8) {
    QStringDecoder dec(*enc);
    converted.setData(QString(dec(stream.read(maxBytes))).toUtf8());
    converted.open(QIODevice::ReadOnly);
    in = &converted;
  } else if (head.startsWith("\xEF\xBB\xBF")) {
    stream.read(3);
  }
  // Of a big file only its end, from the first whole line there: the
  // list of a day's capture on a busy line would not fit in memory.
  bool skipFirst = true;  // the header line
  if (!in->isSequential() && in->size() - in->pos() > maxBytes && in->seek(in->size() - maxBytes)) {
    sReadNote = QStringLiteral("The file holds %1 MB: only its last %2 MB were read.")
                    .arg(in->size() >> 20)
                    .arg(std::max<qint64>(1, maxBytes >> 20));
  }
  TSpyNodeRec rec;
  TLineReader lines(*in);
  for (qint64 n = 1;; ++n) {
    QByteArrayView raw;
    bool tooLong = false;
    // The two extra bytes allow for the carriage return and line feed.
    if (!lines.Next(raw, MaxLineBytes + 2, tooLong)) break;
    if (tooLong) {
      error =
          QStringLiteral("Line %1 is longer than %2 characters: this is not a spy log.")
              .arg(sReadNote.isEmpty() ? QString::number(n) : QStringLiteral("%1 of the part read").arg(n))
              .arg(MaxLineBytes);
      break;
    }
    if (skipFirst) {
      skipFirst = false;
      continue;
    }
    QByteArrayView line(raw);
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    // Fields that are missing stay empty: an empty number or time is an error below, a missing
    // message gives a row without characters. What follows a fourth tab is ignored.
    QByteArrayView f[4];
    int fields = 0;
    for (qsizetype p = 0; fields < 4;) {
      const qsizetype tab = line.indexOf('\t', p);
      f[fields++] = line.sliced(p, (tab < 0 ? line.size() : tab) - p);
      if (tab < 0) break;
      p = tab + 1;
      if (p == line.size()) break;  // a final empty field after a tab does not count
    }
    const QString where = sReadNote.isEmpty() ? QStringLiteral("Line %1: ").arg(n)
                                              : QStringLiteral("Line %1 of the part read: ").arg(n);
    if (!ParseInt(f[0], rec.No)) {
      error = where + IntError(Shown(f[0]));
      break;
    }
    if (!ParseSeconds(f[1], rec.Time)) {
      error = where + QStringLiteral("'%1' is not a valid floating point value").arg(Shown(f[1]));
      break;
    }
    // rec is used again for each line, so Info, Count and Overruns must all be set anew.
    rec.Info = fields > 3 && !f[3].isEmpty() ? QString::fromUtf8(f[3]) : QString();
    rec.Count = 0;
    rec.Overruns = 0;
    const QByteArrayView m = fields > 2 ? f[2] : QByteArrayView();
    for (qsizetype p = 0; p < m.size() && error.isEmpty();) {
      const qsizetype sp = m.indexOf(' ', p);
      const QByteArrayView piece = m.sliced(p, (sp < 0 ? m.size() : sp) - p);
      p = sp < 0 ? m.size() : sp + 1;
      // MessageText ends each character with a space, so an empty piece after the last one is
      // normal.
      if (piece.isEmpty()) continue;
      // Characters past MaxMsg are still checked for errors, but not stored.
      qint32 v = 0;
      bool aboveFF = false;
      if (!ParseChar(piece, v, aboveFF))
        error =
            where + (aboveFF ? QStringLiteral("'%1' is above FF: a character is at most FF").arg(Shown(piece))
                             : IntError(Shown(piece)));
      else if (rec.Count < MaxMsg)
        rec.msg[rec.Count++] = v;
    }
    if (!error.isEmpty()) break;
    // Lines with the same number end up in one row, since AddData extends a known message.
    AddData(&rec);
  }
  bBulk = false;
  // The rows become visible here, before endResetModel makes the views ask for their count.
  fShown = RowCount();
  if (!sReadNote.isEmpty() && RowCount() > 0)
    sReadNote += QStringLiteral(" The list begins at message No. %1.").arg(fRows.front().No);
  endResetModel();
  return error;
}

// ---------------------------------------------------------------- sorting

void TVSpyTree::SortByColumn(int column) {
  // The direction flips after each call whatever the column: after Init the first call sorts
  // upwards and the next one downwards.
  sort(column, fSortOrder);
  fSortOrder = fSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
}

void TVSpyTree::sort(int column, Qt::SortOrder order) {
  if (column <= colImage || column >= ColumnCount) return;  // column 0: all rows equal
  // Rows not yet announced must be shown first: sorting mixes all ids in fOrder, and a hidden row
  // could otherwise land among the shown ones.
  CommitRows();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  // Persistent indexes, such as a selection, are remembered by row id, because their positions are
  // about to change.
  std::vector<quint32> oldRows;
  oldRows.reserve(size_t(before.size()));
  for (const QModelIndex& i : before) oldRows.push_back(fOrder[size_t(i.row())]);

  // Sorted on keys taken out once, in one array: a million rows sort
  // without chasing each row at every comparison. Stable: equal rows keep
  // their order, in either direction.
  const bool up = order == Qt::AscendingOrder;
  struct TKey {
    qint64 key;
    quint32 id;
  };
  std::vector<TKey> keys;
  keys.reserve(fOrder.size());
  if (column == colNo || column == colTime) {
    for (quint32 id : fOrder) keys.push_back({column == colNo ? fRows[id].No : fRows[id].Time, id});
    std::stable_sort(keys.begin(), keys.end(),
                     [up](const TKey& a, const TKey& b) { return up ? a.key < b.key : b.key < a.key; });
  } else if (column == colMessage) {
    // The first eight characters as one number (in text order: the hex
    // pairs order as the character codes do); the rest only on a tie.
    for (quint32 id : fOrder) {
      const TRow& r = fRows[id];
      quint64 k = 0;
      const quint8* c = CharsOf(r);
      // Short messages are padded with zeros, so 05 and 05 00 get the same key; less then puts the
      // shorter one first.
      for (int i = 0; i < 8; ++i) k = (k << 8) | (i < r.Count ? c[i] : 0);
      // Without the flipped top bit, a key beginning with C0 would be negative and sort before one
      // beginning with 05.
      keys.push_back({qint64(k ^ (quint64(1) << 63)), id});  // unsigned order as signed
    }
    auto less = [this](const TKey& a, const TKey& b) {
      if (a.key != b.key) return a.key < b.key;
      const TRow& x = fRows[a.id];
      const TRow& y = fRows[b.id];
      // Equal keys mean the first eight places agree, so the comparison goes on at the ninth. If
      // one message is the beginning of the other, the length decides.
      const int n = std::min(x.Count, y.Count);
      const int c = n > 8 ? std::memcmp(CharsOf(x) + 8, CharsOf(y) + 8, size_t(n - 8)) : 0;
      return c != 0 ? c < 0 : x.Count < y.Count;
    };
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const TKey& a, const TKey& b) { return up ? less(a, b) : less(b, a); });
  } else {
    // Texts: info, or the details (made once per row here).
    std::vector<QString> texts;
    if (column == colDetails) {
      // Indexed by row id like the keys, not by list position.
      texts.resize(fRows.size());
      for (quint32 id = 0; id < fRows.size(); ++id) texts[id] = DetailsOfId(int(id));
    }
    for (quint32 id : fOrder) keys.push_back({0, id});
    auto less = [&](const TKey& a, const TKey& b) {
      if (column == colInfo) {
        const quint32 x = fRows[a.id].Info, y = fRows[b.id].Info;
        // Rows with the same index share one text, entry 0 above all, so the string comparison is
        // skipped.
        return x != y && fInfos[int(x)] < fInfos[int(y)];
      }
      return texts[a.id] < texts[b.id];
    };
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const TKey& a, const TKey& b) { return up ? less(a, b) : less(b, a); });
  }
  // keys has its own copies of the ids, so fOrder can be overwritten in place. fPos is then
  // rebuilt as its inverse: fOrder 2, 0, 1 gives fPos[2] = 0, fPos[0] = 1 and fPos[1] = 2.
  for (size_t p = 0; p < keys.size(); ++p) fOrder[p] = keys[p].id;
  for (size_t p = 0; p < fOrder.size(); ++p) fPos[fOrder[p]] = quint32(p);

  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype k = 0; k < before.size(); ++k)
    after.append(index(int(fPos[oldRows[size_t(k)]]), before[k].column()));
  // Must come after fPos is rebuilt and before layoutChanged, so that views find their indexes on
  // the moved rows.
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------- model

QModelIndex TVSpyTree::index(int row, int column, const QModelIndex& parent) const {
  // The limit is fShown, not RowCount: a row held back in deferred mode has no index until
  // CommitRows announces it.
  if (parent.isValid() || row < 0 || row >= fShown || column < 0 || column >= ColumnCount) return {};
  return createIndex(row, column);
}

QModelIndex TVSpyTree::parent(const QModelIndex&) const {
  return {};
}

int TVSpyTree::rowCount(const QModelIndex& parent) const {
  // A valid parent is a row, and rows have no children in this flat list.
  return parent.isValid() ? 0 : fShown;
}

int TVSpyTree::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant TVSpyTree::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= fShown) return {};
  const TRow& r = R(index.row());
  if (role == ImageRole) return ImageOf(r.Status);
  if (role == BytesRole) return Bytes(index.row());
  if (role == OverrunRole) return (r.Status & StatusOverrun) != 0;
  if (role == Qt::ToolTipRole && index.column() == colImage) {
    // An overrun is told first, even when the checksum is wrong as well.
    if (r.Status & StatusOverrun) return OverrunInfo();
    if (r.Status & 2) return QStringLiteral("Checksum wrong");
    return (r.Status & 256) ? QStringLiteral("Checksum right")
                            : QStringLiteral("Checksum right, no start character");
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case colNo:
      return QString::number(r.No);
    case colTime:
      return TimeText(r.Time);
    case colMessage:
      return MessageText(CharsOf(r), r.Count);
    case colInfo:
      return fInfos.value(int(r.Info));
    case colDetails:
      // Decoded anew at each request and not stored, so a message that has grown shows its current
      // meaning.
      return Details(index.row());
    default:
      return {};
  }
}

QVariant TVSpyTree::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case colNo:
      return QStringLiteral("No.");
    case colTime:
      return QStringLiteral("Time");
    case colMessage:
      return QStringLiteral("Message");
    case colInfo:
      return QStringLiteral("Info");
    case colDetails:
      return QStringLiteral("Details");
    default:
      // The image column has no title and gets an empty text rather than an invalid value.
      return QString();
  }
}

Qt::ItemFlags TVSpyTree::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                         : Qt::NoItemFlags;
}
