// SPDX-License-Identifier: GPL-3.0-or-later
#include "Help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QUrl>

#include "BaseForm.h"

namespace vornui {

// Finds the HTML page of a help context and shows it. OpenHelp passes the request to a replacement
// handler when one is set; otherwise it looks up the page, tries the opener and falls back to the
// built-in browser window when the opener answers false. Handler and opener are function-local
// statics returned by reference, so the Set functions can swap them at run time and hand back the
// previous one for restoring.
static std::function<void(int)>& Handler() {
  static std::function<void(int)> h;
  return h;
}

QString HelpPage(int context) {
  const QString name = QStringLiteral("%1.html").arg(context);
  const QString appDir = QCoreApplication::applicationDirPath();
  const QStringList dirs = {
      qEnvironmentVariable("VORN_HELP_DIR"),
      appDir + QStringLiteral("/../share/vorn-tools/help"),
      appDir + QStringLiteral("/help"),
  };
  // The first folder holding the page wins, so the environment variable goes before the installed
  // folders. When it is unset its entry is empty and skipped.
  for (const QString& d : dirs) {
    if (d.isEmpty()) continue;
    const QFileInfo fi(QDir(d).filePath(name));
    if (fi.exists()) return fi.absoluteFilePath();
  }
  return QString();
}

namespace {
// Whether the desktop knows a program for HTML files: without one openUrl
// only writes to the console.
bool DesktopOpens(const QString& page) {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() &&
      QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
    return false;
  const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (!mime.isEmpty()) {
    QProcess q;
    q.start(mime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")});
    // Blocks for two seconds at most. An empty answer means no default program for HTML; without
    // xdg-mime this check is left out and openUrl alone decides.
    if (!q.waitForFinished(2000) || q.readAllStandardOutput().trimmed().isEmpty()) return false;
  }
  return QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

std::function<bool(const QString&)>& Opener() {
  static std::function<bool(const QString&)> o = DesktopOpens;
  return o;
}
}  // namespace

namespace {
// The help window's keys, as in every window of the program: F6 to F12 open
// their tool windows (through the main window), Escape closes the help.
class THelpKeys : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // Qt sends ShortcutOverride ahead of KeyPress. Accepting it keeps the key from being taken as
    // a shortcut, and acting only on KeyPress keeps one press from working twice.
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->modifiers() != Qt::NoModifier) return false;
    auto* window = qobject_cast<QWidget*>(parent());
    if (key->key() == Qt::Key_Escape) {
      if (e->type() == QEvent::KeyPress && window) window->close();
      e->accept();
      return true;
    }
    if (key->key() < Qt::Key_F6 || key->key() > Qt::Key_F12) return false;
    TBaseForm* main = TBaseForm::MainWindow();
    if (!main) return false;
    e->accept();
    if (e->type() == QEvent::KeyPress) main->FormShortCut(key);
    return true;
  }
};
}  // namespace

QWidget* ShowHelpWindow(const QString& page) {
  static QPointer<QTextBrowser> browser;
  if (!browser) {
    browser = new QTextBrowser;
    // The browser is the filter's parent: eventFilter finds the window to close through parent(),
    // and the filter is deleted with it.
    auto* keys = new THelpKeys(browser);
    browser->installEventFilter(keys);
    browser->viewport()->installEventFilter(keys);
    browser->setAttribute(Qt::WA_DeleteOnClose);
    browser->setObjectName(QStringLiteral("HelpWindow"));
    browser->setOpenExternalLinks(true);
    browser->resize(560, 480);
  }
  browser->setSearchPaths({QFileInfo(page).absolutePath()});
  browser->setSource(QUrl::fromLocalFile(page));
  browser->setWindowTitle(QStringLiteral("VORN Tools help - ") + browser->documentTitle());
  browser->show();
  browser->raise();
  browser->activateWindow();
  return browser;
}

std::function<bool(const QString&)> SetDesktopOpener(std::function<bool(const QString&)> opener) {
  auto old = Opener();
  // An empty function puts DesktopOpens back, so OpenHelp can call the opener without testing it.
  Opener() = opener ? std::move(opener) : std::function<bool(const QString&)>(DesktopOpens);
  return old;
}

void OpenHelp(int context) {
  if (Handler()) {
    Handler()(context);
    return;
  }
  QString page = HelpPage(context);
  // Page 1000 stands in for a context without a page of its own; if that is absent too, nothing
  // opens.
  if (page.isEmpty()) page = HelpPage(1000);
  if (page.isEmpty()) return;
  if (!Opener()(page)) ShowHelpWindow(page);
}

std::function<void(int)> SetHelpHandler(std::function<void(int)> handler) {
  auto old = std::move(Handler());
  Handler() = std::move(handler);
  return old;
}

}  // namespace vornui
