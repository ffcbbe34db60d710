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
#include "common/ListExport.h"
#include "threads/LoadThreads.h"
#include "threads/SearchThreads.h"
#include "tools/searchload/model/SearchCompare.h"
#include "tools/searchload/model/SearchTreeModel.h"

namespace vornctl {
namespace {

QString QuickHelp() {
  return QuickSearchAssumptions();
}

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

// The nodes in the order the text lists them: groups in the walk order, a
// mastered group inside its master's entry, double addresses with their group.
struct TListed {
  const TVNode* node;
  int indent;
  bool header;  // a group heading
  int group;
};

QList<TListed> Listing(const TSearchTreeModel& m) {
  // Modules and double addresses of each group, by station.
  QMap<int, QList<const TVNode*>> byGroup;
  QMap<int, const TVNode*> masters;
  for (const TVNode* n : m.AllNodes()) {
    if (n->IsGroup()) continue;
    byGroup[n->Data.Group].append(n);
    if (n->Data.NodeType == tQ58Node && !masters.contains(n->Data.StnAddr))
      masters.insert(n->Data.StnAddr, n);
  }
  for (auto& list : byGroup)
    std::stable_sort(list.begin(), list.end(),
                     [](const TVNode* a, const TVNode* b) { return a->Data.StnAddr < b->Data.StnAddr; });
  QList<TListed> out;
  std::function<void(int, int)> group = [&](int g, int indent) {
    out.append({nullptr, indent, true, g});
    for (const TVNode* n : byGroup.value(g)) {
      out.append({n, indent + 2, false, g});
      if (g == 0 && n->Data.NodeType == tQ58Node && masters.value(n->Data.StnAddr) == n &&
          byGroup.contains(n->Data.StnAddr))
        group(n->Data.StnAddr, indent + 4);
    }
  };
  for (int g : WalkGroupOrder()) {
    if (!byGroup.contains(g)) continue;
    if (g != 0 && masters.contains(g)) continue;  // shown under its master
    group(g, 0);
  }
  return out;
}

QString KindName(TNodeType t) {
  return t == tQ58Node     ? QStringLiteral("master")
         : t == tErrorNode ? QStringLiteral("double")
                           : QStringLiteral("module");
}

// Runs the search into the model; answers an exit code, or -1 when it ran
// (complete tells whether it ran to its end).
int RunScan(const QCommandLineParser& p, TBus& bus, TSearchTreeModel& model, TSearchOptions& opt,
            bool& complete) {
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
  const bool texts = p.isSet("texts");
  opt.GetPlcName = texts || p.isSet("plc-name");
  opt.GetItem = texts || p.isSet("item-text");
  opt.GetText = texts || p.isSet("free-text");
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
  return -1;
}

void PrintCsv(const TSearchTreeModel& model) {
  const QByteArray csv = ListExport::Csv(model);
  std::fwrite(csv.constData(), 1, size_t(csv.size()), stdout);
}

bool SaveCmp(const QCommandLineParser& p, const TSearchTreeModel& model) {
  if (!p.isSet("save")) return true;
  QString error;
  if (!model.SaveToFile(p.value("save"), &error)) {
    Err(error);
    return false;
  }
  return true;
}

int Scan(const QCommandLineParser& p, TBus& bus) {
  if (!p.positionalArguments().isEmpty()) {
    Err("scan takes no arguments; give the range with --groups and --stations");
    return exUsage;
  }
  TSearchTreeModel model;
  TSearchOptions opt;
  bool complete = false;
  if (int r = RunScan(p, bus, model, opt, complete); r >= 0) return r;
  const bool saved = SaveCmp(p, model);

  int found = 0, doubles = 0;
  for (const TVNode* n : model.AllNodes())
    if (!n->IsGroup()) (n->Data.NodeType == tErrorNode ? doubles : found)++;
  const QList<TListed> listing = Listing(model);

  if (p.isSet("csv")) {
    PrintCsv(model);
  } else if (p.isSet("json")) {
    QJsonArray list;
    for (const TListed& l : listing) {
      if (l.header) continue;
      const TVNodeRec& r = l.node->Data;
      QJsonObject o;
      o["group"] = r.Group;
      o["station"] = r.StnAddr;
      o["kind"] = KindName(r.NodeType);
      o["type"] = r.TypeId;
      if (opt.GetPlcName) o["plcName"] = r.PLCName;
      if (opt.GetItem) o["item"] = r.Item;
      if (opt.GetText) o["text"] = r.Text;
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
    for (const TListed& l : listing) {
      const QString pad(l.indent, ' ');
      if (l.header) {
        Out(pad + (l.group == 0 ? QStringLiteral("No group")
                                : QStringLiteral("Group %1").arg(l.group, 2, 10, QChar('0'))));
        continue;
      }
      const TVNodeRec& r = l.node->Data;
      if (r.NodeType == tErrorNode) {
        Out(pad + r.Caption.trimmed());
        continue;
      }
      QString s = pad + r.Caption + "  " + r.TypeId.leftJustified(4);
      if (r.NodeType == tQ58Node)
        s += QStringLiteral("  (master of group %1)").arg(r.StnAddr, 2, 10, QChar('0'));
      if (!r.PLCName.isEmpty()) s += "  PLC: " + r.PLCName;
      if (!r.Item.isEmpty()) s += "  Item: " + r.Item;
      if (!r.Text.isEmpty()) s += "  Text: " + r.Text;
      while (s.endsWith(' ')) s.chop(1);
      Out(s);
    }
    QString sum = QStringLiteral("%1 module%2 found").arg(found).arg(found == 1 ? "" : "s");
    if (doubles) sum += QStringLiteral(", %1 double address%2").arg(doubles).arg(doubles == 1 ? "" : "es");
    if (!complete) sum += QStringLiteral(" (interrupted)");
    Out(sum + '.');
  }
  return complete && saved ? exOk : exFailed;
}

int Compare(const QCommandLineParser& p, TBus& bus) {
  const QStringList a = p.positionalArguments();
  if (a.size() != 1) {
    Err("give the saved search file (.cmp) to compare with");
    return exUsage;
  }
  TSearchTreeModel saved;
  QString error;
  if (!saved.LoadFromFile(a[0], &error)) {
    Err(error);
    return exFailed;
  }
  TSearchTreeModel model;
  TSearchOptions opt;
  bool complete = false;
  if (int r = RunScan(p, bus, model, opt, complete); r >= 0) return r;
  const bool savedOk = SaveCmp(p, model);
  const TCompareResult res = CompareSearches(model, saved, p.isSet("ignore-type"));
  if (p.isSet("json")) {
    QJsonObject top;
    top["identical"] = QJsonArray::fromStringList(res.Identical);
    top["new"] = QJsonArray::fromStringList(res.New);
    top["lost"] = QJsonArray::fromStringList(res.Lost);
    top["ignoreType"] = p.isSet("ignore-type");
    top["complete"] = complete;
    std::fputs(QJsonDocument(top).toJson(QJsonDocument::Indented).constData(), stdout);
  } else {
    auto section = [](const char* title, const QStringList& list, const char* none) {
      Out(QString::fromLatin1(title));
      if (list.isEmpty()) Out(QStringLiteral("  ") + QString::fromLatin1(none));
      for (const QString& e : list) Out(QStringLiteral("  ") + e);
    };
    section("Identical modules", res.Identical, "No identical modules found");
    section("New modules", res.New, "No new modules found");
    section("Lost modules", res.Lost, "No lost modules found");
    if (!complete) Out(QStringLiteral("(interrupted: the search did not cover the whole range)"));
  }
  const bool same = res.New.isEmpty() && res.Lost.isEmpty();
  return complete && savedOk && same ? exOk : exFailed;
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
  QString verified, cause;
  bool ended = false, allVerified = true;
  TProgressBar bar;
  TCliReceiver rx;
  rx.onTools = [&](int code, qintptr l, const QString& text) {
    if (code == tmDlModuleStart) {
      current = text;
      verified.clear();
      cause.clear();
    }
    if (code == tmDlCause) cause = text;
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
      const QString said =
          cause.isEmpty() || l == dlOk ? DownloadStatusText(int(l)) : QStringLiteral("failed: ") + cause;
      QString line = QStringLiteral("%1  %2").arg(ModuleName(m), said);
      cause.clear();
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
  return {ReconnectOption(),
          {"groups", "Groups to search: all (default), G, or G1-G2 in the walk order.", "range"},
          {"stations", "Stations to search: all (default), S, or S1-S2.", "range"},
          {"plc-name", "Read the PLC program name of every module found."},
          {"item-text", "Read the item text of every module found."},
          {"free-text", "Read the free text of every module found."},
          {"texts", "All three texts."},
          {"quick", QuickHelp()},
          {"save", "Also write the result as a saved search file (.cmp) that the window and compare read.",
           "file"},
          {"csv", "Print the result as comma-separated values (UTF-8), one row per tree node."},
          {"json", "Print the result as JSON."}};
}
QList<QCommandLineOption> CompareOptions() {
  QList<QCommandLineOption> o = ScanOptions();
  o.removeIf([](const QCommandLineOption& x) { return x.names().contains("csv"); });
  o.insert(o.size() - 1,
           QCommandLineOption("ignore-type", "Match modules by group and station only, not by type."));
  return o;
}
QList<QCommandLineOption> UploadOptions() {
  return {ReconnectOption(), {"eeprom", "EEPROM instead of RAM."}};
}
QList<QCommandLineOption> DownloadOptions() {
  return {ReconnectOption(),
          {"verify",
           "Read every written parameter back after each module and report the first one that\n"
           "differs and how many (the exit code is 1 then)."}};
}

}  // namespace

QList<TCommand> SearchLoadCommands() {
  return {
      {"scan", "", "search the bus and list the modules by group and group master",
       "Searches the bus in the walk order (groups 0, 61, 62, 63, 1 to 60; stations 1\n"
       "to 63), following group masters into their groups, and prints the modules\n"
       "found by group and master; double addresses are listed as such. --save also\n"
       "writes the result as a saved search (.cmp) that compare and the Search and\n"
       "Load window read; --csv prints it as comma-separated values instead.",
       &ScanOptions, &Scan},
      {"compare", "FILE.cmp", "search the bus and compare the result with a saved search",
       "Searches the bus as scan does (same range and text options) and lists the\n"
       "modules found in both (identical), only now (new) and only in the saved\n"
       "search (lost). A module is matched by group, station and type; with\n"
       "--ignore-type by group and station. Exit code 0 when nothing is new or lost.",
       &CompareOptions, &Compare},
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
