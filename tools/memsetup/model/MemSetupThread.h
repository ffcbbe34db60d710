// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter polling thread of the memory setup window.
//
// Sweep after sweep the thread reads the parameters the window's grid shows
// (startParam to stopParam, plus one) from the module's RAM (16-word block
// reads when the module answers them) or EEPROM (one by one), reads the
// selected parameter more often at the priority UpdatePrio, and fetches the
// selected parameter's help texts once after the selection has settled.
//
// Reports to the receiving window (all blocking, handled in the main thread):
//   tools message 60 thread created, 61 (lParam the parameter) a read failed,
//   62 pause point reached, 63 resumed, 64 thread destroyed;
//   copy-data cdParamValues (2) and cdParamHelp (3) with a TParamDataRec.
//
// The window's options record (TMemSetupRec) is read and written only in the
// main thread: the worker has it copied there (CopyOptions) and works on its
// own copy. The record must live as long as the thread.
//
// Pause and resume only set flags; the worker answers both at its pause
// point (after a block read, its priority read and the option copy), so 62
// and 63 reach the window in the order they happened, and the resume's copy
// and probe never race the worker's own reads. A probe that got no clean
// answer is repeated after the next sweep; only a refused one leaves block
// reads off for the run.
#pragma once

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "bus/VornMsgs.h"
#include "common/VornTypes.h"
#include "threads/BaseThread.h"
#include "threads/BaseThreadCtrls.h"

// The polling options; the window owns one, the thread keeps its own copy.
struct TMemSetupRec {
  TSel Sel;
  // Window's record: a one-shot request to read on at this parameter
  // (0..$3FFF), or -1 for none. Thread's copy: the next parameter to read.
  qint32 ParamNr = -1;
  // The parameter selected in the window.
  qint32 SelParamNr = 0;
  TMemoryType Memory = mtRAM;
  // The range the grid shows.
  qint32 startParam = 0;
  qint32 stopParam = 0;
  // The selected parameter is read again once every UpdatePrio block reads;
  // 0 never (settings: 2 "High", 8 "Medium", 15 "Low", 0 "Off").
  qint32 UpdatePrio = 8;
  // 16-word block reads are allowed.
  bool UseMultParam = true;
};

// A text of at most 255 single-byte characters with its length in front, as
// it travels inside a TParamDataRec.
struct TShortString {
  quint8 Len;
  char Chars[255];

  QString str() const { return QString::fromLatin1(Chars, qsizetype(Len)); }
  // Cut to 255 characters; characters outside Latin-1 become "?".
  void Assign(const QString& text);
};

inline constexpr int ParamDataValuesRoom = 101;
// At most this many values are filled in a values record.
inline constexpr int ParamDataMaxCount = 16;

struct TParamValuesPart {
  // Word k belongs to parameter ParamNr + k.
  quint16 Values[ParamDataValuesRoom];
  // Valid entries of Values (1 to 16).
  qint32 Count;
};

struct TParamTextPart {
  TShortString HelpText1;  // the parameter's help text
  TShortString HelpText2;  // the help text of parameter + $4000
};

// The one record the thread hands to the window (copy-data 2 and 3). Plain
// bytes: the window copies it whole. Make one with MakeValuesRec or
// MakeHelpRec, read one with ParamDataRecFromCopyData.
struct TParamDataRec {
  // First parameter of the values, or the parameter the texts belong to.
  qint32 ParamNr;
  // 0 values record, 1 help text record.
  quint8 IsText;
  union {
    TParamValuesPart Val;
    TParamTextPart Txt;
  };

  // Values record: number of values, clamped to 0..16.
  int ValueCount() const { return IsText ? 0 : qBound(0, int(Val.Count), ParamDataMaxCount); }
  quint16 Value(int k) const { return k >= 0 && k < ParamDataValuesRoom ? Val.Values[k] : 0; }
  QString HelpText1() const { return IsText ? Txt.HelpText1.str() : QString(); }
  QString HelpText2() const { return IsText ? Txt.HelpText2.str() : QString(); }
};
static_assert(std::is_trivially_copyable_v<TParamDataRec>, "TParamDataRec crosses threads as bytes");

// An empty (all zero) values record at parameter p.
TParamDataRec MakeValuesRec(int p);
// A help text record for parameter p.
TParamDataRec MakeHelpRec(int p, const QString& text1, const QString& text2);
// Reads a record out of copy-data bytes; false when the size is wrong. The
// count and the text lengths are ours to trust afterwards.
bool ParamDataRecFromCopyData(const void* data, int size, TParamDataRec& rec);

// Help texts sent in place of the module's when it cannot be asked.
inline constexpr const char* HelpNoCommunicationText = "NO COMMUNICATION";
inline constexpr const char* HelpDoubleAddrText = "Double addr";

class TMemSetupThread : public TBaseThread {
  Q_OBJECT
 public:
  enum TStatus { tRun, tPause, tWaitToPause };
  // Between two tries to open a failed line again.
  static constexpr int LineRetryMs = 500;

  // Main thread. Option is the window's record. Opens the bus, registers the
  // pause and resume messages and announces 60 to the receiver.
  TMemSetupThread(TVornCtrl* ctrl, TToolsReceiver* receiver, TMemSetupRec* Option);
  // Main thread, after the worker ended: announces 64.
  ~TMemSetupThread() override;

  // Main thread: the pause and resume messages.
  qintptr ThreadWndProc(int msg, qintptr wParam, qintptr lParam) override;
  // Main thread, before the thread is told to terminate: the bus is closed
  // and opened again.
  void Stop() override;

  // True while the thread waits at its pause point.
  bool Pause() const { return fStatus.load() == tPause; }
  TStatus Status() const { return TStatus(fStatus.load()); }

  // Shared by every run of the thread and never reset: block reads counted
  // for the selected parameter's reads, and whether the last block read
  // succeeded.
  static std::atomic<qint32> PrioCounter;
  static std::atomic<bool> MultReadOk;

 protected:
  void Execute() override;

 private:
  void PollLoop();
  // Terminated, or told to stop (the bus may be going).
  bool Ending() const { return Terminated() || fStopping.load(); }
  // Main thread (synchronised from the worker): the window's record into
  // Option; a pending ParamNr request is consumed. False when the window has
  // gone.
  bool CopyOptions();
  bool ProbeMultParam();
  int ReadParams(int P);
  void ReadSelParam(int P, int UpdatePrio);
  void ReadHelpText(int P);
  // Worker: waits at the pause point while paused; handles a resume.
  void PausePoint();
  // Worker: a resume arrived (CopyOptions, probe, 63).
  void Resumed();
  // Worker: sleeps up to ms, woken by stop (and by resume with untilRun).
  void Rest(int ms, bool untilRun);
  // Worker: a read's status said the line failed: announce it once (65),
  // wait a little and open the bus again, until it answers.
  void LineFailed(TVornStatus st);
  void LineAnswered();
  void SendRec(int id, const TParamDataRec& rec);

  // The worker's copy of the options (written in the main thread only while
  // the worker waits for CopyOptions).
  TMemSetupRec Option;
  // The window's record; read in the main thread only.
  TMemSetupRec* RefOption = nullptr;
  std::atomic<int> fStatus{tRun};
  // Set by the resume message; the worker answers it.
  std::atomic<bool> fResumed{false};
  std::atomic<bool> fStopping{false};
  // Worker only.
  qint32 LastSelParam = -1;
  bool ReadMultParam = false;
  bool fAnswered = false;    // a read of this sweep succeeded
  bool bProbeAgain = false;  // the probe got no clean answer
  bool bLineDown = false;    // 65 sent, 66 not yet
  bool bSweepLineFailed = false;
  const int fPauseMsg;
  const int fResumeMsg;
  std::mutex fRestMutex;
  std::condition_variable fRestCv;
};

class TMemSetupThreadCtrl : public TBaseThreadCtrls {
  Q_OBJECT
 public:
  explicit TMemSetupThreadCtrl(QObject* parent = nullptr) : TBaseThreadCtrls(parent) {}

  // False without a controller or a living receiver. Waiting: makes and
  // starts the thread (true). Paused: resumes it (false). Running: nothing
  // (false).
  bool Start(TVornCtrl* VornCtrl, TToolsReceiver* Reciverhandle, TMemSetupRec* Option);
  // With a thread: asks it to pause (it does not wait for the pause point)
  // and the status becomes tPaused. Always true, so a caller that writes
  // after Pause writes whether polling runs or not.
  bool Pause();
  // With a thread: asks it to resume; the status becomes tRunning.
  void Resume();
};
