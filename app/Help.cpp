#include "Help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace vornui {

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
      QStringLiteral(VORN_HELP_SOURCE_DIR),
  };
  for (const QString& d : dirs) {
    if (d.isEmpty()) continue;
    const QFileInfo fi(QDir(d).filePath(name));
    if (fi.exists()) return fi.absoluteFilePath();
  }
  return QString();
}

void OpenHelp(int context) {
  if (Handler()) {
    Handler()(context);
    return;
  }
  QString page = HelpPage(context);
  if (page.isEmpty()) page = HelpPage(1000);
  if (!page.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

std::function<void(int)> SetHelpHandler(std::function<void(int)> handler) {
  auto old = std::move(Handler());
  Handler() = std::move(handler);
  return old;
}

}  // namespace vornui
