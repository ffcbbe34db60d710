// SPDX-License-Identifier: GPL-3.0-or-later
// Sequential addressing: the thread offers one address after the other to
// the bus with the sequential address command, which only a module whose
// addressing button has been pressed takes. Each module that takes an
// address is reported (copy-data cdSeqAddr with a tSeqDataRec) and the next
// address is offered; an address can be skipped.
//
// Reports to the receiver: tmSeqCreated (status text) when the thread is
// made, tmSeqNextAddr (status text) at every advance, tmSeqTurn every turn of
// the offering loop, tmSeqLineFailed (text) when the line fails and the
// thread stops, tmSeqDestroyed when the thread goes away.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <type_traits>

#include "bus/VornMsgs.h"
#include "common/VornTypes.h"
#include "threads/BaseThread.h"
#include "threads/BaseThreadCtrls.h"
#include "threads/SearchThreads.h"

// The addressing plan. StartGroup must be an entry of GroupList and
// StartStnAddr one of AddrList; neither list may be empty.
struct TSeqData {
  qint32 StartGroup = 0;
  qint32 StartStnAddr = 1;
  QList<qint32> GroupList;  // groups to hand out, in order (0..63)
  QList<qint32> AddrList;   // stations within each group, in order (1..63)
};

// Whether a plan can be run: both lists non-empty, groups 0..63, stations
// 1..63, and the start entries in their lists.
bool SeqDataValid(const TSeqData& plan);

// The item lists of the window's two boxes, in list order: limited, the
// groups 0, 61, 62, 63 and the stations 1 to 59; unlimited, the groups 0 to
// 63 and the stations 1 to 63.
QList<qint32> SeqGroupItems(bool limited);
QList<qint32> SeqStationItems(bool limited);
// The plan that starts at group.station over the items of one kind; check
// it with SeqDataValid.
TSeqData SeqPlan(bool limited, int group, int station);

// The type codes of the group flag setting (split at commas and blanks).
QStringList GroupFlagTypes(const QString& setting);
// Sets bit 11 of EEPROM word 2 in every module without a group of each
// type: the modules of these types then keep the group they are given. The
// answers are not looked at (a type no module has changes nothing).
void WriteGroupFlags(TVornCtrl* ctrl, const QStringList& types);

// The text of a module that took an address but did not answer the type
// enquiry.
inline constexpr const char* NoModuleInfoText = "No module info. Maybe other modules on same address.";

// A module has taken an address. DateTime is in days since 1899-12-30 (the
// day fraction the time of day). EnqStatus is what the type enquiry answered
// (tDBL_ADDR: several modules took the address at once).
struct tSeqDataRec {
  qint32 Group = 0;
  qint32 StnAddr = 0;
  TShortText<80> _Type;
  double DateTime = 0;
  qint32 EnqStatus = tOK;
};
static_assert(std::is_trivially_copyable_v<tSeqDataRec>, "tSeqDataRec crosses threads as bytes");

// Reads a record out of copy-data bytes; false when the size is wrong.
bool SeqDataRecFromCopyData(const void* data, int size, tSeqDataRec& rec);

// Between QDateTime and days since 1899-12-30 (local time).
double DateTimeToDays(const QDateTime& dt);
QDateTime DaysToDateTime(double days);

// "Addressing Group: 3 Station: 5", or "Addressing Station: 5" for group 0.
QString SeqStatusText(int group, int station);

class TSeqAddrThread : public TBaseThread {
  Q_OBJECT
 public:
  // Copies the plan (which must be valid) and sends tmSeqCreated.
  TSeqAddrThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const TSeqData& plan);
  // Sends tmSeqDestroyed.
  ~TSeqAddrThread() override;

  // PAR_SEQ_ADDR_SKIP sets the skip flag.
  qintptr ThreadWndProc(int msg, qintptr wParam, qintptr lParam) override;

 protected:
  void Execute() override;

 private:
  void Offering();
  // The status of the last command sent (tOK, or tDBL_ADDR for a garbled
  // answer: the address was taken either way); reportGroup the group the
  // module took (G, or the group of the master it was reached through).
  TVornStatus OfferAddress(int G, int S, bool mastered, int& reportGroup);
  void Report(int group, int station);
  void Advance(int& G, int& S);

  const int iMsgSkip;
  int iShortedInRow = 0;  // no bus or a shorted line three times in a row (half a second) is a failed line
  QElapsedTimer fFailingSince;
  TSeqData seqData;
  qsizetype GroupIx = 0;
  qsizetype AddrIx = 0;
  std::atomic<bool> bSkip{false};
  QList<TSel> Q58List;
};

class TSeqAddrThreadCtrl : public TBaseThreadCtrls {
  Q_OBJECT
 public:
  explicit TSeqAddrThreadCtrl(QObject* parent = nullptr) : TBaseThreadCtrls(parent) {}

  // Refuses without a controller, without a living receiver, with a plan
  // that cannot be run, or while a thread of this controller still exists
  // (also one that an earlier Stop gave up waiting for).
  bool Start(TVornCtrl* ctrl, TToolsReceiver* receiver, const TSeqData* plan);
  // The skip message to the running thread, waited for.
  void Skip();

 private:
  QPointer<TSeqAddrThread> fLast;
};
