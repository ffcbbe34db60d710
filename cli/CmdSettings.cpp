// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl settings: the bus settings as the program and every command use
// them, and, with --save, new ones stored as the bus settings window stores
// them (the same settings object and file writer).
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include "cli/CliBus.h"
#include "cli/CliJson.h"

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
  };
}

}  // namespace vornctl
