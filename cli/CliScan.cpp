// SPDX-License-Identifier: GPL-3.0-or-later
// The search of the bus that scan, compare and archive snapshot share.
#include "cli/CliScan.h"

#include <QJsonObject>

namespace vornctl {
namespace {

bool ParseGroups(const QString& range, int& from, int& to) {
  const QList<quint8>& order = WalkGroupOrder();
  if (range.compare("all", Qt::CaseInsensitive) == 0) {
    from = -1;
    return true;
  }
  if (!ParseRange(range, 0, 63, from, to)) {
    const QStringList parts = range.split('-');
    if (parts.size() != 2 || !ParseNumber(parts[0], 0, 63, from) || !ParseNumber(parts[1], 0, 63, to))
      return false;
  }
  return order.indexOf(quint8(from)) <= order.indexOf(quint8(to));
}

}  // namespace

int RunScan(const QCommandLineParser& p, TBus& bus, TSearchTreeModel& model, TSearchOptions& opt,
            bool& complete, TScanEnd* end, QString* range) {
  int g1 = -1, g2 = 63, s1 = 0, s2 = 63;
  if (p.isSet("groups") && !ParseGroups(p.value("groups"), g1, g2)) {
    Err("--groups takes all, G or G1-G2 with G1 not after G2 in the walk order (0, 61, 62, 63, 1 ... 60)");
    return exUsage;
  }
  if (p.isSet("stations") && p.value("stations").compare("all", Qt::CaseInsensitive) != 0 &&
      !ParseRange(p.value("stations"), 1, 63, s1, s2)) {
    Err("--stations takes all, S or S1-S2 with 1 <= S1 <= S2 <= 63");
    return exUsage;
  }
  if (int r = OpenBus(p, bus)) return r;

  qint64 ms = 0;
  const TVornStatus line = bus.ctrl->TryToCom(ms);
  if (line == tBUSFAIL || line == tSHORTED || line == tBADBUSHANDLE)
    return LineFailure(bus, QStringLiteral("the bus does not work (%1)").arg(StatusText(line)));

  // As the search and load window builds them: the markers for all groups
  // and all stations go into the start selector only.
  TSel start(ModuleSel(bus, TSel(g1 < 0 ? -1 : g1, s1 == 0 ? 1 : s1)));
  TSel stop(ModuleSel(bus, TSel(g1 < 0 ? 63 : g2, s1 == 0 ? 63 : s2)));
  TSel first(start);
  if (first.Group() == -1) first.SetGroup(0);
  if (first.StnAddr() == 0) first.SetStnAddr(1);
  if (range)
    *range = QStringLiteral("%1, %2").arg(
        g1 < 0 ? QStringLiteral("all groups") : QStringLiteral("groups %1-%2").arg(g1).arg(g2),
        s1 == 0 ? QStringLiteral("all stations") : QStringLiteral("stations %1-%2").arg(s1).arg(s2));
  opt.Up = true;
  opt.Quick = p.isSet("quick");

  const QList<quint8>& order = WalkGroupOrder();
  const qint64 groups = g1 < 0 ? order.size() : order.indexOf(quint8(g2)) - order.indexOf(quint8(g1)) + 1;
  const qint64 total = groups * (s1 == 0 ? 63 : s2 - s1 + 1);

  bool ended = false;
  QString failure;  // the line failed: no empty bus
  qint64 probes = 0;
  TProgressBar bar;
  TCliReceiver rx;
  model.Clear();
  model.StartSearch();
  rx.onRecord = [&](const TCfgRec& r) { model.CreateNode(TVNodeRec::FromCfgRec(r)); };
  rx.onTools = [&](int code, qintptr, const QString& text) {
    if (code == tmSearchProgress) bar.Show(qMin(++probes, total - 1), total, text);
    if (code == tmSearchEnded) ended = true;
    if (code == tmSearchFailed) failure = text;
  };
  TSearchThreadCtrl search;
  if (!search.Start(bus.ctrl.get(), &rx, &opt, &first, &start, &stop)) {
    Err("the search did not start");
    return exFailed;
  }
  RunUntil([&] { return ended && search.Status() == tWaiting; }, [&] { search.Stop(); });
  bar.Clear();
  model.StopSearch();
  if (!failure.isEmpty()) {
    Err(failure);
    return exFailed;
  }
  complete = !Interrupted();
  if (end && complete) end->unasked = UnaskedAddresses(model, g1, g2, s1, s2, &end->master);
  return -1;
}

QString UnaskedNote(const TScanEnd& end) {
  return QStringLiteral(
             "The search ended at the end of the range, inside the group of master 00.%1; not asked: %2")
      .arg(QString::number(end.master).rightJustified(2, QLatin1Char('0')), UnaskedText(end.unasked));
}

QJsonArray UnaskedJson(const TScanEnd& end) {
  QJsonArray a;
  for (const TUnaskedRange& r : end.unasked)
    a.append(QJsonObject{{"group", r.Group}, {"fromStation", r.From}, {"toStation", r.To}});
  return a;
}

}  // namespace vornctl
