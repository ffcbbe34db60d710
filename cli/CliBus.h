// SPDX-License-Identifier: GPL-3.0-or-later
// What every vornctl command shares: its output, the bus options and the bus
// they open, module arguments, and the table of commands.
#pragma once
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <memory>

#include "bus/VornCtrls.h"
#include "cli/CliJobs.h"
#include "cli/CliOutput.h"
#include "settings/VornSettings.h"

namespace vornctl {

void Out(const QString& s);
void Err(const QString& s);

// What a command works with.
struct TBus {
  std::unique_ptr<TSettings> settings;
  std::unique_ptr<TVornCtrl> ctrl;
  TSel filter;  // type and item filter
};

// Options every command takes.
QList<QCommandLineOption> BusOptions();
// --reconnect, for every command that runs long: a line that is not there
// or is lost is waited for (Ctrl-C ends) instead of ending the command.
QCommandLineOption ReconnectOption();
bool WantsReconnect(const QCommandLineParser& p);
// A line failure that ends a job: says why (the controller's reason) and
// answers exFailed.
int LineFailure(const TBus& bus, const QString& what);
// The bus settings of --settings or VORNBus.ini (the defaults when there is
// no file) into bus.settings; exUsage or exFailed on failure (reported).
int LoadSettings(const QCommandLineParser& p, TBus& bus);
// --port, --baud, --repeats, --net and --timeout into s; false (reported)
// for a value out of range or a port that is not there.
bool ApplyBusOptions(const QCommandLineParser& p, TSettings& s);
// Opens the bus with the settings and the overrides; exUsage or exFailed on
// failure (already reported).
int OpenBus(const QCommandLineParser& p, TBus& bus);
// A module of the command line with the type and item filter.
TSel ModuleSel(const TBus& bus, const TSel& at);
// Positional argument i as a module; reports and answers false when it is not.
bool ModuleArg(const QStringList& args, int i, TSel& sel);

struct TCommand {
  const char* name;
  const char* args;     // the usage after the options
  const char* summary;  // one line for the general help
  const char* help;     // the command's own help text
  QList<QCommandLineOption> (*options)();
  int (*run)(const QCommandLineParser& p, TBus& bus);
};

// The commands of each part, in the order the general help lists them.
QList<TCommand> SearchLoadCommands();  // scan, download, upload
QList<TCommand> MemoryCommands();      // read, write
QList<TCommand> ModuleCommands();      // identification, addresses, texts
QList<TCommand> MemSetupCommands();    // live watch of parameters
QList<TCommand> SpyCommands();         // bus spy
QList<TCommand> SeqAddrCommands();     // sequential addressing
QList<TCommand> SendCharCommands();    // hand-made messages
QList<TCommand> ArchiveCommands();     // the site archive
QList<TCommand> SettingsCommands();    // the bus settings

}  // namespace vornctl
