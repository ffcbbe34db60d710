// The program's start-up, in its fixed order: bind the driver, load the two
// settings files, start the bus watch, make sure only one copy runs, then the
// main window.
#pragma once
#include <QString>
#include <QStringList>
#include <memory>

class QLockFile;

namespace vornapp {

// The bus controller's fatal start-up messages as message boxes that end
// the program; its error dialogs as message boxes.
void InstallBusMessageHandlers();

// The single-instance lock: a lock file in the runtime folder named after
// the program's file name in upper case. Null when another copy holds it.
std::unique_ptr<QLockFile> TakeInstanceLock(const QString& programFile);
// The lock file's path for a program file.
QString InstanceLockPath(const QString& programFile);

// SIGTERM (a logout, kill), SIGINT and SIGHUP end the program as its CLOSE
// button does: the event loop quits and the normal end runs (windows stop
// their bus work, the settings are saved, the line is freed). Answers false
// when the signals could not be taken over.
bool EndOnSignals();

// The whole program; answers its exit code. The QApplication must exist.
int RunProgram(const QStringList& args);

}  // namespace vornapp
