// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl: the jobs of the program's windows from the command line, on the
// same bus controller, threads, models and "VORNBus.ini" as the program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "bus/Vorn30Dyn.h"
#include "bus/VornCtrls.h"
#include "cli/CliBus.h"
#include "cli/CliJson.h"
#include "cli/CliOutput.h"

using namespace vornctl;

namespace {

volatile sig_atomic_t gPipeClosed = 0;

// A reader that went away ("vornctl read ... | head -2") is a quiet end: the
// job stops as on Ctrl-C (the bus is closed), nothing more is said, exit 0.
extern "C" void OnPipeClosed(int) {
  const int savedErrno = errno;
  gPipeClosed = 1;
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ::raise(SIGINT);
  errno = savedErrno;
}

void InstallPipeHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnPipeClosed;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

const char* kLicence =
    "Copyright (C) 2027 Ravelmont\n"
    "License GPL-3.0-or-later <https://gnu.org/licenses/gpl.html>; the driver\n"
    "libVnWin32 under LGPL-2.1-or-later.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The version, the licence and the driver that the bus would use.
[[noreturn]] void ShowVersion() {
  QString t = QStringLiteral("vornctl " VORN_VERSION "\n");
  const TVornDriver& d = VornDriver();
  if (d.hasVersion)
    t += QStringLiteral("driver %1 %2\n").arg(TVornCtrl::GetVersionString(d.versionMS, d.versionLS), d.path);
  else
    t += QStringLiteral("driver: none found (%1)\n").arg(DriverSoname());
  std::fputs((t + QString::fromLatin1(kLicence)).toLocal8Bit().constData(), stdout);
  std::exit(exOk);
}

const char* kGeneralHelp =
    "The VORN bus from the command line: search it for modules, read and write\n"
    "their parameters, load PLC program files (.cfg) into them and read them back.\n";

const char* kGeneralNotes =
    "Run \"vornctl <command> --help\" for the arguments of a command.\n"
    "\n"
    "The bus is reached as the program reaches it: with the settings of VORNBus.ini\n"
    "in the settings folder ($VORN_CONFIG_DIR, else ~/.config/Ravelmont/VORN).\n"
    "--port/--baud/--timeout/--repeats or --net change them for this run only.\n"
    "Modules are given as GROUP.STATION (group 0 = no group), numbers in decimal\n"
    "or in hexadecimal with $ or 0x (parameters $0000 to $3FFF).\n"
    "\n"
    "Exit codes: 0 everything succeeded; 1 the bus could not be used, or a module,\n"
    "parameter or file failed, or the job was interrupted (Ctrl-C); 2 wrong usage.\n"
    "compare: 0 the same modules, 1 differences, 2 trouble. A closed pipe on the\n"
    "output (vornctl read ... | head) ends the job quietly with 0.\n"
    "\n"
    "Progress goes to standard error while it is a terminal (not under TERM=dumb).\n"
    "\n"
    "vornctl is free software under GPL-3.0-or-later (--version).";

const QList<TCommand>& Commands() {
  static const QList<TCommand> all = [] {
    QList<TCommand> c;
    c << SearchLoadCommands() << MemoryCommands() << ModuleCommands() << MemSetupCommands() << SpyCommands()
      << SeqAddrCommands() << SendCharCommands() << ArchiveCommands() << SettingsCommands();
    return c;
  }();
  return all;
}

const TCommand* FindCommand(const QString& name) {
  for (const TCommand& c : Commands())
    if (name == QLatin1String(c.name)) return &c;
  return nullptr;
}

// Names are padded to ten columns; a longer one is not cut but runs straight into its summary.
QString GeneralHelp() {
  QString h = QString::fromLatin1(kGeneralHelp) + QStringLiteral("\nCommands:\n");
  for (const TCommand& c : Commands())
    h += QStringLiteral("  %1%2\n")
             .arg(QString::fromLatin1(c.name).leftJustified(10), QString::fromLatin1(c.summary));
  return h + QString::fromLatin1(kGeneralNotes);
}

QString CommandNames() {
  QStringList n;
  for (const TCommand& c : Commands()) n << QString::fromLatin1(c.name);
  return n.join(", ");
}

// The parser's help with a usage line of our own: Qt's names the program by
// the path it was started with and knows nothing of the command.
[[noreturn]] void ShowHelp(const QCommandLineParser& p, const QString& usage) {
  QString h = p.helpText();
  h = QStringLiteral("Usage: ") + usage + h.mid(h.indexOf('\n'));
  // Qt's --help-all lists Qt's own options, which vornctl has none of.
  h.remove(QRegularExpression(QStringLiteral("\n  --help-all [^\n]*")));
  WriteOut(h.toLocal8Bit());
  std::exit(FinishOut() ? exOk : exFailed);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("vornctl");

  // First the command; everything after it belongs to the command's parser.
  QCommandLineParser top;
  top.setApplicationDescription(GeneralHelp());
  top.addHelpOption();
  top.addVersionOption();
  top.addOptions(BusOptions());
  top.addPositionalArgument("command", CommandNames() + '.', "<command> [<args>]");
  const QString topUsage = QStringLiteral("vornctl [options] <command> [<args>]");
  top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  if (!top.parse(app.arguments())) {
    Err(top.errorText());
    return exUsage;
  }
  if (top.isSet("version")) ShowVersion();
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
  p.addOptions(cmd->options());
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
    ShowHelp(p,
             QStringLiteral("vornctl %1 [options] %2").arg(name, QString::fromLatin1(cmd->args)).trimmed());

  SetJsonCommand(name);
  InstallInterruptHandler();
  InstallPipeHandler();
  TBus bus;
  const int result = cmd->run(p, bus);
  if (bus.ctrl) bus.ctrl->ExitVornBus();
  if (gPipeClosed) return exOk;
  // Output that did not arrive fails the command, whatever it did.
  if (!FinishOut()) return exFailed;
  return result;
}
