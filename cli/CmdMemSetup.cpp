// SPDX-License-Identifier: GPL-3.0-or-later
// watch: the memory setup window's polling on a terminal.
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <map>

#include "cli/CliBus.h"
#include "cli/CliJson.h"
#include "settings/ConfigDir.h"
#include "settings/IniFile.h"
#include "settings/SetupData.h"
#include "tools/memsetup/model/MemSetupInfo.h"
#include "tools/memsetup/model/MemSetupThread.h"

namespace vornctl {
namespace {

// The values the watch has shown, and the lines for what changed.
class TWatchReceiver : public TToolsReceiver {
 public:
  // Both ends of the range belong to it. Watch passes a select of -1 when --select is absent, and
  // ShowHelp then has no parameter to match.
  TWatchReceiver(int from, int to, int select, bool json)
      : iFrom(from), iTo(to), iSelect(select), bJson(json) {}

  // What lParam holds depends on the code: a bus status with tmMemLineFailed, the parameter number
  // with tmMemReadFailed.
  void ToolsMessage(int code, qintptr lParam) override {
    // Watch waits on this flag, so the loop in RunUntil ends only after the polling has reported
    // its own end.
    if (code == tmMemDestroyed) bEnded = true;
    // The polling waits for a failed line and goes on when it is back.
    if (code == tmMemLineFailed)
      Err(QStringLiteral("%1  the line failed (%2); waiting for it (Ctrl-C ends)")
              .arg(Now(), MemSetupInfo::StatusText(TVornStatus(lParam))));
    if (code == tmMemLineBack) Err(QStringLiteral("%1  the line is back").arg(Now()));
    if (code != tmMemReadFailed) return;
    // Counts each failed read, also one that repeats the last failure and so prints nothing in
    // Show.
    ++iFailed;
    Show(int(lParam), Silent);
  }

  // Takes the polling's data records. One that cannot be decoded is dropped without a message, and
  // only help texts and values are handled.
  void CopyData(int id, const void* data, int size) override {
    TParamDataRec rec;
    if (!ParamDataRecFromCopyData(data, size, rec)) return;
    if (id == cdParamHelp) {
      ShowHelp(rec);
      return;
    }
    if (id != cdParamValues) return;
    // One record can carry a run of consecutive parameters: a record at 32 with 16 values stands
    // for parameters 32 to 47.
    for (int k = 0; k < rec.ValueCount(); ++k) {
      // Counted before Show filters by range and by change, so the total in the summary is reads,
      // not lines printed.
      ++iValues;
      Show(rec.ParamNr + k, rec.Value(k));
    }
  }

  bool Ended() const { return bEnded; }
  qint64 Values() const { return iValues; }
  qint64 Failed() const { return iFailed; }
  qint64 Changes() const { return iChanges; }

 private:
  // Stored in fShown in place of a value, so a parameter that falls silent and one that answers
  // again both count as changes.
  static constexpr int Silent = -1;

  // Local time with its offset from UTC, for the JSON lines.
  static QString IsoNow() {
    // The clock is read once, so time and offset belong together. Qt writes no offset for a plain
    // local time, hence the conversion to a fixed offset, which gives an ending such as +02:00.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
  }

  static QString Now() { return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz")); }

  // Prints a parameter only when it differs from what was last shown. The readings 5, 5, Silent, 5
  // give three lines and add 3 to iChanges.
  void Show(int param, int value) {
    // Records may reach past the range asked for; those parameters are neither printed nor
    // remembered.
    if (param < iFrom || param > iTo) return;
    auto it = fShown.find(param);
    // A parameter missing from the map has never been shown, so its first reading gets past this
    // test whatever it is. That is how the first sweep prints everything.
    if (it != fShown.end() && it->second == value) return;
    fShown[param] = value;
    ++iChanges;
    if (bJson) {
      QJsonObject o;
      o["time"] = IsoNow();
      o["param"] = param;
      if (value == Silent)
        o["silent"] = true;
      else
        o["value"] = value;
      Line(o);
    } else if (value == Silent) {
      Out(QStringLiteral("%1  %2  Silent").arg(Now(), Hex4(param)));
    } else {
      // The arg overload with several arguments takes strings only, so the decimal value is filled
      // in by a second call.
      Out(QStringLiteral("%1  %2  %3  %4").arg(Now(), Hex4(param), Hex4(value)).arg(value));
    }
  }

  // Help texts are not compared with earlier ones: each help record for the selected parameter
  // prints a line.
  void ShowHelp(const TParamDataRec& rec) {
    if (rec.ParamNr != iSelect) return;
    if (bJson) {
      QJsonObject o;
      o["time"] = IsoNow();
      o["param"] = rec.ParamNr;
      o["help1"] = rec.HelpText1();
      o["help2"] = rec.HelpText2();
      Line(o);
    } else {
      QString text = rec.HelpText1();
      if (!rec.HelpText2().isEmpty()) text += QStringLiteral(" / ") + rec.HelpText2();
      Out(QStringLiteral("%1  %2  help: %3").arg(Now(), Hex4(rec.ParamNr), text.isEmpty() ? "(none)" : text));
    }
  }

  // The true asks for the compact form, one object a line, so that a reader can take the output
  // line by line while the watch runs.
  static void Line(const QJsonObject& o) { PrintJsonDocument(o, true); }

  const int iFrom, iTo, iSelect;
  const bool bJson;
  // Last state shown for each parameter, a value or Silent.
  std::map<int, int> fShown;
  // The first two count reads, the third counts what Show printed, first sightings included.
  qint64 iValues = 0, iFailed = 0, iChanges = 0;
  bool bEnded = false;
};

// The polling settings of "VORNTools.ini" (the defaults without one), read
// only: vornctl never writes the program's settings.
void ReadPollingSettings(int& prio, bool& multi) {
  const QString file = vornconfig::ConfigDirOr(vornconfig::HomeDir()) + QStringLiteral("/VORNTools.ini");
  // Without the file both arguments keep what the caller put in, so the caller's values are the
  // defaults.
  if (!QFileInfo(file).isFile()) return;
  const IniFile ini(file);
  const QString section = QStringLiteral("MEMSETUP");
  // The current priority is passed as the default in its text form, so a missing key converts back
  // to the same setting.
  prio = TSetupData::StrToUpdatePrio(
      ini.readString(section, QStringLiteral("UPDATE_PRIO_PARAM"), TSetupData::UpdatePrioToStr(prio)));
  multi = ini.readBool(section, QStringLiteral("USE_MULT_PARAM_COM"), multi);
}

// Turns the word into the number the polling takes: 0 is off, and among the others a smaller
// number means a higher priority. An unknown word leaves prio untouched.
bool ParsePrio(const QString& text, int& prio) {
  static const std::map<QString, int> names{{"off", 0}, {"low", 15}, {"medium", 8}, {"high", 2}};
  const auto it = names.find(text.trimmed().toLower());
  if (it == names.end()) return false;
  prio = it->second;
  return true;
}

// All arguments are checked before the bus is opened, so a typing error is reported without
// touching the line.
int Watch(const QCommandLineParser& p, TBus& bus) {
  const QStringList a = p.positionalArguments();
  TSel at;
  if (!ModuleArg(a, 0, at)) return exUsage;
  if (a.size() != 1) {
    Err("watch takes one module; give the parameters with --from and --to");
    return exUsage;
  }
  // The -1 in to and select means not given; 0 could not say that, being a valid parameter.
  int from = 0, to = -1, select = -1;
  if (p.isSet("from") && !ParseNumber(p.value("from"), 0, TVornCtrl::MaxParam, from)) {
    Err("--from takes a parameter of $0000 to $3FFF");
    return exUsage;
  }
  if (p.isSet("to") && !ParseNumber(p.value("to"), 0, TVornCtrl::MaxParam, to)) {
    Err("--to takes a parameter of $0000 to $3FFF");
    return exUsage;
  }
  // The default is a window of 64 parameters, cut at the last one: from 0 it ends at 63, from
  // $3FF0 (16368) it would end at 16431 and is cut to 16383.
  if (to < 0) to = qMin(from + 63, int(TVornCtrl::MaxParam));
  if (to < from) {
    Err("--to must not come before --from");
    return exUsage;
  }
  if (p.isSet("select") && !ParseNumber(p.value("select"), 0, TVornCtrl::MaxParam, select)) {
    Err("--select takes a parameter of $0000 to $3FFF");
    return exUsage;
  }
  int prio = 0;
  if (p.isSet("prio") && !ParsePrio(p.value("prio"), prio)) {
    Err("--prio takes off, low, medium or high");
    return exUsage;
  }
  if (int r = OpenBus(p, bus)) return r;
  // The program's own polling settings, unless the options say otherwise.
  int setupPrio = 8;
  bool setupMulti = true;
  ReadPollingSettings(setupPrio, setupMulti);
  // Asks whether the option was given rather than looking at prio, because 0 is a real choice:
  // --prio off must win over the file.
  if (!p.isSet("prio")) prio = setupPrio;

  TMemSetupRec option;
  option.Sel = ModuleSel(bus, at);
  option.Memory = p.isSet("eeprom") ? mtEEPROM : mtRAM;
  option.startParam = from;
  option.stopParam = to;
  // Without --select the polling treats the first parameter as the selected one, while the
  // receiver still gets -1 and prints no help for it.
  option.SelParamNr = select >= 0 ? select : from;
  option.ParamNr = -1;
  option.UpdatePrio = prio;
  // The option can only switch block reads off; a file that has them off stays in force.
  option.UseMultParam = setupMulti && !p.isSet("single");

  // Declared before the polling controller, so it is destroyed after it and outlives the sender of
  // its messages.
  TWatchReceiver rx(from, to, select, p.isSet("json"));
  TMemSetupThreadCtrl polling;
  if (!polling.Start(bus.ctrl.get(), &rx, &option)) {
    Err("the polling did not start");
    return exFailed;
  }
  QElapsedTimer watched;
  watched.start();
  // Ctrl-C only asks the polling to stop. The loop goes on until Ended() is true, so late messages
  // still reach rx before its counters are read.
  RunUntil([&] { return rx.Ended(); }, [&] { polling.Stop(); });
  const QString range = QStringLiteral("%1-%2").arg(Hex4(from), Hex4(to));
  // The summary goes to standard error, which keeps standard output to the watched values, one
  // JSON object a line with --json.
  Err(QStringLiteral("watched %1 %2 (%3) for %4 s: %5 values read, %6 reads failed, %7 changes shown")
          .arg(ModuleName(at), range, option.Memory == mtEEPROM ? "EEPROM" : "RAM")
          .arg(double(watched.elapsed()) / 1000.0, 0, 'f', 1)
          .arg(rx.Values())
          .arg(rx.Failed())
          .arg(rx.Changes()));
  // Polling runs until it is interrupted: ending is never a success.
  return exFailed;
}

QList<QCommandLineOption> WatchOptions() {
  return {
      ReconnectOption(),

      {"from", "First parameter to watch (default 0).", "P"},
      {"to", "Last parameter to watch (default FROM+63).", "P"},
      {"eeprom", "EEPROM instead of RAM (read one parameter at a time)."},
      {"select", "The selected parameter: read more often, its help texts shown.", "P"},
      {"prio",
       "How often the selected parameter is read: off, low, medium or high\n"
       "(default: the program's setting).",
       "prio"},
      {"single", "No 16-parameter block reads."},
      {"json", "One JSON object a line."},
  };
}

}  // namespace

QList<TCommand> MemSetupCommands() {
  return {
      {"watch", "MODULE [--from P --to P] [--eeprom] [--json]", "watch parameters of a module live",
       "Polls parameters FROM to TO of MODULE as the memory setup window does and\n"
       "prints every value that changes (the first sweep prints them all), with its\n"
       "time: time, parameter, value in hex and decimal, or \"Silent\" for a read\n"
       "that failed. Runs until Ctrl-C, then says what it did (exit code 1).",
       &WatchOptions, &Watch},
  };
}

}  // namespace vornctl
