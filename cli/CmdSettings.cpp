// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl settings: the bus settings as the program and every command use
// them, and, with --save, new ones stored as the bus settings window stores
// them (the same settings object and file writer).
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/CliBus.h"
#include "cli/CliJson.h"
#include "threads/FindThreads.h"

namespace vornctl {

namespace {

QList<QCommandLineOption> SettingsOptions() {
  return {{"save",
           "Store the settings with the bus options given (--port, --baud, --timeout, "
           "--repeats, --net) in the settings file."},
          {"json", "Print the settings as one JSON document."}};
}

bool AnyBusOption(const QCommandLineParser& p) {
  for (const char* o : {"port", "baud", "timeout", "repeats", "net"})
    if (p.isSet(QString::fromLatin1(o))) return true;
  return false;
}

int RunSettings(const QCommandLineParser& p, TBus& bus) {
  if (!p.positionalArguments().isEmpty()) {
    Err(QStringLiteral("settings takes no arguments (\"%1\")").arg(p.positionalArguments().first()));
    return exUsage;
  }
  if (int r = LoadSettings(p, bus)) return r;
  TSettings& s = *bus.settings;
  // A value that is refused stores nothing.
  if (!ApplyBusOptions(p, s)) return exUsage;
  const bool save = p.isSet("save");
  if (save && !AnyBusOption(p)) {
    Err("--save stores the bus options given with it: give --port, --baud, --timeout, --repeats or --net");
    return exUsage;
  }
  if (save && !s.Save()) {
    Err(QStringLiteral("the bus settings could not be written: %1").arg(s.ErrorString()));
    return exFailed;
  }

  const TVornSerialData* sd = s.SerialData();
  const TVornNetData* nd = s.NetData();
  // The port of the settings, and the one a job would use while it is not
  // there (none: a job refuses to start).
  const QString asked = sd->FellBackFrom().isEmpty() ? sd->COMPort() : sd->FellBackFrom();
  const bool present = sd->FellBackFrom().isEmpty() && sd->COMPort() != QLatin1String("---");
  const QString device = present ? sd->COMPortDevice() : QString();
  const QString file = QDir::toNativeSeparators(s.IniFileName());
  const bool exists = QFileInfo::exists(s.IniFileName());

  if (p.isSet("json")) {
    QJsonObject o{
        {"file", file},
        {"fileExists", exists},
        {"saved", save},
        {"mode", s.ComModeStr()},
        {"check", s.CheckStr()},
        {"serial", QJsonObject{{"port", asked},
                               {"present", present},
                               {"device", device},
                               {"baud", sd->Baudrate()},
                               {"timeout", sd->TimeOut()},
                               {"repeats", sd->Repeats()}}},
        {"net",
         QJsonObject{{"address", nd->IPAddress()}, {"port", nd->PortNumber()}, {"timeout", nd->TimeOut()}}}};
    PrintJsonDocument(o, false);
    return exOk;
  }
  Out(QStringLiteral("File:      %1%2%3")
          .arg(file, exists ? QString() : QStringLiteral(" (missing: the defaults)"),
               save ? QStringLiteral(" (saved)") : QString()));
  Out(QStringLiteral("Mode:      %1").arg(s.ComModeStr()));
  Out(QStringLiteral("COM port:  %1%2")
          .arg(asked,
               present ? QStringLiteral(" (%1)").arg(device) : QStringLiteral(" (not on this computer)")));
  Out(QStringLiteral("Baud rate: %1").arg(sd->Baudrate()));
  Out(QStringLiteral("Time-out:  %1 ms").arg(sd->TimeOut()));
  Out(QStringLiteral("Repeats:   %1").arg(sd->Repeats()));
  Out(QStringLiteral("Gateway:   %1:%2, time-out %3 ms")
          .arg(nd->IPAddress())
          .arg(nd->PortNumber())
          .arg(nd->TimeOut()));
  return exOk;
}

// The window's search for working settings, through the same thread.
class TFindReceiver : public TCliReceiver {
 public:
  std::vector<std::unique_ptr<TSettings>> found;
  void CopyData(int id, const void* data, int size) override {
    if (id != cdComSetting || !data || size != int(sizeof(std::unique_ptr<TSettings>))) return;
    auto* p = static_cast<std::unique_ptr<TSettings>*>(const_cast<void*>(data));
    if (*p) found.push_back(std::move(*p));
  }
};

QJsonObject JsonSetting(const TSettings& s) {
  QJsonObject o{{"mode", s.ComModeStr()}, {"short", s.ToString(true)}};
  if (s.ComMode() == Serial) {
    o["port"] = s.SerialData()->COMPort();
    o["baud"] = s.SerialData()->Baudrate();
  } else {
    o["address"] = s.NetData()->IPAddress();
    o["netPort"] = s.NetData()->PortNumber();
  }
  return o;
}

QList<QCommandLineOption> FindOptions() {
  return {{"json", "Print the settings found as one JSON document."}};
}

int RunFind(const QCommandLineParser& p, TBus& bus) {
  if (!p.positionalArguments().isEmpty()) {
    Err(QStringLiteral("find takes no arguments (\"%1\")").arg(p.positionalArguments().first()));
    return exUsage;
  }
  if (int r = LoadSettings(p, bus)) return r;
  if (!ApplyBusOptions(p, *bus.settings)) return exUsage;
  bus.settings->SerialData()->searchForComPortsFromReg();
  // The search works on a copy of its own, as the window's does.
  std::unique_ptr<TSettings> work = bus.settings->Clone();
  TFindReceiver rx;
  bool ended = false;
  bool complete = false;
  int tries = 0;
  TProgressBar bar;
  const int total = int(work->SerialData()->ComPortList().size()) * 7 + kIPAddressListSize;
  rx.onTools = [&](int code, qintptr, const QString& text) {
    if (code == tmFindTrying) bar.Show(++tries, total, text);
    if (code == tmFindCompleted) complete = true;
    if (code == tmFindEnded) ended = true;
  };
  TFindThreadCtrls ctrl;
  if (!ctrl.Start(work.get(), &rx)) {
    Err("the search for settings could not be started");
    return exFailed;
  }
  RunUntil([&]() { return ended && ctrl.Status() == tWaiting; }, [&]() { ctrl.Stop(); });
  bar.Clear();
  const QStringList problems = TFindThread::PortProblems();
  if (p.isSet("json")) {
    QJsonArray list;
    for (const auto& s : rx.found) list << JsonSetting(*s);
    PrintJsonDocument(
        QJsonObject{
            {"found", list}, {"complete", complete}, {"problems", QJsonArray::fromStringList(problems)}},
        false);
  } else {
    for (size_t i = 0; i < rx.found.size(); ++i)
      Out(QStringLiteral("Setting %1: %2").arg(i + 1).arg(rx.found[i]->ToString(true)));
    for (const QString& why : problems) Err(why);
  }
  if (!complete) Err(QStringLiteral("the search was stopped after %1 tries").arg(tries));
  if (rx.found.empty()) {
    if (complete) Err("no settings were found that reach a VORN bus; check the wiring and connections");
    return exFailed;
  }
  return complete ? exOk : exFailed;
}

}  // namespace

QList<TCommand> SettingsCommands() {
  return {
      {"settings", "[--port COMn --baud RATE ... --save] [--json]",
       "show the bus settings, or store new ones",
       "Shows the bus settings every command and the program use: those of the\n"
       "settings file (--settings, else VORNBus.ini in the settings folder), with the\n"
       "bus options given applied. A COM port of the file that is not on this\n"
       "computer is named as such. With --save the settings with the bus options\n"
       "given are stored in the file, as the OK of the bus settings window stores\n"
       "them; a value out of range is refused and nothing is written. Exit code 1\n"
       "when the file cannot be read or written, 2 for a refused value.",
       SettingsOptions, RunSettings},
      {"find", "[--json]", "try every port, baud rate and gateway address and list those that work",
       "Tries every serial port of the computer at each baud rate, then the gateway\n"
       "address of the settings and the remembered ones, as Find of the bus settings\n"
       "window does, and lists each setting at which the bus answers. Ctrl-C stops\n"
       "the search. Store one with \"vornctl settings --port COMn --baud RATE --save\"\n"
       "(or --net ADDRESS:PORT). Exit code 0 when the search ran to its end and found\n"
       "a setting, 1 otherwise.",
       FindOptions, RunFind},
  };
}

}  // namespace vornctl
