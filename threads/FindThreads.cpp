// SPDX-License-Identifier: GPL-3.0-or-later
#include "threads/FindThreads.h"

#include <mutex>

#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"

namespace {
// Guards gProblems, which the search thread fills and PortProblems() reads for its callers.
std::mutex gProblemsMutex;
QStringList gProblems;
}  // namespace

QStringList TFindThread::PortProblems() {
  std::lock_guard<std::mutex> g(gProblemsMutex);
  // Deep copies: the texts cross threads, their shared data must not.
  QStringList out;
  for (const QString& t : std::as_const(gProblems)) out << QString(t.constData(), t.size());
  return out;
}

// Keeps the problem of a port that did not open, and only for the two codes tested here; ports
// failing with another code are passed over without a note.
void TFindThread::NoteOpenProblem() {
  const int code = VornCtrl->OpenError();
  if (code != -2 && code != -13) return;
  const QString text = fSettings->SerialData()->COMPort() + QStringLiteral(": ") + VornCtrl->LineProblem();
  std::lock_guard<std::mutex> g(gProblemsMutex);
  // The same port and reason are listed once.
  if (!gProblems.contains(text)) gProblems << QString(text.constData(), text.size());
}

TFindThread::TFindThread(TSettings* StartSettings, TToolsReceiver* receiver)
    : TBaseThread(StartSettings, receiver), fSettings(StartSettings) {
  // The ports tried are not the program's: their problems are reported here.
  if (VornCtrl) VornCtrl->SetReportsProblems(false);
  SendToAllForms(tmFindStarted, 0);
}

// Terminate() comes first: when the closed bus makes the current exchange fail, the loops already
// see Terminated() and leave instead of opening the bus for the next try.
void TFindThread::Stop() {
  Terminate();
  if (VornCtrl) VornCtrl->ExitVornBus();
}

void TFindThread::Execute() {
  TBaseThread::Execute();
  if (!Terminated()) Search();
  Terminate();
}

void TFindThread::Search() {
  {
    std::lock_guard<std::mutex> g(gProblemsMutex);
    gProblems.clear();
  }
  // Each try opens and closes the bus itself, so the search starts with it closed.
  VornCtrl->ExitVornBus();
  if (SerialPart() && !Terminated()) NetPart();
  if (!Terminated()) SendToAllForms(tmFindCompleted, 0);
  SendToAllForms(tmFindEnded, 0);
}

// The status starts as a failure, so a bus that cannot be set up counts as a try that did not
// work.
bool TFindThread::OneTry() {
  TVornStatus status = tBUSFAIL;
  if (VornCtrl->Setup()) {
    qint64 measured = 0;
    status = VornCtrl->TryToCom(measured);
  }
  VornCtrl->ExitVornBus();
  return status == tOK;
}

bool TFindThread::EchoTest() {
  bool echo = false;
  if (VornCtrl->Setup()) {
    VornCtrl->SendChar(1);
    msleep(EchoWaitMs);
    echo = VornCtrl->CharReceived();
  } else {
    NoteOpenProblem();
  }
  VornCtrl->ExitVornBus();
  return echo;
}

void TFindThread::ReportTrying() {
  const QString text = fSettings->ToString(true);
  SendToAllForms(tmFindTrying, reinterpret_cast<qintptr>(&text));
}

void TFindThread::ReportCopy() {
  std::unique_ptr<TSettings> copy = fSettings->Clone();
  SendCopyDataToReceiver(cdComSetting, &copy, static_cast<int>(sizeof copy));
}

// Changes fSettings in place and puts nothing back; a working combination is kept only in the copy
// that ReportCopy() sends.
bool TFindThread::SerialPart() {
  fSettings->SetComMode(Serial);
  const QStringList ports = fSettings->SerialData()->ComPortList();
  for (const QString& port : ports) {
    if (Terminated()) return false;
    fSettings->SerialData()->SetCOMPort(port);
    // The echo is tested at the rate the settings hold just then: 19200 after a port that echoed,
    // since that is the last of BaudRates. A port without echo is spared the seven tries.
    if (!EchoTest()) continue;
    for (int rate : BaudRates) {
      ReportTrying();
      fSettings->SerialData()->SetBaudrate(rate);
      const bool works = OneTry();
      if (Terminated()) return false;
      if (works) ReportCopy();
    }
  }
  return !Terminated();
}

void TFindThread::NetPart() {
  fSettings->SetComMode(Net);
  TVornNetData* net = fSettings->NetData();
  const QStringList addresses = net->IPAddressList();
  // An address that is also in the list gets its turn in the loop, so it is not tried twice.
  if (!addresses.contains(net->IPAddress())) {
    if (OneTry() && !Terminated()) ReportCopy();
  }
  for (const QString& address : addresses) {
    if (Terminated()) return;
    if (address.isEmpty()) continue;
    ReportTrying();
    net->SetIPAddress(address);
    const bool works = OneTry();
    if (works && !Terminated()) ReportCopy();
  }
}

bool TFindThreadCtrls::Start(TSettings* StartSettings, TToolsReceiver* receiver) {
  // CanStart() is asked before Thread is assigned, so a running search keeps its pointer.
  if (!StartSettings || !CanStart()) return false;
  Thread = new TFindThread(StartSettings, receiver);
  return TBaseThreadCtrls::Start();
}
