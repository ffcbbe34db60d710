// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartUp.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BaseForm.h"
#include "MainForms.h"
#include "MessageBox.h"
#include "ProgramData.h"
#include "bus/Vorn30Dyn.h"
#include "bus/VornCtrls.h"
#include "driver/PortMap.h"
#include "settings/SetupData.h"
#include "settings/VornSettings.h"
#include "threads/WatchThread.h"

namespace vornapp {

namespace {
// The handler only writes a byte; the event loop does the rest.
int gSignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t gEndSignal = 0;

extern "C" void OnEndSignal(int sig) {
  gEndSignal = sig;
  const char c = 1;
  const int saved = errno;
  if (::write(gSignalPipe[1], &c, 1) < 0) {
  }
  errno = saved;
}
}  // namespace

bool EndOnSignals() {
  if (gSignalPipe[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return false;
  auto* n = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(n, &QSocketNotifier::activated, qApp, [] {
    // Reading empties the socket, since unread bytes would make the notifier fire again; several
    // signals in quick succession can go in one read. A byte written before the loop runs simply
    // waits here.
    char buf[16];
    if (::read(gSignalPipe[0], buf, sizeof buf) < 0) {
    }
    QApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  return true;
}

bool EndingOnSignal() {
  return gEndSignal != 0;
}

void ReportAtEnd(const QString& caption, const QString& text) {
  // A signal ends the program: no box that waits for a user who is not there.
  if (EndingOnSignal()) {
    std::fprintf(stderr, "vorntools: %s\n", QString(text).replace('\n', ' ').toLocal8Bit().constData());
    return;
  }
  vornui::ShowMessage(nullptr, QMessageBox::Warning, caption, text);
}

QString DriverNotFoundDetails() {
  // One path a line: a path broken over two lines cannot be copied.
  QString t = QStringLiteral("\n\nLooked for the driver library at:");
  for (const QString& p : DriverSearchPaths()) t += QStringLiteral("\n  ") + p;
  t += QStringLiteral("\n\nSet VORN_DRIVER to the full path of the library to use another one.");
  return t;
}

QString PermissionDetails(const QString& device) {
  if (device.isEmpty()) return QString();
  QString t = QStringLiteral("\n\nDevice: ") + device;
  struct stat st {};
  if (::stat(QFile::encodeName(device).constData(), &st) == 0) {
    // A group id without an entry gives null, and only the device line remains. For a group named
    // dialout the hint reads sudo usermod -aG dialout $USER.
    if (const group* g = ::getgrgid(st.st_gid))
      t += QStringLiteral("\nGroup that owns it: ") + QString::fromLocal8Bit(g->gr_name) +
           QStringLiteral(" (sudo usermod -aG %1 $USER)").arg(QString::fromLocal8Bit(g->gr_name));
  }
  return t;
}

namespace {
// The device behind the program's serial setting, when it is serial.
QString ConfiguredDevice() {
  // Without settings, or in a mode other than Serial, the result is empty and PermissionDetails
  // adds nothing to the message.
  TSettings* s = ComSettings();
  if (!s || s->ComMode() != Serial) return QString();
  return QString::fromStdString(vornport::ResolveComName(s->SerialData()->COMPort().toStdString()));
}
}  // namespace

void InstallBusMessageHandlers() {
  TVornCtrl::SetFatalHandler([](const QString& caption, const QString& text) {
    QString full = text;
    if (BindDriverLibrary() == VORN_BIND_NO_LIBRARY) full += DriverNotFoundDetails();
    vornui::ShowMessage(nullptr, QMessageBox::Critical, caption, full);
    std::exit(1);
  });
  TVornCtrl::SetDialogHandler([](const QString& caption, const QString& text) {
    QString full = text;
    if (text.contains(QLatin1String("Permission denied on the device")))
      full += PermissionDetails(ConfiguredDevice());
    vornui::ShowMessage(QApplication::activeWindow(), QMessageBox::Critical, caption, full);
  });
  // A port that cannot be opened: every window's status bar (in the main
  // thread), and a message box the first time for a reason the user must
  // mend outside the program (no permission, another program on the port).
  TVornCtrl::SetProblemHandler([](const QString& problem, int code) {
    QMetaObject::invokeMethod(
        qApp,
        [problem, code] {
          static QSet<int> shown;
          TBaseForm::RedrawAllStatusBars();
          if (problem.isEmpty() || (code != -13 && code != -2) || shown.contains(code)) return;
          shown.insert(code);
          TVornCtrl::ShowBusError(problem);
        },
        Qt::QueuedConnection);
  });
}

namespace {
// Why a folder is no place for the lock and the socket: another user could
// make them there and keep the program from starting. Empty when it is a
// folder (not a link) of this user that nobody else may write to.
QString NotPrivate(const QString& dir) {
  struct stat st {};
  if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
    return QString::fromLocal8Bit(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("it is not a folder");
  if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to another user");
  if (st.st_mode & 022) return QStringLiteral("other users may write to it");
  return QString();
}

QString OwnerProblem(const QString& file) {
  struct stat st {};
  if (::lstat(QFile::encodeName(file).constData(), &st) == 0 && st.st_uid != ::geteuid())
    return QStringLiteral("\"%1\" belongs to another user").arg(file);
  return QString();
}
}  // namespace

QString InstanceServerName(const QString& programFile) {
  return InstanceLockPath(programFile) + QStringLiteral(".socket");
}

bool RaiseRunningCopy(const QString& programFile) {
  // Only a socket of this user is asked.
  if (!OwnerProblem(InstanceServerName(programFile)).isEmpty()) return false;
  QLocalSocket s;
  s.connectToServer(InstanceServerName(programFile));
  if (!s.waitForConnected(1000)) return false;
  s.write("raise\n");
  s.waitForBytesWritten(1000);
  s.disconnectFromServer();
  return true;
}

QLocalServer* ListenForSecondStarts(const QString& programFile, QObject* parent,
                                    std::function<void()> onRaise) {
  const QString name = InstanceServerName(programFile);
  // Holding the lock: a socket left behind by a copy that died is stale.
  QLocalServer::removeServer(name);
  auto* server = new QLocalServer(parent);
  // Must be set before listen; it limits the socket to the same user.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(name)) {
    delete server;
    return nullptr;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server, onRaise]() {
    // One signal may stand for several waiting connections, so the loop takes them all.
    while (QLocalSocket* c = server->nextPendingConnection()) {
      QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
      QObject::connect(c, &QLocalSocket::readyRead, c, [c, onRaise]() {
        if (c->readAll().contains("raise") && onRaise) onRaise();
      });
    }
  });
  return server;
}

QString InstanceDir(QString* error) {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (!dir.isEmpty() && NotPrivate(dir).isEmpty()) return dir;
  // No usable runtime folder: a private folder of this user in the shared
  // temporary folder, made 0700 and checked for its owner, never the shared
  // folder itself.
  dir = QDir(QDir::tempPath()).filePath(QStringLiteral("vorntools-%1").arg(::geteuid()));
  if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) {
    if (error)
      *error =
          QStringLiteral("\"%1\" cannot be made: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
  }
  const QString why = NotPrivate(dir);
  if (!why.isEmpty()) {
    if (error) *error = QStringLiteral("\"%1\" cannot be used: %2").arg(dir, why);
    return QString();
  }
  return dir;
}

QString InstanceLockPath(const QString& programFile) {
  const QString dir = InstanceDir(nullptr);
  return dir.isEmpty() ? QString() : QDir(dir).filePath(QFileInfo(programFile).fileName().toUpper());
}

std::unique_ptr<QLockFile> TakeInstanceLock(const QString& programFile, QString* error) {
  if (error) error->clear();
  QString why;
  const QString dir = InstanceDir(&why);
  if (dir.isEmpty()) {
    if (error) *error = QStringLiteral("The single-instance lock cannot be made: ") + why;
    return nullptr;
  }
  const QString path = QDir(dir).filePath(QFileInfo(programFile).fileName().toUpper());
  auto lock = std::make_unique<QLockFile>(path);
  lock->setStaleLockTime(0);  // a copy that died leaves no lock behind
  if (lock->tryLock(0)) return lock;
  if (error) {
    why = OwnerProblem(path);
    if (!why.isEmpty())
      *error = QStringLiteral("The single-instance lock cannot be used: ") + why;
    else if (lock->error() != QLockFile::LockFailedError)
      *error =
          QStringLiteral("The single-instance lock \"%1\" cannot be made: %2")
              .arg(path, lock->error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                                     : QStringLiteral("unknown error"));
  }
  return nullptr;
}

// The program's icon: the installed hicolor icon "vorn-tools" (a bus line
// with three modules on it), the same pictures built in when the desktop's
// theme has none.
static QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/vorn-tools-%1.png").arg(size), QSize(size, size));
  return QIcon::fromTheme(QStringLiteral("vorn-tools"), icon);
}

namespace {
QString KeptAsItIs(bool refused) {
  return refused ? QStringLiteral("\nThe file is not written while the program runs.") : QString();
}
}  // namespace

int RunProgram(const QStringList& args) {
  // 1. Before any window: the driver binding, both settings files, the watch.
  BindDriverLibrary();
  InstallBusMessageHandlers();
  TBaseForm::SetShownBusState(bsWatchOff);
  TAppEvents::Install();
  auto settings = std::make_unique<TSettings>();
  if (!settings->Load() && !settings->ErrorString().isEmpty())
    vornui::ShowMessage(nullptr, QMessageBox::Warning, QStringLiteral("Settings"),
                        QStringLiteral("The bus settings file could not be used, the defaults apply:\n") +
                            settings->ErrorString() + KeptAsItIs(settings->Refused()));
  auto setupData = std::make_unique<TSetupData>();
  if (setupData->Refused())
    vornui::ShowMessage(nullptr, QMessageBox::Warning, QStringLiteral("Settings"),
                        QStringLiteral("The program settings file could not be used, the defaults apply:\n") +
                            setupData->LoadError() + KeptAsItIs(true));
  auto watch = std::make_unique<TWatchThreadCtrl>();
  SetProgramObjects(settings.get(), setupData.get(), watch.get());
  watch->Start(settings.get(), setupData->WatchTimer());

  // 2. One copy only; a second start ends silently.
  const QString programFile = args.isEmpty() ? QStringLiteral("vorntools") : args.first();
  QString lockError;
  std::unique_ptr<QLockFile> lock = TakeInstanceLock(programFile, &lockError);
  if (!lock) {
    // The running copy brings its main window to the front; anything else
    // is said, never an end without a word.
    if (lockError.isEmpty() && !RaiseRunningCopy(programFile))
      lockError = QStringLiteral("Another copy of the program holds \"%1\" but does not answer.")
                      .arg(InstanceLockPath(programFile));
    if (!lockError.isEmpty()) {
      std::fprintf(stderr, "vorntools: %s\n", lockError.toLocal8Bit().constData());
      vornui::ShowMessage(nullptr, QMessageBox::Critical, QStringLiteral("VORN Tools"), lockError);
    }
    watch->Stop();
    SetProgramObjects(nullptr, nullptr, nullptr);
    return 0;
  }

  // 3. Title.
  QApplication::setApplicationDisplayName(QString());
  QApplication::setApplicationName(QStringLiteral("VORN Tools"));
  QApplication::setWindowIcon(ProgramIcon());

  // 4. The main window and the event loop.
  EndOnSignals();
  int rc = 0;
  {
    TMainForm* main = TBaseForm::Create<TMainForm>(args.mid(1));
    QPointer<TMainForm> guard(main);
    ListenForSecondStarts(programFile, main, [guard]() {
      if (guard) guard->ShowForm();
    });
    if (!main->StartHidden()) main->show();
    main->OpenStartWindows();
    rc = QApplication::exec();
    delete main;
  }

  // 5. The end: the watch stops, the communication settings (which the
  // baud rate keys may have changed) are kept, the lock is released.
  watch->Stop();
  if (!settings->Refused() && !settings->Save())
    ReportAtEnd(QStringLiteral("Settings"),
                QStringLiteral("The bus settings could not be saved:\n") + settings->ErrorString());
  SetProgramObjects(nullptr, nullptr, nullptr);
  lock->unlock();
  return rc;
}

}  // namespace vornapp
