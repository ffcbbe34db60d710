// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: a column of buttons that opens the tools, the recent
// modules menu and the shared status bar. It owns the tool windows and keeps
// the bus watch running.
#pragma once
#include <QMap>
#include <QPointer>
#include <QStringList>

#include "BaseForm.h"
#include "SetupForm.h"
#include "VornSettingsForm.h"
#include "settings/SetupData.h"

class QPushButton;
class TCaptionBar;
class QToolButton;
class QMenu;
class TSel;

class TMainForm : public TBaseForm {
  Q_OBJECT
 public:
  // The window title by which other windows find the main window.
  static constexpr const char* Title = "VORN Tools";
  // The hint of a tool button whose window is not part of this version.
  static QString NotAvailableHint(const QString& tool);

  explicit TMainForm(const QStringList& args = QStringList(), QWidget* parent = nullptr);
  ~TMainForm() override;

  // Opens one of the windows of TWinOrder (wNONE_WIN: nothing). Does nothing
  // without application settings; otherwise makes the window on first use
  // and shows it. A window this version lacks is only reported.
  void ShowWindow(TWinOrder win);
  void ShowBusSettings() { ShowWindow(wVORNBUS_WIN); }
  void ShowSetup() { ShowWindow(wSETUP_WIN); }
  // Memory setup on a module (null: the newest recent module, else 1): the
  // window receives code 10 with the module before it is shown.
  void ShowMemSetup(const TSel* sel = nullptr);
  // Whether the window of this version exists at all.
  static bool WindowAvailable(TWinOrder win);
  // The window once made, else null.
  TBaseForm* Form(TWinOrder win) const { return fForms.value(win).data(); }
  QPushButton* Button(TWinOrder win) const { return fButtons.value(win); }

  // What the command line or the start window asked for; done once, by the
  // start-up after the window exists.
  void OpenStartWindows();

  TVornSettingsForm* VornSettingsForm() const { return qobject_cast<TVornSettingsForm*>(Form(wVORNBUS_WIN)); }
  TSetupForm* SetupForm() const { return qobject_cast<TSetupForm*>(Form(wSETUP_WIN)); }
  QString StartFile() const { return sStartFile; }
  // Whether the command line asked for the main window to stay hidden.
  bool StartHidden() const { return bStartHidden; }

  // The buttons in their order (tests and the layout).
  QList<QPushButton*> Buttons() const;
  QPushButton* CloseButton() const { return SBtnClose; }
  QToolButton* RecModButton() const { return ImgRecMod; }
  TCaptionBar* CaptionBar() const { return fCaption; }
  // Rebuilds the recent modules menu from the application settings.
  QMenu* CreateRecModuleMenu();
  QMenu* RecModMenu() const { return fRecModMenu; }

  bool FormShortCut(QKeyEvent* key) override;
  void InitWindow() override;
  void InitStatusBar() override;
  void InitLayout() override;
  void RefreshView() override;
  void Restart() override;
  void Stop() override;
  void ToolsMessage(int code, qintptr lParam) override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void PlaceRecModButton();
  void ImgRecModClick();
  void FormClose();
  // Makes the window on first use; null when this version lacks it.
  TBaseForm* MakeForm(TWinOrder win);

  QStringList fArgs;
  QString sStartFile;
  bool bStartHidden = false;
  bool bClosing = false;

  QMap<TWinOrder, QPushButton*> fButtons;
  QPushButton* SBtnMemSetup = nullptr;  // carries the recent modules button
  QPushButton* SBtnClose = nullptr;
  QToolButton* ImgRecMod = nullptr;
  TCaptionBar* fCaption = nullptr;
  QMenu* fRecModMenu = nullptr;

  QMap<TWinOrder, QPointer<TBaseForm>> fForms;
};
