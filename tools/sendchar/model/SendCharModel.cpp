// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendCharModel.h"

#include <QDateTime>
#include <QVector>
#include <chrono>

#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"

namespace {

// The driver's stamps are microseconds of the monotonic clock, as is this.
qint64 MonotonicUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TSendCharModel::TSendCharModel(TVornCtrl* ctrl, const QString& historyFile, QObject* parent)
    : QObject(parent),
      fCtrl(ctrl),
      fRng(quint32(QDateTime::currentMSecsSinceEpoch())),
      fHistory(historyFile),
      bKeepHistory(!historyFile.isEmpty()) {
  for (QString& l : sLines) l = QStringLiteral("C0");
  fTimer.setInterval(100);
  // A coarse timer fires up to 5 % early: the repeat must keep its period.
  fTimer.setTimerType(Qt::PreciseTimer);
  connect(&fTimer, &QTimer::timeout, this, &TSendCharModel::Tick);
  // A file the history refuses is said once and never written over.
  if (bKeepHistory && !fHistory.Load(&sHistoryOff)) bKeepHistory = false;
}

TSendCharModel::~TSendCharModel() {
  fTimer.stop();
  if (fListen) fListen->ExitVornBus();
}

QString TSendCharModel::Line(int i) const {
  return i >= 0 && i < LineCount ? sLines[i] : QString();
}

void TSendCharModel::SetLine(int i, const QString& text) {
  // Ignoring unchanged text ends the loop between the edit box and LineChanged.
  if (i < 0 || i >= LineCount || sLines[i] == text) return;
  sLines[i] = text;
  emit LineChanged(i, text);
}

void TSendCharModel::SetAutoLine(int i) {
  if (i >= 0 && i < LineCount) iAutoLine = i;
}

void TSendCharModel::SetCheckSumMode(TCheckSumMode mode) {
  fMode = mode;
}

THistoryCursor& TSendCharModel::Cursor(int i) {
  return fCursors[qBound(0, i, LineCount - 1)];
}

QString TSendCharModel::SetIntervalText(const QString& text) {
  const QString t = Check.AutoReapeat(text);
  SetInterval(t.toInt());
  return t;
}

void TSendCharModel::SetInterval(int ms) {
  iInterval = Check.AutoReapeat(ms);
  fTimer.setInterval(iInterval);
}

void TSendCharModel::SetAutoRepeat(bool on) {
  if (on == fTimer.isActive()) return;
  if (on) {
    // The first period runs from the send just made (the command line's
    // first message), not from the end of its exchange.
    const qint64 since = fLastSend.isValid() ? fLastSend.elapsed() : iInterval;
    bFirstShort = since < iInterval;
    fTimer.setInterval(bFirstShort ? int(iInterval - since) : iInterval);
    fTimer.start();
  } else {
    fTimer.stop();
  }
  emit AutoRepeatChanged(on);
}

bool TSendCharModel::Open() {
  return fCtrl && fCtrl->Setup();
}

void TSendCharModel::Stop() {
  // The timer goes off first, since a later tick would call Setup and open the bus again.
  SetAutoRepeat(false);
  if (fCtrl) {
    fCtrl->FlushChars();
    fCtrl->ExitVornBus();
  }
  if (fListen) fListen->ExitVornBus();
}

TSendResult TSendCharModel::SendButton(int i) {
  TSendResult r;
  r.line = i;
  const QString text = Line(i);
  if (i < 0 || i >= LineCount || text.isEmpty()) {
    emit Sent(r);
    return r;
  }
  const QString upper = sendchar::ButtonText(text);
  SetLine(i, upper);
  fCursors[i].Reset();
  if (bKeepHistory && !fHistory.Add(upper, &sHistoryError)) {
    // The send goes on; the window shows why the line was not kept.
  } else {
    sHistoryError.clear();
  }
  return SendText(upper, i);
}

void TSendCharModel::Tick() {
  // A tick that fell due during a send comes after it (the timer does not
  // queue it twice), and one inside a send's event processing is dropped.
  if (bFirstShort) {
    bFirstShort = false;
    fTimer.setInterval(iInterval);
  }
  if (bSending) return;
  // The auto repeat keeps no lines: an old refusal is not its to repeat.
  sHistoryError.clear();
  const QString text = Line(iAutoLine);
  if (text.isEmpty()) return;
  SendText(text, iAutoLine);
}

TSendResult TSendCharModel::SendText(const QString& text, int line) {
  TSendResult r;
  r.line = line;
  r.text = text;
  if (!fCtrl) {
    r.outcome = TSendResult::soNoBus;
    r.error = QStringLiteral("No bus controller");
    emit Sent(r);
    return r;
  }
  bSending = true;
  fCtrl->FlushChars();
  QByteArray bytes;
  if (!sendchar::LineToBytes(text, bytes, &r.error)) {
    r.outcome = TSendResult::soBadLine;
    bSending = false;
    emit Sent(r);
    return r;
  }
  if (!fCtrl->Setup()) {
    r.outcome = TSendResult::soNoBus;
    r.error = TVornCtrl::BusHandleErrorText(fCtrl->BusH());
    bSending = false;
    emit Sent(r);
    return r;
  }
  if (!sendchar::CheckSumByte(fMode, bytes, sCheckSum, fRng, r.checkSum, r.checkSumShown, &r.error)) {
    r.outcome = TSendResult::soBadLine;
    bSending = false;
    emit Sent(r);
    return r;
  }
  sCheckSum = r.checkSumShown;
  bytes.append(char(r.checkSum));
  r.wire = bytes;

  if (!fListen) fListen = std::make_unique<TVornCtrl>(fCtrl->Settings());
  const bool stamps = fListen->Setup();
  if (stamps) fListen->FlushChars();

  char buf[ReplyRoom + 1] = {};
  int inCount = ReplyRoom;
  fLastSend.start();
  const qint64 sentUs = MonotonicUs();
  r.failed = fCtrl->GeneralMsg(bytes, buf, inCount, true);
  r.result = fCtrl->LatestError();
  r.outcome = TSendResult::soSent;
  r.reply = QByteArray(buf, qBound(0, inCount, ReplyRoom));
  if (stamps) r.responseMs = ResponseTime(bytes, r.reply, sentUs);
  // A line that went away took the listening handle with it: let it go, so
  // that it is opened again with the line when it is back.
  if (TVornCtrl::IsLineFailure(r.result)) fListen->ExitVornBus();
  sendchar::ReplyLines(r.reply, r.hexLine, r.charLine);
  if (!r.reply.isEmpty()) {
    sReceived << r.hexLine << r.charLine;
    while (sReceived.size() > MaxReceivedLines) sReceived.removeFirst();
    if (r.responseMs >= 0) {
      ++iTimed;
      dLast = r.responseMs;
      dMin = dMin < 0 ? dLast : qMin(dMin, dLast);
      dMax = qMax(dMax, dLast);
    }
    emit ReceivedAdded(r.hexLine, r.charLine);
  }
  bSending = false;
  emit Sent(r);
  return r;
}

double TSendCharModel::ResponseTime(const QByteArray& wire, const QByteArray& reply, qint64 sentUs) {
  if (reply.isEmpty()) {
    fListen->FlushChars();
    return -1;
  }
  QByteArray seen;
  QVector<qint64> at;
  int ch = 0, ls = 0, ms = 0;
  qint64 ts = 0;
  while (seen.size() < 65536 && fListen->GetCharEx(ch, ls, ms, false, ts)) {
    seen.append(char(ch));
    at.append(ts);
  }
  // On the serial line the last try's echo ends the message; through a
  // gateway there is no echo and the message left when it was handed over.
  // A byte is stamped when it has arrived: the echo's last byte marks the
  // end of the message, and the first reply byte began one wire time
  // (10 bits) before its stamp.
  qint64 t0 = sentUs, byteUs = 0;
  qsizetype from = 0;
  const qsizetype echo = seen.lastIndexOf(wire);
  if (echo >= 0) {
    t0 = at[echo + wire.size() - 1];
    from = echo + wire.size();
    const TSettings* set = fCtrl->Settings();
    const int baud = set && set->SerialData() ? set->SerialData()->Baudrate() : 0;
    if (baud > 0) byteUs = 10000000 / baud;
  }
  const qsizetype first = seen.indexOf(reply, from);
  if (first < 0) return -1;
  return qMax<qint64>(0, at[first] - byteUs - t0) / 1000.0;
}

QString TSendCharModel::ReceivedText() const {
  QString s;
  for (const QString& l : sReceived) s += l + QLatin1Char('\n');
  return s;
}

void TSendCharModel::ClearReceived() {
  sReceived.clear();
  iTimed = 0;
  // Back to -1, so the next timed reply starts the minimum and maximum afresh.
  dLast = dMin = dMax = -1;
  emit ReceivedCleared();
}
