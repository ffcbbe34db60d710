// scan, download and upload.
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "cli/CliBus.h"
#include "threads/LoadThreads.h"
#include "threads/SearchThreads.h"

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

int Scan(const QCommandLineParser& p, TBus& bus) {
  if (!p.positionalArguments().isEmpty()) {
    Err("scan takes no arguments; give the range with --groups and --stations");
    return exUsage;
  }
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
  if (line == tBUSFAIL || line == tSHORTED || line == tBADBUSHANDLE) {
    Err(QStringLiteral("the bus does not work: %1").arg(StatusText(line)));
    return exFailed;
  }

  // As the search and load window builds them: the markers for all groups
  // and all stations go into the start selector only.
  TSel start(ModuleSel(bus, TSel(g1 < 0 ? -1 : g1, s1 == 0 ? 1 : s1)));
  TSel stop(ModuleSel(bus, TSel(g1 < 0 ? 63 : g2, s1 == 0 ? 63 : s2)));
  TSel first(start);
  if (first.Group() == -1) first.SetGroup(0);
  if (first.StnAddr() == 0) first.SetStnAddr(1);
  const bool texts = p.isSet("texts");
  TSearchOptions opt;
  opt.GetPlcName = texts || p.isSet("plc-name");
  opt.GetItem = texts || p.isSet("item-text");
  opt.GetText = texts || p.isSet("free-text");
  opt.Up = true;

  const QList<quint8>& order = WalkGroupOrder();
  const qint64 groups = g1 < 0 ? order.size() : order.indexOf(quint8(g2)) - order.indexOf(quint8(g1)) + 1;
  const qint64 total = groups * (s1 == 0 ? 63 : s2 - s1 + 1);

  std::vector<TCfgRec> recs;
  bool ended = false;
  qint64 probes = 0;
  TProgressBar bar;
  TCliReceiver rx;
  rx.onRecord = [&](const TCfgRec& r) { recs.push_back(r); };
  rx.onTools = [&](int code, qintptr, const QString& text) {
    if (code == tmSearchProgress) bar.Show(qMin(++probes, total - 1), total, text);
    if (code == tmSearchEnded) ended = true;
  };
  TSearchThreadCtrl search;
  if (!search.Start(bus.ctrl.get(), &rx, &opt, &first, &start, &stop)) {
    Err("the search did not start");
    return exFailed;
  }
  RunUntil([&] { return ended && search.Status() == tWaiting; }, [&] { search.Stop(); });
  bar.Clear();

  int found = 0, doubles = 0;
  for (const TCfgRec& r : recs) (r.NodeType == tErrorNode ? doubles : found)++;
  const bool complete = !Interrupted();

  if (p.isSet("json")) {
    QJsonArray list;
    for (const TCfgRec& r : recs) {
      QJsonObject o;
      o["group"] = r.Group;
      o["station"] = r.StnAddr;
      o["kind"] = r.NodeType == tQ58Node ? "master" : r.NodeType == tErrorNode ? "double" : "module";
      o["type"] = r.TypeId.str();
      if (opt.GetPlcName) o["plcName"] = r.PLCName.str();
      if (opt.GetItem) o["item"] = r.Item.str();
      if (opt.GetText) o["text"] = r.Text.str();
      o["underMaster"] = r.underQ58;
      list.append(o);
    }
    QJsonObject top;
    top["found"] = found;
    top["doubleAddresses"] = doubles;
    top["complete"] = complete;
    top["modules"] = list;
    std::fputs(QJsonDocument(top).toJson(QJsonDocument::Indented).constData(), stdout);
  } else {
    // By group in the walk order; a mastered group under its master.
    QMap<int, std::vector<const TCfgRec*>> byGroup;
    QMap<int, const TCfgRec*> masters;
    for (const TCfgRec& r : recs) {
      byGroup[r.Group].push_back(&r);
      if (r.NodeType == tQ58Node) masters[r.StnAddr] = &r;
    }
    auto line = [&](const TCfgRec& r, int indent) {
      QString s = QString(indent, ' ');
      if (r.NodeType == tErrorNode) {
        Out(s + r.Caption.str().trimmed());
        return;
      }
      s += r.Caption.str() + "  " + r.TypeId.str().leftJustified(4);
      if (r.NodeType == tQ58Node)
        s += QStringLiteral("  (master of group %1)").arg(r.StnAddr, 2, 10, QChar('0'));
      if (!r.PLCName.isEmpty()) s += "  PLC: " + r.PLCName.str();
      if (!r.Item.isEmpty()) s += "  Item: " + r.Item.str();
      if (!r.Text.isEmpty()) s += "  Text: " + r.Text.str();
      while (s.endsWith(' ')) s.chop(1);
      Out(s);
    };
    std::function<void(int, int)> group = [&](int g, int indent) {
      Out(QString(indent, ' ') +
          (g == 0 ? QStringLiteral("No group") : QStringLiteral("Group %1").arg(g, 2, 10, QChar('0'))));
      for (const TCfgRec* r : byGroup.value(g)) {
        line(*r, indent + 2);
        if (g == 0 && r->NodeType == tQ58Node && byGroup.contains(r->StnAddr)) group(r->StnAddr, indent + 4);
      }
    };
    for (int g : order) {
      if (!byGroup.contains(g)) continue;
      if (g != 0 && masters.contains(g)) continue;  // shown under its master
      group(g, 0);
    }
    QString sum = QStringLiteral("%1 module%2 found").arg(found).arg(found == 1 ? "" : "s");
    if (doubles) sum += QStringLiteral(", %1 double address%2").arg(doubles).arg(doubles == 1 ? "" : "es");
    if (!complete) sum += QStringLiteral(" (interrupted)");
    Out(sum + '.');
  }
  return complete ? exOk : exFailed;
}

int Download(const QCommandLineParser& p, TBus& bus) {
  const QStringList a = p.positionalArguments();
  if (a.size() < 2) {
    Err("give the file and at least one module");
    return exUsage;
  }
  QList<TSel> modules;
  for (int i = 1; i < a.size(); ++i) {
    TSel at;
    if (!ModuleArg(a, i, at)) return exUsage;
    modules.append(at);
  }
  if (int r = OpenBus(p, bus)) return r;
  for (TSel& s : modules) s = ModuleSel(bus, s);
  const QString file = QFileInfo(a[0]).absoluteFilePath();
  const qint64 size = QFileInfo(file).size();

  QList<int> statuses;
  QString current;
  QString verified;
  bool ended = false, allVerified = true;
  TProgressBar bar;
  TCliReceiver rx;
  rx.onTools = [&](int code, qintptr l, const QString& text) {
    if (code == tmDlModuleStart) {
      current = text;
      verified.clear();
    }
    if (code == tmDlProgress) bar.Show(l, size, current);
    if (code == tmDlVerified && l) {
      const auto* r = reinterpret_cast<const TDlVerifyResult*>(l);
      verified = r->Text();
      allVerified = allVerified && r->Ok();
    }
    if (code == tmDlModuleEnd) {
      bar.Clear();
      statuses.append(int(l));
      const TSel& m = modules[statuses.size() - 1];
      QString line = QStringLiteral("%1  %2").arg(ModuleName(m), DownloadStatusText(int(l)));
      if (!verified.isEmpty()) line += QStringLiteral("; ") + verified;
      Out(line);
      // The program was halted (RAM 18 = 0) for the load and is not started again.
      if (int(l) == dlAbortedAll || int(l) == dlNoAnswer)
        Err(QStringLiteral("%1: the module's program is left halted (RAM $0012 = 0)").arg(ModuleName(m)));
    }
    if (code == tmDlDestroyed) ended = true;
  };
  TLoadThreadsCtrl load;
  if (!load.StartDownload(bus.ctrl.get(), &rx, file, &modules, p.isSet("verify"))) {
    Err("the download did not start");
    return exFailed;
  }
  RunUntil([&] { return ended && load.Status() == tWaiting; }, [&] { load.Abort(TAbort::tAll); });
  bar.Clear();
  for (qsizetype i = statuses.size(); i < modules.size(); ++i)
    Out(QStringLiteral("%1  not loaded").arg(ModuleName(modules[i])));
  const bool all = statuses.size() == modules.size() && !statuses.contains(0) &&
                   std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == 1; });
  return all && allVerified ? exOk : exFailed;
}

int Upload(const QCommandLineParser& p, TBus& bus) {
  const QStringList a = p.positionalArguments();
  TSel at;
  int first = 0, last = 0;
  if (a.size() != 3) {
    Err("give the file, the module and the parameters FIRST-LAST");
    return exUsage;
  }
  if (!ModuleArg(a, 1, at)) return exUsage;
  if (!ParseRange(a[2], 0, TVornCtrl::MaxParam, first, last)) {
    Err("give the parameters as FIRST-LAST within $0000-$3FFF");
    return exUsage;
  }
  if (int r = OpenBus(p, bus)) return r;
  const TSel sel = ModuleSel(bus, at);
  TCfgULRec rec;
  rec.MemoryType = p.isSet("eeprom") ? mtEEPROM : mtRAM;
  rec.StartModuleAddr = first;
  rec.StopModuleAddr = last;
  const QString file = QFileInfo(a[0]).absoluteFilePath();

  int status = 0, done = 0;
  bool ended = false;
  QString label;
  TProgressBar bar;
  TCliReceiver rx;
  rx.onTools = [&](int code, qintptr l, const QString& text) {
    if (code == tmUlFile) label = text;
    if (code == tmUlProgress) bar.Show(++done, last - first + 1, label);
    if (code == tmUlEnded) status = int(l);
    if (code == tmUlDestroyed) ended = true;
  };
  TLoadThreadsCtrl load;
  if (!load.StartUpload(bus.ctrl.get(), &rx, file, &sel, rec)) {
    Err("the upload did not start");
    return exFailed;
  }
  RunUntil([&] { return ended && load.Status() == tWaiting; }, [&] { load.Abort(TAbort::tAll); });
  bar.Clear();
  Out(QStringLiteral("%1  %2 %3 to %4: %5 (%6 of %7 parameters into %8)")
          .arg(ModuleName(at), rec.MemoryType == mtRAM ? "RAM" : "EEPROM", Hex4(first), Hex4(last),
               UploadStatusText(status))
          .arg(done)
          .arg(last - first + 1)
          .arg(file));
  return status == 1 ? exOk : exFailed;
}

QList<QCommandLineOption> ScanOptions() {
  return {{"groups", "Groups to search: all (default), G, or G1-G2 in the walk order.", "range"},
          {"stations", "Stations to search: all (default), S, or S1-S2.", "range"},
          {"plc-name", "Read the PLC program name of every module found."},
          {"item-text", "Read the item text of every module found."},
          {"free-text", "Read the free text of every module found."},
          {"texts", "All three texts."},
          {"json", "Print the result as JSON."}};
}
QList<QCommandLineOption> UploadOptions() {
  return {{"eeprom", "EEPROM instead of RAM."}};
}
QList<QCommandLineOption> DownloadOptions() {
  return {{"verify",
           "Read every written parameter back after each module and report the first one that\n"
           "differs and how many (the exit code is 1 then)."}};
}

}  // namespace

QList<TCommand> SearchLoadCommands() {
  return {
      {"scan", "", "search the bus and list the modules by group and group master",
       "Searches the bus in the walk order (groups 0, 61, 62, 63, 1 to 60; stations 1\n"
       "to 63), following group masters into their groups, and prints the modules\n"
       "found by group and master; double addresses are listed as such.",
       &ScanOptions, &Scan},
      {"download", "FILE MODULE [MODULE...]", "load a PLC program file into one or several modules",
       "Loads the PLC program file into each module in turn. A module that fails ends\n"
       "the list; Ctrl-C aborts the download. With --verify every written parameter is\n"
       "read back after each module.",
       &DownloadOptions, &Download},
      {"upload", "FILE MODULE FIRST-LAST", "save a range of a module's RAM or EEPROM into a PLC program file",
       "Reads parameters FIRST to LAST of MODULE's RAM (or EEPROM with --eeprom) into\n"
       "the PLC program file (an existing file is replaced).",
       &UploadOptions, &Upload},
  };
}

}  // namespace vornctl
