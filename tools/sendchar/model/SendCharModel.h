// SPDX-License-Identifier: GPL-3.0-or-later
// The bus terminal behind the send characters window and "vornctl send":
// four message lines, the checksum mode, the auto repeat, the exchange
// through the window's bus controller and the list of received replies with
// their response times. Everything runs on the owner's thread; a send waits
// for its reply, so sends never overlap.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "SendCharLine.h"
#include "SendHistory.h"
#include "common/CheckData.h"

class TVornCtrl;

// What one send did.
struct TSendResult {
  enum TOutcome {
    soEmpty,    // the line was empty: nothing sent
    soBadLine,  // the line (or the typed checksum) does not make bytes: nothing sent
    soNoBus,    // the bus could not be opened: nothing sent
    soSent      // the bytes went out; reply holds what came back
  };
  TOutcome outcome = soEmpty;
  int line = -1;    // 0..3, or -1 for a text that is no line
  QString text;     // the text that was turned into bytes
  QString error;    // soBadLine and soNoBus: why
  QByteArray wire;  // every byte sent, the checksum byte last
  quint8 checkSum = 0;
  QString checkSumShown;  // what the checksum box shows after the send
  bool failed = true;     // the exchange failed (also with a reply that was not good)
  int result = 0;         // the driver's result code of the exchange
  QByteArray reply;       // without the echo
  QString hexLine, charLine;
  // From the end of the message to the first reply byte, by the driver's
  // time stamps; below 0 when it could not be measured.
  double responseMs = -1;
};

class TSendCharModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int LineCount = 4;
  static constexpr int ReplyRoom = 80;
  // The received list keeps this many lines (a long auto repeat run would
  // otherwise grow without end); the oldest go first.
  static constexpr int MaxReceivedLines = 200000;

  // ctrl: the owner's bus controller (not owned). history: where the sent
  // lines are kept; empty: none kept.
  explicit TSendCharModel(TVornCtrl* ctrl, const QString& historyFile = QString(), QObject* parent = nullptr);
  ~TSendCharModel() override;

  TVornCtrl* Ctrl() const { return fCtrl; }

  QString Line(int i) const;
  void SetLine(int i, const QString& text);
  // The line the auto repeat sends (0..3).
  int AutoLine() const { return iAutoLine; }
  void SetAutoLine(int i);

  TCheckSumMode CheckSumMode() const { return fMode; }
  void SetCheckSumMode(TCheckSumMode mode);
  // The checksum box: the typed checksum, and what the last send showed.
  QString CheckSumText() const { return sCheckSum; }
  void SetCheckSumText(const QString& text) { sCheckSum = text; }
  void SeedRandom(quint32 seed) { fRng.seed(seed); }

  // The auto repeat interval in ms (10..9999).
  int Interval() const { return iInterval; }
  // The interval text corrected (5 gives "10", no number "20"); sets the
  // interval and the timer's. Answers the corrected text.
  QString SetIntervalText(const QString& text);
  void SetInterval(int ms);
  int TimerInterval() const { return fTimer.interval(); }

  bool AutoRepeat() const { return fTimer.isActive(); }
  void SetAutoRepeat(bool on);

  // A send button: an empty line gives soEmpty; otherwise the line is made
  // upper case, written back and sent.
  TSendResult SendButton(int i);
  // Sends a text as it is.
  TSendResult SendText(const QString& text, int line = -1);
  // The auto repeat's tick: the auto repeat line as it stands, unless empty.
  void Tick();

  // The received list: per reply its hexadecimal line, then its characters.
  const QStringList& Received() const { return sReceived; }
  QString ReceivedText() const;
  void ClearReceived();

  // Response times of the replies since the last ClearReceived.
  int TimedReplies() const { return iTimed; }
  double LastResponseMs() const { return dLast; }
  double MinResponseMs() const { return dMin; }
  double MaxResponseMs() const { return dMax; }

  TSendHistory& History() { return fHistory; }
  THistoryCursor& Cursor(int i);
  // The last history write that failed (empty: none).
  QString HistoryError() const { return sHistoryError; }
  // Why the history file was refused at the start (empty: it was not).
  QString HistoryOff() const { return sHistoryOff; }

  // Opens the bus; false when it cannot be opened.
  bool Open();
  // Auto repeat off, the receive queue emptied, the bus closed.
  void Stop();

 signals:
  void LineChanged(int i, const QString& text);
  void AutoRepeatChanged(bool on);
  // After every send attempt (also the refused ones).
  void Sent(const TSendResult& r);
  void ReceivedAdded(const QString& hexLine, const QString& charLine);
  void ReceivedCleared();

 private:
  double ResponseTime(const QByteArray& wire, const QByteArray& reply, qint64 sentUs);

  TVornCtrl* fCtrl;
  // A second handle on the same line: the driver stamps every byte on
  // arrival, and the exchange consumes its own handle's bytes, so the stamps
  // of the echo and the reply are read from this one.
  std::unique_ptr<TVornCtrl> fListen;
  QString sLines[LineCount];
  THistoryCursor fCursors[LineCount];
  int iAutoLine = 0;
  TCheckSumMode fMode = csCorrect;
  QString sCheckSum;
  QRandomGenerator fRng;
  TCheckData Check;
  int iInterval = 20;
  QTimer fTimer;
  QElapsedTimer fLastSend;   // started when the last message went out
  bool bFirstShort = false;  // the timer runs the rest of the first period
  bool bSending = false;
  QStringList sReceived;
  int iTimed = 0;
  double dLast = -1, dMin = -1, dMax = -1;
  TSendHistory fHistory;
  bool bKeepHistory;
  QString sHistoryError;
  QString sHistoryOff;
};
