// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/seqaddr/model/SeqAddrThreads.h"

#include <QRegularExpression>
#include <cmath>
#include <cstring>

#include "bus/VornCtrls.h"

namespace {

// Pause at the end of every turn of the offering loop.
constexpr int TurnSleepMs = 10;
// The stations of group 0 where group masters sit.
constexpr int MasterStations[] = {61, 62, 63};

// A garbled answer to the offer is still an answer: a module took the
// address (the reply was spoiled on the line, or several took it at once).
// Offering it again would give it to the next module as well.
bool Taken(TVornStatus st) {
  return st == tOK || st == tDBL_ADDR;
}

const QDate& DayZero() {
  static const QDate d(1899, 12, 30);
  return d;
}

}  // namespace

// Both start values must be in their lists, because the thread turns them into list positions.
bool SeqDataValid(const TSeqData& plan) {
  if (plan.GroupList.isEmpty() || plan.AddrList.isEmpty()) return false;
  for (qint32 g : plan.GroupList)
    if (g < 0 || g > 63) return false;
  for (qint32 s : plan.AddrList)
    if (s < 1 || s > 63) return false;
  return plan.GroupList.contains(plan.StartGroup) && plan.AddrList.contains(plan.StartStnAddr);
}

QList<qint32> SeqGroupItems(bool limited) {
  if (limited) return {0, 61, 62, 63};
  QList<qint32> l;
  for (int g = 0; g <= 63; ++g) l.append(g);
  return l;
}

QList<qint32> SeqStationItems(bool limited) {
  QList<qint32> l;
  for (int s = 1; s <= (limited ? 59 : 63); ++s) l.append(s);
  return l;
}

TSeqData SeqPlan(bool limited, int group, int station) {
  TSeqData p;
  p.StartGroup = group;
  p.StartStnAddr = station;
  p.GroupList = SeqGroupItems(limited);
  p.AddrList = SeqStationItems(limited);
  return p;
}

QStringList GroupFlagTypes(const QString& setting) {
  static const QRegularExpression sep(QStringLiteral("[,\\s]+"));
  return setting.split(sep, Qt::SkipEmptyParts);
}

void WriteGroupFlags(TVornCtrl* ctrl, const QStringList& types) {
  if (!ctrl) return;
  for (const QString& type : types) {
    const TSel sel(0, 0, type);
    ctrl->EEPromWriteBit(&sel, 2, 'S', 11);
  }
}

bool SeqDataRecFromCopyData(const void* data, int size, tSeqDataRec& rec) {
  // The record travels as raw bytes, so only the exact size is accepted; otherwise rec stays
  // untouched.
  if (!data || size != int(sizeof(tSeqDataRec))) return false;
  std::memcpy(static_cast<void*>(&rec), data, sizeof(tSeqDataRec));
  // Forces an end to the text, whatever bytes arrived.
  rec._Type.s[TShortText<80>::MaxLen] = 0;
  return true;
}

double DateTimeToDays(const QDateTime& dt) {
  // Counted in calendar days and the time of day, so that a change of summer
  // time does not shift the date.
  return double(DayZero().daysTo(dt.date())) + double(dt.time().msecsSinceStartOfDay()) / 86400000.0;
}

QDateTime DaysToDateTime(double days) {
  if (!std::isfinite(days) || std::fabs(days) > 3.0e6) return QDateTime();
  // floor keeps the time of day positive before day zero too: -0.25 gives day -1 and 0.75, which
  // is 18:00 on 29 December 1899.
  const double whole = std::floor(days);
  int ms = int(std::lround((days - whole) * 86400000.0));
  qint64 d = qint64(whole);
  // Rounding can reach a full day, which QTime does not accept: 1.999999999 gives 86400000 ms and
  // becomes day 2 at 00:00.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++d;
  }
  return QDateTime(DayZero().addDays(d), QTime::fromMSecsSinceStartOfDay(ms));
}

QString SeqStatusText(int group, int station) {
  if (group != 0)
    return QString::asprintf("%s %s %d %s %d", "Addressing", "Group:", group, "Station:", station);
  return QString::asprintf("%s %s %d", "Addressing", "Station:", station);
}

TSeqAddrThread::TSeqAddrThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const TSeqData& plan)
    : TBaseThread(ctrl, receiver), iMsgSkip(RegisterWindowMessage(QLatin1String(PAR_SEQ_ADDR_SKIP))) {
  seqData = plan;
  // indexOf gives -1 for a value not in the list; the run then starts at the first entry.
  GroupIx = qMax<qsizetype>(0, seqData.GroupList.indexOf(seqData.StartGroup));
  AddrIx = qMax<qsizetype>(0, seqData.AddrList.indexOf(seqData.StartStnAddr));
  const QString text = SeqStatusText(seqData.GroupList.value(GroupIx), seqData.AddrList.value(AddrIx));
  SendToReceiver(tmSeqCreated, reinterpret_cast<qintptr>(&text));
}

TSeqAddrThread::~TSeqAddrThread() {
  SendToReceiver(tmSeqDestroyed, 0);
}

qintptr TSeqAddrThread::ThreadWndProc(int msg, qintptr wParam, qintptr lParam) {
  if (msg == iMsgSkip) {
    // Only a flag is set; the loop acts on it at its next turn, so an offer in progress is not cut
    // short.
    bSkip = true;
    return 1;
  }
  return TBaseThread::ThreadWndProc(msg, wParam, lParam);
}

void TSeqAddrThread::Execute() {
  TBaseThread::Execute();
  if (!Terminated()) Offering();
}

void TSeqAddrThread::Offering() {
  if (seqData.GroupList.isEmpty() || seqData.AddrList.isEmpty()) return;
  int G = seqData.GroupList.at(GroupIx);
  int S = seqData.AddrList.at(AddrIx);
  const TSel groupSel(G, 1);
  bool Mastered = HasGroupMaster(&groupSel);
  for (int station : MasterStations) {
    if (Terminated()) return;
    const TSel at(0, station);
    if (IsGroupMaster(&at, QString())) Q58List.append(TSel(station, 0));
  }
  while (!Terminated()) {
    SendToReceiver(tmSeqTurn, 0);
    bool advance = bSkip.load();
    if (!advance) {
      int reportGroup = G;
      const TVornStatus st = OfferAddress(G, S, Mastered, reportGroup);
      if (Taken(st)) {
        // The module has its address now: it is reported even when the
        // thread was told to stop meanwhile.
        Report(reportGroup, S);
        advance = true;
      }
      // A line that failed takes no address: stop and say why, instead of
      // offering on as if nobody pressed a button.
      if (st == tSHORTED || st == tBUSFAIL) {
        if (iShortedInRow++ == 0) fFailingSince.start();
      } else {
        iShortedInRow = 0;
      }
      if ((st == tBADBUSHANDLE || (iShortedInRow >= 3 && fFailingSince.elapsed() >= 500)) && !Terminated()) {
        QString why = VornCtrl->LineProblem();
        if (why.isEmpty())
          why = st == tSHORTED ? QStringLiteral("The bus is shorted.") : QStringLiteral("No bus.");
        const QString text = QStringLiteral("%1 (addressing stopped at %2)").arg(why, SeqStatusText(G, S));
        SendToReceiver(tmSeqLineFailed, reinterpret_cast<qintptr>(&text));
        Terminate();
        break;
      }
    }
    if (advance) {
      Advance(G, S);
      const TSel sel(G, 1);
      if (!Terminated()) Mastered = HasGroupMaster(&sel);
    }
    if (!Terminated()) msleep(TurnSleepMs);
  }
}

TVornStatus TSeqAddrThread::OfferAddress(int G, int S, bool mastered, int& reportGroup) {
  reportGroup = G;
  if (mastered) {
    const TSel sel(G, 1);
    return VornCtrl->SeqAddr(&sel, -1, S);
  }
  const TSel all(-1, 0);
  TVornStatus st = VornCtrl->SeqAddr(&all, G, S);
  if (Taken(st) || G != 0 || Terminated()) return st;
  const TSel none(0, 0);
  st = VornCtrl->SeqAddr(&none, -1, S);
  if (Taken(st)) return st;
  for (const TSel& master : std::as_const(Q58List)) {
    if (Terminated()) return st;
    st = VornCtrl->SeqAddr(&master, -1, S);
    if (Taken(st)) {
      reportGroup = master.Group();
      return st;
    }
  }
  return st;
}

void TSeqAddrThread::Report(int group, int station) {
  tSeqDataRec rec;
  rec.Group = group;
  rec.StnAddr = station;
  const TSel at(group, station);
  QString type;
  const TVornStatus st = VornCtrl->EnquiryTypeText(&at, type);
  rec.EnqStatus = st;
  // A failed enquiry still gives a row, with a fixed text for the type and the status beside it.
  rec._Type = st == tOK ? type : QString::fromLatin1(NoModuleInfoText);
  rec.DateTime = DateTimeToDays(QDateTime::currentDateTime());
  SendCopyDataToReceiver(cdSeqAddr, &rec, int(sizeof rec));
}

void TSeqAddrThread::Advance(int& G, int& S) {
  // With the limited lists, group 0 station 59 is followed by group 61 station 1. After the last
  // station of the last group both positions return to 0 and the thread ends; the wrap keeps the
  // list reads below in range.
  ++AddrIx;
  if (AddrIx >= seqData.AddrList.size()) {
    AddrIx = 0;
    ++GroupIx;
    if (GroupIx >= seqData.GroupList.size()) {
      GroupIx = 0;
      Terminate();
    }
  }
  const QString text = SeqStatusText(seqData.GroupList.at(GroupIx), seqData.AddrList.at(AddrIx));
  SendToReceiver(tmSeqNextAddr, reinterpret_cast<qintptr>(&text));
  // Cleared after the move, so a skip that arrives while a module is taking the address does not
  // also pass over the next one.
  bSkip = false;
  G = seqData.GroupList.at(GroupIx);
  S = seqData.AddrList.at(AddrIx);
}

bool TSeqAddrThreadCtrl::Start(TVornCtrl* ctrl, TToolsReceiver* receiver, const TSeqData* plan) {
  if (!ctrl || !plan || !receiver || !TToolsReceiver::Exists(receiver->ReceiverHandle())) return false;
  if (!SeqDataValid(*plan) || !CanStart() || fLast) return false;
  // The constructor already sends tmSeqCreated, so the receiver hears of the run before the thread
  // is started below.
  auto* t = new TSeqAddrThread(ctrl, receiver, *plan);
  Thread = t;
  fLast = t;
  return TBaseThreadCtrls::Start();
}

void TSeqAddrThreadCtrl::Skip() {
  // Must use the same registered name as the thread's constructor, or ThreadWndProc would not
  // recognize the message.
  SendMessageToThread(RegisterWindowMessage(QLatin1String(PAR_SEQ_ADDR_SKIP)), 0, 0);
}
