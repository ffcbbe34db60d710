// SPDX-License-Identifier: GPL-3.0-or-later
// seqaddr: sequential addressing from the command line.
#include <unistd.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cstdio>

#include "cli/CliBus.h"
#include "cli/CliJson.h"
#include "settings/SetupData.h"
#include "tools/seqaddr/model/SeqAddrThreads.h"
#include "tools/seqaddr/model/SeqVTrees.h"

namespace vornctl {
namespace {

// Gives modules consecutive addresses, driven by a thread that reports back through a receiver.
// SeqAddr turns the options into a plan, opens the bus, writes the group flags and starts the
// thread. TSeqReceiver unpacks what arrives and passes it to two closures: one follows the address
// on offer and the end of the run, the other stores and prints each addressed module. Lines on
// standard input skip addresses meanwhile. The run is over when the end message has come and the
// thread control is waiting again.
class TSeqReceiver : public TToolsReceiver {
 public:
  std::function<void(int code, const QString& text)> onTools;
  std::function<void(const tSeqDataRec& rec)> onRecord;

  void ToolsMessage(int code, qintptr lParam) override {
    // lParam is a pointer to a QString only for text codes, so it must not be dereferenced for
    // others.
    const QString text = IsTextCode(code) && lParam ? *reinterpret_cast<const QString*>(lParam) : QString();
    if (onTools) onTools(code, text);
  }
  void CopyData(int id, const void* data, int size) override {
    tSeqDataRec rec;
    // The id is tested first, so data of another kind is never decoded; a record that fails to
    // decode is dropped.
    if (id == cdSeqAddr && SeqDataRecFromCopyData(data, size, rec) && onRecord) onRecord(rec);
  }
};

QString EnquiryName(int st) {
  switch (st) {
    case tOK:
      return QStringLiteral("ok");
    case tDBL_ADDR:
      return QStringLiteral("double");
    // Every status other than the two above reads as "none".
    default:
      return QStringLiteral("none");
  }
}

int SeqAddr(const QCommandLineParser& p, TBus& bus) {
  if (!p.positionalArguments().isEmpty()) {
    Err("seqaddr takes no arguments; give the first address with --group and --station");
    return exUsage;
  }
  // The limited plan is the default, as in the window (where it is marked
  // recommended): the stations 60 to 63 are where group masters sit.
  if (p.isSet("limit") && p.isSet("no-limit")) {
    Err("give --limit or --no-limit, not both");
    return exUsage;
  }
  const bool limited = !p.isSet("no-limit");
  const QList<qint32> groups = SeqGroupItems(limited), stations = SeqStationItems(limited);
  int group = groups.first(), station = stations.first();
  if (p.isSet("group") && (!ParseNumber(p.value("group"), 0, 63, group) || !groups.contains(group))) {
    Err(limited ? "--group takes 0, 61, 62 or 63 (0 to 63 with --no-limit)" : "--group takes 0 to 63");
    return exUsage;
  }
  if (p.isSet("station") &&
      (!ParseNumber(p.value("station"), 1, 63, station) || !stations.contains(station))) {
    Err(limited ? "--station takes 1 to 59 (1 to 63 with --no-limit)" : "--station takes 1 to 63");
    return exUsage;
  }
  const TSeqData plan = SeqPlan(limited, group, station);
  QStringList flagTypes;
  if (p.isSet("group-flag-types")) {
    flagTypes = GroupFlagTypes(p.value("group-flag-types"));
  } else {
    TSetupData setup;
    flagTypes = GroupFlagTypes(setup.WriteGroupFlag());
  }
  if (int r = OpenBus(p, bus)) return r;

  const bool json = p.isSet("json");
  // Modules of these types keep the group they are given.
  WriteGroupFlags(bus.ctrl.get(), flagTypes);

  TSeqListModel list;
  bool ended = false;
  QString failure;  // the line failed: the addressing stopped
  // After the last address the thread names the first again as it ends.
  const QString lastText = SeqStatusText(groups.last(), stations.last());
  QString shown;
  TSeqReceiver rx;
  rx.onTools = [&](int code, const QString& text) {
    if (code == tmSeqCreated)
      Err(text + QStringLiteral(": press the addressing button on each unit in turn; Enter skips an "
                                "address, Ctrl-C ends."));
    if (code == tmSeqNextAddr && shown != lastText) Err(QStringLiteral("next: ") + text);
    if (code == tmSeqCreated || code == tmSeqNextAddr) shown = text;
    if (code == tmSeqDestroyed) ended = true;
    if (code == tmSeqLineFailed) failure = text;
  };
  rx.onRecord = [&](const tSeqDataRec& r) {
    list.Add(r);
    const TSeqNodeRec& row = list.Rows().last();
    const QString at = TSeqListModel::GroupText(row.Group) + '.' + TSeqListModel::StationText(row.StnAddr);
    if (json) {
      QJsonObject o;
      o["group"] = row.Group;
      o["station"] = row.StnAddr;
      o["type"] = row._Type;
      o["time"] = row.DateTime.toString(Qt::ISODateWithMs);
      o["enquiry"] = EnquiryName(row.EnqStatus);
      o["doubleAddress"] = row.bDouble;
      PrintJsonDocument(o, true);
    } else {
      Out(QStringLiteral("%1  %2  %3").arg(at, row._Type, row.DateTime.toString(QStringLiteral("HH:mm:ss"))));
    }
    if (row.bDouble) Err(TSeqListModel::ProblemText(row));
  };

  TSeqAddrThreadCtrl seq;
  // Each line on standard input skips the address now offered.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] == '\n') seq.Skip();
  });
  if (!seq.Start(bus.ctrl.get(), &rx, &plan)) {
    Err("sequential addressing did not start");
    return exFailed;
  }
  RunUntil([&] { return ended && seq.Status() == tWaiting; }, [&] { seq.Stop(); });
  input.setEnabled(false);

  const int n = int(list.Rows().size());
  QString sum = QStringLiteral("%1 module%2 addressed").arg(n).arg(n == 1 ? "" : "s");
  if (const int d = list.DoubleCount()) sum += QStringLiteral(", %1 at a double address").arg(d);
  if (!failure.isEmpty()) {
    Err(failure);
    Err(sum + QLatin1Char('.'));
    return exFailed;
  }
  sum += Interrupted() ? QStringLiteral(" (stopped).") : QStringLiteral("; the plan is used up.");
  Err(sum);
  return exOk;
}

QList<QCommandLineOption> SeqAddrOptions() {
  return {ReconnectOption(),
          {"group", "The first new group: 0 (no group), 61, 62 or 63; 0 to 63 with --no-limit.", "G"},
          {"station", "The first new station: 1 to 59; 1 to 63 with --no-limit.", "S"},
          {"limit",
           "The limited plan (the default, recommended): groups 0, 61, 62, 63 and stations 1 to 59, "
           "which leaves 60 to 63 to group masters."},
          {"no-limit",
           "The whole plan: groups 0 to 63 and stations 1 to 63, the stations of group masters "
           "(60 to 63) included."},
          {"group-flag-types",
           "Types whose group flag is set before the start (comma-separated; default: the application "
           "settings' list, PX0,PX2,DM1 unless changed; \"\" for none).",
           "TYPES"},
          {"json", "Print each module as a JSON line."}};
}

}  // namespace

QList<TCommand> SeqAddrCommands() {
  return {
      {"seqaddr", "", "give new modules consecutive addresses as their buttons are pressed",
       "Offers the addresses from --group.--station on, one after the other; the module\n"
       "whose addressing button is pressed takes the address offered, is printed, and\n"
       "the next address is offered. Within a group the stations go up; after the\n"
       "last station the next group follows. Two plans:\n"
       "  limited (default, recommended): groups 0, 61, 62, 63, stations 1 to 59;\n"
       "  --no-limit: groups 0, 1 ... 63, stations 1 to 63 (60 to 63 are where\n"
       "  group masters sit).\n"
       "Each line on standard input (Enter) skips the address offered. Ends with\n"
       "Ctrl-C or after the last address.",
       &SeqAddrOptions, &SeqAddr},
  };
}

}  // namespace vornctl
