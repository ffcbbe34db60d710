// The spy's capture: a worker that takes the characters the driver received,
// each with the driver's time stamp, cuts them into messages and hands every
// message (or the piece of it that one polling cycle saw) to its receiver as
// a tVornDataRec in a copy-data message (cdSpyRecord). It sends nothing on
// the bus. Reports: tmSpyStarted when made, tmSpyStopped when destroyed.
#pragma once

#include <QtGlobal>
#include <atomic>
#include <functional>

#include "threads/BaseThread.h"
#include "threads/BaseThreadCtrls.h"

// One message, or the piece of one that a polling cycle delivered. A plain
// value record: it crosses to the receiver copied whole.
struct tVornDataRec {
  static constexpr int MaxMsg = 301;
  qint64 No;    // message number; the pieces of one message share it
  qint64 Time;  // first character, microseconds since the run's first character
  qint32 msg[MaxMsg];
  qint64 Count;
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
  // copy what it keeps.
  void Frame(const qint32* chars, const qint64* times, int count, const TSink& sink);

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

 protected:
  void Execute() override;
  // The next received character and its time stamp (driver microseconds);
  // false when none waits. Tests replace the bus here.
  virtual bool TakeChar(int& ch, qint64& stamp);
  // The pause between polling cycles.
  virtual void WaitCycle();

 private:
  void ClearBuffer();
  void FrameBuffer();

  qint64 TimeBuffer[BufferSize + 1];
  qint32 DataBuffer[BufferSize + 1];
  qint64 Count = 0;
  TSpyFramer fFramer;
  std::atomic<qint64> fZeroWallUs{0};
  std::atomic<int> fCycles{0};
};

class TSpyThreadCtrl : public TBaseThreadCtrls {
  Q_OBJECT
 public:
  explicit TSpyThreadCtrl(QObject* parent = nullptr) : TBaseThreadCtrls(parent) {}
  // False without a controller, without a living receiver, while a thread
  // runs; otherwise makes the capture thread and starts it.
  bool Start(TVornCtrl* ctrl, TToolsReceiver* receiver);

  // The running capture thread's start time (see TSpyThread), else 0.
  qint64 ZeroWallTimeUs() const;
  // Of the running thread (see TSpyThread), else 0.
  int PollingCycles() const;

 protected:
  virtual TSpyThread* MakeThread(TVornCtrl* ctrl, TToolsReceiver* receiver);
};
