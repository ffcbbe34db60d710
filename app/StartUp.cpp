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
#include <csignal>
#include <cstdlib>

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

extern "C" void OnEndSignal(int) {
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
    if (const group* g = ::getgrgid(st.st_gid))
      t += QStringLiteral("\nGroup that owns it: ") + QString::fromLocal8Bit(g->gr_name) +
           QStringLiteral(" (sudo usermod -aG %1 $USER)").arg(QString::fromLocal8Bit(g->gr_name));
  }
  return t;
}

namespace {
// The device behind the program's serial setting, when it is serial.
QString ConfiguredDevice() {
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

QString InstanceServerName(const QString& programFile) {
  return InstanceLockPath(programFile) + QStringLiteral(".socket");
}

bool RaiseRunningCopy(const QString& programFile) {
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
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(name)) {
    delete server;
    return nullptr;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server, onRaise]() {
    while (QLocalSocket* c = server->nextPendingConnection()) {
      QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
      QObject::connect(c, &QLocalSocket::readyRead, c, [c, onRaise]() {
        if (c->readAll().contains("raise") && onRaise) onRaise();
      });
    }
  });
  return server;
}

QString InstanceLockPath(const QString& programFile) {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return QDir(dir).filePath(QFileInfo(programFile).fileName().toUpper());
}

std::unique_ptr<QLockFile> TakeInstanceLock(const QString& programFile) {
  auto lock = std::make_unique<QLockFile>(InstanceLockPath(programFile));
  lock->setStaleLockTime(0);  // a copy that died leaves no lock behind
  if (!lock->tryLock(0)) return nullptr;
  return lock;
}

// The program's icon: a bus line with three modules on it.
static QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = size / 16.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3A, 0x6E, 0xA5));
    p.drawRoundedRect(QRectF(0.5 * u, 0.5 * u, 15 * u, 15 * u), 3 * u, 3 * u);
    p.setPen(QPen(Qt::white, 1.4 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2.5 * u, 11 * u), QPointF(13.5 * u, 11 * u));
    p.setBrush(QColor(0xF0, 0xC0, 0x40));
    p.setPen(QPen(Qt::white, 0.8 * u));
    for (qreal x : {3.0, 7.0, 11.0}) {
      p.drawLine(QPointF((x + 1) * u, 8 * u), QPointF((x + 1) * u, 11 * u));
      p.drawRect(QRectF(x * u, 4 * u, 2.2 * u, 4 * u));
    }
    icon.addPixmap(pm);
  }
  return icon;
}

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
                            settings->ErrorString());
  auto setupData = std::make_unique<TSetupData>();
  auto watch = std::make_unique<TWatchThreadCtrl>();
  SetProgramObjects(settings.get(), setupData.get(), watch.get());
  watch->Start(settings.get(), setupData->WatchTimer());

  // 2. One copy only; a second start ends silently.
  const QString programFile = args.isEmpty() ? QStringLiteral("vorntools") : args.first();
  std::unique_ptr<QLockFile> lock = TakeInstanceLock(programFile);
  if (!lock) {
    // The running copy brings its main window to the front.
    RaiseRunningCopy(programFile);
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
  if (!settings->Save())
    vornui::ShowMessage(nullptr, QMessageBox::Warning, QStringLiteral("Settings"),
                        QStringLiteral("The bus settings could not be saved:\n") + settings->ErrorString());
  SetProgramObjects(nullptr, nullptr, nullptr);
  lock->unlock();
  return rc;
}

}  // namespace vornapp
