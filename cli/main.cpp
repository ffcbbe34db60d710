// vornctl: the jobs of the program's windows from the command line, on the
// same bus controller, threads, models and "VORNBus.ini" as the program.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "cli/CliBus.h"

using namespace vornctl;

namespace {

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
    "parameter or file failed, or the job was interrupted (Ctrl-C); 2 wrong usage.";

const QList<TCommand>& Commands() {
  static const QList<TCommand> all = [] {
    QList<TCommand> c;
    c << SearchLoadCommands() << MemoryCommands() << ModuleCommands() << MemSetupCommands() << SpyCommands()
      << SeqAddrCommands() << SendCharCommands() << ArchiveCommands();
    return c;
  }();
  return all;
}

const TCommand* FindCommand(const QString& name) {
  for (const TCommand& c : Commands())
    if (name == QLatin1String(c.name)) return &c;
  return nullptr;
}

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
  std::fputs(h.toLocal8Bit().constData(), stdout);
  std::exit(exOk);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("vornctl");

  // First the command; everything after it belongs to the command's parser.
  QCommandLineParser top;
  top.setApplicationDescription(GeneralHelp());
  top.addHelpOption();
  top.addOptions(BusOptions());
  top.addPositionalArgument("command", CommandNames() + '.', "<command> [<args>]");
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

  InstallInterruptHandler();
  TBus bus;
  const int result = cmd->run(p, bus);
  if (bus.ctrl) bus.ctrl->ExitVornBus();
  return result;
}
