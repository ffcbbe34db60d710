// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/Vorn30Dyn.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <mutex>

namespace {

template <typename Fn>
bool bindOne(void* h, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(h, name));
  return fn != nullptr;
}

QString programDir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  // readlink adds no terminating NUL, so the length goes along to fromLocal8Bit.
  if (n <= 0) return QString();
  return QFileInfo(QString::fromLocal8Bit(buf, int(n))).absolutePath();
}

QString envText(const char* name) {
  return qEnvironmentVariable(name);
}

}  // namespace

QString DriverFileName() {
  return QStringLiteral("libVnWin32.so");
}

QString DriverSoname() {
  return QStringLiteral("libVnWin32.so.3");
}

QStringList DriverSearchPaths() {
  QStringList paths;
  const QString env = envText("VORN_DRIVER");
  if (!env.isEmpty()) paths << env;
  // The installed driver by its soname (the runtime package holds no
  // unversioned link), then the driver beside the program (build tree, demo).
  paths << DriverSoname();
  const QString dir = programDir();
  if (!dir.isEmpty()) {
    paths << QDir(dir).filePath(DriverFileName());
    paths << QDir::cleanPath(QDir(dir).filePath(QStringLiteral("../lib/") + DriverFileName()));
#ifdef VORN_INSTALL_LIBDIR
    // An installed tree under another prefix: the runtime file in its libdir.
    paths << QDir::cleanPath(
        QDir(dir).filePath(QStringLiteral("../" VORN_INSTALL_LIBDIR "/") + DriverSoname()));
#endif
  }
  paths << DriverFileName();
  return paths;
}

int BindDriverLibraryAt(const QString& path, TVornDriver& t) {
  t = TVornDriver();
  t.path = path;
  const QByteArray p = QFile::encodeName(path);
  // RTLD_NOW makes an unresolved symbol fail here, as a missing library, and not later in the
  // middle of a call.
  void* h = dlopen(p.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    t.result = VORN_BIND_NO_LIBRARY;
    return t.result;
  }
  t.handle = h;

  const auto* ver = static_cast<const VnVersionRecord*>(dlsym(h, "VnWin32Version"));
  if (ver) {
    t.hasVersion = true;
    t.versionMS = ver->dwFileVersionMS;
    t.versionLS = ver->dwFileVersionLS;
  }
  const auto have = (quint64(t.versionMS) << 32) | t.versionLS;
  const auto need = (quint64(VornMinVersionMS) << 32) | VornMinVersionLS;
  if (!ver || have < need) {
    t.result = VORN_BIND_TOO_OLD;
    return t.result;
  }

  bool ok = true;
  // With &= the lookups go on after a missing name, so the table holds each function that was
  // found.
  ok &= bindOne(h, "InitVornBus", t.InitVornBus);
  ok &= bindOne(h, "InitVornNet", t.InitVornNet);
  ok &= bindOne(h, "ExitVornBus", t.ExitVornBus);
  ok &= bindOne(h, "SetVornTimeout", t.SetVornTimeout);
  ok &= bindOne(h, "SetNrOfRepeats", t.SetNrOfRepeats);
  ok &= bindOne(h, "VornGenMsg", t.VornGenMsg);
  ok &= bindOne(h, "VornResult", t.VornResult);
  ok &= bindOne(h, "SendChar", t.SendChar);
  ok &= bindOne(h, "CharReceived", t.CharReceived);
  ok &= bindOne(h, "GetChar", t.GetChar);
  ok &= bindOne(h, "GetCharEx", t.GetCharEx);
  ok &= bindOne(h, "FlushChars", t.FlushChars);
  ok &= bindOne(h, "VornExists", t.VornExists);
  ok &= bindOne(h, "GetVornVersionEx", t.GetVornVersionEx);
  ok &= bindOne(h, "InitVornBusErrorMsg", t.InitVornBusErrorMsg);
  t.result = ok ? VORN_BIND_OK : VORN_BIND_NO_FUNCTION;
  return t.result;
}

namespace {

TVornDriver& programDriver() {
  static TVornDriver d;
  return d;
}

}  // namespace

int BindDriverLibrary() {
  static std::once_flag once;
  // Threads that arrive during the binding wait here until the table is complete.
  std::call_once(once, [] {
    TVornDriver& d = programDriver();
    const QStringList paths = DriverSearchPaths();
    for (int i = 0; i < paths.size(); ++i) {
      const QString& path = paths.at(i);
      // A plain name is left to dlopen, which searches the system's path; exists would look in the
      // working directory.
      const bool plainName = !path.contains(QLatin1Char('/'));
      // The first file that loads is the one used, whatever its checks say.
      if (!plainName && !QFileInfo::exists(path)) continue;
      if (BindDriverLibraryAt(path, d) != VORN_BIND_NO_LIBRARY) return;
    }
    // The last attempt left its own path in the table; the message should name the file the user
    // configured, if there is one.
    d = TVornDriver();
    const QString env = envText("VORN_DRIVER");
    d.path = env.isEmpty() ? DriverFileName() : env;
    d.result = VORN_BIND_NO_LIBRARY;
  });
  return programDriver().result;
}

const TVornDriver& VornDriver() {
  BindDriverLibrary();
  return programDriver();
}

QString DriverDownloadLocation() {
  const QString env = envText("VORN_DRIVER_URL");
  if (!env.isEmpty()) return env;
  return QStringLiteral("the package libvnwin32-3 (libVnWin32.so.3)");
}
