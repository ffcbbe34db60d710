// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/gui/AppFixture.h"

#include <QApplication>
#include <QDir>

void AppFixture::SetUpProgram(const QString& configDir) {
  dir = configDir.isEmpty() ? tmp.path() : configDir;
  if (configDir.isEmpty()) {
    qputenv("VORN_CONFIG_DIR", dir.toLocal8Bit());
    qputenv("VORN_SERIALCOMM", QDir(dir).filePath(QStringLiteral("serialcomm.ini")).toLocal8Bit());
  }
  vornui::SetMessageBoxHandler([this](QWidget*, QMessageBox::Icon, const QString& caption,
                                      const QString& text, QMessageBox::StandardButtons) {
    messages << TShownMessage{caption, text};
    // The answer is OK whichever buttons the box offered.
    return QMessageBox::Ok;
  });
  vornui::SetHelpHandler([this](int context) { helpOpened << context; });
  TAppEvents::Install();
  TBaseForm::SetShownBusState(bsWatchOff);
  settings = std::make_unique<TSettings>();
  settings->Load();
  // Never let a window try an address outside this machine.
  settings->NetData()->SetIPAddress(QStringLiteral("127.0.0.1"));
  QStringList loop;
  for (int i = 0; i < kIPAddressListSize; ++i) loop << QStringLiteral("127.0.0.1");
  settings->NetData()->SetIPAddressList(loop);
  settings->Save();
  setupData = std::make_unique<TSetupData>();
  watch = std::make_unique<TWatchThreadCtrl>();
  vornapp::SetProgramObjects(settings.get(), setupData.get(), watch.get());
}

void AppFixture::TearDown() {
  while (!windows.isEmpty()) delete windows.takeLast();
  // Null when the test never called SetUpProgram.
  if (watch) watch->Stop();
  QApplication::processEvents();
  // Cleared before the resets below free the objects behind these pointers.
  vornapp::SetProgramObjects(nullptr, nullptr, nullptr);
  // Both handlers capture this fixture, so they must not outlive it.
  vornui::SetMessageBoxHandler({});
  vornui::SetHelpHandler({});
  watch.reset();
  setupData.reset();
  settings.reset();
}

QByteArray AppFixture::BusFile() const {
  QFile f(QDir(dir).filePath(QStringLiteral("VORNBus.ini")));
  // A file that can't be opened reads as empty.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray AppFixture::ToolsFile() const {
  QFile f(QDir(dir).filePath(QStringLiteral("VORNTools.ini")));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
