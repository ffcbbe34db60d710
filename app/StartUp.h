// SPDX-License-Identifier: GPL-3.0-or-later
// The program's start-up, in its fixed order: bind the driver, load the two
// settings files, start the bus watch, make sure only one copy runs, then the
// main window.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLockFile;
class QLocalServer;
class QObject;

namespace vornapp {

// The bus controller's fatal start-up messages as message boxes that end
// the program; its error dialogs as message boxes.
void InstallBusMessageHandlers();

// The single-instance lock: a lock file in the runtime folder named after
// the program's file name in upper case. Null when another copy holds it, or
// (with the reason in *error) when it cannot be made or is not this user's.
std::unique_ptr<QLockFile> TakeInstanceLock(const QString& programFile, QString* error = nullptr);
// The folder of the lock and the socket: the runtime folder when it is this
// user's own, else a private 0700 folder of this user in the temporary
// folder. Empty (the reason in *error) when neither can be used.
QString InstanceDir(QString* error = nullptr);
// The lock file's path for a program file.
QString InstanceLockPath(const QString& programFile);

// A second start: the running copy listens on a local socket beside its
// lock and raises its main window when asked. Null when it cannot listen.
QString InstanceServerName(const QString& programFile);
QLocalServer* ListenForSecondStarts(const QString& programFile, QObject* parent,
                                    std::function<void()> onRaise);
// Asks the running copy to raise its main window; false when none answers.
bool RaiseRunningCopy(const QString& programFile);

// The details the start-up adds to the bus controller's messages: where
// the driver was looked for, and the device and its group on a refused
// permission.
QString DriverNotFoundDetails();
QString PermissionDetails(const QString& device);

// SIGTERM (a logout, kill), SIGINT and SIGHUP end the program as its CLOSE
// button does: the event loop quits and the normal end runs (windows stop
// their bus work, the settings are saved, the line is freed). Answers false
// when the signals could not be taken over.
bool EndOnSignals();

// Whether a signal is ending the program.
bool EndingOnSignal();
// A failure at the end (a settings file not saved): a message box, or a line
// on standard error when a signal ends the program.
void ReportAtEnd(const QString& caption, const QString& text);

// The whole program; answers its exit code. The QApplication must exist.
int RunProgram(const QStringList& args);

}  // namespace vornapp
