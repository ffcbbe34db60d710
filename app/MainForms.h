// The main window: a column of buttons that opens the tools, the recent
// modules menu and the shared status bar. It owns the tool windows and keeps
// the bus watch running.
#pragma once
#include <QPointer>
#include <QStringList>

#include "BaseForm.h"
#include "SetupForm.h"
#include "VornSettingsForm.h"
#include "settings/SetupData.h"

class QPushButton;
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

  // The tools. Each does nothing without application settings; otherwise it
  // makes the window on first use and shows it.
  void ShowBusSettings();
  void ShowSearchAndLoad();
  void ShowSeqAddr();
  void ShowMemSetup(const TSel* sel = nullptr);
  void ShowSpy();
  void ShowSendChar();
  void ShowSetup();
  // Opens one of the windows of TWinOrder (wNONE_WIN: nothing).
  void ShowWindow(TWinOrder win);
  // Whether the window of this version exists at all.
  static bool WindowAvailable(TWinOrder win);

  // What the command line or the start window asked for; done once, by the
  // start-up after the window exists.
  void OpenStartWindows();

  TVornSettingsForm* VornSettingsForm() const { return fVornSettingsForm; }
  TSetupForm* SetupForm() const { return fSetupForm; }
  QString StartFile() const { return sStartFile; }
  // Whether the command line asked for the main window to stay hidden.
  bool StartHidden() const { return bStartHidden; }

  // The buttons in their order (tests and the layout).
  QList<QPushButton*> Buttons() const;
  QPushButton* CloseButton() const { return SBtnClose; }
  QToolButton* RecModButton() const { return ImgRecMod; }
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
  bool eventFilter(QObject* obj, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void PlaceRecModButton();
  void ImgRecModClick();
  void FormClose();

  QStringList fArgs;
  QString sStartFile;
  bool bStartHidden = false;
  bool bClosing = false;

  QPushButton* SBtnVornBus = nullptr;
  QPushButton* SBtnSearchAndLoad = nullptr;
  QPushButton* SBtnSeqAddr = nullptr;
  QPushButton* SBtnMemSetup = nullptr;
  QPushButton* SBtnSpy = nullptr;
  QPushButton* SBtnSendChar = nullptr;
  QPushButton* SBtnSetup = nullptr;
  QPushButton* SBtnClose = nullptr;
  QToolButton* ImgRecMod = nullptr;
  QMenu* fRecModMenu = nullptr;

  QPointer<TVornSettingsForm> fVornSettingsForm;
  QPointer<TSetupForm> fSetupForm;
};
