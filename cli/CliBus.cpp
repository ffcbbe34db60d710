// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliBus.h"

#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "common/ListExport.h"

namespace vornctl {

void Out(const QString& s) {
  // Texts from the bus reach a terminal here: never as raw control sequences.
  WriteOut((ListExport::EscapeControls(s) + '\n').toLocal8Bit());
  FlushOut();
}
void Err(const QString& s) {
  std::fputs((QStringLiteral("vornctl: ") + s + '\n').toLocal8Bit().constData(), stderr);
}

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
      {"archive", "The site archive: an SQLite file or a postgresql:// address.", "PATH|URL"},
  };
}

QCommandLineOption ReconnectOption() {
  return {"reconnect",
          "When the bus is not there or is lost (device gone, port in use, no bus), wait for it and go on "
          "(Ctrl-C ends) instead of ending with an error."};
}

bool WantsReconnect(const QCommandLineParser& p) {
  return p.optionNames().contains(QStringLiteral("reconnect"));
}

int LineFailure(const TBus& bus, const QString& what) {
  const QString why = bus.ctrl ? bus.ctrl->LineProblem() : QString();
  Err(why.isEmpty() ? what : what + QStringLiteral(": ") + why);
  return exFailed;
}

namespace {
bool ApplyOverrides(const QCommandLineParser& p, TSettings& s) {
  int n = 0;
  if (p.isSet("port")) {
    const QString port = p.value("port").trimmed().toUpper();
    s.SetComMode(Serial);
    s.SerialData()->SetCOMPort(port);
    if (s.SerialData()->COMPort() != port) {
      Err(QStringLiteral("unknown serial port %1 (known: %2)")
              .arg(port, s.SerialData()->ComPortList().join(", ")));
      return false;
    }
  }
  if (p.isSet("baud")) {
    bool known = false;
    if (ParseNumber(p.value("baud"), 300, 19200, n))
      for (int r : TVornCheckData::kBaudrates) known = known || r == n;
    if (!known) {
      Err(QStringLiteral("baud rate %1 is not one of 300, 600, 1200, 2400, 4800, 9600, 19200")
              .arg(p.value("baud")));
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
    QString address;
    if (!TVornNetData::ParseAddressPort(p.value("net"), address, n)) {
      Err("--net takes address:port with a port of 1024 to 9999");
      return false;
    }
    s.SetComMode(Net);
    s.NetData()->SetIPAddress(address);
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

}  // namespace

int LoadSettings(const QCommandLineParser& p, TBus& bus) {
  if (p.isSet("settings") && !QFileInfo::exists(p.value("settings"))) {
    Err(QStringLiteral("the settings file \"%1\" does not exist").arg(p.value("settings")));
    return exUsage;
  }
  bus.settings =
      p.isSet("settings") ? std::make_unique<TSettings>(p.value("settings")) : std::make_unique<TSettings>();
  // Only the settings command writes the settings: without a file a job
  // runs on the defaults. A file it cannot read stops it: the defaults
  // would send on another line than the one the file names.
  if (QFileInfo::exists(bus.settings->IniFileName())) {
    if (!bus.settings->Load()) {
      Err(QStringLiteral("the bus settings cannot be used: %1").arg(bus.settings->ErrorString()));
      return exFailed;
    }
  } else {
    bus.settings->LoadDefault();
  }
  return exOk;
}

bool ApplyBusOptions(const QCommandLineParser& p, TSettings& s) {
  return ApplyOverrides(p, s);
}

int OpenBus(const QCommandLineParser& p, TBus& bus) {
  if (int r = LoadSettings(p, bus)) return r;
  // A port of the settings file that is not there is no reason to use
  // another one: an error, as for --port, or waited for.
  const QString missing = bus.settings->SerialData()->FellBackFrom();
  const bool reconnect = WantsReconnect(p);
  if (!missing.isEmpty() && bus.settings->ComMode() == Serial && !p.isSet("port") && !p.isSet("net")) {
    if (!reconnect) {
      Err(QStringLiteral("the port %1 of the settings file %2 is not on this computer (known: %3); "
                         "--reconnect waits for it")
              .arg(missing, bus.settings->IniFileName(),
                   bus.settings->SerialData()->ComPortList().join(", ")));
      return exFailed;
    }
    bus.settings->SerialData()->ForceCOMPort(missing);
  }
  if (!ApplyOverrides(p, *bus.settings)) return exUsage;
  if (p.isSet("type")) bus.filter.Set_Type(p.value("type"));
  if (p.isSet("item")) bus.filter.SetItem(p.value("item"));
  TVornCtrl::SetFatalHandler([](const QString& caption, const QString& text) {
    Err(caption.trimmed() + ": " + QString(text).replace("\r\n", " "));
    std::exit(exFailed);
  });
  bus.ctrl = std::make_unique<TVornCtrl>(bus.settings.get());
  if (reconnect) {
    // Said once for each reason, and once when the bus is back.
    auto said = std::make_shared<QString>();
    bus.ctrl->SetLineWaiter([said](const QString& problem) {
      if (Interrupted()) return false;
      const QString why = problem.isEmpty() ? QStringLiteral("the bus does not answer") : problem;
      if (why != *said) Err(QStringLiteral("waiting for the bus (Ctrl-C ends): %1").arg(why));
      *said = why;
      return true;
    });
    if (!bus.ctrl->Setup()) {
      Err(QStringLiteral("waiting for the bus (%1; Ctrl-C ends): %2")
              .arg(bus.settings->ToString(true), bus.ctrl->LineProblem()));
      while (!bus.ctrl->Setup() && !Interrupted()) QThread::msleep(250);
      if (Interrupted()) return exFailed;
      Err(QStringLiteral("the bus is open"));
    }
    return exOk;
  }
  if (!bus.ctrl->Setup()) {
    // Ctrl-C ends a connect that nothing answers: that is no verdict on the line.
    if (Interrupted()) {
      Err(QStringLiteral("interrupted while opening the bus (%1)").arg(bus.settings->ToString(true)));
      return exFailed;
    }
    Err(QStringLiteral("cannot open the bus (%1): %2")
            .arg(bus.settings->ToString(true), bus.ctrl->LineProblem()));
    return exFailed;
  }
  return exOk;
}

// Type and item come from the filter alone; those of the given selector are dropped.
TSel ModuleSel(const TBus& bus, const TSel& at) {
  TSel s(at.Group(), at.StnAddr(), bus.filter._Type(), bus.filter.Item());
  return s;
}

bool ModuleArg(const QStringList& args, int i, TSel& sel) {
  if (args.size() <= i || !ParseModule(args[i], sel)) {
    // value(i) gives an empty string when the argument is absent, where args[i] would be out of
    // range.
    Err(QStringLiteral("give the module as GROUP.STATION (e.g. 5.12), not \"%1\"").arg(args.value(i)));
    return false;
  }
  return true;
}

}  // namespace vornctl
