// SPDX-License-Identifier: GPL-3.0-or-later
// The program's shared objects on a temporary settings folder, message boxes
// and help pages recorded instead of shown.
#pragma once
#include <gtest/gtest.h>

#include <QFile>
#include <QList>
#include <QPair>
#include <QTemporaryDir>
#include <memory>

#include "BaseForm.h"
#include "GtestWait.h"
#include "Help.h"
#include "MessageBox.h"
#include "ProgramData.h"
#include "settings/SetupData.h"
#include "settings/VornSettings.h"
#include "threads/ToolsReceiver.h"
#include "threads/WatchThread.h"

struct TShownMessage {
  QString caption;
  QString text;
};

// Records every broadcast code it receives.
class TCodeSpy : public TToolsReceiver {
 public:
  void ToolsMessage(int code, qintptr) override { codes << code; }
  QList<int> codes;
};

// A window that counts its bus work being stopped, restarted and the
// application settings reapplied.
class TCountingForm : public TBaseForm {
 public:
  void Stop() override { ++stops; }
  void Restart() override { ++restarts; }
  void ApplySetupData() override {
    ++applies;
    TBaseForm::ApplySetupData();
  }
  int stops = 0;
  int restarts = 0;
  int applies = 0;
};

class AppFixture : public ::testing::Test {
 protected:
  // configDir: an existing settings folder (a simulator harness's), or empty
  // for a temporary one.
  void SetUpProgram(const QString& configDir = QString());
  void TearDown() override;

  // The bus settings file as it is on disk now.
  QByteArray BusFile() const;
  QByteArray ToolsFile() const;

  QTemporaryDir tmp;
  QString dir;
  std::unique_ptr<TSettings> settings;
  std::unique_ptr<TSetupData> setupData;
  std::unique_ptr<TWatchThreadCtrl> watch;
  QList<TShownMessage> messages;
  QList<int> helpOpened;
  QList<QWidget*> windows;  // deleted at the end, newest first
};
