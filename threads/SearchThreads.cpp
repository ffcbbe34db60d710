// SPDX-License-Identifier: GPL-3.0-or-later
#include "threads/SearchThreads.h"

#include <QElapsedTimer>

#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"

const QList<quint8>& WalkGroupOrder() {
  static const QList<quint8> order = [] {
    QList<quint8> l{0, 61, 62, 63};
    for (int g = 1; g <= 60; ++g) l.append(quint8(g));
    return l;
  }();
  return order;
}

const QList<quint8>& WalkStationOrder() {
  static const QList<quint8> order = [] {
    QList<quint8> l;
    for (int s = 1; s <= 63; ++s) l.append(quint8(s));
    return l;
  }();
  return order;
}

QString QuickSearchAssumptions() {
  return QStringLiteral(
      "Quick search asks each group through its all-stations address (station 0) first and walks only "
      "the groups where something answers, even garbled. It assumes that every module answers a type "
      "enquiry sent to all stations of its group, and that no module takes more than twice as long to "
      "answer as the slowest answer seen so far (the time-out of the walk is learned from those answers, "
      "never below the line's byte times nor above the configured time-out). A group whose walk does not "
      "account for its whole-group answer is walked again with the configured time-out, and a range of "
      "fewer than all stations is walked with the configured time-out throughout.");
}

bool CfgRecFromCopyData(const void* data, int size, TCfgRec& rec) {
  if (!data || size != int(sizeof(TCfgRec))) return false;
  std::memcpy(static_cast<void*>(&rec), data, sizeof(TCfgRec));
  // The texts are ours to end, whatever came in.
  rec.Caption.s[TShortText<31>::MaxLen] = 0;
  rec.TypeId.s[TShortText<80>::MaxLen] = 0;
  rec.PLCName.s[TShortText<31>::MaxLen] = 0;
  rec.Item.s[TShortText<31>::MaxLen] = 0;
  rec.Text.s[TShortText<31>::MaxLen] = 0;
  return true;
}

namespace {

// The slice of order from a to b, both included; a value not in the order
// takes the order's first (a) or last (b) entry. A start after the stop
// wraps around the order's end.
QList<quint8> Slice(const QList<quint8>& order, int a, int b) {
  qsizetype from = order.indexOf(quint8(a));
  qsizetype to = order.indexOf(quint8(b));
  if (a < 0 || a > 255 || from < 0) from = 0;
  if (b < 0 || b > 255 || to < 0) to = order.size() - 1;
  QList<quint8> out;
  if (from <= to) return order.mid(from, to - from + 1);
  out = order.mid(from);
  out += order.mid(0, to + 1);
  return out;
}

QList<quint8> Reversed(const QList<quint8>& l) {
  QList<quint8> r(l.rbegin(), l.rend());
  return r;
}

}  // namespace

TSearchCustomThread::TSearchCustomThread(TVornCtrl* ctrl, TToolsReceiver* receiver,
                                         const TSearchOptions* options, const TSel* First)
    : TSearchCustomThread(ctrl, receiver, options, First, nullptr, nullptr, true) {}

TSearchCustomThread::TSearchCustomThread(TVornCtrl* ctrl, TToolsReceiver* receiver,
                                         const TSearchOptions* options, const TSel* First, const TSel* Start,
                                         const TSel* Stop, bool exitOnFound)
    : TBaseThread(ctrl, receiver) {
  if (options) SearchOption = *options;
  SetUpRange(First, Start, Stop, exitOnFound);
  SendToReceiver(tmSearchCreated, 0);
}

void TSearchCustomThread::SetUpRange(const TSel* First, const TSel* Start, const TSel* Stop, bool findNext) {
  const bool allGroups = Start && Start->Group() == -1;
  const bool allStations = Start && Start->StnAddr() == 0;
  GroupStart = (!Start || allGroups) ? WalkGroupOrder().first() : Start->Group();
  StnAddrStart = (!Start || allStations) ? WalkStationOrder().first() : Start->StnAddr();
  GroupStop = (!Stop || allGroups || Stop->Group() < 0) ? WalkGroupOrder().last() : Stop->Group();
  StnAddrStop = (!Stop || allStations || Stop->StnAddr() == 0) ? WalkStationOrder().last() : Stop->StnAddr();

  QList<quint8> groups = WalkGroupOrder();
  QList<quint8> stations = WalkStationOrder();
  if (!SearchOption.Up) {
    std::swap(GroupStart, GroupStop);
    std::swap(StnAddrStart, StnAddrStop);
    groups = Reversed(groups);
    stations = Reversed(stations);
  }
  GroupList = Slice(groups, GroupStart, GroupStop);
  StnAddrList = Slice(stations, StnAddrStart, StnAddrStop);

  Sel = TSel(First);
  ExitOnFound = findNext;
  bHasReturnPoint = false;
  iLastGroup = -1;
  if (findNext) StepSel();
}

void TSearchCustomThread::Execute() {
  TBaseThread::Execute();
  bQuick = SearchOption.Quick && !ExitOnFound && VornCtrl;
  if (bQuick) QuickPrepare();
  if (!Terminated()) DoSearch();
  // The window's next exchanges use the configured time-out again.
  if (bQuick) UseTimeout(iFullTimeout);
  // A dead line is no empty bus: the search says why it ended.
  if (!sLineFailure.isEmpty()) SendToReceiver(tmSearchFailed, reinterpret_cast<qintptr>(&sLineFailure));
  SendToReceiver(tmSearchEnded, iFound);
}

void TSearchCustomThread::DoSearch() {
  iFound = 0;
  CheckGroupMaster(Sel, true);
  ScanLoop();
}

void TSearchCustomThread::ScanLoop() {
  while (!Terminated()) {
    LastFoundQ58 = false;
    if (!bQuick || QuickStep()) Probe();
    if (Terminated()) break;
    if (IsStop()) {
      if (bQuick && QuickAgain()) continue;
      break;
    }
    StepSel();
  }
}

// ---------------------------------------------------------------- quick search

void TSearchCustomThread::QuickPrepare() {
  const TSettings* set = VornCtrl->Settings();
  const bool net = set && set->ComMode() == Net;
  iFullTimeout = set ? (net ? set->NetData()->TimeOut() : set->SerialData()->TimeOut()) : 110;
  if (iFullTimeout <= 0) iFullTimeout = net ? 2000 : 110;
  // A reply byte must have room to arrive: four byte times of the line (the
  // gateway's line runs at 4800 baud), and two milliseconds for the module.
  const int baud = !set || net ? 4800 : qMax(300, set->SerialData()->Baudrate());
  iFloorTimeout = qMin(iFullTimeout, (4 * 10000 + baud - 1) / baud + 2);
  iTimeoutNow = iFullTimeout;
}

void TSearchCustomThread::UseTimeout(int ms) {
  if (ms == iTimeoutNow) return;
  VornCtrl->SetVornTimeout(ms);
  iTimeoutNow = ms;
}

int TSearchCustomThread::LearnedTimeout() const {
  if (iSlowestUs <= 0) return iFullTimeout;
  const int ms = int((2 * iSlowestUs + 999) / 1000) + 5;
  return qBound(iFloorTimeout, ms, iFullTimeout);
}

TVornStatus TSearchCustomThread::TimedEnquiry(const TSel& at, QString& type) {
  QElapsedTimer t;
  t.start();
  const TVornStatus st = VornCtrl->EnquiryTypeText(&at, type);
  if (st == tOK || st == tDBL_ADDR) iSlowestUs = qMax(iSlowestUs, t.nsecsElapsed() / 1000);
  return st;
}

void TSearchCustomThread::NoteLine(TVornStatus st) {
  // A port that is not open fails at once; no echo or a garbled one may be
  // a busy moment of this computer, three in a row over half a second are
  // not.
  if (st == tSHORTED || st == tBUSFAIL) {
    if (iShortedInRow++ == 0) fFailingSince.start();
  } else {
    iShortedInRow = 0;
  }
  const bool failed = st == tBADBUSHANDLE || (iShortedInRow >= 3 && fFailingSince.elapsed() >= 500);
  if (!failed || !sLineFailure.isEmpty() || Terminated()) return;
  QString why = VornCtrl->LineProblem();
  if (why.isEmpty()) why = st == tSHORTED ? QStringLiteral("The bus is shorted.") : QStringLiteral("No bus.");
  // The reason first: it is what a narrow status bar must still show.
  sLineFailure = QStringLiteral("%1 (search stopped at %2)").arg(why, Sel.ToALongString().simplified());
  Terminate();
}

bool TSearchCustomThread::QuickStep() {
  const int group = Sel.Group();
  TGroupState& g = fGroups[group];
  if (!g.asked) {
    // As the walk would on its first probe of the group: its master first.
    CheckGroupMaster(Sel, false);
    if (Terminated()) return false;
    TSel all(Sel);
    all.SetStnAddr(0);
    UseTimeout(iFullTimeout);
    g.st = TimedEnquiry(all, g.type);
    g.asked = true;
    NoteLine(g.st);
    if (Terminated()) return false;
    SendProgress(all);
    if (group == 0 && g.st == tSILENT) bMastersKnown = true;
  }
  if (g.st == tSILENT) {
    Sel.SetStnAddr(StnAddrList.last());
    return false;
  }
  if (iAgainGroup == group) {
    if (g.answered.contains(Sel.StnAddr())) return false;
    bProbeFast = false;
  } else {
    // Only a walk of every station can be checked against the whole-group
    // answer; a narrower one keeps the configured time-out.
    bProbeFast = StnAddrList.size() == WalkStationOrder().size();
  }
  return true;
}

bool TSearchCustomThread::QuickAgain() {
  const int group = Sel.Group();
  auto it = fGroups.find(group);
  if (it == fGroups.end() || !it->asked || it->st == tSILENT || it->again) return false;
  TGroupState& g = *it;
  if (StnAddrList.size() != WalkStationOrder().size()) return false;
  const bool explained = (g.found > 0 || g.doubleAddr) &&
                         (g.st != tDBL_ADDR || g.found >= 2 || g.doubleAddr) &&
                         (g.st != tOK || g.typeSeen || g.doubleAddr);
  if (explained) return false;
  g.again = true;
  iAgainGroup = group;
  Sel.SetStnAddr(StnAddrList.first());
  return true;
}

bool TSearchCustomThread::GroupHasMaster(const TSel& sel) {
  if (bQuick && sel.Group() > 0) {
    if (Q58AddrList.contains(sel.Group())) return true;
    UseTimeout(iFullTimeout);
    TGroupState& none = fGroups[0];
    if (!none.asked) {
      // Nothing without a group answers: there is no master at all.
      TSel all(0, 0, sel._Type(), sel.Item());
      none.st = TimedEnquiry(all, none.type);
      none.asked = true;
      if (Terminated()) return false;
      SendProgress(all);
      if (none.st == tSILENT) bMastersKnown = true;
    }
    if (bMastersKnown) return false;
  }
  return MasterOf(sel);
}

bool TSearchCustomThread::MasterTest(const TSel& sel) {
  // The group-master test with the type asked here, so that a stop falls
  // between its two exchanges.
  QString type;
  if (VornCtrl->EnquiryTypeText(&sel, type) != tOK || Terminated() || !type.contains(QLatin1String("Q58")))
    return false;
  return IsGroupMaster(&sel, type);
}

bool TSearchCustomThread::MasterOf(const TSel& sel) {
  if (sel.Group() <= 0) return false;
  return MasterTest(TSel(0, sel.Group(), sel._Type(), sel.Item()));
}

bool TSearchCustomThread::IsStop() {
  return false;
}

void TSearchCustomThread::CheckGroupMaster(const TSel& sel, bool reset) {
  if (reset) iLastGroup = -1;
  if (Terminated()) return;
  if (sel.Group() != iLastGroup) SearchingQ58 = GroupHasMaster(sel);
  iLastGroup = sel.Group();
}

void TSearchCustomThread::Probe() {
  QString type;
  TVornStatus st;
  // A moment without a usable line is no answer: the address is asked
  // again until it answers or the line is given up, so that no station is
  // skipped.
  for (;;) {
    if (bQuick) UseTimeout(bProbeFast ? LearnedTimeout() : iFullTimeout);
    st = bQuick ? TimedEnquiry(Sel, type) : VornCtrl->EnquiryTypeText(&Sel, type);
    NoteLine(st);
    if (Terminated() || (st != tBUSFAIL && st != tSHORTED)) break;
  }
  if (bQuick) {
    // Texts and master tests of a module that answered take their time.
    UseTimeout(iFullTimeout);
    TGroupState& g = fGroups[Sel.Group()];
    if (st == tOK || st == tDBL_ADDR) g.answered.insert(Sel.StnAddr());
    if (st == tOK) {
      ++g.found;
      if (type == g.type) g.typeSeen = true;
    }
    if (st == tDBL_ADDR) g.doubleAddr = true;
  }
  // A stop ends the walk after the exchange it is in.
  if (Terminated()) return;
  SendProgress();
  CheckGroupMaster(Sel, false);
  if (st == tOK)
    ReportModule(Sel, type, true);
  else if (st == tDBL_ADDR)
    ReportDoubleAddress();
}

void TSearchCustomThread::Pause(int ms) {
  for (QElapsedTimer t; !Terminated();) {
    if (!t.isValid()) t.start();
    const qint64 left = ms - t.elapsed();
    if (left <= 0) return;
    msleep(qMin<qint64>(left, 10));
  }
}

void TSearchCustomThread::SendProgress() {
  SendProgress(Sel);
}

void TSearchCustomThread::SendProgress(const TSel& at) {
  const QString text = QLatin1String(SearchingQ58 ? SearchingQ58Text : SearchingText) + at.ToALongString() +
                       QLatin1String(" (Found: ") + QString::number(iFound) + QLatin1Char(')');
  SendToReceiver(tmSearchProgress, reinterpret_cast<qintptr>(&text));
}

void TSearchCustomThread::ReportModule(const TSel& sel, const QString& typeText, bool probed) {
  TCfgRec rec;
  const QString type = typeText.trimmed();
  // Each text is up to sixteen exchanges: a stop is looked at between them
  // and before the master test, and nothing is reported after it.
  const auto stop = [this] { return Terminated(); };
  if (SearchOption.GetPlcName && !Terminated()) rec.PLCName = VornCtrl->EEPromReadText(&sel, 0x100, 31, stop);
  if (SearchOption.GetItem && !Terminated()) rec.Item = VornCtrl->EEPromReadText(&sel, 0x110, 31, stop);
  if (SearchOption.GetText && !Terminated()) rec.Text = VornCtrl->EEPromReadText(&sel, 0x120, 31, stop);
  if (Terminated()) return;
  rec.Caption = QString::asprintf("%.2d", sel.StnAddr());
  rec.TypeId = type;
  rec.Group = sel.Group();
  rec.StnAddr = sel.StnAddr();
  if (MasterTest(sel)) {
    rec.NodeType = tQ58Node;
    if (!Q58AddrList.contains(sel.StnAddr())) Q58AddrList.append(sel.StnAddr());
    if (probed) LastFoundQ58 = true;
  } else {
    rec.NodeType = tNode;
  }
  rec.underQ58 = SearchingQ58;
  if (!Terminated()) SendCopyDataToReceiver(cdFoundModule, &rec, int(sizeof rec));
  ++iFound;
  if (ExitOnFound) Terminate();
}

void TSearchCustomThread::ReportDoubleAddress() {
  TCfgRec rec;
  rec.Caption = QString::asprintf("%s %.2d.%.2d ", DoubleAddrText, Sel.Group(), Sel.StnAddr());
  rec.Group = Sel.Group();
  rec.StnAddr = Sel.StnAddr();
  rec.NodeType = tErrorNode;
  rec.underQ58 = false;
  if (!Terminated()) SendCopyDataToReceiver(cdFoundModule, &rec, int(sizeof rec));
}

void TSearchCustomThread::StepSel() {
  if (StationStep()) NextGroup();
}

bool TSearchCustomThread::StationStep() {
  if (LastFoundQ58) {
    // Search the mastered group now, then come back after the master.
    ReturnPoint = Sel;
    bHasReturnPoint = true;
    const int group = Sel.StnAddr();
    Sel.SetGroup(group);
    Sel.SetStnAddr(StnAddrList.first());
    return false;
  }
  for (;;) {
    qsizetype pos = StnAddrList.indexOf(quint8(Sel.StnAddr())) + 1;
    bool wrapped = false;
    if (pos >= StnAddrList.size()) {
      if (bQuick && QuickAgain()) return false;
      if (bHasReturnPoint) {
        Sel = ReturnPoint;
        bHasReturnPoint = false;
        continue;
      }
      pos = 0;
      wrapped = true;
    }
    Sel.SetStnAddr(StnAddrList.at(pos));
    return wrapped;
  }
}

bool TSearchCustomThread::NextGroup() {
  // Every master of the filter stands in group 0: once all of it has been
  // walked, the masters found are all there are.
  if (bQuick && Sel.Group() == 0 && StnAddrList.size() == WalkStationOrder().size()) bMastersKnown = true;
  bool wrapped = false;
  // Every group of the list may already be done through its master; one
  // round is enough to know.
  for (qsizetype n = 0; n <= GroupList.size(); ++n) {
    qsizetype pos = GroupList.indexOf(quint8(qMax(0, Sel.Group()))) + 1;
    if (pos >= GroupList.size()) {
      pos = 0;
      wrapped = true;
    }
    Sel.SetGroup(GroupList.at(pos));
    if (!Q58AddrList.contains(Sel.Group())) return wrapped;
  }
  Terminate();
  return wrapped;
}

TSearchThread::TSearchThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const TSearchOptions* options,
                             const TSel* First, const TSel* SelStart, const TSel* SelStop)
    : TSearchCustomThread(ctrl, receiver, options, First, SelStart, SelStop, false) {}

void TSearchThread::DoSearch() {
  int group = 0, station = 0;
  if (VornCtrl->OnlyOneModule(group, station) && !Terminated()) {
    TSel one(Sel);
    one.SetGroup(group);
    one.SetStnAddr(station);
    QString type;
    // A module that does not answer under the type and item filter is not
    // reported with an empty type: the walk decides instead. Nor is a lone
    // group master: its modules may hear only their own group's address,
    // which the one-module test does not ask, so its group is walked.
    if (VornCtrl->EnquiryTypeText(&one, type) == tOK && !Terminated() && !IsGroupMaster(&one, type) &&
        !Terminated()) {
      Sel = one;
      ReportModule(Sel, type, true);
      SearchingQ58 = false;
      SendProgress();
      VornCtrl->FlushChars();
      Pause(100);
      return;
    }
  }
  VornCtrl->FlushChars();
  Pause(100);
  if (Terminated()) return;
  TSearchCustomThread::DoSearch();
}

bool TSearchThread::IsStop() {
  return Sel.StnAddr() == StnAddrStop && Sel.Group() == GroupStop;
}

void TSearchThread::CheckGroupMaster(const TSel& sel, bool reset) {
  if (reset) iLastGroup = -1;
  if (Terminated()) return;
  if (sel.Group() != iLastGroup) {
    if (GroupHasMaster(sel)) {
      const int group = sel.Group();
      if (!Q58AddrList.contains(group)) {
        // A range without group 0 still shows the masters of its groups.
        const TSel master(0, group, sel._Type(), sel.Item());
        QString type;
        const TVornStatus st = VornCtrl->EnquiryTypeText(&master, type);
        if (Terminated()) return;
        SendProgress();
        if (st == tOK) ReportModule(master, type, false);
        if (!Q58AddrList.contains(group)) Q58AddrList.append(group);
      }
      SearchingQ58 = true;
    } else {
      SearchingQ58 = false;
    }
  }
  iLastGroup = sel.Group();
}

bool TSearchThreadCtrl::Start(TVornCtrl* ctrl, TToolsReceiver* receiver, const TSearchOptions* options,
                              const TSel* First, const TSel* SelStart, const TSel* SelStop) {
  if (!ctrl || !First || !receiver || !TToolsReceiver::Exists(receiver->ReceiverHandle()) || !CanStart())
    return false;
  if (SelStop)
    Thread = new TSearchThread(ctrl, receiver, options, First, SelStart, SelStop);
  else
    Thread = new TSearchCustomThread(ctrl, receiver, options, First);
  return TBaseThreadCtrls::Start();
}
