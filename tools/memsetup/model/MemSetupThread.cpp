// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/memsetup/model/MemSetupThread.h"

#include <chrono>

#include "bus/VornCtrls.h"

namespace {

// Parameters of one block read, and of the probe.
constexpr int BlockCount = 16;
constexpr int ProbeCount = 3;
// The worker's look at the clock while paused.
constexpr int PauseSleepMs = 100;
// A sweep in which nothing answered ends with this rest, so that a closed
// bus (every read refused at once) does not spin.
constexpr int SilentSweepRestMs = 50;

}  // namespace

std::atomic<qint32> TMemSetupThread::PrioCounter{0};
std::atomic<bool> TMemSetupThread::MultReadOk{true};

void TShortString::Assign(const QString& text) {
  const QByteArray b = text.left(int(sizeof Chars)).toLatin1();
  std::memset(Chars, 0, sizeof Chars);
  Len = quint8(qMin(b.size(), qsizetype(sizeof Chars)));
  std::memcpy(Chars, b.constData(), Len);
}

TParamDataRec MakeValuesRec(int p) {
  TParamDataRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.ParamNr = p;
  rec.IsText = 0;
  return rec;
}

TParamDataRec MakeHelpRec(int p, const QString& text1, const QString& text2) {
  TParamDataRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.ParamNr = p;
  rec.IsText = 1;
  rec.Txt.HelpText1.Assign(text1);
  rec.Txt.HelpText2.Assign(text2);
  return rec;
}

bool ParamDataRecFromCopyData(const void* data, int size, TParamDataRec& rec) {
  if (!data || size != int(sizeof(TParamDataRec))) return false;
  std::memcpy(&rec, data, sizeof rec);
  if (rec.IsText) {
    rec.IsText = 1;
  } else {
    rec.Val.Count = qBound(0, int(rec.Val.Count), ParamDataMaxCount);
  }
  return true;
}

TMemSetupThread::TMemSetupThread(TVornCtrl* ctrl, TToolsReceiver* receiver, TMemSetupRec* Option)
    : TBaseThread(ctrl, receiver),
      RefOption(Option),
      fPauseMsg(RegisterWindowMessage(PAR_MEMSETUP_PAUSE)),
      fResumeMsg(RegisterWindowMessage(PAR_MEMSETUP_RESUME)) {
  fStatus = tRun;
  // The probe of the first run asks from parameter 0.
  this->Option.ParamNr = 0;
  LastSelParam = -1;
  ReadMultParam = false;
  SendToReceiver(tmMemCreated, 0);
}

TMemSetupThread::~TMemSetupThread() {
  SendToReceiver(tmMemDestroyed, 0);
}

void TMemSetupThread::Stop() {
  // Before the bus goes, so that the read it breaks is not reported.
  {
    std::lock_guard<std::mutex> g(fRestMutex);
    fStopping = true;
  }
  fRestCv.notify_all();
  if (!VornCtrl) return;
  VornCtrl->FlushChars();
  VornCtrl->ExitVornBus();
  VornCtrl->Setup();
}

qintptr TMemSetupThread::ThreadWndProc(int msg, qintptr wParam, qintptr lParam) {
  if (msg == fPauseMsg) {
    fStatus = tWaitToPause;
    return 0;
  }
  if (msg == fResumeMsg) {
    // The worker copies the options, probes and announces 63 itself, so that
    // a 62 still on its way never arrives after the 63.
    {
      std::lock_guard<std::mutex> g(fRestMutex);
      fResumed = true;
      fStatus = tRun;
    }
    fRestCv.notify_all();
    return 0;
  }
  return TBaseThread::ThreadWndProc(msg, wParam, lParam);
}

void TMemSetupThread::Execute() {
  TBaseThread::Execute();
  RaisePriority();
  Option.Sel = TSel();
  if (!Ending()) PollLoop();
  Terminate();
}

bool TMemSetupThread::CopyOptions() {
  bool alive = false;
  Synchronize([&] {
    if (!RefOption || !TToolsReceiver::Exists(Reciverhandle)) return;
    alive = true;
    const TMemSetupRec& r = *RefOption;
    Option.Sel.SetGroup(r.Sel.Group());
    Option.Sel.SetStnAddr(r.Sel.StnAddr());
    Option.Sel.Set_Type(r.Sel._Type());
    Option.Sel.SetItem(r.Sel.Item());
    Option.Memory = r.Memory;
    Option.startParam = r.startParam;
    Option.stopParam = r.stopParam;
    Option.SelParamNr = r.SelParamNr;
    Option.UpdatePrio = r.UpdatePrio;
    Option.UseMultParam = r.UseMultParam;
    if (r.ParamNr >= 0) {
      Option.ParamNr = r.ParamNr;
      RefOption->ParamNr = -1;
    }
  });
  return alive;
}

bool TMemSetupThread::ProbeMultParam() {
  quint16 buffer[ProbeCount] = {};
  int count = ProbeCount;
  const int p = qBound(0, int(Option.ParamNr), TVornCtrl::MaxParam - ProbeCount + 1);
  const TVornStatus st = VornCtrl->RamRead(&Option.Sel, p, count, buffer);
  // Only a refusal says the module has no block reads. No clean answer (the
  // tail of a reply broken off by a restart, a module away for a moment) is
  // asked again at the next sweep rather than leaving block reads off for
  // the whole run.
  bProbeAgain = st != tOK && st != tERROR;
  return st == tOK;
}

void TMemSetupThread::PollLoop() {
  if (!CopyOptions()) return;
  ReadMultParam = ProbeMultParam();
  int n = 0;
  while (!Ending()) {
    fAnswered = false;
    Option.ParamNr = Option.startParam;
    // One parameter past the range is still read; nothing past the memory.
    while (!Ending() && Option.ParamNr <= qMin(int(Option.stopParam) + 1, TVornCtrl::MaxParam)) {
      if (Option.SelParamNr != LastSelParam) {
        LastSelParam = Option.SelParamNr;
        n = 0;
      }
      if (n <= 3) {
        ++n;
        if (n == 3) ReadHelpText(Option.SelParamNr);
      }
      if (Ending()) break;
      bSweepLineFailed = false;
      Option.ParamNr += ReadParams(Option.ParamNr);
      if (bSweepLineFailed) {
        // Not every cell's time-out again: wait for the line, then a new sweep.
        Rest(LineRetryMs, false);
        if (Ending()) break;
        VornCtrl->ExitVornBus();
        VornCtrl->Setup();
        if (!CopyOptions()) {
          Terminate();
          break;
        }
        PausePoint();
        Option.ParamNr = Option.startParam;
        continue;
      }
      ReadSelParam(Option.SelParamNr, Option.UpdatePrio);
      if (!CopyOptions()) {
        Terminate();
        break;
      }
      if (Option.ParamNr < Option.startParam) Option.ParamNr = Option.startParam;
      PausePoint();
    }
    if (!fAnswered && !Ending()) Rest(SilentSweepRestMs, false);
    if (!ReadMultParam && bProbeAgain && Option.UseMultParam && Option.Memory == mtRAM && !Ending()) {
      Option.ParamNr = Option.startParam;
      ReadMultParam = ProbeMultParam();
    }
  }
}

void TMemSetupThread::PausePoint() {
  for (;;) {
    // Each pause point reached is announced, and each resume before the
    // next pause point, in the order they happened.
    if (fResumed.exchange(false)) {
      if (fStatus.load() == tRun)
        Resumed();
      else
        SendToReceiver(tmMemResumed, 0);  // and paused again at once: the next resume probes
    }
    if (fStatus.load() == tRun || Ending()) return;
    int expected = tWaitToPause;
    if (fStatus.load() == tWaitToPause) {
      SendToReceiver(tmMemPaused, 0);
      fStatus.compare_exchange_strong(expected, tPause);
    }
    Rest(PauseSleepMs, true);
  }
}

void TMemSetupThread::Resumed() {
  if (!CopyOptions()) {
    Terminate();
    return;
  }
  ReadMultParam = ProbeMultParam();
  // The help texts are fetched again two block reads on.
  LastSelParam = -1;
  SendToReceiver(tmMemResumed, 0);
}

void TMemSetupThread::Rest(int ms, bool untilRun) {
  std::unique_lock<std::mutex> g(fRestMutex);
  fRestCv.wait_for(g, std::chrono::milliseconds(ms),
                   [&] { return fStopping.load() || Terminated() || (untilRun && fStatus.load() == tRun); });
}

int TMemSetupThread::ReadParams(int P) {
  const int count =
      (ReadMultParam && Option.Memory == mtRAM && MultReadOk.load() && Option.UseMultParam) ? BlockCount : 1;
  TParamDataRec rec = MakeValuesRec(P);
  int got = count;
  const TVornStatus st = Option.Memory == mtEEPROM ? VornCtrl->EEPromRead(&Option.Sel, P, got, rec.Val.Values)
                                                   : VornCtrl->RamRead(&Option.Sel, P, got, rec.Val.Values);
  if (st != tOK || got <= 0) {
    // A read broken by our own stop says nothing about the module.
    if (fStopping.load()) return 1;
    if (TVornCtrl::IsLineFailure(st)) {
      LineFailed(st);
      return 0;
    }
    SendToReceiver(tmMemReadFailed, P);
    MultReadOk = false;
    return 1;
  }
  rec.Val.Count = qMin(got, count);
  fAnswered = true;
  LineAnswered();
  SendRec(cdParamValues, rec);
  MultReadOk = true;
  return rec.Val.Count;
}

void TMemSetupThread::ReadSelParam(int P, int UpdatePrio) {
  if (UpdatePrio <= 0) return;
  qint32 now = PrioCounter.load();
  qint32 next = 0;
  do {
    next = (now + 1) % UpdatePrio;
  } while (!PrioCounter.compare_exchange_weak(now, next));
  if (next != 0) return;
  TParamDataRec rec = MakeValuesRec(P);
  const TVornStatus st = Option.Memory == mtEEPROM ? VornCtrl->EEPromRead(&Option.Sel, P, rec.Val.Values[0])
                                                   : VornCtrl->RamRead(&Option.Sel, P, rec.Val.Values[0]);
  if (st != tOK) {
    if (fStopping.load()) return;
    if (TVornCtrl::IsLineFailure(st))
      LineFailed(st);
    else
      SendToReceiver(tmMemReadFailed, P);
    return;
  }
  LineAnswered();
  rec.Val.Count = 1;
  SendRec(cdParamValues, rec);
}

void TMemSetupThread::ReadHelpText(int P) {
  if (Ending()) return;
  const TSel sel(Option.Sel);
  QString t1, t2;
  const TVornStatus st = VornCtrl->EnquiryHelpText(&sel, P, t1, t2);
  if (fStopping.load()) return;
  if (st == tSILENT) {
    t1 = QLatin1String(HelpNoCommunicationText);
    t2.clear();
  } else if (st == tDBL_ADDR) {
    t1 = QLatin1String(HelpDoubleAddrText);
    t2.clear();
  }
  SendRec(cdParamHelp, MakeHelpRec(P, t1, t2));
}

void TMemSetupThread::LineFailed(TVornStatus st) {
  bSweepLineFailed = true;
  if (bLineDown) return;
  bLineDown = true;
  SendToReceiver(tmMemLineFailed, st);
}

void TMemSetupThread::LineAnswered() {
  if (!bLineDown) return;
  bLineDown = false;
  SendToReceiver(tmMemLineBack, 0);
}

void TMemSetupThread::SendRec(int id, const TParamDataRec& rec) {
  if (fStopping.load()) return;
  // A receiver that has gone only makes the send fail.
  SendCopyDataToReceiver(id, &rec, int(sizeof rec));
}

bool TMemSetupThreadCtrl::Start(TVornCtrl* VornCtrl, TToolsReceiver* Reciverhandle, TMemSetupRec* Option) {
  if (!VornCtrl || !Reciverhandle || !TToolsReceiver::Exists(Reciverhandle->ReceiverHandle()) || !Option)
    return false;
  if (iStatus == tWaiting && !Thread) {
    Thread = new TMemSetupThread(VornCtrl, Reciverhandle, Option);
    return TBaseThreadCtrls::Start();
  }
  if (iStatus == tPaused && Thread) {
    Resume();
    return false;
  }
  return false;
}

bool TMemSetupThreadCtrl::Pause() {
  if (Thread) {
    SendMessageToThread(RegisterWindowMessage(PAR_MEMSETUP_PAUSE), 0, 0);
    iStatus = tPaused;
  }
  return true;
}

void TMemSetupThreadCtrl::Resume() {
  if (!Thread) return;
  SendMessageToThread(RegisterWindowMessage(PAR_MEMSETUP_RESUME), 0, 0);
  iStatus = tRunning;
}
