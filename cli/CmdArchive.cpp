// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl archive: the site archive from the command line, through the same
// archive, search, upload and download as the windows.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>

#include "archive/Archive.h"
#include "archive/ArchiveBus.h"
#include "archive/ArchiveFiles.h"
#include "cli/CliBus.h"
#include "cli/CliScan.h"
#include "common/SafeFile.h"
#include "settings/SetupData.h"
#include "threads/LoadThreads.h"
#include "threads/SearchThreads.h"

namespace vornctl {
namespace {

// Writes one JSON document to standard output and flushes it at once. The byte array from toJson
// is a temporary that lives to the end of the full expression, so the pointer from constData stays
// valid for the whole fputs call.
void PrintJson(const QJsonObject& o) {
  std::fputs(QJsonDocument(o).toJson(QJsonDocument::Indented).constData(), stdout);
  std::fflush(stdout);
}

// Cuts the id text to its first 8 hex digits for messages and export file names, so
// 1a2b3c4d-5e6f-... becomes 1a2b3c4d. JSON gets the id from Full instead, since a shortened id
// need not be unique.
QString Short(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces).left(8);
}

// The braces are left out so that Short's text is a true prefix of this one, and a user can match
// an id seen in a message with one in the JSON.
QString Full(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces);
}

// Converts to UTC before formatting, so records made in different time zones read in one order.
// The quotes in the format keep the letters UTC from being taken as date fields.
QString When(const QDateTime& t) {
  return t.toUTC().toString("yyyy-MM-dd HH:mm:ss 'UTC'");
}

// The common start of a record's JSON object: the commands that report a record add their own
// fields to what this returns. The time is in UTC with milliseconds, finer than the seconds that
// When prints.
QJsonObject StampJson(const TArchiveStamp& s) {
  return {{"id", Full(s.Id)},
          {"time", s.At.toUTC().toString(Qt::ISODateWithMs)},
          {"user", s.User},
          {"host", s.Host},
          {"version", s.Version}};
}

// Opens the archive into the caller's object, choosing the location from --archive and the stored
// setting. A failure is reported here already, so callers just return exFailed and add no second
// message.
bool OpenArchive(const QCommandLineParser& p, TArchive& a) {
  if (a.Open(TArchive::ChooseLocation(p.value("archive"), TSetupData().ArchiveLocation()))) return true;
  Err(a.Error());
  return false;
}

// The installation named on the command line; made when `make` and missing.
bool Installation(const QCommandLineParser& p, TArchive& a, const QString& name, bool make, const TBus* bus,
                  TInstallation& inst) {
  // A found installation is returned as it is stored: --site and --notes are read only further
  // down, when a new record is made, and do not alter an existing one.
  if (a.FindInstallation(name, inst)) return true;
  // The jobs that only look something up (history, diff, restore, export) pass make as false, so a
  // mistyped name ends in an error instead of an empty new installation.
  if (!make) {
    Err(a.Error());
    return false;
  }
  // Starts from an empty record so that nothing the failed lookup may have put into inst gets
  // stored with the new one.
  inst = TInstallation();
  inst.Name = name;
  inst.Site = p.value("site");
  inst.Notes = p.value("notes");
  // Import passes no bus, so its new installations are stored without bus settings; snapshot and
  // backup pass the bus they opened.
  if (bus && bus->settings) inst.Bus = bus->settings->ToString(true);
  if (!a.AddInstallation(inst)) {
    Err(a.Error());
    return false;
  }
  // Said through Err rather than Out, which keeps the notice apart from the command's result. It
  // comes after AddInstallation because the id shown belongs to the stored record.
  Err(QStringLiteral("new installation \"%1\" (%2) in %3").arg(name, Short(inst.Stamp.Id), a.Location()));
  return true;
}

// Pads both numbers to at least two digits, so group 3 and station 12 give 03.12. Export uses it
// in file names, where the fixed width keeps names lined up when sorted.
QString ModuleOf(int group, int stn) {
  return QStringLiteral("%1.%2").arg(group, 2, 10, QChar('0')).arg(stn, 2, 10, QChar('0'));
}

// --- bus jobs ----------------------------------------------------------------

// The bus searched with every text, as the search tab does it (the whole
// bus unless --groups or --stations narrow it).
int Search(const QCommandLineParser& p, TBus& bus, TSearchTreeModel& model, bool& complete, TScanEnd& end,
           QString& range) {
  // Only the texts to fetch are chosen here; RunScan reads --quick, --groups and --stations
  // itself. The three flags match the texts that Snapshot names in the record's Options, so a
  // change to one needs a change to the other.
  TSearchOptions opt;
  opt.GetPlcName = opt.GetItem = opt.GetText = true;
  return RunScan(p, bus, model, opt, complete, &end, &range);
}

// Reads a module's range through the upload (into a PLC program file in a
// temporary folder) and hands back its values.
bool ReadRange(TBus& bus, const TSel& sel, TMemoryType mem, int first, int last, QVector<quint16>& values,
               QString& why) {
  // The folder and the file in it are removed when this function returns, on failure too, so the
  // values have to be taken out of the file before then.
  QTemporaryDir tmp;
  const QString file = tmp.filePath("read.cfg");
  TCfgULRec rec;
  rec.MemoryType = mem;
  rec.StartModuleAddr = first;
  rec.StopModuleAddr = last;
  // These locals are written by the receiver's callback below through references. The function
  // therefore must not return between a successful StartUpload and the end of the RunUntil wait.
  int status = 0, done = 0;
  bool ended = false;
  TProgressBar bar;
  TCliReceiver rx;
  // Each progress message counts as one parameter read, which gives the bar its position and the
  // error text its count. The end status and the thread's destruction come as separate messages
  // and are kept apart, because the result is known before the thread has gone.
  rx.onTools = [&](int code, qintptr l, const QString&) {
    if (code == tmUlProgress)
      bar.Show(++done, last - first + 1, QStringLiteral("Reading %1").arg(ModuleName(sel)));
    if (code == tmUlEnded) status = int(l);
    if (code == tmUlDestroyed) ended = true;
  };
  TLoadThreadsCtrl load;
  if (!load.StartUpload(bus.ctrl.get(), &rx, file, &sel, rec)) {
    why = "the upload did not start";
    return false;
  }
  // Waits for both the destroyed message and the controller's return to tWaiting, so neither the
  // callback's locals nor the file is still in use afterwards. The second function asks the upload
  // to abort; the wait still goes on until the thread has ended.
  RunUntil([&] { return ended && load.Status() == tWaiting; }, [&] { load.Abort(TAbort::tAll); });
  bar.Clear();
  // An aborted or broken upload is turned down here, before its file is looked at, so a partial
  // range is not handed back. For the range $0010 to $001F the text counts out of 16, as both ends
  // are included.
  if (status != ulOk) {
    why = QStringLiteral("%1 after %2 of %3 parameters")
              .arg(UploadStatusText(status))
              .arg(done)
              .arg(last - first + 1);
    return false;
  }
  QList<TParamBackup> read;
  if (!BackupsFromCfg(file, read, &why)) return false;
  // Exactly one block with the full number of values is accepted. For 0 to 16383 that means 16384
  // values; a file split into several blocks or one value short is refused.
  if (read.size() != 1 || read[0].Values.size() != last - first + 1) {
    why = "the upload's file holds another range";
    return false;
  }
  // The caller's vector is set only on this last step, so after a false return it still holds what
  // it held before.
  values = read[0].Values;
  return true;
}

// --- commands ------------------------------------------------------------------

int Sites(const QCommandLineParser& p, TBus&) {
  TArchive a;
  if (!OpenArchive(p, a)) return exFailed;
  const QList<TInstallation> all = a.Installations();
  // An empty list can mean an empty archive or a failed query, so the error text is checked before
  // the list is believed.
  if (!a.Error().isEmpty()) {
    Err(a.Error());
    return exFailed;
  }
  QJsonArray list;
  for (const TInstallation& i : all) {
    // The counts come from listing the installation's records, two queries for each installation.
    const int snaps = int(a.Snapshots(i.Stamp.Id).size());
    const int backups = int(a.Backups(i.Stamp.Id).size());
    if (p.isSet("json")) {
      QJsonObject o = StampJson(i.Stamp);
      o["name"] = i.Name;
      o["site"] = i.Site;
      o["notes"] = i.Notes;
      o["bus"] = i.Bus;
      o["snapshots"] = snaps;
      o["backups"] = backups;
      list.append(o);
    } else {
      Out(QStringLiteral("%1  %2  %3 snapshot%4, %5 backup%6%7")
              .arg(Short(i.Stamp.Id), i.Name)
              .arg(snaps)
              .arg(snaps == 1 ? "" : "s")
              .arg(backups)
              .arg(backups == 1 ? "" : "s")
              .arg(i.Site.isEmpty() ? QString() : "  (" + i.Site + ")"));
    }
  }
  // With --json an empty archive still gives a document with an empty installations array; the
  // sentence about no installations is for the text form only.
  if (p.isSet("json"))
    PrintJson({{"archive", a.Location()}, {"installations", list}});
  else if (all.isEmpty())
    Out(QStringLiteral("No installations in %1.").arg(a.Location()));
  return exOk;
}

// Searches the bus, then stores the result as a snapshot. The installation is looked up or made
// only after a complete search, so a failed or interrupted one leaves no new, empty installation
// behind. A --save file that fails does not stop the snapshot but does make the exit code
// exFailed.
int Snapshot(const QCommandLineParser& p, TBus& bus, const QStringList& args) {
  if (args.size() != 1) {
    Err("give the installation: vornctl archive snapshot SITE");
    return exUsage;
  }
  // The archive first: a search that cannot be kept is not started.
  TArchive a;
  if (!OpenArchive(p, a)) return exFailed;
  TSearchTreeModel model;
  bool complete = false;
  TScanEnd end;
  QString range;
  // A failed search (the reason already said) keeps nothing.
  if (int r = Search(p, bus, model, complete, end, range); r >= 0) {
    // RunScan answers -1 when it ran, so any code from 0 up ends the command here. The extra words
    // are for a failure only; other codes are passed on without them.
    if (r == exFailed) Err("nothing kept");
    return r;
  }
  // A partial search would make modules that were never asked look lost in a later diff, so it is
  // not stored.
  if (!complete) {
    Err("the search was interrupted: nothing kept");
    return exFailed;
  }
  // The snapshot is kept all the same; the exit code tells of the file.
  bool saved = true;
  // Written before the archive is changed, so the user has the file even if storing the snapshot
  // fails afterwards.
  if (p.isSet("save")) {
    QString error;
    saved = model.SaveToFile(p.value("save"), &error);
    if (!saved) Err(error);
  }
  TInstallation inst;
  if (!Installation(p, a, args[0], true, &bus, inst)) return exFailed;
  TSnapshot s;
  s.Installation = inst.Stamp.Id;
  s.Range = range;
  s.Options = p.isSet("quick") ? "quick, PLC name, item text, free text" : "PLC name, item text, free text";
  // Fills s.Modules from the search tree; both the stored record and the counts below rely on it.
  s.TakeModules(model);
  if (!a.AddSnapshot(s)) {
    Err(a.Error());
    return exFailed;
  }
  // Error nodes stand for double addresses and are kept among the modules, so they are counted
  // apart: 12 entries with 2 error nodes are reported as 10 modules and 2 double addresses.
  int doubles = 0;
  for (const TSnapshotModule& m : s.Modules) doubles += m.NodeType == tErrorNode;
  const int modules = int(s.Modules.size()) - doubles;
  if (p.isSet("json")) {
    QJsonObject o = StampJson(s.Stamp);
    o["installation"] = inst.Name;
    o["modules"] = modules;
    o["doubleAddresses"] = doubles;
    // These two fields appear only when the range stopped inside a master's group and left
    // addresses out; a reader of the JSON must expect them to be absent.
    if (!end.unasked.isEmpty()) {
      o["endedInMasterGroup"] = end.master;
      o["unasked"] = UnaskedJson(end);
    }
    PrintJson(o);
  } else {
    Out(QStringLiteral("Snapshot %1 of %2 kept: %3 module%4, %5 double address%6.")
            .arg(Short(s.Stamp.Id), inst.Name)
            .arg(modules)
            .arg(modules == 1 ? "" : "s")
            .arg(doubles)
            .arg(doubles == 1 ? "" : "es"));
    if (!end.unasked.isEmpty()) Out(UnaskedNote(end) + '.');
  }
  return saved ? exOk : exFailed;
}

// Prints an installation's records from the archive without opening the bus. The lookup does not
// create, so asking about an unknown name changes nothing.
int History(const QCommandLineParser& p, TBus&, const QStringList& args) {
  if (args.size() != 1) {
    Err("give the installation: vornctl archive history SITE");
    return exUsage;
  }
  TArchive a;
  if (!OpenArchive(p, a)) return exFailed;
  TInstallation inst;
  if (!Installation(p, a, args[0], false, nullptr, inst)) return exFailed;
  const QList<THistoryEntry> h = a.History(inst.Stamp.Id);
  // Checked before printing, so a failed query is not shown as an installation with no history.
  if (!a.Error().isEmpty()) {
    Err(a.Error());
    return exFailed;
  }
  // Indexed with THistoryEntry's Kind, so the order has to follow that enum. Export holds the same
  // table, and a new kind has to be added to both.
  static const char* const kinds[] = {"snapshot", "backup", "event"};
  if (p.isSet("json")) {
    QJsonArray list;
    for (const THistoryEntry& e : h) {
      QJsonObject o = StampJson(e.Stamp);
      o["kind"] = kinds[e.Kind];
      o["text"] = e.Text;
      list.append(o);
    }
    PrintJson({{"installation", inst.Name}, {"id", Full(inst.Stamp.Id)}, {"history", list}});
    return exOk;
  }
  // The site is joined on with its comma only when there is one, so an installation without a site
  // leaves no stray separator.
  Out(QStringLiteral("%1 (%2)%3")
          .arg(inst.Name, Short(inst.Stamp.Id), inst.Site.isEmpty() ? "" : ", " + inst.Site));
  for (const THistoryEntry& e : h)
    Out(QStringLiteral("%1  %2  %3@%4  %5")
            .arg(When(e.Stamp.At), Short(e.Stamp.Id), e.Stamp.User, e.Stamp.Host, e.Text));
  if (h.isEmpty()) Out("No snapshots, backups or events yet.");
  return exOk;
}

// Settles on two snapshots, loads them and compares them. With snapshots S1, S2 and S3 in the
// archive, no ids compares S2 with S3, and S1 alone compares S1 with S3. Two given ids are used in
// the order given, whatever their times, so swapping them swaps what counts as new and what as
// lost.
int Diff(const QCommandLineParser& p, TBus&, const QStringList& args) {
  if (args.isEmpty() || args.size() > 3) {
    Err("give the installation and up to two snapshots: vornctl archive diff SITE [A [B]]");
    return exUsage;
  }
  TArchive a;
  if (!OpenArchive(p, a)) return exFailed;
  TInstallation inst;
  if (!Installation(p, a, args[0], false, nullptr, inst)) return exFailed;
  // Serves to pick the default snapshots by position; the contents compared below come from
  // LoadSnapshot.
  const QList<TSnapshot> all = a.Snapshots(inst.Stamp.Id);
  QUuid older, newer;
  if (args.size() >= 2 && !a.ResolveId("snapshot", inst.Stamp.Id, args[1], older)) {
    Err(a.Error());
    return exFailed;
  }
  if (args.size() == 3 && !a.ResolveId("snapshot", inst.Stamp.Id, args[2], newer)) {
    Err(a.Error());
    return exFailed;
  }
  // Without B the newest; without A the one before the newest.
  if (args.size() < 3) {
    // Has to come before last(), which must not be called on an empty list.
    if (all.isEmpty()) {
      Err(QStringLiteral("%1 has no snapshot").arg(inst.Name));
      return exFailed;
    }
    newer = all.last().Stamp.Id;
  }
  if (args.size() < 2) {
    // At least two are needed for the index size() - 2 to be valid. With one id given this check
    // is skipped, as only the newest is then taken by default.
    if (all.size() < 2) {
      Err(QStringLiteral("%1 has only one snapshot: nothing to compare it with").arg(inst.Name));
      return exFailed;
    }
    older = all[all.size() - 2].Stamp.Id;
  }
  TSnapshot sa, sb;
  if (!a.LoadSnapshot(older, sa) || !a.LoadSnapshot(newer, sb)) {
    Err(a.Error());
    return exFailed;
  }
  const TSnapshotDiff d = DiffSnapshots(sa, sb);
  // A module at a new address with its type and item kept is a move.
  QJsonArray moved;
  QStringList movedTexts;
  for (const TCompareMove& m : d.Compare.Moved) {
    // The JSON keeps a move's parts as separate fields, while the text form uses the one line made
    // by the move itself. Both are gathered in the same pass.
    moved.append(QJsonObject{{"from", m.From.At}, {"to", m.To.At}, {"type", m.To.Type}, {"item", m.To.Item}});
    movedTexts << m.Text();
  }
  if (p.isSet("json")) {
    PrintJson({{"from", Full(older)},
               {"to", Full(newer)},
               {"identical", QJsonArray::fromStringList(d.Compare.Identical)},
               {"new", QJsonArray::fromStringList(d.Compare.New)},
               {"lost", QJsonArray::fromStringList(d.Compare.Lost)},
               {"moved", moved},
               {"changed", QJsonArray::fromStringList(d.Changed)}});
  } else {
    Out(QStringLiteral("From %1 (%2) to %3 (%4)")
            .arg(Short(older), When(sa.Stamp.At), Short(newer), When(sb.Stamp.At)));
    // Prints a title and then the entries, or the given sentence when the list is empty, so the
    // five sections appear in the same order on every run.
    auto section = [](const char* title, const QStringList& list, const char* none) {
      Out(QString::fromLatin1(title));
      if (list.isEmpty()) Out(QStringLiteral("  ") + QString::fromLatin1(none));
      for (const QString& e : list) Out(QStringLiteral("  ") + e);
    };
    section("Identical modules", d.Compare.Identical, "No identical modules found");
    section("New modules", d.Compare.New, "No new modules found");
    section("Lost modules", d.Compare.Lost, "No lost modules found");
    section("Moved modules", movedTexts, "No moved modules found");
    section("Changed texts", d.Changed, "No changed texts found");
  }
  // The exit code tells scripts the outcome: exOk only when nothing is new, lost, moved or
  // changed. Any difference gives exFailed, the same code as a real error, so a script that must
  // tell them apart has to look at the output.
  return d.Compare.New.isEmpty() && d.Compare.Lost.isEmpty() && d.Compare.Moved.isEmpty() &&
                 d.Changed.isEmpty()
             ? exOk
             : exFailed;
}

// Works out which memory and parameters to back up. Without --from and --to it is the whole
// EEPROM, and --eeprom changes nothing then. With both it is RAM unless --eeprom is set. Giving
// just one of them is an error.
bool RangeOptions(const QCommandLineParser& p, TMemoryType& mem, int& first, int& last) {
  mem = mtEEPROM;
  first = 0;
  last = TVornCtrl::MaxParam;
  if (!p.isSet("from") && !p.isSet("to")) return true;
  mem = p.isSet("eeprom") ? mtEEPROM : mtRAM;
  // The order of the tests matters: --from is parsed into first, which is then the lower limit for
  // --to. With --from at 16, a --to of 15 is refused and 16 is accepted as a range of one
  // parameter.
  if (!p.isSet("from") || !p.isSet("to") || !ParseNumber(p.value("from"), 0, TVornCtrl::MaxParam, first) ||
      !ParseNumber(p.value("to"), first, TVornCtrl::MaxParam, last)) {
    Err("give both --from and --to, within $0000-$3FFF, --from not after --to");
    return false;
  }
  return true;
}

// Reads a module's range over the bus and stores it. The arguments are checked first, then the
// archive is opened, then the bus, so a wrong option or an unreachable archive is found before a
// read that may take long.
int Backup(const QCommandLineParser& p, TBus& bus, const QStringList& args) {
  TSel at;
  if (args.size() != 2) {
    Err("give the installation and the module: vornctl archive backup SITE G.S");
    return exUsage;
  }
  if (!ModuleArg(args, 1, at)) return exUsage;
  TMemoryType mem;
  int first, last;
  if (!RangeOptions(p, mem, first, last)) return exUsage;
  TArchive a;
  if (!OpenArchive(p, a)) return exFailed;
  // A nonzero result is the exit code to end with. The bus comes before the installation because a
  // new installation takes its bus settings from it.
  if (int r = OpenBus(p, bus)) return r;
  const TSel sel = ModuleSel(bus, at);
  TInstallation inst;
  if (!Installation(p, a, args[0], true, &bus, inst)) return exFailed;
  TParamBackup b;
  b.Installation = inst.Stamp.Id;
  b.Group = sel.Group();
  b.StnAddr = sel.StnAddr();
  b.Memory = mem;
  b.First = first;
  QString why;
  // b.Values is stored only if the whole range was read, so a kept backup has a value for each
  // parameter from first to last.
  if (!ReadRange(bus, sel, mem, first, last, b.Values, why)) {
    Err(QStringLiteral("%1: %2; no backup kept").arg(ModuleName(sel), why));
    return exFailed;
  }
  // Fills in the type and item text after the read, so nothing is spent on them when the read
  // fails. Restore can later use the item text to find this backup for a module at another
  // address.
  ModuleIdentity(a, inst, bus.ctrl.get(), sel, b.TypeId, b.Item);
  if (!a.AddBackup(b)) {
    Err(a.Error());
    return exFailed;
  }
  if (p.isSet("json")) {
    QJsonObject o = StampJson(b.Stamp);
    o["installation"] = inst.Name;
    o["module"] = ModuleName(sel);
    o["type"] = b.TypeId;
    o["item"] = b.Item;
    o["memory"] = mem == mtRAM ? "RAM" : "EEPROM";
    o["from"] = first;
    o["to"] = last;
    PrintJson(o);
  } else {
    Out(QStringLiteral("Backup %1 of %2 kept: %3 %4 to %5 (%6 parameters).")
            .arg(Short(b.Stamp.Id), ModuleName(sel), mem == mtRAM ? "RAM" : "EEPROM", Hex4(first), Hex4(last))
            .arg(b.Values.size()));
  }
  return exOk;
}

// Picks a backup, shows how the module differs from it, downloads it and records the outcome as an
// event. There is no question between the comparison and the download, and the download also runs
// when nothing differs.
int Restore(const QCommandLineParser& p, TBus& bus, const QStringList& args) {
  TSel at;
  if (args.size() != 2) {
    Err("give the installation and the module: vornctl archive restore SITE G.S");
    return exUsage;
  }
  if (!ModuleArg(args, 1, at)) return exUsage;
  TArchive a;
  if (!OpenArchive(p, a)) return exFailed;
  TInstallation inst;
  // Looked up before the bus is opened, so an unknown installation fails without touching the
  // line.
  if (!Installation(p, a, args[0], false, nullptr, inst)) return exFailed;
  if (int r = OpenBus(p, bus)) return r;
  const TSel sel = ModuleSel(bus, at);
  TParamBackup b;
  // ResolveId is given this installation's id, so a shortened id is matched among its backups. A
  // backup named this way is taken even if it was made at another address, which is how a module
  // can be restored elsewhere.
  if (p.isSet("backup")) {
    QUuid id;
    if (!a.ResolveId("backup", inst.Stamp.Id, p.value("backup"), id) || !a.LoadBackup(id, b)) {
      Err(a.Error());
      return exFailed;
    }
  } else {
    // The module that had the address, else the one with the item text the
    // new module was given.
    const QString item = bus.ctrl->EEPromReadText(&sel, TVornCtrl::ItemTextParam, 31);
    if (!a.NewestBackupFor(inst.Stamp.Id, sel.Group(), sel.StnAddr(), item, b)) {
      Err(a.Error());
      return exFailed;
    }
  }
  // The last address is included, hence the minus 1: a backup from $0100 with 16 values ends at
  // $010F.
  const int last = b.First + int(b.Values.size()) - 1;
  QVector<quint16> now;
  QString why;
  // Reads the same memory and range the backup covers, so the two can be compared value by value.
  // If the module cannot be read in full, the command ends here with nothing written.
  if (!ReadRange(bus, sel, b.Memory, b.First, last, now, why)) {
    Err(QStringLiteral("%1: %2; nothing written").arg(ModuleName(sel), why));
    return exFailed;
  }
  // The count goes into the output and the event in both forms, while the lines are printed only
  // as text. If 25 parameters differ and 20 lines are shown, the text ends with 5 more.
  int differs = 0;
  const QStringList lines = DiffValues(b, now, p.isSet("json") ? 0 : 20, &differs);
  if (!p.isSet("json")) {
    Out(QStringLiteral("Backup %1 (%2, %3 %4 to %5): %6 parameter%7 differ%8 on %9.")
            .arg(Short(b.Stamp.Id), When(b.Stamp.At), b.Memory == mtRAM ? "RAM" : "EEPROM", Hex4(b.First),
                 Hex4(last))
            .arg(differs)
            .arg(differs == 1 ? "" : "s")
            .arg(differs == 1 ? "s" : "")
            .arg(ModuleName(sel)));
    for (const QString& l : lines) Out("  " + l);
    if (differs > lines.size()) Out(QStringLiteral("  ... and %1 more").arg(differs - lines.size()));
  }

  // Lives until the function returns, so the file is there for as long as the download reads it.
  QTemporaryDir tmp;
  const QString file = tmp.filePath("restore.cfg");
  if (!WriteBackupCfg(b, file, &why)) {
    Err(why);
    return exFailed;
  }
  const QList<TSel> modules{sel};
  // Starts as stopped, so a download that ends without a result for the module counts as not
  // restored.
  int status = dlStopped;
  QString cause, verified;
  // verifiedOk starts as true because without --verify no verify result is asked for, and the exit
  // code must then rest on the download's status alone.
  bool ended = false, verifiedOk = true;
  TProgressBar bar;
  TCliReceiver rx;
  const qint64 size = QFileInfo(file).size();
  rx.onTools = [&](int code, qintptr l, const QString& text) {
    if (code == tmDlCause) cause = text;
    if (code == tmDlProgress) bar.Show(l, size, QStringLiteral("Restoring %1").arg(ModuleName(sel)));
    // The message carries a pointer to the result as a number. The text and the verdict are copied
    // out inside the callback, and the pointer is not kept after it.
    if (code == tmDlVerified && l) {
      const auto* r = reinterpret_cast<const TDlVerifyResult*>(l);
      verified = r->Text();
      verifiedOk = r->Ok();
    }
    if (code == tmDlModuleEnd) status = int(l);
    if (code == tmDlDestroyed) ended = true;
  };
  TLoadThreadsCtrl load;
  if (!load.StartDownload(bus.ctrl.get(), &rx, file, &modules, p.isSet("verify"))) {
    Err("the download did not start");
    return exFailed;
  }
  // The same wait as in ReadRange: the callback writes to locals by reference, so the thread has
  // to be gone before they are read or go out of scope.
  RunUntil([&] { return ended && load.Status() == tWaiting; }, [&] { load.Abort(TAbort::tAll); });
  bar.Clear();
  // The cause sent during the download is preferred, as it is more exact than the general text for
  // the status.
  const QString result = status == dlOk ? QStringLiteral("restored")
                                        : QStringLiteral("not restored: ") +
                                              (cause.isEmpty() ? DownloadStatusText(status) : cause);
  // The bus work is done either way; the archive says what it was.
  TArchiveEvent ev;
  ev.Installation = inst.Stamp.Id;
  ev.Kind = "restore";
  ev.Module = ModuleName(sel);
  ev.Before = QStringLiteral("%1 parameters differed").arg(differs);
  // The verify text is added only when there is one, and the same sentence is stored in the
  // archive and shown to the user.
  ev.After = verified.isEmpty() ? result : result + "; " + verified;
  ev.Backup = b.Stamp.Id;
  const bool logged = a.AddEvent(ev);
  if (!logged) Err(a.Error());
  // A download that succeeded but did not verify is still a failure for the exit code, though the
  // JSON reports the two separately. Without --verify the JSON field verified is null rather than
  // true.
  const bool ok = status == dlOk && verifiedOk;
  if (p.isSet("json")) {
    QJsonObject o{
        {"installation", inst.Name},  {"module", ModuleName(sel)},
        {"backup", Full(b.Stamp.Id)}, {"differed", differs},
        {"restored", status == dlOk}, {"verified", p.isSet("verify") ? QJsonValue(verifiedOk) : QJsonValue()},
        {"result", ev.After}};
    PrintJson(o);
  } else {
    Out(QStringLiteral("%1  %2").arg(ModuleName(sel), ev.After));
  }
  // An event that could not be stored also fails the command, even though the module has been
  // written, because the history would otherwise lack the restore unnoticed.
  return ok && logged ? exOk : exFailed;
}

// Stores saved searches as snapshots and PLC program files as backups, without opening the bus. A
// file that fails is reported and the next one tried; what was stored before stays, and the exit
// code is exOk only if each file was taken.
int Import(const QCommandLineParser& p, TBus&, const QStringList& args) {
  if (args.size() < 2) {
    Err("give the installation and at least one file: vornctl archive import SITE FILE...");
    return exUsage;
  }
  TSel module;
  const bool hasModule = p.isSet("module");
  if (hasModule && !ParseModule(p.value("module"), module)) {
    Err("--module takes G.S");
    return exUsage;
  }
  // Checked over the whole list before the archive is opened, so a missing --module does not leave
  // half of the files imported.
  for (int i = 1; i < args.size(); ++i)
    if (args[i].endsWith(".cfg", Qt::CaseInsensitive) && !hasModule) {
      Err("a PLC program file holds no module address: give it with --module G.S");
      return exUsage;
    }
  TArchive a;
  if (!OpenArchive(p, a)) return exFailed;
  TInstallation inst;
  if (!Installation(p, a, args[0], true, nullptr, inst)) return exFailed;
  bool all = true;
  QJsonArray kept;
  for (int i = 1; i < args.size(); ++i) {
    // Looked at between files, so the file in work is finished first. With four files and i at 3,
    // two are done and the text says 2 of 4.
    if (Interrupted()) {
      Err(QStringLiteral("interrupted after %1 of %2 files").arg(i - 1).arg(args.size() - 1));
      all = false;
      break;
    }
    const QString& f = args[i];
    QString error;
    if (f.endsWith(".cmp", Qt::CaseInsensitive)) {
      TSearchTreeModel model;
      if (!model.LoadFromFile(f, &error)) {
        Err(error);
        all = false;
        continue;
      }
      TSnapshot s;
      s.Installation = inst.Stamp.Id;
      // The range that was searched is not known here, so the file's name stands in its place and
      // the history shows where the snapshot came from.
      s.Range = "imported from " + QFileInfo(f).fileName();
      s.TakeModules(model);
      if (!a.AddSnapshot(s)) {
        Err(a.Error());
        all = false;
        continue;
      }
      kept.append(QJsonObject{{"file", f}, {"snapshot", Full(s.Stamp.Id)}});
      if (!p.isSet("json"))
        Out(QStringLiteral("%1: snapshot %2, %3 entries").arg(f, Short(s.Stamp.Id)).arg(s.Modules.size()));
    } else if (f.endsWith(".cfg", Qt::CaseInsensitive)) {
      QList<TParamBackup> backups;
      if (!BackupsFromCfg(f, backups, &error)) {
        Err(error);
        all = false;
        continue;
      }
      // One program file can hold several blocks, and each becomes a backup of its own. They share
      // the one address from --module, since the file has none.
      for (TParamBackup& b : backups) {
        b.Installation = inst.Stamp.Id;
        b.Group = module.Group();
        b.StnAddr = module.StnAddr();
        // No bus is open during an import, so ModuleIdentity gets the controller of a fresh TBus
        // that was never opened.
        TBus none;
        ModuleIdentity(a, inst, none.ctrl.get(), module, b.TypeId, b.Item);
        if (!a.AddBackup(b)) {
          Err(a.Error());
          all = false;
          // Leaves only the loop over this file's blocks; the outer loop goes on with the next
          // file. Blocks already stored stay and are listed in kept.
          break;
        }
        kept.append(QJsonObject{{"file", f}, {"backup", Full(b.Stamp.Id)}});
        if (!p.isSet("json"))
          Out(QStringLiteral("%1: backup %2, %3 %4 words from %5")
                  .arg(f, Short(b.Stamp.Id), b.Memory == mtRAM ? "RAM" : "EEPROM")
                  .arg(b.Values.size())
                  .arg(Hex4(b.First)));
      }
    } else {
      Err(QStringLiteral("%1: neither a saved search (.cmp) nor a PLC program file (.cfg)").arg(f));
      all = false;
    }
  }
  if (p.isSet("json")) PrintJson({{"installation", inst.Name}, {"kept", kept}, {"complete", all}});
  return all ? exOk : exFailed;
}

// Writes the installation's snapshots, backups and history into a folder, which is made if needed.
// The first failure ends the command, and files written until then stay in the folder.
int Export(const QCommandLineParser& p, TBus&, const QStringList& args) {
  if (args.size() != 2) {
    Err("give the installation and a folder: vornctl archive export SITE DIR");
    return exUsage;
  }
  TArchive a;
  if (!OpenArchive(p, a)) return exFailed;
  TInstallation inst;
  if (!Installation(p, a, args[0], false, nullptr, inst)) return exFailed;
  QDir dir(args[1]);
  if (!QDir().mkpath(dir.absolutePath())) {
    Err(QStringLiteral("cannot make the folder %1").arg(dir.absolutePath()));
    return exFailed;
  }
  // Puts the UTC time first so that names sort by age, and the short id after it to tell apart
  // records of the same second: 20240102T030405Z-1a2b3c4d.
  auto stampName = [](const TArchiveStamp& s) {
    return s.At.toUTC().toString("yyyyMMdd'T'HHmmss'Z'-") + Short(s.Id);
  };
  QStringList written;
  QString error;
  // The list serves only for the ids; each record is loaded in turn inside the loop, so just one
  // loaded snapshot is held at a time.
  for (const TSnapshot& head : a.Snapshots(inst.Stamp.Id)) {
    TSnapshot s;
    TSearchTreeModel model;
    if (!a.LoadSnapshot(head.Stamp.Id, s)) {
      Err(a.Error());
      return exFailed;
    }
    // Turns the stored modules back into a search tree, the reverse of TakeModules, so the normal
    // save writes a file that import can read again.
    s.FillModel(model);
    const QString f = dir.filePath(stampName(s.Stamp) + ".cmp");
    if (!model.SaveToFile(f, &error)) {
      Err(error);
      return exFailed;
    }
    written << f;
  }
  for (const TParamBackup& head : a.Backups(inst.Stamp.Id)) {
    TParamBackup b;
    if (!a.LoadBackup(head.Stamp.Id, b)) {
      Err(a.Error());
      return exFailed;
    }
    // The address and memory are in the name because the program file holds no module address; on
    // import it has to be given again with --module. A RAM backup of 03.12 ends in -03.12-RAM.cfg.
    const QString f = dir.filePath(
        QStringLiteral("%1-%2-%3.cfg")
            .arg(stampName(b.Stamp), ModuleOf(b.Group, b.StnAddr), b.Memory == mtRAM ? "RAM" : "EEPROM"));
    if (!WriteBackupCfg(b, f, &error)) {
      Err(error);
      return exFailed;
    }
    written << f;
  }
  // The history as CSV, every field quoted.
  auto csv = [](QString s) { return '"' + s.replace('"', "\"\"") + '"'; };
  QByteArray text = "time,id,kind,user,host,version,text\r\n";
  static const char* const kinds[] = {"snapshot", "backup", "event"};
  // Quotes inside a field are doubled, so say "ok" becomes "say ""ok""", and commas or line breaks
  // in a text stay within its field. The column order has to match the header line above.
  for (const THistoryEntry& e : a.History(inst.Stamp.Id))
    text += QStringList{csv(e.Stamp.At.toUTC().toString(Qt::ISODateWithMs)),
                        csv(Full(e.Stamp.Id)),
                        csv(kinds[e.Kind]),
                        csv(e.Stamp.User),
                        csv(e.Stamp.Host),
                        csv(e.Stamp.Version),
                        csv(e.Text)}
                .join(',')
                .toUtf8() +
            "\r\n";
  const QString h = dir.filePath("history.csv");
  if (!WriteFileSafely(h, text, &error)) {
    Err(error);
    return exFailed;
  }
  // Added only after the write succeeded, so the list and the count name files that exist; the
  // count includes this one.
  written << h;
  if (p.isSet("json"))
    PrintJson({{"installation", inst.Name}, {"files", QJsonArray::fromStringList(written)}});
  else
    Out(QStringLiteral("%1 files written to %2.").arg(written.size()).arg(dir.absolutePath()));
  return exOk;
}

// Copies in both directions between two archives. Both locations come from the arguments, so
// --archive and the stored setting play no part.
int Sync(const QCommandLineParser& p, TBus&, const QStringList& args) {
  if (args.size() != 2) {
    Err("give both archives: vornctl archive sync FROM TO (a file's path or a postgresql:// address)");
    return exUsage;
  }
  TArchive from, to;
  if (!from.Open(args[0])) {
    Err(from.Error());
    return exFailed;
  }
  if (!to.Open(args[1])) {
    Err(to.Error());
    return exFailed;
  }
  TArchive::TSyncCount up, down;
  QString error;
  // Between batches only: each batch is one transaction, whole or not at all.
  const auto go = [] { return !Interrupted(); };
  // The second direction runs only if the first succeeded. If FROM holds A and B and TO holds B
  // and C, the first copies A and the second C, and both end with the same three. A run cut short
  // can be repeated, since only what is missing is copied.
  const bool ok =
      TArchive::CopyMissing(from, to, up, &error, go) && TArchive::CopyMissing(to, from, down, &error, go);
  auto counts = [](const TArchive::TSyncCount& c) {
    return QJsonObject{{"installations", c.Installations},
                       {"snapshots", c.Snapshots},
                       {"backups", c.Backups},
                       {"events", c.Events}};
  };
  if (p.isSet("json")) {
    QJsonObject o{{"from", from.Location()},
                  {"to", to.Location()},
                  {"copiedTo", counts(up)},
                  {"copiedFrom", counts(down)},
                  {"complete", ok}};
    // The counts are printed in either case, so a run that broke off still shows what it copied;
    // the error field is there only when complete is false.
    if (!ok) o["error"] = error;
    PrintJson(o);
  } else {
    auto line = [](const TArchive::TSyncCount& c) {
      return QStringLiteral("%1 installations, %2 snapshots, %3 backups, %4 events")
          .arg(c.Installations)
          .arg(c.Snapshots)
          .arg(c.Backups)
          .arg(c.Events);
    };
    Out(QStringLiteral("To %1: %2.").arg(to.Location(), line(up)));
    Out(QStringLiteral("To %1: %2.").arg(from.Location(), line(down)));
  }
  if (!ok)
    Err(QStringLiteral("the sync did not finish (%1); what was copied is whole, run it again").arg(error));
  return ok ? exOk : exFailed;
}

// Picks the job by the first word and hands it the rest, so in the jobs args[0] is already the
// installation, or the first archive for sync. The bus is passed on unopened: snapshot, backup and
// restore open it themselves, and the others work without one.
int Archive(const QCommandLineParser& p, TBus& bus) {
  QStringList args = p.positionalArguments();
  if (args.isEmpty()) {
    Err("give what to do: sites, snapshot, history, diff, backup, restore, import, export or sync");
    return exUsage;
  }
  const QString what = args.takeFirst();
  if (what == "sites") {
    if (!args.isEmpty()) {
      Err("sites takes no arguments");
      return exUsage;
    }
    return Sites(p, bus);
  }
  // The table needs one signature for its entries, which is why sites, having no arguments, is
  // handled before it. A new job needs a line here and its name in the message above and in the
  // help text below.
  static const struct {
    const char* name;
    int (*run)(const QCommandLineParser&, TBus&, const QStringList&);
  } jobs[] = {{"snapshot", &Snapshot}, {"history", &History}, {"diff", &Diff},     {"backup", &Backup},
              {"restore", &Restore},   {"import", &Import},   {"export", &Export}, {"sync", &Sync}};
  for (const auto& j : jobs)
    if (what == QLatin1String(j.name)) return j.run(p, bus, args);
  Err(QStringLiteral("unknown archive job \"%1\"; try vornctl archive --help").arg(what));
  return exUsage;
}

// One list serves all the jobs, so most descriptions begin with the job they belong to. The names
// must match the strings the jobs pass to isSet and value.
QList<QCommandLineOption> ArchiveOptions() {
  QCommandLineOption reconnect = ReconnectOption();
  // The shared option's own text is kept and only prefixed, so a change to it shows up here too.
  reconnect.setDescription("snapshot: " + reconnect.description());
  return {{"json", "Print the result as JSON."},
          reconnect,
          {"site", "For a new installation: the customer or site.", "text"},
          {"notes", "For a new installation: free notes.", "text"},
          {"quick", "snapshot: " + QuickSearchAssumptions()},
          {"groups", "snapshot: groups to search: all (default), G, or G1-G2 in the walk order.", "range"},
          {"stations", "snapshot: stations to search: all (default), S, or S1-S2.", "range"},
          {"save", "snapshot: also write the search as a saved search file (.cmp).", "file"},
          {"eeprom", "backup with --from/--to: EEPROM instead of RAM."},
          {"from", "backup: the first parameter.", "param"},
          {"to", "backup: the last parameter.", "param"},
          {"backup", "restore: this backup (its id or the start of it) instead of the newest.", "id"},
          {"verify", "restore: read every written parameter back."},
          {"module", "import: the module (G.S) a PLC program file belongs to.", "G.S"}};
}

}  // namespace

// Registers a single command whose jobs are told apart by Archive. The functions above have
// internal linkage, so the option list and the entry point are reached from outside through the
// two pointers at the end. The help text is written by hand and has to be kept in step with the
// jobs and their defaults.
QList<TCommand> ArchiveCommands() {
  return {
      {"archive", "JOB [ARGS...]", "the site archive: snapshots, history, parameter backups, restore, sync",
       "The site archive keeps each installation's searches (snapshots), its modules'\n"
       "parameters (backups) and what was done on its bus (events), each record with\n"
       "its id, time (UTC), user, host and program version, never changed.\n"
       "\n"
       "  sites                         the installations of the archive\n"
       "  snapshot SITE                 search the bus (every text; --groups,\n"
       "                                --stations) and keep it\n"
       "  history SITE                  snapshots, backups and events in time order\n"
       "  diff SITE [A [B]]             compare snapshots (default: the newest two;\n"
       "                                with A: A and the newest): identical, new,\n"
       "                                lost modules and changed texts; exit 0 if same\n"
       "  backup SITE G.S               keep the module's whole EEPROM ($0000-$3FFF),\n"
       "                                or --from P --to P of its RAM (--eeprom)\n"
       "  restore SITE G.S              show what differs from the newest backup of the\n"
       "                                module at that address (or with its item text)\n"
       "                                and download it (--backup ID, --verify)\n"
       "  import SITE FILE...           keep saved searches (.cmp) and PLC program\n"
       "                                files (.cfg, with --module G.S)\n"
       "  export SITE DIR               write every snapshot (.cmp), backup (.cfg) and\n"
       "                                the history (history.csv) into DIR\n"
       "  sync FROM TO                  copy what each archive lacks into it, both ways\n"
       "\n"
       "A new installation is made by snapshot, backup and import (--site, --notes).\n"
       "The archive: --archive PATH|URL, else $VORN_ARCHIVE, else\n"
       "$XDG_DATA_HOME/Ravelmont/VORN/archive.sqlite. A team's server is named by\n"
       "a libpq address, postgresql://user@host/db?sslmode=verify-full (host=/folder\n"
       "for a Unix socket); its password comes from ~/.pgpass or the service file.",
       &ArchiveOptions, &Archive},
  };
}

}  // namespace vornctl
