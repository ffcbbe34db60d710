// SPDX-License-Identifier: GPL-3.0-or-later
// The module search: walks the bus address space in the walk order, asks
// every address for its type and reports each module found (copy-data
// cdFoundModule with a TCfgRec) and a progress text per probe.
//
// TSearchThread is the range search of the search and load window; a plain
// TSearchCustomThread is the find-next search that wraps around the whole
// address space and ends at the first module.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <cstring>
#include <type_traits>

#include "bus/VornMsgs.h"
#include "threads/BaseThread.h"
#include "threads/BaseThreadCtrls.h"

struct TSearchOptions {
  bool GetPlcName = false;
  bool GetItem = false;
  bool GetText = false;
  bool Up = true;
  // The quick search: ask each group as a whole first and walk only the
  // groups that answer (QuickSearchAssumptions() says what it relies on).
  bool Quick = false;
};

// What the quick search assumes of the bus, as the search tab and
// `vornctl scan --help` show it.
QString QuickSearchAssumptions();

enum TNodeType { tGroup, tNode, tQ58Node, tErrorNode };

// A text of at most N 8-bit characters inside a plain record: records cross
// between threads as bytes (copy-data), so they hold no pointers.
template <int N>
struct TShortText {
  char s[N + 1] = {};

  TShortText& operator=(const QString& t) {
    const QByteArray b = t.toLatin1().left(N);
    std::memset(s, 0, sizeof s);
    std::memcpy(s, b.constData(), size_t(b.size()));
    return *this;
  }
  QString str() const { return QString::fromLatin1(s, qsizetype(qstrnlen(s, N))); }
  operator QString() const { return str(); }
  bool isEmpty() const { return s[0] == 0; }
  static constexpr int MaxLen = N;
};

// The found-module record.
struct TCfgRec {
  TShortText<31> Caption;  // "%.2d" station, or the double address text
  TShortText<80> TypeId;   // type text, trimmed
  TShortText<31> PLCName;
  TShortText<31> Item;
  TShortText<31> Text;
  qint32 Group = 0;    // 0..63
  qint32 StnAddr = 0;  // 1..63
  TNodeType NodeType = tNode;
  bool underQ58 = false;  // the module's group has a group master
};
static_assert(std::is_trivially_copyable_v<TCfgRec>, "TCfgRec crosses threads as bytes");

// Reads a TCfgRec out of copy-data bytes; false when the size is wrong.
bool CfgRecFromCopyData(const void* data, int size, TCfgRec& rec);

// The two fixed orders of the walk.
const QList<quint8>& WalkGroupOrder();    // 0, 61, 62, 63, 1 .. 60
const QList<quint8>& WalkStationOrder();  // 1 .. 63

// Texts of the search.
inline constexpr const char* SearchingText = "Searching: ";
inline constexpr const char* SearchingQ58Text = "Searching Q58: ";
inline constexpr const char* DoubleAddrText = "Double addr at:";

class TSearchCustomThread : public TBaseThread {
  Q_OBJECT
 public:
  // The find-next search: starts one step after First, walks up or down
  // through the whole address space and ends at the first module found.
  TSearchCustomThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const TSearchOptions* options,
                      const TSel* First);

 protected:
  TSearchCustomThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const TSearchOptions* options,
                      const TSel* First, const TSel* Start, const TSel* Stop, bool exitOnFound);

  void Execute() override;

  virtual void ScanLoop();
  // Moves Sel to the next group of GroupList not yet searched through its
  // master; answers whether the list wrapped.
  virtual bool NextGroup();
  virtual void DoSearch();
  virtual bool IsStop();
  virtual void CheckGroupMaster(const TSel& sel, bool reset);

  // One type enquiry at Sel with its progress text and report.
  void Probe();
  void StepSel();
  // Answers whether the station list wrapped.
  bool StationStep();
  void SendProgress();
  void SendProgress(const TSel& at);
  // Waits ms milliseconds or until told to stop.
  void Pause(int ms);
  void ReportModule(const TSel& sel, const QString& typeText, bool probed);
  void ReportDoubleAddress();

  // A copy of the caller's options: the caller's record may change or go
  // away while the search runs.
  TSearchOptions SearchOption;
  int iFound = 0;
  bool SearchingQ58 = false;
  bool LastFoundQ58 = false;
  int StnAddrStart = 1, StnAddrStop = 63;
  int GroupStart = 0, GroupStop = 60;
  QList<quint8> GroupList;
  QList<quint8> StnAddrList;
  TSel Sel;
  QList<int> Q58AddrList;
  bool ExitOnFound = false;

  bool bHasReturnPoint = false;
  TSel ReturnPoint;
  int iLastGroup = -1;

  // Whether the group of sel has a master; the quick search answers from
  // what its walk of group 0 already told it where it can.
  bool GroupHasMaster(const TSel& sel);
  // IsGroupMaster and HasGroupMaster, stopping between their exchanges.
  bool MasterTest(const TSel& sel);
  bool MasterOf(const TSel& sel);

  // The quick search (range search only). Each group is asked as a whole
  // (station 0) when the walk enters it; a silent group is passed over, the
  // others are walked with a time-out learned from the answers seen. A
  // group whose walk does not account for its whole-group answer is walked
  // again at the configured time-out.
  struct TGroupState {
    bool asked = false;
    TVornStatus st = tSILENT;  // of the whole-group enquiry
    QString type;              // its answer
    int found = 0;             // modules the walk found there
    bool doubleAddr = false;   // and double addresses
    bool typeSeen = false;     // a module answered the group's type
    bool again = false;        // walked a second time
    QSet<int> answered;        // stations that answered
  };
  bool bQuick = false;
  bool bMastersKnown = false;  // every master of this search's filter is in Q58AddrList
  bool bProbeFast = false;     // the next probe may use the learned time-out
  int iFullTimeout = 0;
  int iFloorTimeout = 1;
  int iTimeoutNow = 0;
  qint64 iSlowestUs = 0;  // the slowest answer seen
  int iAgainGroup = -1;   // the group now walked a second time
  QHash<int, TGroupState> fGroups;

  // Before the probe at Sel: answers false when Sel's group is passed over
  // (Sel then stands at the group's last station) or the station already
  // answered in the first walk of the group.
  bool QuickStep();
  // At the end of a group's walk: true when it is walked again (Sel at its
  // first station).
  bool QuickAgain();
  void QuickPrepare();
  // After an exchange: a line that failed (port closed or gone at once; no
  // bus or a shorted line three times in a row, for half a second) ends the
  // search with its reason.
  void NoteLine(TVornStatus st);
  QString sLineFailure;
  int iShortedInRow = 0;  // no bus or shorted, in a row
  QElapsedTimer fFailingSince;
  void UseTimeout(int ms);
  int LearnedTimeout() const;
  TVornStatus TimedEnquiry(const TSel& at, QString& type);

 private:
  void SetUpRange(const TSel* First, const TSel* Start, const TSel* Stop, bool findNext);
};

class TSearchThread : public TSearchCustomThread {
  Q_OBJECT
 public:
  // The range search from SelStart to SelStop (markers for all groups and
  // all stations are taken from SelStart only).
  TSearchThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const TSearchOptions* options, const TSel* First,
                const TSel* SelStart, const TSel* SelStop);

 protected:
  void DoSearch() override;
  bool IsStop() override;
  void CheckGroupMaster(const TSel& sel, bool reset) override;
};

class TSearchThreadCtrl : public TBaseThreadCtrls {
  Q_OBJECT
 public:
  explicit TSearchThreadCtrl(QObject* parent = nullptr) : TBaseThreadCtrls(parent) {}

  // With SelStop a range search, without it a find-next search from First.
  // Refuses without a controller, First or a living receiver, or while a
  // search of this controller runs.
  bool Start(TVornCtrl* ctrl, TToolsReceiver* receiver, const TSearchOptions* options, const TSel* First,
             const TSel* SelStart, const TSel* SelStop);
};
