// SPDX-License-Identifier: GPL-3.0-or-later
// The spy's capture: a worker that takes the characters the driver received,
// each with the driver's time stamp, cuts them into messages and hands every
// message (or the piece of it that one polling cycle saw) to its receiver as
// a tVornDataRec in a copy-data message (cdSpyRecord). It sends nothing on
// the bus. Reports: tmSpyStarted when made, tmSpyStopped when destroyed,
// tmSpyLineLost (lParam: the reason, a const QString*) when the line failed
// and tmSpyLineBack when it was opened again and the capture goes on.
#pragma once

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>

#include "threads/BaseThread.h"
#include "threads/BaseThreadCtrls.h"

// The capture's own reports beside tmSpyStarted and tmSpyStopped.
enum { tmSpyLineLost = 82, tmSpyLineBack = 83 };

// One message, or the piece of one that a polling cycle delivered. A plain
// value record: it crosses to the receiver copied whole.
struct tVornDataRec {
  static constexpr int MaxMsg = 301;
  qint64 No;    // message number; the pieces of one message share it
  qint64 Time;  // first character, microseconds since the run's first character
  qint32 msg[MaxMsg];
  qint64 Count;
  // Characters of this record that came right after bytes the driver had
  // to drop (its receive queue overflowed): the message, or the one before
  // it, is not what the line carried.
  qint64 Overruns;
};

// The framing rules, apart from the bus so that they can be tested alone.
// Framing state (new-message flag, previous character, first record) is kept
// across the buffers of one run.
class TSpyFramer {
 public:
  static constexpr int StartChar = 0xC0;
  static constexpr int NoChar = 65535;

  using TSink = std::function<void(const tVornDataRec&)>;

  TSpyFramer();
  // Frames count characters with their times; every record (complete, or
  // the unfinished rest at the end of the buffer) goes to sink, which must
  // copy what it keeps. lost, when given, marks the characters that came
  // after a receive overrun.
  void Frame(const qint32* chars, const qint64* times, int count, const TSink& sink,
             const quint8* lost = nullptr);
  // The next character begins a new message (after a gap in the line).
  void Restart() { bNewMsg = true; }

  static bool IsSignOff(int c) { return c >= 0xB8 && c <= 0xBF; }

 private:
  void Clear();

  tVornDataRec Data;
  bool bNewMsg = true;
  int iPrevChar = NoChar;
  bool bFirstRecord = true;
};

class TSpyThread : public TBaseThread {
  Q_OBJECT
 public:
  static constexpr int BufferSize = 300;  // characters taken per cycle at most
  static constexpr int CycleMs = 10;
  // The driver's line status bit for bytes lost before this one.
  static constexpr int LineOverrun = 0x02;
  // How long a quiet line goes unchecked, and how often a lost one is tried.
  static constexpr int LineCheckMs = 250;
  static constexpr int ReopenMs = 500;

  // Reports tmSpyStarted to the receiver.
  TSpyThread(TVornCtrl* ctrl, TToolsReceiver* receiver);
  // Reports tmSpyStopped.
  ~TSpyThread() override;

  // The wall-clock time (microseconds since 1970) of the run's first
  // character; 0 until it came.
  qint64 ZeroWallTimeUs() const { return fZeroWallUs.load(); }
  // Polling cycles done since the receive queue was emptied: once above 0,
  // every character that arrives is captured.
  int PollingCycles() const { return fCycles.load(); }
  // Receive overruns seen in this run (each: bytes lost before a character).
  qint64 Overruns() const { return fOverruns.load(); }

 protected:
  void Execute() override;
  // The next received character, its line status and time stamp (driver
  // microseconds); false when none waits. Tests replace the bus here.
  virtual bool TakeChar(int& ch, int& lineStatus, qint64& stamp);
  // The pause between polling cycles.
  virtual void WaitCycle();
  // Why the line cannot be listened to now; empty while it can. Asked when
  // the line has been quiet a while (a dead line is a quiet one).
  virtual QString LineProblem();
  // Closes the bus and opens it again; true when it is usable.
  virtual bool Reopen();

 private:
  void ClearBuffer();
  void FrameBuffer();
  // Reports the failure and waits for the line; false when told to stop.
  bool WaitForLine(const QString& problem);

  qint64 TimeBuffer[BufferSize + 1];
  qint32 DataBuffer[BufferSize + 1];
  quint8 LostBuffer[BufferSize + 1];
  qint64 Count = 0;
  TSpyFramer fFramer;
  std::atomic<qint64> fZeroWallUs{0};
  std::atomic<int> fCycles{0};
  std::atomic<qint64> fOverruns{0};
  QString sPort;  // the serial port of the run ("" in net mode)
};

class TSpyThreadCtrl : public TBaseThreadCtrls {
  Q_OBJECT
 public:
  // Makes the capture threads of every controller instead of TSpyThread
  // (benchmarks feed a window at a rate no line has); empty: the real one.
  using TThreadMaker = std::function<TSpyThread*(TVornCtrl*, TToolsReceiver*)>;
  static void SetThreadMaker(TThreadMaker maker);

  explicit TSpyThreadCtrl(QObject* parent = nullptr) : TBaseThreadCtrls(parent) {}
  // False without a controller, without a living receiver, while a thread
  // runs; otherwise makes the capture thread and starts it.
  bool Start(TVornCtrl* ctrl, TToolsReceiver* receiver);

  // The running capture thread's start time (see TSpyThread), else 0.
  qint64 ZeroWallTimeUs() const;
  // Of the running thread (see TSpyThread), else 0.
  int PollingCycles() const;
  qint64 Overruns() const;

 protected:
  virtual TSpyThread* MakeThread(TVornCtrl* ctrl, TToolsReceiver* receiver);
};
