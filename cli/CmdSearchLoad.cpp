// SPDX-License-Identifier: GPL-3.0-or-later
// scan, download and upload.
#include <unistd.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "cli/CliBus.h"
#include "cli/CliJson.h"
#include "cli/CliScan.h"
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

// The nodes in the order the text lists them: groups in the walk order, a
// mastered group inside its master's entry, double addresses with their group.
struct TListed {
  // Null for a heading, so header must be tested before node is used.
  const TVNode* node;
  // Number of spaces in front of the line in the text output.
  int indent;
  bool header;  // a group heading
  int group;
};

// Works in two passes: the first sorts the nodes into groups and notes the masters, the second
// walks the groups and places a mastered group below its master. The pointers belong to the model,
// which must outlive the list and stay unchanged.
QList<TListed> Listing(const TSearchTreeModel& m) {
  // Modules and double addresses of each group, by station.
  QMap<int, QList<const TVNode*>> byGroup;
  // Maps a mastered group to its master node: a master's station number is the number of the group
  // it leads. The first master met for a number is kept.
  QMap<int, const TVNode*> masters;
  for (const TVNode* n : m.AllNodes()) {
    // The model's own group nodes are skipped, as headings are made anew below.
    if (n->IsGroup()) continue;
    byGroup[n->Data.Group].append(n);
    if (n->Data.NodeType == tQ58Node && !masters.contains(n->Data.StnAddr))
      masters.insert(n->Data.StnAddr, n);
  }
  // The sort is stable, so entries with the same station keep the order the model gave them.
  for (auto& list : byGroup)
    std::stable_sort(list.begin(), list.end(),
                     [](const TVNode* a, const TVNode* b) { return a->Data.StnAddr < b->Data.StnAddr; });
  QList<TListed> out;
  // A std::function because the lambda calls itself for a mastered group.
  std::function<void(int, int)> group = [&](int g, int indent) {
    out.append({nullptr, indent, true, g});
    for (const TVNode* n : byGroup.value(g)) {
      out.append({n, indent + 2, false, g});
      // Only entries of group 0 open another group, so the nesting ends after one level. With a
      // master at 0.5 and modules in group 5, the group 0 heading stands at indent 0, the master
      // at 2, the heading "Group 05" at 4 and its modules at 6. Comparing with masters keeps a
      // second master of the same number from listing the group again.
      if (g == 0 && n->Data.NodeType == tQ58Node && masters.value(n->Data.StnAddr) == n &&
          byGroup.contains(n->Data.StnAddr))
        group(n->Data.StnAddr, indent + 4);
    }
  };
  for (int g : WalkGroupOrder()) {
    // A group without modules gets no heading.
    if (!byGroup.contains(g)) continue;
    if (g != 0 && masters.contains(g)) continue;  // shown under its master
    group(g, 0);
  }
  return out;
}

// Anything that is neither a master nor a double address counts as a plain module.
QString KindName(TNodeType t) {
  return t == tQ58Node     ? QStringLiteral("master")
         : t == tErrorNode ? QStringLiteral("double")
                           : QStringLiteral("module");
}

// The texts scan and compare read, as their options ask.
int ScanWithTexts(const QCommandLineParser& p, TBus& bus, TSearchTreeModel& model, TSearchOptions& opt,
                  bool& complete, TScanEnd* end) {
  // --texts stands for the three single options together. The flags set here are used again by
  // Scan to decide which JSON keys it writes.
  const bool texts = p.isSet("texts");
  opt.GetPlcName = texts || p.isSet("plc-name");
  opt.GetItem = texts || p.isSet("item-text");
  opt.GetText = texts || p.isSet("free-text");
  // The result is passed on unchanged: 0 or more is an exit code to return at once, a negative one
  // means there is a search result to work on.
  return RunScan(p, bus, model, opt, complete, end);
}

void PrintCsv(const TSearchTreeModel& model) {
  QByteArray csv = ListExport::Csv(model);
  // On a terminal, texts from the bus must not act as control sequences.
  if (isatty(STDOUT_FILENO) == 1) {
    // The text is cut at the line ends first, so that escaping control characters does not touch
    // the line ends themselves, and then joined again. Output to a file or a pipe skips this and
    // gets the bytes as ListExport made them.
    QStringList lines = QString::fromUtf8(csv).split(QStringLiteral("\r\n"));
    for (QString& l : lines) l = ListExport::EscapeControls(l);
    csv = lines.join(QStringLiteral("\r\n")).toUtf8();
  }
  WriteOut(csv);
}

// An interrupted search holds only part of the bus: it never replaces a saved
// search, which a later compare would read as modules new and lost.
bool SaveCmp(const QCommandLineParser& p, const TSearchTreeModel& model, bool complete) {
  // Nothing asked for counts as success, since callers turn false into a failing exit code.
  if (!p.isSet("save")) return true;
  if (!complete) {
    Err(QStringLiteral("\"%1\" not saved: the search was interrupted (the file is left as it was)")
            .arg(p.value("save")));
    return false;
  }
  QString error;
  if (!model.SaveToFile(p.value("save"), &error)) {
    Err(error);
    return false;
  }
  return true;
}

// Searches the bus, saves if asked, then prints the result in one of three forms: CSV, JSON or an
// indented list.
int Scan(const QCommandLineParser& p, TBus& bus) {
  if (!p.positionalArguments().isEmpty()) {
    Err("scan takes no arguments; give the range with --groups and --stations");
    return exUsage;
  }
  TSearchTreeModel model;
  TSearchOptions opt;
  bool complete = false;
  TScanEnd end;
  // Only a negative return goes on. An interrupted search comes this way too, with complete false,
  // so what was found until then is still printed.
  if (int r = ScanWithTexts(p, bus, model, opt, complete, &end); r >= 0) return r;
  // The outcome is kept for the exit code at the end; a file that could not be written does not
  // suppress the printed result.
  const bool saved = SaveCmp(p, model, complete);

  int found = 0, doubles = 0;
  // Group nodes are left out, and the condition picks the counter to raise, so double addresses do
  // not count as modules found.
  for (const TVNode* n : model.AllNodes())
    if (!n->IsGroup()) (n->Data.NodeType == tErrorNode ? doubles : found)++;
  const QList<TListed> listing = Listing(model);

  // Tested first, so --csv wins when --json is given as well.
  if (p.isSet("csv")) {
    PrintCsv(model);
  } else if (p.isSet("json")) {
    QJsonArray list;
    for (const TListed& l : listing) {
      // Headings have no node and are not needed here, as each entry carries its own group.
      if (l.header) continue;
      const TVNodeRec& r = l.node->Data;
      QJsonObject o;
      o["group"] = r.Group;
      o["station"] = r.StnAddr;
      o["kind"] = KindName(r.NodeType);
      o["type"] = r.TypeId;
      // A text key appears only if that text was asked for, which lets a reader tell an empty text
      // from one that was not read.
      if (opt.GetPlcName) o["plcName"] = r.PLCName;
      if (opt.GetItem) o["item"] = r.Item;
      if (opt.GetText) o["text"] = r.Text;
      o["underMaster"] = r.underQ58;
      list.append(o);
    }
    QJsonObject top;
    top["found"] = found;
    top["doubleAddresses"] = doubles;
    // Complete: every address of the range was asked.
    top["complete"] = complete && end.unasked.isEmpty();
    // Not simply the opposite of "complete": a search that ran to its end but left addresses
    // unasked has both set to false.
    top["interrupted"] = !complete;
    if (!end.unasked.isEmpty()) {
      top["endedInMasterGroup"] = end.master;
      top["unasked"] = UnaskedJson(end);
    }
    top["modules"] = list;
    PrintJsonDocument(top, false);
  } else {
    for (const TListed& l : listing) {
      const QString pad(l.indent, ' ');
      if (l.header) {
        // Group numbers are padded to two digits, so group 5 reads "Group 05".
        Out(pad + (l.group == 0 ? QStringLiteral("No group")
                                : QStringLiteral("Group %1").arg(l.group, 2, 10, QChar('0'))));
        continue;
      }
      const TVNodeRec& r = l.node->Data;
      // A double address has only its caption printed, without type or texts.
      if (r.NodeType == tErrorNode) {
        Out(pad + r.Caption.trimmed());
        continue;
      }
      // The type is padded to four characters so that what follows lines up. The padding is cut
      // off again at the end when nothing follows.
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
    // Names the addresses that were not asked, which the count above cannot show.
    if (!end.unasked.isEmpty()) Out(UnaskedNote(end) + '.');
  }
  // Unasked addresses do not make the command fail: exit code 0 needs only a search that was not
  // interrupted and a save that worked, if one was asked for.
  return complete && saved ? exOk : exFailed;
}

// Searches the bus and compares the result with a saved search. The exit codes differ from those
// of the other commands once the file argument is there, because 1 has to mean different.
int Compare(const QCommandLineParser& p, TBus& bus) {
  const QStringList a = p.positionalArguments();
  if (a.size() != 1) {
    Err("give the saved search file (.cmp) to compare with");
    return exUsage;
  }
  // Exit codes as diff has them: 0 the same, 1 different, 2 trouble.
  constexpr int exDifferent = 1, exTrouble = 2;
  TSearchTreeModel saved;
  QString error;
  // The file is loaded before the search, so an unreadable one is reported at once instead of
  // after a long walk over the bus.
  if (!saved.LoadFromFile(a[0], &error)) {
    Err(error);
    return exTrouble;
  }
  TSearchTreeModel model;
  TSearchOptions opt;
  bool complete = false;
  TScanEnd end;
  // A failure of the search has to become 2 here; passed on as it is, its code could be read as a
  // difference.
  if (int r = ScanWithTexts(p, bus, model, opt, complete, &end); r >= 0) return r == exOk ? exOk : exTrouble;
  // Comes after the old search was loaded, so --save may name the very file being compared with.
  const bool savedOk = SaveCmp(p, model, complete);
  // A saved module at an address the search did not ask is not lost.
  const TCompareResult res = CompareSearches(model, saved, p.isSet("ignore-type"),
                                             [&](int g, int s) { return IsUnasked(end.unasked, g, s); });
  if (p.isSet("json")) {
    QJsonObject top;
    // These lists hold addresses only; the ones ending in "Modules" below give the same modules
    // with type and item.
    top["identical"] = JsonModules(res.Identical);
    top["new"] = JsonModules(res.New);
    top["lost"] = JsonModules(res.Lost);
    QJsonArray moved;
    for (const TCompareMove& m : res.Moved)
      moved.append(QJsonObject{{"from", JsonModule(m.From.At)},
                               {"to", JsonModule(m.To.At)},
                               {"type", m.To.Type},
                               {"item", m.To.Item}});
    top["moved"] = moved;
    // Type and item of every module listed, by list.
    auto detail = [](const QList<TCompareModule>& list) {
      // This array hides the argument list of the same name outside the lambda.
      QJsonArray a;
      for (const TCompareModule& m : list)
        a.append(QJsonObject{{"module", JsonModule(m.At)}, {"type", m.Type}, {"item", m.Item}});
      return a;
    };
    top["identicalModules"] = detail(res.IdenticalModules);
    top["newModules"] = detail(res.NewModules);
    top["lostModules"] = detail(res.LostModules);
    top["ignoreType"] = p.isSet("ignore-type");
    top["complete"] = complete && end.unasked.isEmpty();
    top["interrupted"] = !complete;
    if (!end.unasked.isEmpty()) {
      top["endedInMasterGroup"] = end.master;
      top["unasked"] = UnaskedJson(end);
    }
    PrintJsonDocument(top, false);
  } else {
    // An empty list prints the given phrase below its title, so that the section does not look cut
    // off.
    auto section = [](const char* title, const QStringList& list, const char* none) {
      Out(QString::fromLatin1(title));
      if (list.isEmpty()) Out(QStringLiteral("  ") + QString::fromLatin1(none));
      for (const QString& e : list) Out(QStringLiteral("  ") + e);
    };
    // Takes any list whose entries have Text(), since moved modules are of another type than the
    // rest.
    auto texts = [](const auto& list) {
      QStringList out;
      for (const auto& m : list) out << m.Text();
      return out;
    };
    section("Identical modules", texts(res.IdenticalModules), "No identical modules found");
    section("New modules", texts(res.NewModules), "No new modules found");
    section("Lost modules", texts(res.LostModules), "No lost modules found");
    // This section appears only when it has entries, so its phrase for an empty list is not used.
    if (!res.Moved.isEmpty()) section("Moved modules", texts(res.Moved), "");
    if (!complete) Out(QStringLiteral("(interrupted: the search did not cover the whole range)"));
    if (!end.unasked.isEmpty())
      Out(UnaskedNote(end) + QStringLiteral("; modules saved there are not counted."));
  }
  const bool same = res.Same();
  // Trouble comes before difference: an interrupted search gives 2 even if differences were
  // listed, because modules that were simply not reached would look lost.
  if (!complete || !savedOk) return exTrouble;
  return same ? exOk : exDifferent;
}

// Loads one file into several modules in turn. The thread's messages drive everything: the handler
// below builds up the text for the current module and closes it when its end message arrives.
int Download(const QCommandLineParser& p, TBus& bus) {
  const QStringList a = p.positionalArguments();
  if (a.size() < 2) {
    Err("give the file and at least one module");
    return exUsage;
  }
  QList<TSel> modules;
  // Starts at 1 because argument 0 is the file.
  for (int i = 1; i < a.size(); ++i) {
    TSel at;
    if (!ModuleArg(a, i, at)) return exUsage;
    modules.append(at);
  }
  if (int r = OpenBus(p, bus)) return r;
  // From here on the order of the list must not change: the handler finds the module a result
  // belongs to by its position.
  for (TSel& s : modules) s = ModuleSel(bus, s);
  const QString file = QFileInfo(a[0]).absoluteFilePath();
  // The scale of the progress bar, which shows how far into the file the load has come.
  const qint64 size = QFileInfo(file).size();

  // One entry for each module that has ended, in list order. Its length therefore says which
  // module comes next and, at the end, which were not reached.
  QList<int> statuses;
  const bool json = p.isSet("json");
  QJsonArray results;
  QString current;
  QString verified, cause, halted;
  // readBackFailed is about the current module and is reset with each one; allVerified covers the
  // whole run and stays false after one bad read-back.
  bool ended = false, allVerified = true, readBackFailed = false;
  TDlSummary summary;
  TProgressBar bar;
  TCliReceiver rx;
  // Captures the locals above by reference, so the handler may only run while this function does.
  // The load controller is declared later and is thus destroyed before them.
  rx.onTools = [&](int code, qintptr l, const QString& text) {
    // Clears what the previous module left behind; otherwise its cause or halt notice would be
    // attached to this one.
    if (code == tmDlModuleStart) {
      current = text;
      verified.clear();
      cause.clear();
      halted.clear();
      readBackFailed = false;
    }
    // Cause, halt notice and read-back result are only stored here. They must arrive before
    // tmDlModuleEnd, which puts them together into one line.
    if (code == tmDlCause) cause = text;
    if (code == tmDlHalted) halted = text;
    if (code == tmDlProgress) bar.Show(l, size, current);
    // The number carries a pointer to the result, or zero for none. What is needed is taken out at
    // once, and the pointer is not kept.
    if (code == tmDlVerified && l) {
      const auto* r = reinterpret_cast<const TDlVerifyResult*>(l);
      verified = r->Text();
      readBackFailed = !r->Ok();
      allVerified = allVerified && r->Ok();
    }
    if (code == tmDlModuleEnd) {
      bar.Clear();
      statuses.append(int(l));
      // The status was appended just before, so the last index is this module: after the second
      // end message the size is 2 and the module is modules[1].
      const TSel& m = modules[statuses.size() - 1];
      QString said =
          cause.isEmpty() || l == dlOk ? DownloadStatusText(int(l)) : QStringLiteral("failed: ") + cause;
      // A read-back that differs is a failed load and says so first.
      if (readBackFailed)
        said = verified;
      else if (!verified.isEmpty())
        said += QStringLiteral("; ") + verified;
      // A halted program is mentioned whether the load worked or not, because the module needs
      // attention either way.
      if (!halted.isEmpty()) said += QStringLiteral("; ") + halted;
      if (!json) Out(QStringLiteral("%1  %2").arg(ModuleName(m), said));
      // A load that went through but read back differently counts as failed, in the summary as in
      // the JSON.
      if (l == dlOk && !readBackFailed) {
        ++summary.Loaded;
      } else {
        ++summary.Failed;
        summary.Failures << QStringLiteral("%1: %2").arg(ModuleName(m), said);
      }
      // Only a module whose run state was cleared and not put back.
      if (!halted.isEmpty()) Err(QStringLiteral("%1: %2").arg(ModuleName(m), halted));
      cause.clear();
      if (json) {
        // Built beside the text output from the same said, so both forms give the same reason.
        QJsonObject o{{"module", JsonModule(m)}, {"loaded", l == dlOk && !readBackFailed}, {"status", said}};
        if (!verified.isEmpty()) o["verified"] = verified;
        if (!halted.isEmpty()) o["halted"] = halted;
        results.append(o);
      }
    }
    if (code == tmDlDestroyed) ended = true;
  };
  TLoadThreadsCtrl load;
  // The modules are passed by pointer, another reason to leave the list alone until the load has
  // ended.
  if (!load.StartDownload(bus.ctrl.get(), &rx, file, &modules, p.isSet("verify"))) {
    Err("the download did not start");
    return exFailed;
  }
  // Waits for both the thread's last message and a controller that is idle again, so no result is
  // still on its way when the lists are read. Ctrl-C aborts the whole job, not just the current
  // module.
  RunUntil([&] { return ended && load.Status() == tWaiting; }, [&] { load.Abort(TAbort::tAll); });
  bar.Clear();
  // Modules without a status were never finished. With three modules and a failure at the second,
  // statuses has 2 entries and the third is listed as not loaded.
  for (qsizetype i = statuses.size(); i < modules.size(); ++i) {
    if (json)
      results.append(
          QJsonObject{{"module", JsonModule(modules[i])}, {"loaded", false}, {"status", "not loaded"}});
    else
      Out(QStringLiteral("%1  not loaded").arg(ModuleName(modules[i])));
    ++summary.NotLoaded;
  }
  // Every download ends with what loaded, what failed and why.
  if (!json) Out(summary.Text());
  // The sizes must be compared as well: all_of is true for an empty list, so an abort before the
  // first module ended would otherwise pass as success.
  const bool all = statuses.size() == modules.size() && !statuses.contains(0) &&
                   std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == 1; });
  if (json)
    PrintJsonDocument({{"file", file}, {"modules", results}, {"complete", all && allVerified}}, false);
  // allVerified starts as true, so without --verify the load statuses alone decide.
  return all && allVerified ? exOk : exFailed;
}

// Reads a range of parameters from one module into a file, with the same pattern as the download:
// the handler collects the messages, and the outcome is judged after the thread has ended.
int Upload(const QCommandLineParser& p, TBus& bus) {
  const QStringList a = p.positionalArguments();
  TSel at;
  int first = 0, last = 0;
  if (a.size() != 3) {
    Err("give the file, the module and the parameters FIRST-LAST");
    return exUsage;
  }
  // The module is argument 1 here, after the file.
  if (!ModuleArg(a, 1, at)) return exUsage;
  if (!ParseRange(a[2], 0, TVornCtrl::MaxParam, first, last)) {
    Err("give the parameters as FIRST-LAST within $0000-$3FFF");
    return exUsage;
  }
  if (int r = OpenBus(p, bus)) return r;
  const TSel sel = ModuleSel(bus, at);
  TCfgULRec rec;
  rec.MemoryType = p.isSet("eeprom") ? mtEEPROM : mtRAM;
  // Despite their names, these two fields take the first and the last parameter.
  rec.StartModuleAddr = first;
  rec.StopModuleAddr = last;
  const QString file = QFileInfo(a[0]).absoluteFilePath();

  // status stays 0 until tmUlEnded arrives, so a thread that ends without that message counts as
  // failed. done counts the progress messages.
  int status = 0, done = 0;
  bool ended = false;
  QString label, cause;
  TProgressBar bar;
  TCliReceiver rx;
  rx.onTools = [&](int code, qintptr l, const QString& text) {
    if (code == tmUlFile) label = text;
    // Each progress message stands for one parameter, so the bar runs to last - first + 1: for 16
    // to 31 that is 16 steps.
    if (code == tmUlProgress) bar.Show(++done, last - first + 1, label);
    if (code == tmUlEnded) status = int(l);
    if (code == tmUlCause) cause = text;
    if (code == tmUlDestroyed) ended = true;
  };
  TLoadThreadsCtrl load;
  if (!load.StartUpload(bus.ctrl.get(), &rx, file, &sel, rec)) {
    Err("the upload did not start");
    return exFailed;
  }
  // As for the download, the end message and an idle controller are both awaited before the
  // results are used.
  RunUntil([&] { return ended && load.Status() == tWaiting; }, [&] { load.Abort(TAbort::tAll); });
  bar.Clear();
  if (p.isSet("json")) {
    QJsonObject o{{"module", JsonModule(at)}, {"memory", rec.MemoryType == mtRAM ? "RAM" : "EEPROM"},
                  {"first", first},           {"last", last},
                  {"parameters", done},       {"file", file},
                  {"uploaded", status == 1},  {"status", UploadStatusText(status)}};
    // Why it failed, and where what was read is kept, as the window says it.
    if (!cause.isEmpty()) o["cause"] = cause;
    PrintJsonDocument(o, false);
    // The cause goes to standard error as well, so it is seen even when the JSON is sent to a
    // file.
    if (!cause.isEmpty()) Err(cause);
    return status == 1 ? exOk : exFailed;
  }
  // The file name is filled in last. Each further arg call searches the text built so far, so a
  // path containing something like %1 would otherwise have a later number put into it.
  Out(QStringLiteral("%1  %2 %3 to %4: %5 (%6 of %7 parameters into %8)")
          .arg(ModuleName(at), rec.MemoryType == mtRAM ? "RAM" : "EEPROM", Hex4(first), Hex4(last),
               UploadStatusText(status))
          .arg(done)
          .arg(last - first + 1)
          .arg(file));
  if (!cause.isEmpty()) Err(cause);
  // The exit code depends on the status alone; a cause is printed but does not decide.
  return status == 1 ? exOk : exFailed;
}

// Compare builds its list from this one, so an option added here turns up there too, and json has
// to remain the last entry.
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
// Takes over the scan options except csv, which Compare does not evaluate.
QList<QCommandLineOption> CompareOptions() {
  QList<QCommandLineOption> o = ScanOptions();
  o.removeIf([](const QCommandLineOption& x) { return x.names().contains("csv"); });
  // Inserts before the last entry, so --json keeps its place at the end of the help.
  o.insert(o.size() - 1,
           QCommandLineOption("ignore-type", "Match modules by group and station only, not by type."));
  return o;
}
QList<QCommandLineOption> UploadOptions() {
  return {ReconnectOption(),
          {"eeprom", "EEPROM instead of RAM."},
          {"json", "Print the result as one JSON document."}};
}
// The text for --verify promises exit code 1 for a difference; allVerified in Download is what
// keeps that promise.
QList<QCommandLineOption> DownloadOptions() {
  return {ReconnectOption(),
          {"verify",
           "Read every parameter of the file back after each module, the control words 0, 1,\n"
           "17 and 18 after the end sequence (17 from EEPROM), and report the first one that\n"
           "differs and how many: a failed load (the exit code is 1 then)."},
          {"json", "Print the result as one JSON document."}};
}

}  // namespace

// The help for compare describes its own exit codes, 0 to 2, which come from Compare and not from
// the shared constants.
QList<TCommand> SearchLoadCommands() {
  return {
      {"scan", "", "search the bus and list the modules by group and group master",
       "Searches the bus in the walk order (groups 0, 61, 62, 63, 1 to 60; stations 1\n"
       "to 63), following group masters into their groups, and prints the modules\n"
       "found by group and master; double addresses are listed as such. A range whose\n"
       "last group is that of a master found in group 0 ends inside that group: the\n"
       "addresses it did not ask are named. --save also writes the result as a saved\n"
       "search (.cmp) that compare and the Search and Load window read; --csv prints\n"
       "it as comma-separated values instead.",
       &ScanOptions, &Scan},
      {"compare", "FILE.cmp", "search the bus and compare the result with a saved search",
       "Searches the bus as scan does (same range and text options) and lists the\n"
       "modules found in both (identical), only now (new) and only in the saved\n"
       "search (lost), each with its type and item; a lost and a new module of the\n"
       "same type and item are listed as moved. A module is matched by group, station\n"
       "and type; with --ignore-type by group and station. Modules saved at addresses\n"
       "the search did not ask (its range ended inside a master's group) are not\n"
       "counted as lost. Exit code as diff's: 0 when nothing is new, lost or moved,\n"
       "1 when something is, 2 when the bus or the file could not be used.",
       &CompareOptions, &Compare},
      {"download", "FILE MODULE [MODULE...]", "load a PLC program file into one or several modules",
       "Loads the PLC program file into each module in turn. A module that fails ends\n"
       "the list; Ctrl-C aborts the download. With --verify every parameter of the file\n"
       "is read back after each module. A module whose program was halted for the load\n"
       "and not restarted is named on standard error with how to restart it. The last\n"
       "line sums up what loaded, what failed and why.",
       &DownloadOptions, &Download},
      {"upload", "FILE MODULE FIRST-LAST", "save a range of a module's RAM or EEPROM into a PLC program file",
       "Reads parameters FIRST to LAST of MODULE's RAM (or EEPROM with --eeprom) into\n"
       "the PLC program file (an existing file is replaced).",
       &UploadOptions, &Upload},
  };
}

}  // namespace vornctl
