// SPDX-License-Identifier: GPL-3.0-or-later
// The base of every window of the program: one bus controller per window, the
// shared status bar, the Options menu, the shared keys and the handling of
// the tools messages that concern every window.
#pragma once
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "StatusPanels.h"
#include "common/CheckData.h"
#include "threads/ToolsReceiver.h"

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QAction;
class TVornCtrl;
class TSettings;

class TBaseForm : public QMainWindow, public TToolsReceiver {
  Q_OBJECT
 public:
  // Status panels.
  enum { PanelText = 0, PanelMem = 1, PanelSettings = 2, PanelBusState = 3, PanelWorking = 4 };

  explicit TBaseForm(QWidget* parent = nullptr);
  ~TBaseForm() override;

  // The creation steps (bus controller, InitLayout, InitWindow); the creator
  // calls it once right after construction so the window's overrides run.
  void FormCreate();

  // Makes a window and runs its creation steps.
  template <class T, class... A>
  static T* Create(A&&... args) {
    T* f = new T(std::forward<A>(args)...);
    f->FormCreate();
    return f;
  }

  // --- the window's overridable operations, in slot order ---
  // A key combination the window sees; true when handled.
  virtual bool FormShortCut(QKeyEvent* key);
  virtual void FormDeactivate();
  virtual void FormShow();
  virtual void ApplySetupData();
  virtual void InitWindow();
  virtual void InitStatusBar();
  virtual void BuildOptionsMenu();
  virtual void RefreshView();
  virtual void AfterRefreshView();
  virtual void Restart();
  // Ends the window's bus work (its threads). The base calls it on the stop
  // message and whenever the window closes or is hidden by the program, so
  // an override must be safe to call when nothing runs.
  virtual void Stop();
  virtual void MenuSave();
  virtual void MenuPrint();
  virtual void MenuClose();
  // Copies what the window has selected to the clipboard; false when
  // nothing is selected there, and Ctrl+C then closes the window.
  virtual bool CopySelection();
  virtual void NextComSetting();
  virtual void PrevComSetting();
  virtual void ComSettingsChanged();
  virtual void SaveWindowSettings();
  virtual void InitLayout();

  // Shows the window (a second call brings it to the front).
  virtual void ShowForm();

  // --- place and size, by the frame ---
  // The available area (without panels) of the screen the window is on.
  QRect ScreenWorkArea() const;
  // The frame the window manager puts around the client area; until it has
  // framed this window, that of another framed window of the program, else
  // an estimate.
  QMargins FrameMargins() const;
  // Whether the program may place its own windows and read their places: not
  // under Wayland, where the compositor places top-level windows and keeps
  // their places to itself. There only sizes are fitted and kept.
  static bool PlacesWindows();
  // Whether the window manager has framed the window (always on platforms
  // whose frames are known at once).
  bool FrameKnown() const;
  // Whether the window is still waiting for its frame or settling in its
  // first place.
  bool Placing() const { return fFrameTimer.isActive(); }
  // Fits the frame into the work area: a size that does not fit shrinks
  // (its minimum with it), then the window moves up and left as needed, and
  // down and right when it starts above or left of the work area.
  void FitToWorkArea();
  // The frame rectangle inside workArea (same rules); the pure geometry.
  static QRect FitFrame(const QRect& frame, const QRect& workArea);
  // A place for frame that covers none of obstacles, inside workArea: the
  // place itself, else below, else beside (right of) an obstacle, there
  // narrower or lower down to minimum (a frame size) if that makes room;
  // the fitted place itself when none is free.
  static QRect PlaceAvoiding(const QRect& frame, const QList<QRect>& obstacles, const QRect& workArea,
                             const QSize& minimum = QSize());
  // The place the window was given on creation (frame top left, client
  // size), before any saved place or fitting.
  QRect DefaultPlace() const { return fDefaultPlace; }
  // Whether the window was ever shown (its place is worth remembering).
  bool EverShown() const { return bEverShown; }
  // Sets the window's place from a remembered frame top left and client
  // size (then fitted when shown).
  void RestorePlace(const QRect& place);
  // The frame top left and client size, as RestorePlace takes it.
  QRect CurrentPlace() const;

  // 0 off, 255 on until switched off, any other value on for 300 ms.
  void SetWorking(quint8 value);
  bool IsWorking() const { return iWorking != 0; }

  // To every window of the program, in window order, each waited for.
  static void SendToAllForms(int msg, qintptr wParam, qintptr lParam);

  // Items from a comma-separated text ("|" quotes parts holding blanks),
  // each with its value; the first is selected.
  static void FillComboBox(QComboBox* box, const QString& text);
  // Every control inside container takes the container's enabled state.
  static void EnableChildren(QWidget* container);
  // The typed-key filter: kind 0 hex, 1 ASCII, 2 base 2, 3 decimal, 4 signed
  // decimal. Backspace, Escape and Delete always pass; a refused key gives 0.
  static int FilterKey(int key, int kind);
  // Attach the hex or the ASCII filter to an edit field.
  static void HexVerify(QLineEdit* edit);
  static void AsciiVerify(QLineEdit* edit);

  // The tools message; codes the window does not handle come here.
  void ToolsMessage(int code, qintptr lParam) override;

  // The main window, which takes the function keys of every window; it
  // registers itself (null: none, or it is gone).
  static void SetMainWindow(TBaseForm* form);
  static TBaseForm* MainWindow();

  // The program-wide shown bus state (0..5), and its text and hint.
  static int ShownBusState();
  static void SetShownBusState(int state);
  static QString BusStateText(int state);
  static QString BusStateHint(int state);
  // The bus state panel's word for a port problem ("Device gone", "Port in
  // use", ...), from its text.
  static QString PortProblemWord(const QString& problem);
  // Every window's status bar again (a port problem came or went).
  static void RedrawAllStatusBars();

  TVornCtrl* VornCtrl() const { return fVornCtrl; }
  // The settings of this window's bus controller (the program-wide ones).
  TSettings* ComSettings() const;
  TStatusPanels* StatusPanels() const { return fPanels; }
  QProgressBar* ProgressBar1() const { return fPanels->ProgressBar(); }
  QMenu* MenuItemOptions() const { return fMenuOptions; }
  int HelpContext() const { return iHelpContext; }
  int FlashCount() const { return iFlashCount; }
  bool FlashTimerActive() const { return FlashTimer.isActive(); }
  bool HintsShown() const { return bShowHints; }
  int WidthMin = 0;
  int HeightMin = 0;

 protected:
  // Redraws the status bar from the window's state.
  void RedrawStatusBar();
  void SetHelpContext(int context) { iHelpContext = context; }

  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  // The windows whose frames this window's first place must not cover: the
  // main window (its CLOSE button and status bar) unless this is it.
  virtual QList<QWidget*> PlaceObstacles() const;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

  TCheckData Check;
  int WorkingPanelWidth = 20;
  int PanelMemWidth = 0;
  QAction* MenuItemSave = nullptr;
  QAction* MenuItemPrint = nullptr;
  QAction* MenuItemClose = nullptr;
  QTimer WorkingTimer;
  QTimer FlashTimer;
  QTimer UpdateSettingsTimer;

 private:
  void FlashTick();
  void InitBusAccess();
  // The first place once the frames are known: fitted, away from the
  // obstacles.
  void PlaceFirstTime();
  // Whether the window lies inside the work area and off the windows it
  // must not cover.
  bool PlaceHolds() const;
  // The window's frame with the margins m: Qt's, or around the client while
  // Qt does not know it yet.
  QRect FrameOf(const QMargins& m) const;
  void WaitForFrame();

  TVornCtrl* fVornCtrl = nullptr;
  TStatusPanels* fPanels = nullptr;
  QMenu* fMenuOptions = nullptr;
  quint8 iWorking = 0;
  int iFlashCount = 0;
  int iHelpContext = 1000;
  bool bShowHints = true;
  bool bCreated = false;
  bool bEverShown = false;
  bool bPlaced = false;
  bool bRestored = false;
  QRect fDefaultPlace;
  QPoint fPlacedAt;
  QTimer fFrameTimer;
  int iFrameWaits = 0;
  int iReplaces = 0;
  bool bKeepQueued = false;
  QElapsedTimer fKeepClock;
  int iKeepFits = 0;
};

// The program-wide event filter: the mouse wheel as Up and Down keys, the
// shared keys of the active window before its controls see them, the
// function keys of the main window from every window, hints on or off.
class TAppEvents : public QObject {
  Q_OBJECT
 public:
  static void Install();
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The key handling of a window: its own shortcuts, then the main window's.
bool DispatchShortCut(TBaseForm* form, QKeyEvent* key);
