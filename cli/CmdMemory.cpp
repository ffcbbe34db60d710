// SPDX-License-Identifier: GPL-3.0-or-later
// read and write.
#include <QJsonArray>
#include <QThread>
#include <algorithm>

#include "cli/CliBus.h"
#include "cli/CliJson.h"

namespace vornctl {
namespace {

// No line, a shorted line or no device: every later exchange would fail too.
bool BusLost(TVornStatus st) {
  // A module that merely stays silent is not in this list: that is one failed parameter, and the
  // read goes on with the next.
  return st == tBUSFAIL || st == tSHORTED || st == tBADBUSHANDLE;
}

// Reads the range and returns success only when every parameter was read. Parameters that fail are
// listed with their reason and do not end the job; a lost bus does, unless --reconnect is set.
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
  // done counts parameters reported, whether read or failed; failed is the part of them without a
  // value.
  int failed = 0, done = 0;
  const bool json = p.isSet("json");
  QJsonArray values;
  // Each parameter passes through here once, in order. Text lines appear at once, while JSON
  // entries are collected for the single document at the end.
  auto show = [&](int par, TVornStatus st, quint16 v) {
    ++done;
    if (json) {
      QJsonObject o{{"parameter", par}};
      if (st == tOK)
        o["value"] = v;
      else
        o["error"] = StatusText(st);
      values.append(o);
    }
    if (st == tOK) {
      if (!json) Out(QStringLiteral("%1  %2  %3").arg(Hex4(par), Hex4(v)).arg(v));
    } else {
      if (!json) Out(QStringLiteral("%1  -      %2").arg(Hex4(par), StatusText(st)));
      ++failed;
    }
  };
  // A lost bus ends the job with one message instead of a line per
  // parameter; with --reconnect it is waited for (the COM name leads to the
  // adapter's stable name, so a re-plugged adapter is found again).
  bool stopped = false;
  // Returns true when the bus answers again and the read may go on, false when it must end: no
  // --reconnect, or Ctrl-C during the wait. The parameter given has not been counted in done, as
  // it is still to be read.
  auto waitForBus = [&](int par, TVornStatus st) {
    // The line's own reason ("Device gone: …") says more than the status.
    const QString why = bus.ctrl->LineProblem();
    const QString where = QStringLiteral("the bus was lost at %1 of %2 (%3)")
                              .arg(Hex4(par), ModuleName(at), why.isEmpty() ? StatusText(st) : why);
    if (!p.isSet("reconnect")) {
      Err(where + QStringLiteral(": %1 of %2 parameters read; --reconnect waits for the bus")
                      .arg(done)
                      .arg(last - first + 1));
      return false;
    }
    Err(where + QStringLiteral("; waiting for it (Ctrl-C ends)"));
    // Each try closes the bus and sets it up anew. A successful setup is not enough: a trial
    // exchange must also come back without one of the lost-bus statuses.
    while (!Interrupted()) {
      bus.ctrl->ExitVornBus();
      qint64 ms = 0;
      if (bus.ctrl->Setup() && !BusLost(bus.ctrl->TryToCom(ms))) {
        Err(QStringLiteral("the bus is back; reading on from %1").arg(Hex4(par)));
        return true;
      }
      // Waits about one second between tries (20 times 50 ms), in short sleeps so that Ctrl-C is
      // noticed within about 50 ms.
      for (int i = 0; i < 20 && !Interrupted(); ++i) QThread::msleep(50);
    }
    return false;
  };
  // RAM in blocks of 16, as the polling does; EEPROM, and a block the module
  // refuses, one parameter at a time.
  for (int par = first; par <= last && !Interrupted() && !stopped;) {
    // The last block may be shorter: parameters 0 to 19 are read as 16 and then 4. The for
    // statement has no step of its own, since par moves on inside the body.
    const int n = std::min(16, last - par + 1);
    if (!eeprom && n > 1) {
      // count goes in as the number wanted and is compared afterwards with the number delivered.
      quint16 block[16] = {};
      int count = n;
      // A block counts only when it is complete. Otherwise nothing of it has been shown yet, and
      // the single reads below start at the same par, so no parameter is listed twice.
      if (bus.ctrl->RamRead(&sel, par, count, block) == tOK && count == n) {
        for (int i = 0; i < n; ++i) show(par + i, tOK, block[i]);
        par += n;
        continue;
      }
    }
    // Covers at most this block's n parameters, after which the outer loop tries a block again.
    // One refused block thus does not slow down the rest of the range.
    for (int i = 0; i < n && !Interrupted();) {
      quint16 v = 0;
      const TVornStatus st = eeprom ? bus.ctrl->EEPromRead(&sel, par, v) : bus.ctrl->RamRead(&sel, par, v);
      // Tested before show, so a parameter hit by a lost bus is not listed as failed. After a
      // reconnect the outer loop starts a new block at this same par.
      if (BusLost(st)) {
        if (!waitForBus(par, st)) stopped = true;
        break;  // on from this parameter
      }
      // Any other failure is recorded for this parameter alone, and reading moves on.
      show(par, st, v);
      ++i;
      ++par;
    }
  }
  // Printed after an interruption or a lost bus too. Since done includes failed reads, "complete"
  // says that the whole range was tried; "failed" tells how many gave no value.
  if (json)
    PrintJsonDocument({{"module", JsonModule(at)},
                       {"memory", eeprom ? "EEPROM" : "RAM"},
                       {"parameters", values},
                       {"failed", failed},
                       {"complete", done == last - first + 1}},
                      false);
  if (Interrupted())
    Err(QStringLiteral("interrupted after %1 of %2 parameters of %3")
            .arg(done)
            .arg(last - first + 1)
            .arg(ModuleName(at)));
  if (failed)
    Err(QStringLiteral("%1 of %2 reads from %3 failed")
            .arg(failed)
            .arg(last - first + 1)
            .arg(ModuleName(at)));
  // A read cut short is a failure even if each parameter read until then was fine.
  return failed || stopped || Interrupted() ? exFailed : exOk;
}

// Writes the values one by one to consecutive parameters. The whole argument list is checked
// first, so a bad last value is refused before the first one is written.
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
    // The limit of 0xFFFF makes the cast to 16 bits below lossless.
    if (!ParseNumber(a[i], 0, 0xFFFF, v)) {
      Err(QStringLiteral("the value \"%1\" is not a number of 0 to 65535 ($FFFF)").arg(a[i]));
      return exUsage;
    }
    values.append(quint16(v));
  }
  // Checks the last parameter written: three values from $3FFE would end at 16382 + 3 - 1 = 16384,
  // one past $3FFF, and are refused; two values just fit.
  if (first + values.size() - 1 > TVornCtrl::MaxParam) {
    Err("the values run past parameter $3FFF");
    return exUsage;
  }
  if (int r = OpenBus(p, bus)) return r;
  const TSel sel = ModuleSel(bus, at);
  const bool eeprom = p.isSet("eeprom");
  const bool json = p.isSet("json");
  // Holds only acknowledged writes, so a report after a failure shows how far the job came.
  QJsonArray written;
  // With --json the one document says what was written and what failed.
  auto report = [&](const QString& error) {
    // Each way out after the bus is open calls this once, which keeps the output to one document.
    // An empty error means success and leaves the "error" key out.
    if (!json) return;
    QJsonObject o{{"module", JsonModule(at)}, {"memory", eeprom ? "EEPROM" : "RAM"}, {"written", written}};
    if (!error.isEmpty()) o["error"] = error;
    PrintJsonDocument(o, false);
  };
  for (int i = 0; i < values.size(); ++i) {
    // Ctrl-C is looked at between writes. As a failed write returns at once, i is exactly the
    // number of values written so far.
    if (Interrupted()) {
      report(QStringLiteral("interrupted"));
      Err(QStringLiteral("interrupted: %1 of %2 values written to %3")
              .arg(i)
              .arg(values.size())
              .arg(ModuleName(at)));
      return exFailed;
    }
    const int par = first + i;
    const TVornStatus st =
        eeprom ? bus.ctrl->EEPromWrite(&sel, par, values[i]) : bus.ctrl->RamWrite(&sel, par, values[i]);
    // The first failure ends the job. Values written before it stay in the module; nothing is put
    // back.
    if (st != tOK) {
      report(QStringLiteral("writing %1 to %2 failed: %3").arg(Hex4(values[i]), Hex4(par), StatusText(st)));
      Err(QStringLiteral("writing %1 to %2 of %3 failed: %4")
              .arg(Hex4(values[i]), Hex4(par), ModuleName(at), StatusText(st)));
      return exFailed;
    }
    written.append(QJsonObject{{"parameter", par}, {"value", values[i]}});
    if (!json) Out(QStringLiteral("%1  %2  written").arg(Hex4(par), Hex4(values[i])));
  }
  // Without --verify the module's acknowledgement is taken as proof enough.
  if (!p.isSet("verify")) {
    report(QString());
    return exOk;
  }
  // A module may acknowledge a write and keep another value (a read-only or
  // forgetting EEPROM cell): read every one back.
  for (int i = 0; i < values.size(); ++i) {
    // By now all values have been written, so the count here is of values read back, and the JSON
    // still lists the full set as written.
    if (Interrupted()) {
      report(QStringLiteral("interrupted"));
      Err(QStringLiteral("interrupted: %1 of %2 values read back from %3")
              .arg(i)
              .arg(values.size())
              .arg(ModuleName(at)));
      return exFailed;
    }
    const int par = first + i;
    // Read from the same memory the value was written to, RAM or EEPROM.
    quint16 held = 0;
    const TVornStatus st =
        eeprom ? bus.ctrl->EEPromRead(&sel, par, held) : bus.ctrl->RamRead(&sel, par, held);
    if (st != tOK) {
      report(QStringLiteral("read-back failed: reading %1: %2").arg(Hex4(par), StatusText(st)));
      Err(QStringLiteral("read-back failed: reading %1 of %2: %3")
              .arg(Hex4(par), ModuleName(at), StatusText(st)));
      return exFailed;
    }
    // The first difference ends the check, so later parameters remain uncompared.
    if (held != values[i]) {
      report(QStringLiteral("read-back failed: %1 holds %2, not %3 as written")
                 .arg(Hex4(par), Hex4(held), Hex4(values[i])));
      Err(QStringLiteral("read-back failed: %1 of %2 holds %3, not %4 as written")
              .arg(Hex4(par), ModuleName(at), Hex4(held), Hex4(values[i])));
      return exFailed;
    }
  }
  if (json)
    report(QString());
  else
    Out(QStringLiteral("all %1 parameters read back as written").arg(values.size()));
  return exOk;
}

// The options read and write have in common; the two functions below each append their own.
QList<QCommandLineOption> MemoryOptions() {
  return {{"eeprom", "EEPROM instead of RAM."}, {"json", "Print the result as one JSON document."}};
}
QList<QCommandLineOption> WriteOptions() {
  return MemoryOptions() << QCommandLineOption(
             "verify", "Read every parameter back after the writes; exit 1 naming the first that differs.");
}
QList<QCommandLineOption> ReadOptions() {
  return MemoryOptions() << QCommandLineOption(
             "reconnect", "When the bus is lost, wait for it and read on (else the read ends there).");
}

}  // namespace

// Ties each command to its option list and its handler; an option a handler asks for must be in
// the list named beside it.
QList<TCommand> MemoryCommands() {
  return {
      {"read", "MODULE FIRST[-LAST]", "read RAM or EEPROM parameters of a module",
       "Reads parameters FIRST to LAST of MODULE (RAM unless --eeprom). A lost bus\n"
       "ends the read with one message, or is waited for with --reconnect.",
       &ReadOptions, &Read},
      {"write", "MODULE FIRST VALUE [VALUE...]", "write RAM or EEPROM parameters of a module",
       "Writes the values to parameters FIRST, FIRST+1, ... of MODULE (RAM unless\n"
       "--eeprom); stops at the first write that fails. --verify reads them back.",
       &WriteOptions, &Write},
  };
}

}  // namespace vornctl
