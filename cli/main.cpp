// vornctl: search, read, write, download and upload from the command line,
// on the same bus controller, threads and "VORNBus.ini" as the program.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bus/VornCtrls.h"
#include "cli/CliJobs.h"
#include "settings/VornSettings.h"
#include "threads/LoadThreads.h"
#include "threads/SearchThreads.h"

using namespace vornctl;

namespace {

void Out(const QString& s) {
  std::fputs((s + '\n').toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
}
void Err(const QString& s) {
  std::fputs((QStringLiteral("vornctl: ") + s + '\n').toLocal8Bit().constData(), stderr);
}

const char* kGeneralHelp =
    "The VORN bus from the command line: search it for modules, read and write\n"
    "their parameters, load PLC program files (.cfg) into them and read them back.\n"
    "\n"
    "Commands:\n"
    "  scan      search the bus and list the modules by group and group master\n"
    "  read      read RAM or EEPROM parameters of a module\n"
    "  write     write RAM or EEPROM parameters of a module\n"
    "  download  load a PLC program file into one or several modules\n"
    "  upload    save a range of a module's RAM or EEPROM into a PLC program file\n"
    "Run \"vornctl <command> --help\" for the arguments of a command.\n"
    "\n"
    "The bus is reached as the program reaches it: with the settings of VORNBus.ini\n"
    "in the settings folder ($VORN_CONFIG_DIR, else ~/.config/Ravelmont/VORN).\n"
    "--port/--baud/--timeout/--repeats or --net change them for this run only.\n"
    "Modules are given as GROUP.STATION (group 0 = no group), numbers in decimal\n"
    "or in hexadecimal with $ or 0x (parameters $0000 to $3FFF).\n"
    "\n"
    "Exit codes: 0 everything succeeded; 1 the bus could not be used, or a module,\n"
    "parameter or file failed, or the job was interrupted (Ctrl-C); 2 wrong usage.";

struct TCommand {
  const char* name;
  const char* args;
  const char* help;
};

const TCommand kCommands[] = {
    {"scan", "",
     "Searches the bus in the walk order (groups 0, 61, 62, 63, 1 to 60; stations 1\n"
     "to 63), following group masters into their groups, and prints the modules\n"
     "found by group and master; double addresses are listed as such."},
    {"read", "MODULE FIRST[-LAST]", "Reads parameters FIRST to LAST of MODULE (RAM unless --eeprom)."},
    {"write", "MODULE FIRST VALUE [VALUE...]",
     "Writes the values to parameters FIRST, FIRST+1, ... of MODULE (RAM unless\n"
     "--eeprom); stops at the first write that fails."},
    {"download", "FILE MODULE [MODULE...]",
     "Loads the PLC program file into each module in turn. A module that fails ends\n"
     "the list; Ctrl-C aborts the download."},
    {"upload", "FILE MODULE FIRST-LAST",
     "Reads parameters FIRST to LAST of MODULE's RAM (or EEPROM with --eeprom) into\n"
     "the PLC program file (an existing file is replaced)."},
};

// The parser's help with a usage line of our own: Qt's names the program by
// the path it was started with and knows nothing of the command.
[[noreturn]] void ShowHelp(const QCommandLineParser& p, const QString& usage) {
  QString h = p.helpText();
  h = QStringLiteral("Usage: ") + usage + h.mid(h.indexOf('\n'));
  std::fputs(h.toLocal8Bit().constData(), stdout);
  std::exit(exOk);
}

const TCommand* FindCommand(const QString& name) {
  for (const TCommand& c : kCommands)
    if (name == QLatin1String(c.name)) return &c;
  return nullptr;
}

// Options every command takes.
QList<QCommandLineOption> BusOptions() {
  return {
      {"settings", "Use this bus settings file instead of VORNBus.ini.", "file"},
      {"port", "Serial mode on this COM port (e.g. COM7).", "COMn"},
      {"baud", "Baud rate: 300, 600, 1200, 2400, 4800, 9600 or 19200.", "rate"},
      {"timeout", "Time-out of one try in ms (serial 1-99999, net 100-99999).", "ms"},
      {"repeats", "Serial repeat count (0-9999).", "n"},
      {"net", "Net mode through the gateway at address:port (port 1024-9999).", "address:port"},
      {"type", "Only modules of this type text (at most 3 characters).", "type"},
      {"item", "Only modules with this item text.", "item"},
  };
}

QList<QCommandLineOption> CommandOptions(const QString& cmd) {
  QList<QCommandLineOption> o;
  if (cmd == "scan") {
    o << QCommandLineOption("groups", "Groups to search: all (default), G, or G1-G2 in the walk order.", "range")
      << QCommandLineOption("stations", "Stations to search: all (default), S, or S1-S2.", "range")
      << QCommandLineOption("plc-name", "Read the PLC program name of every module found.")
      << QCommandLineOption("item-text", "Read the item text of every module found.")
      << QCommandLineOption("free-text", "Read the free text of every module found.")
      << QCommandLineOption("texts", "All three texts.")
      << QCommandLineOption("json", "Print the result as JSON.");
  } else if (cmd == "read" || cmd == "write" || cmd == "upload") {
    o << QCommandLineOption("eeprom", "EEPROM instead of RAM.");
  }
  return o;
}

// What a command works with.
struct TBus {
  std::unique_ptr<TSettings> settings;
  std::unique_ptr<TVornCtrl> ctrl;
  TSel filter;  // type and item filter
};

bool ApplyOverrides(const QCommandLineParser& p, TSettings& s) {
  int n = 0;
  if (p.isSet("port")) {
    const QString port = p.value("port").trimmed().toUpper();
    s.SetComMode(Serial);
    s.SerialData()->SetCOMPort(port);
    if (s.SerialData()->COMPort() != port) {
      Err(QStringLiteral("unknown serial port %1 (known: %2)").arg(port, s.SerialData()->ComPortList().join(", ")));
      return false;
    }
  }
  if (p.isSet("baud")) {
    bool known = false;
    if (ParseNumber(p.value("baud"), 300, 19200, n))
      for (int r : TVornCheckData::kBaudrates) known = known || r == n;
    if (!known) {
      Err(QStringLiteral("baud rate %1 is not one of 300, 600, 1200, 2400, 4800, 9600, 19200").arg(p.value("baud")));
      return false;
    }
    s.SerialData()->SetBaudrate(n);
  }
  if (p.isSet("repeats")) {
    if (!ParseNumber(p.value("repeats"), 0, 9999, n)) {
      Err("the repeat count must be 0 to 9999");
      return false;
    }
    s.SerialData()->SetRepeats(n);
  }
  if (p.isSet("net")) {
    const QString v = p.value("net").trimmed();
    const qsizetype colon = v.lastIndexOf(':');
    if (colon <= 0 || !ParseNumber(v.mid(colon + 1), 1024, 9999, n)) {
      Err("--net takes address:port with a port of 1024 to 9999");
      return false;
    }
    s.SetComMode(Net);
    s.NetData()->SetIPAddress(v.left(colon));
    s.NetData()->SetPortNumber(n);
  }
  if (p.isSet("timeout")) {
    const bool net = s.ComMode() == Net;
    if (!ParseNumber(p.value("timeout"), net ? 100 : 1, 99999, n)) {
      Err(net ? "the net time-out must be 100 to 99999 ms" : "the time-out must be 1 to 99999 ms");
      return false;
    }
    if (net)
      s.NetData()->SetTimeOut(n);
    else
      s.SerialData()->SetTimeOut(n);
  }
  return true;
}

// Opens the bus with the settings and the overrides; exUsage or exFailed on
// failure (already reported).
int OpenBus(const QCommandLineParser& p, TBus& bus) {
  bus.settings = p.isSet("settings") ? std::make_unique<TSettings>(p.value("settings")) : std::make_unique<TSettings>();
  bus.settings->Load();
  if (!ApplyOverrides(p, *bus.settings)) return exUsage;
  if (p.isSet("type")) bus.filter.Set_Type(p.value("type"));
  if (p.isSet("item")) bus.filter.SetItem(p.value("item"));
  TVornCtrl::SetFatalHandler([](const QString& caption, const QString& text) {
    Err(caption.trimmed() + ": " + QString(text).replace("\r\n", " "));
    std::exit(exFailed);
  });
  bus.ctrl = std::make_unique<TVornCtrl>(bus.settings.get());
  if (!bus.ctrl->Setup()) {
    Err(QStringLiteral("cannot open the bus (%1): %2")
            .arg(bus.settings->ToString(true), TVornCtrl::BusHandleErrorText(bus.ctrl->BusH())));
    return exFailed;
  }
  return exOk;
}

TSel ModuleSel(const TBus& bus, const TSel& at) {
  TSel s(at.Group(), at.StnAddr(), bus.filter._Type(), bus.filter.Item());
  return s;
}

// ------------------------------------------------------------------- scan

bool ParseGroups(const QString& range, int& from, int& to) {
  const QList<quint8>& order = WalkGroupOrder();
  if (range.compare("all", Qt::CaseInsensitive) == 0) {
    from = -1;
    return true;
  }
  if (!ParseRange(range, 0, 63, from, to)) {
    const QStringList parts = range.split('-');
    if (parts.size() != 2 || !ParseNumber(parts[0], 0, 63, from) || !ParseNumber(parts[1], 0, 63, to)) return false;
  }
  return order.indexOf(quint8(from)) <= order.indexOf(quint8(to));
}

int Scan(const QCommandLineParser& p, TBus& bus) {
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
      if (r.NodeType == tQ58Node) s += QStringLiteral("  (master of group %1)").arg(r.StnAddr, 2, 10, QChar('0'));
      if (!r.PLCName.isEmpty()) s += "  PLC: " + r.PLCName.str();
      if (!r.Item.isEmpty()) s += "  Item: " + r.Item.str();
      if (!r.Text.isEmpty()) s += "  Text: " + r.Text.str();
      while (s.endsWith(' ')) s.chop(1);
      Out(s);
    };
    std::function<void(int, int)> group = [&](int g, int indent) {
      Out(QString(indent, ' ') + (g == 0 ? QStringLiteral("No group") : QStringLiteral("Group %1").arg(g, 2, 10, QChar('0'))));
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

// ------------------------------------------------------------ read, write

bool ModuleArg(const QStringList& args, int i, TSel& sel) {
  if (args.size() <= i || !ParseModule(args[i], sel)) {
    Err(QStringLiteral("give the module as GROUP.STATION (e.g. 5.12), not \"%1\"").arg(args.value(i)));
    return false;
  }
  return true;
}

int Read(const QCommandLineParser& p, TBus& bus) {
  const QStringList a = p.positionalArguments();
  TSel at;
  int first = 0, last = 0;
  if (!ModuleArg(a, 0, at)) return exUsage;
  if (a.size() != 2 || !ParseRange(a[1], 0, TVornCtrl::MaxParam, first, last)) {
    Err("give the parameters as FIRST or FIRST-LAST within $0000-$3FFF");
    return exUsage;
  }
  if (int r = OpenBus(p, bus)) return r;
  const TSel sel = ModuleSel(bus, at);
  const bool eeprom = p.isSet("eeprom");
  int failed = 0;
  for (int par = first; par <= last && !Interrupted(); ++par) {
    quint16 v = 0;
    const TVornStatus st = eeprom ? bus.ctrl->EEPromRead(&sel, par, v) : bus.ctrl->RamRead(&sel, par, v);
    if (st == tOK) {
      Out(QStringLiteral("%1  %2  %3").arg(Hex4(par), Hex4(v)).arg(v));
    } else {
      Out(QStringLiteral("%1  -      %2").arg(Hex4(par), StatusText(st)));
      ++failed;
    }
  }
  if (failed) Err(QStringLiteral("%1 of %2 reads from %3 failed").arg(failed).arg(last - first + 1).arg(ModuleName(at)));
  return failed || Interrupted() ? exFailed : exOk;
}

int Write(const QCommandLineParser& p, TBus& bus) {
  const QStringList a = p.positionalArguments();
  TSel at;
  int first = 0;
  if (!ModuleArg(a, 0, at)) return exUsage;
  if (a.size() < 3 || !ParseNumber(a[1], 0, TVornCtrl::MaxParam, first)) {
    Err("give the first parameter ($0000-$3FFF) and at least one value");
    return exUsage;
  }
  QList<quint16> values;
  for (int i = 2; i < a.size(); ++i) {
    int v = 0;
    if (!ParseNumber(a[i], 0, 0xFFFF, v)) {
      Err(QStringLiteral("the value \"%1\" is not a number of 0 to 65535 ($FFFF)").arg(a[i]));
      return exUsage;
    }
    values.append(quint16(v));
  }
  if (first + values.size() - 1 > TVornCtrl::MaxParam) {
    Err("the values run past parameter $3FFF");
    return exUsage;
  }
  if (int r = OpenBus(p, bus)) return r;
  const TSel sel = ModuleSel(bus, at);
  const bool eeprom = p.isSet("eeprom");
  for (int i = 0; i < values.size(); ++i) {
    const int par = first + i;
    const TVornStatus st = eeprom ? bus.ctrl->EEPromWrite(&sel, par, values[i]) : bus.ctrl->RamWrite(&sel, par, values[i]);
    if (st != tOK) {
      Err(QStringLiteral("writing %1 to %2 of %3 failed: %4").arg(Hex4(values[i]), Hex4(par), ModuleName(at), StatusText(st)));
      return exFailed;
    }
    Out(QStringLiteral("%1  %2  written").arg(Hex4(par), Hex4(values[i])));
  }
  return exOk;
}

// ------------------------------------------------------ download, upload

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
  bool ended = false;
  TProgressBar bar;
  TCliReceiver rx;
  rx.onTools = [&](int code, qintptr l, const QString& text) {
    if (code == tmDlModuleStart) current = text;
    if (code == tmDlProgress) bar.Show(l, size, current);
    if (code == tmDlModuleEnd) {
      bar.Clear();
      statuses.append(int(l));
      Out(QStringLiteral("%1  %2").arg(ModuleName(modules[statuses.size() - 1]), DownloadStatusText(int(l))));
    }
    if (code == tmDlDestroyed) ended = true;
  };
  TLoadThreadsCtrl load;
  if (!load.StartDownload(bus.ctrl.get(), &rx, file, &modules)) {
    Err("the download did not start");
    return exFailed;
  }
  RunUntil([&] { return ended && load.Status() == tWaiting; }, [&] { load.Abort(TAbort::tAll); });
  bar.Clear();
  for (qsizetype i = statuses.size(); i < modules.size(); ++i)
    Out(QStringLiteral("%1  not loaded").arg(ModuleName(modules[i])));
  const bool all = statuses.size() == modules.size() && !statuses.contains(0) &&
                   std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == 1; });
  return all ? exOk : exFailed;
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("vornctl");

  // First the command; everything after it belongs to the command's parser.
  QCommandLineParser top;
  top.setApplicationDescription(QString::fromLatin1(kGeneralHelp));
  top.addHelpOption();
  top.addOptions(BusOptions());
  top.addPositionalArgument("command", "scan, read, write, download or upload.", "<command> [<args>]");
  const QString topUsage = QStringLiteral("vornctl [options] <command> [<args>]");
  top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  if (!top.parse(app.arguments())) {
    Err(top.errorText());
    return exUsage;
  }
  QStringList rest = top.positionalArguments();
  bool helpOnly = top.isSet("help") || top.isSet("help-all");
  if (rest.isEmpty()) {
    if (helpOnly) ShowHelp(top, topUsage);
    Err("no command given; try vornctl --help");
    return exUsage;
  }
  QString name = rest.takeFirst();
  if (name == "help") {
    if (rest.isEmpty()) ShowHelp(top, topUsage);
    name = rest.takeFirst();
    helpOnly = true;
  }
  const TCommand* cmd = FindCommand(name);
  if (!cmd) {
    Err(QStringLiteral("unknown command \"%1\"; try vornctl --help").arg(name));
    return exUsage;
  }

  QCommandLineParser p;
  p.setApplicationDescription(QString::fromLatin1(cmd->help));
  p.addHelpOption();
  p.addOptions(BusOptions());
  p.addOptions(CommandOptions(name));
  QStringList args{QStringLiteral("vornctl ") + name};
  // The bus options given before the command count too.
  for (const QCommandLineOption& o : BusOptions()) {
    const QString n = o.names().first();
    if (top.isSet(n)) args << "--" + n << top.value(n);
  }
  args << rest;
  if (!p.parse(args)) {
    Err(p.errorText());
    return exUsage;
  }
  if (helpOnly || p.isSet("help") || p.isSet("help-all"))
    ShowHelp(p, QStringLiteral("vornctl %1 [options] %2").arg(name, QString::fromLatin1(cmd->args)).trimmed());
  if (name == "scan" && !p.positionalArguments().isEmpty()) {
    Err("scan takes no arguments; give the range with --groups and --stations");
    return exUsage;
  }

  InstallInterruptHandler();
  TBus bus;
  int result = exUsage;
  if (name == "scan") result = Scan(p, bus);
  if (name == "read") result = Read(p, bus);
  if (name == "write") result = Write(p, bus);
  if (name == "download") result = Download(p, bus);
  if (name == "upload") result = Upload(p, bus);
  if (bus.ctrl) bus.ctrl->ExitVornBus();
  return result;
}
