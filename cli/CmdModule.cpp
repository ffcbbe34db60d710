// SPDX-License-Identifier: GPL-3.0-or-later
// identify, address and text: the module commands of the search and load
// window, through the same thread and controller operations.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "cli/CliBus.h"
#include "cli/CliJson.h"
#include "common/CheckData.h"
#include "tools/searchload/model/IdentifyThread.h"

namespace vornctl {
namespace {

// The false selects the form for one whole document, as against the line-by-line form.
void PrintJson(const QJsonObject& o) {
  PrintJsonDocument(o, false);
}

// Starts the identify thread for all modules given and lets it write until Ctrl-C, then judges
// each module by whether it answered at least one write.
int Identify(const QCommandLineParser& p, TBus& bus) {
  const QStringList a = p.positionalArguments();
  if (a.isEmpty()) {
    Err("give at least one module as GROUP.STATION");
    return exUsage;
  }
  // All addresses are parsed before the bus is opened, so one bad argument stops the command
  // before any module is written to.
  QList<TSel> list;
  for (int i = 0; i < a.size(); ++i) {
    TSel at;
    if (!ModuleArg(a, i, at)) return exUsage;
    list.append(at);
  }
  if (int r = OpenBus(p, bus)) return r;
  QStringList names;
  // The name is taken before the entry is replaced by the selection used on the bus. names, list
  // and answered share one index from here on.
  for (TSel& s : list) {
    names << ModuleName(s);
    s = ModuleSel(bus, s);
  }
  // Declared before the controller, so it is destroyed after it and can take messages to the end.
  TCliReceiver rx;
  TIdentifyThreadCtrl ic;
  if (!ic.Start(bus.ctrl.get(), &rx, list)) {
    Err("the identification did not start");
    return exFailed;
  }
  const bool json = p.isSet("json");
  if (!json) Out(QStringLiteral("identifying %1 until Ctrl-C").arg(names.join(", ")));
  int rounds = 0;
  // Starts as zeros, one for each module, so the evaluation below has valid entries even if no
  // thread was there to ask.
  QList<int> answered(list.size(), 0);
  bool stopped = false;
  // Needs both conditions: the stop has been requested, and the controller is back to waiting. The
  // request alone would let the function go on while the thread may still be writing.
  RunUntil([&] { return stopped && ic.Status() == tWaiting; },
           [&] {
             // The counters belong to the thread object, so they are copied before Stop, while
             // CurrentThread still gives it.
             if (auto* t = qobject_cast<TIdentifyThread*>(ic.CurrentThread())) {
               rounds = t->Rounds();
               for (int i = 0; i < answered.size(); ++i) answered[i] = t->Answered(i);
             }
             ic.Stop();
             stopped = true;
           });
  // A module that answered none of the writes has not shown itself.
  QStringList silent;
  // With no round completed nobody had a fair chance to answer, so no module is reported as
  // silent.
  if (rounds > 0)
    for (int i = 0; i < names.size(); ++i)
      if (answered.value(i) == 0) silent << names.at(i);
  if (json) {
    QJsonObject o;
    QJsonArray mods;
    for (const QString& n : names) mods.append(JsonModule(n));
    o["modules"] = mods;
    o["rounds"] = rounds;
    o["unanswered"] = JsonModules(silent);
    PrintJson(o);
  } else {
    Out(QStringLiteral("stopped after %1 round%2 of writes").arg(rounds).arg(rounds == 1 ? "" : "s"));
  }
  // Named on standard error in JSON mode too, and enough for exit code 1 even if the other modules
  // answered.
  if (!silent.isEmpty()) {
    Err(QStringLiteral("%1 answered none of the writes: not identified").arg(silent.join(", ")));
    return exFailed;
  }
  return exOk;
}

// As the search and load window changes an address: refused when the new
// address answers, the sequential addressing command first, the address
// change when the module does not take that.
int Address(const QCommandLineParser& p, TBus& bus) {
  const QStringList a = p.positionalArguments();
  TSel at, to;
  // The count is tested first, so that ModuleArg is not asked for an argument that is absent.
  if (a.size() != 2 || !ModuleArg(a, 0, at) || !ModuleArg(a, 1, to)) {
    if (a.size() != 2) Err("give the module and its new address, both as GROUP.STATION");
    return exUsage;
  }
  // Here -1 means that this part stays as it is. Moving 2.5 to 2.7 gives newGroup -1 and newStn 7.
  const int newGroup = to.Group() == at.Group() ? -1 : to.Group();
  const int newStn = to.StnAddr() == at.StnAddr() ? -1 : to.StnAddr();
  // Nothing would change. Refused before the bus is opened, as otherwise the module would be found
  // at its own new address.
  if (newGroup < 0 && newStn < 0) {
    Err(QStringLiteral("%1 is the module's address already").arg(ModuleName(to)));
    return exUsage;
  }
  if (int r = OpenBus(p, bus)) return r;
  const TSel source = ModuleSel(bus, at);
  QString how, error;
  quint16 v = 0;
  // Any module at the new address counts, whatever the filter.
  const TSel target(to.Group(), to.StnAddr());
  // Reads parameter 0 merely to see whether something answers; the value is not used. Silence
  // alone counts as a free address.
  const TVornStatus there = bus.ctrl->RamRead(&target, 0, v);
  if (there != tSILENT) {
    // An answer and a double address both mean the place is taken. Any other status, such as a bus
    // fault, proves nothing, so the change is refused then too.
    error = there == tOK || there == tDBL_ADDR
                ? QStringLiteral("there already is a module at %1").arg(ModuleName(to))
                : QStringLiteral("cannot tell whether %1 is free: %2").arg(ModuleName(to), StatusText(there));
  } else if (!Interrupted() &&
             bus.ctrl->SeqAddr(&source, newGroup < 0 ? -1 : newGroup, to.StnAddr()) == tOK) {
    how = QStringLiteral("sequential addressing");
    // The command reaches a module whose addressing button is pressed: make
    // sure it was this one.
    const TSel moved(to.Group(), to.StnAddr(), source._Type(), source.Item());
    // Both reads are needed: the module must answer at the new address and the old one must have
    // gone silent. An answer at the new address alone would not show that this module is the one
    // that moved.
    if (bus.ctrl->RamRead(&moved, 0, v) != tOK || bus.ctrl->RamRead(&source, 0, v) != tSILENT)
      error = QStringLiteral("the sequential addressing command was answered, but %1 did not move to %2")
                  .arg(ModuleName(at), ModuleName(to));
  } else if (!Interrupted()) {
    // Reached when the sequential command was not acknowledged. The unchanged parts are handed
    // over as -1, and the controller supplies the reason if it refuses.
    how = QStringLiteral("address change");
    if (!bus.ctrl->ChangeAddress(&source, newGroup, newStn)) error = bus.ctrl->ChangeAddressError();
  } else {
    error = QStringLiteral("interrupted before anything was written");
  }
  if (p.isSet("json")) {
    QJsonObject o;
    o["module"] = JsonModule(at);
    o["to"] = JsonModule(to);
    o["changed"] = error.isEmpty();
    // The method is given after a failure as well, so the reader knows which of the two was tried.
    if (!how.isEmpty()) o["how"] = how;
    if (!error.isEmpty()) o["error"] = error;
    PrintJson(o);
  } else if (error.isEmpty()) {
    Out(QStringLiteral("%1 is now %2 (%3)").arg(ModuleName(at), ModuleName(to), how));
  }
  if (!error.isEmpty()) Err(error);
  return error.isEmpty() ? exOk : exFailed;
}

// As the window writes a typed item or free text: the whole text with its
// end mark, and a read-back when the write was not answered.
int Text(const QCommandLineParser& p, TBus& bus) {
  // Writes one of the two texts. An unanswered write is not yet a failure: the text is read back,
  // and success depends on what the module then holds.
  const QStringList a = p.positionalArguments();
  TSel at;
  if (a.size() != 1) {
    Err("give one module as GROUP.STATION");
    return exUsage;
  }
  if (!ModuleArg(a, 0, at)) return exUsage;
  const bool item = p.isSet("item");
  // Equal means both options or neither, so this one comparison refuses both mistakes.
  if (item == p.isSet("free")) {
    Err("give either --item TEXT or --free TEXT");
    return exUsage;
  }
  QString text = p.value(item ? "item" : "free");
  const TCheckData check;
  if (!(item ? check.ItemCode(text) : check.FreeText(text))) {
    Err(item ? "Item code can only be ASCII characters, please try again"
             : "Free text can only be ASCII characters, please try again");
    return exUsage;
  }
  if (int r = OpenBus(p, bus)) return r;
  // Here --item is the new text, not a filter.
  bus.filter.SetItem(QString());
  // Has to follow the clearing of the item filter. Otherwise the module would be sought by the
  // text it is only about to get.
  const TSel sel = ModuleSel(bus, at);
  const int param = item ? TVornCtrl::ItemTextParam : TVornCtrl::FreeTextParam;
  const TVornStatus st = bus.ctrl->WriteText(&sel, param, -1, text);
  // Stays separate from st: written can still become true by the read-back, while the status of
  // the write itself is kept for the report.
  bool written = st == tOK;
  QString problem;
  if (!written) {
    const QString what = item ? QStringLiteral("item text") : QStringLiteral("text");
    const QString back = bus.ctrl->EEPromReadText(&sel, param, -1);
    const QString head =
        QStringLiteral("A request to change the %1 was sent but no response was recieved.").arg(what);
    // An empty read-back is taken as no communication. A text equal to the new one means that the
    // write got through and only its answer was lost; any other text means that the module answers
    // but kept its old content.
    if (back.isEmpty()) {
      problem =
          head + QStringLiteral(" The %1 has not been changed. Check communication and try again.").arg(what);
    } else if (back == text) {
      written = true;
      problem = head + QStringLiteral(" Somehow the %1 has been set to the value provided anyway.").arg(what);
    } else {
      problem = head + QStringLiteral(" The %1 has not been changed but communication is working.").arg(what);
    }
  }
  if (p.isSet("json")) {
    QJsonObject o;
    o["module"] = JsonModule(at);
    // The key follows the option used: "item" for --item, "text" for --free.
    o[item ? "item" : "text"] = text;
    o["written"] = written;
    o["status"] = StatusText(st);
    if (!problem.isEmpty()) o["message"] = problem;
    PrintJson(o);
  } else if (written && problem.isEmpty()) {
    // Printed only for an acknowledged write. Success found by the read-back is told through the
    // message on standard error instead, with exit code 0.
    Out(QStringLiteral("%1 of %2 is now \"%3\"").arg(item ? "item text" : "free text", ModuleName(at), text));
  }
  if (!problem.isEmpty()) Err(problem);
  return written ? exOk : exFailed;
}

// Shared by identify and address, whose remaining input is positional.
QList<QCommandLineOption> JsonOnly() {
  return {{"json", "Print the result as JSON."}};
}

QList<QCommandLineOption> TextOptions() {
  // --item is a bus option (the item filter); here it names the new text.
  return {{"free", "The new free text (at most 31 characters, ASCII).", "text"},
          {"json", "Print the result as JSON."}};
}

}  // namespace

// The texts here are what the user reads about refusals and exit codes, so a change to a handler's
// rules has to be carried over to them.
QList<TCommand> ModuleCommands() {
  return {
      {"identify", "MODULE [MODULE...]", "make modules show themselves until Ctrl-C",
       "Tells each MODULE about once a second to identify itself (RAM parameter 8\n"
       "is written with $0100), until Ctrl-C. The exit code is 1 when a module\n"
       "answered none of the writes.",
       &JsonOnly, &Identify},
      {"address", "MODULE NEWGROUP.NEWSTATION", "give a module a new group and station",
       "Gives MODULE the new address, as the search and load window does: refused\n"
       "when a module answers there; the sequential addressing command first, then\n"
       "the address change (which singles the module out by its item text and\n"
       "refuses when more than one module answers at MODULE). Group 0 is no group.",
       &JsonOnly, &Address},
      {"text", "MODULE --item TEXT | --free TEXT", "write a module's item text or free text",
       "Writes the item text (--item TEXT) or the free text (--free TEXT) of MODULE,\n"
       "at most 31 ASCII characters; when the write is not answered the text is read\n"
       "back. Here --item gives the new item text and filters nothing.",
       &TextOptions, &Text},
  };
}

}  // namespace vornctl
