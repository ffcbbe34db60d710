#include "tools/spy/model/SpyThreads.h"

#include <time.h>

#include <cstring>

#include "bus/VornCtrls.h"

// ---------------------------------------------------------------- framing

TSpyFramer::TSpyFramer() {
  std::memset(&Data, 0, sizeof Data);
}

void TSpyFramer::Clear() {
  std::memset(Data.msg, 0, sizeof Data.msg);
  Data.Count = 0;
}

void TSpyFramer::Frame(const qint32* chars, const qint64* times, int count, const TSink& sink) {
  for (int i = 0; i < count; ++i) {
    const int c = chars[i];
    if (c == StartChar || bNewMsg) {
      Clear();
      if (bFirstRecord) {
        Data.No = 0;
        bFirstRecord = false;
      } else {
        ++Data.No;
      }
      Data.Time = times[i];
      iPrevChar = NoChar;
      bNewMsg = false;
    }
    // A buffer holds at most BufferSize characters and the record is
    // emptied after each buffer, so this always has room.
    if (Data.Count < tVornDataRec::MaxMsg) Data.msg[Data.Count++] = c;
    // After a sign-off this is the checksum; otherwise a start character
    // that follows ends the message.
    if (IsSignOff(iPrevChar) || (i + 1 < count && chars[i + 1] == StartChar)) {
      sink(Data);
      Clear();
      bNewMsg = true;
    }
    iPrevChar = bNewMsg ? NoChar : c;
  }
  // The message goes on in the next buffer under the same number and time.
  if (Data.Count > 0) {
    sink(Data);
    Clear();
  }
}

// ---------------------------------------------------------------- thread

namespace {
qint64 ClockUs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

TSpyThread::TSpyThread(TVornCtrl* ctrl, TToolsReceiver* receiver) : TBaseThread(ctrl, receiver) {
  ClearBuffer();
  SendToReceiver(tmSpyStarted, 0);
}

TSpyThread::~TSpyThread() {
  SendToReceiver(tmSpyStopped, 0);
}

void TSpyThread::ClearBuffer() {
  std::memset(TimeBuffer, 0, sizeof TimeBuffer);
  std::memset(DataBuffer, 0, sizeof DataBuffer);
  Count = 0;
}

bool TSpyThread::TakeChar(int& ch, qint64& stamp) {
  int lineStatus = 0, modemStatus = 0;
  return VornCtrl->GetCharEx(ch, lineStatus, modemStatus, false, stamp);
}

void TSpyThread::WaitCycle() {
  msleep(CycleMs);
}

void TSpyThread::Execute() {
  TBaseThread::Execute();
  if (!VornCtrl || Terminated()) return;
  RaisePriority();
  ClearBuffer();
  VornCtrl->FlushChars();
  // The run's zero: the time stamp of its first character. A flag, not the
  // value 0, says whether it is set (0 is a valid stamp).
  bool haveZero = false;
  qint64 zero = 0;
  while (!Terminated()) {
    WaitCycle();
    int ch = 0;
    qint64 stamp = 0;
    while (Count < BufferSize && TakeChar(ch, stamp)) {
      if (Terminated()) return;  // the characters of this cycle are dropped
      DataBuffer[Count] = ch & 0xFF;
      if (!haveZero) {
        haveZero = true;
        zero = stamp;
        // The driver stamps with the monotonic clock: the wall-clock time of
        // the first character, for exports that place the capture in time.
        fZeroWallUs = ClockUs(CLOCK_REALTIME) - (ClockUs(CLOCK_MONOTONIC) - stamp);
      }
      TimeBuffer[Count] = stamp - zero;
      ++Count;
    }
    if (Count > 0) FrameBuffer();
    ++fCycles;
  }
}

void TSpyThread::FrameBuffer() {
  fFramer.Frame(DataBuffer, TimeBuffer, int(Count), [this](const tVornDataRec& rec) {
    SendCopyDataToReceiver(cdSpyRecord, &rec, int(sizeof rec));
  });
  ClearBuffer();
}

// ---------------------------------------------------------------- controller

bool TSpyThreadCtrl::Start(TVornCtrl* ctrl, TToolsReceiver* receiver) {
  if (!ctrl || !receiver || !TToolsReceiver::Exists(receiver->ReceiverHandle()) || !CanStart()) return false;
  Thread = MakeThread(ctrl, receiver);
  return TBaseThreadCtrls::Start();
}

TSpyThread* TSpyThreadCtrl::MakeThread(TVornCtrl* ctrl, TToolsReceiver* receiver) {
  return new TSpyThread(ctrl, receiver);
}

int TSpyThreadCtrl::PollingCycles() const {
  auto* t = qobject_cast<TSpyThread*>(CurrentThread());
  return t ? t->PollingCycles() : 0;
}

qint64 TSpyThreadCtrl::ZeroWallTimeUs() const {
  auto* t = qobject_cast<TSpyThread*>(CurrentThread());
  return t ? t->ZeroWallTimeUs() : 0;
}
