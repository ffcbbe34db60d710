// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/spy/model/SpyThreads.h"

#include <sys/stat.h>
#include <time.h>

#include <QElapsedTimer>
#include <cstring>

#include "bus/VornCtrls.h"
#include "driver/PortMap.h"
#include "settings/VornSettings.h"

// ---------------------------------------------------------------- framing

TSpyFramer::TSpyFramer() {
  std::memset(&Data, 0, sizeof Data);
}

void TSpyFramer::Clear() {
  std::memset(Data.msg, 0, sizeof Data.msg);
  Data.Count = 0;
  Data.Overruns = 0;
}

void TSpyFramer::Frame(const qint32* chars, const qint64* times, int count, const TSink& sink,
                       const quint8* lost) {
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
    if (lost && lost[i]) ++Data.Overruns;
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
  std::memset(LostBuffer, 0, sizeof LostBuffer);
  Count = 0;
}

bool TSpyThread::TakeChar(int& ch, int& lineStatus, qint64& stamp) {
  int modemStatus = 0;
  // Asked to report an overrun: a lost byte must never pass unseen.
  return VornCtrl->GetCharEx(ch, lineStatus, modemStatus, true, stamp);
}

void TSpyThread::WaitCycle() {
  msleep(CycleMs);
}

QString TSpyThread::LineProblem() {
  if (const QString p = VornCtrl->LineProblem(); !p.isEmpty()) return p;
  // A line whose device went away stays quiet: the device node tells.
  if (sPort.isEmpty()) return QString();
  const QString& port = sPort;
  const std::string dev =
      port.startsWith('/') ? port.toStdString() : vornport::ResolveComName(port.toStdString());
  struct stat st {};
  if (dev.empty() || ::stat(dev.c_str(), &st) != 0)
    return QStringLiteral("The device of %1 is gone (%2).")
        .arg(port, dev.empty() ? QStringLiteral("not in the port map") : QString::fromStdString(dev));
  return QString();
}

bool TSpyThread::Reopen() {
  VornCtrl->ExitVornBus();
  return VornCtrl->Setup() && LineProblem().isEmpty();
}

bool TSpyThread::WaitForLine(const QString& problem) {
  SendToReceiver(tmSpyLineLost, reinterpret_cast<qintptr>(&problem));
  for (;;) {
    // In short sleeps: a stop ends the wait at once.
    for (int t = 0; t < ReopenMs / CycleMs; ++t) {
      if (Terminated()) return false;
      WaitCycle();
    }
    if (Terminated()) return false;
    if (Reopen()) break;
  }
  VornCtrl->FlushChars();
  // What comes now is not the rest of a message from before the gap.
  fFramer.Restart();
  SendToReceiver(tmSpyLineBack, 0);
  return true;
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
  // The port, read once: the settings belong to the main thread.
  if (TSettings* s = VornCtrl->Settings(); s && s->ComMode() == Serial) sPort = s->SerialData()->COMPort();
  QElapsedTimer quiet;
  quiet.start();
  // A run on a line that is not there says so at once.
  if (const QString p = VornCtrl->BusH() <= 0 ? LineProblem() : QString(); !p.isEmpty() && !WaitForLine(p))
    return;
  while (!Terminated()) {
    WaitCycle();
    int ch = 0, lineStatus = 0;
    qint64 stamp = 0;
    while (Count < BufferSize && TakeChar(ch, lineStatus, stamp)) {
      if (Terminated()) return;  // the characters of this cycle are dropped
      DataBuffer[Count] = ch & 0xFF;
      if (lineStatus & LineOverrun) {
        LostBuffer[Count] = 1;
        ++fOverruns;
      }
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
    if (Count > 0) {
      FrameBuffer();
      quiet.restart();
    } else if (quiet.elapsed() >= LineCheckMs) {
      quiet.restart();
      if (const QString p = LineProblem(); !p.isEmpty() && !WaitForLine(p)) return;
    }
    ++fCycles;
  }
}

void TSpyThread::FrameBuffer() {
  fFramer.Frame(
      DataBuffer, TimeBuffer, int(Count),
      [this](const tVornDataRec& rec) { SendCopyDataToReceiver(cdSpyRecord, &rec, int(sizeof rec)); },
      LostBuffer);
  ClearBuffer();
}

// ---------------------------------------------------------------- controller

bool TSpyThreadCtrl::Start(TVornCtrl* ctrl, TToolsReceiver* receiver) {
  if (!ctrl || !receiver || !TToolsReceiver::Exists(receiver->ReceiverHandle()) || !CanStart()) return false;
  Thread = MakeThread(ctrl, receiver);
  return TBaseThreadCtrls::Start();
}

namespace {
TSpyThreadCtrl::TThreadMaker gThreadMaker;
}

void TSpyThreadCtrl::SetThreadMaker(TThreadMaker maker) {
  gThreadMaker = std::move(maker);
}

TSpyThread* TSpyThreadCtrl::MakeThread(TVornCtrl* ctrl, TToolsReceiver* receiver) {
  return gThreadMaker ? gThreadMaker(ctrl, receiver) : new TSpyThread(ctrl, receiver);
}

int TSpyThreadCtrl::PollingCycles() const {
  auto* t = qobject_cast<TSpyThread*>(CurrentThread());
  return t ? t->PollingCycles() : 0;
}

qint64 TSpyThreadCtrl::Overruns() const {
  auto* t = qobject_cast<TSpyThread*>(CurrentThread());
  return t ? t->Overruns() : 0;
}

qint64 TSpyThreadCtrl::ZeroWallTimeUs() const {
  auto* t = qobject_cast<TSpyThread*>(CurrentThread());
  return t ? t->ZeroWallTimeUs() : 0;
}
