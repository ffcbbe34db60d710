// SPDX-License-Identifier: GPL-3.0-or-later
// The five panels of every window's status bar: a free text, the window's
// own panel, the communication settings, the bus state and the working
// indicator. The window decides what they show; this widget draws them and
// gives each panel its hint.
#pragma once
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>

class TStatusPanels : public QWidget {
  Q_OBJECT
 public:
  static constexpr int PanelCount = 5;

  explicit TStatusPanels(QWidget* parent = nullptr);

  void SetWidths(int memWidth, int settingsWidth, int stateWidth, int workingWidth);
  int PanelWidth(int panel) const;
  QRect PanelRect(int panel) const;

  QString Text(int panel) const { return fTexts.at(panel); }
  void SetText(int panel, const QString& text);
  QString Hint(int panel) const { return fHints.at(panel); }
  void SetHint(int panel, const QString& hint) { fHints.at(panel) = hint; }

  // Panel 3 on a red background.
  void SetAlarm(bool red);
  bool Alarm() const { return bAlarm; }

  // The working indicator in panel 4.
  void SetWorkingVisible(bool on);
  bool WorkingVisible() const { return bWorking; }

  // The free text on a row of its own above the other panels, across the
  // whole bar (a window too narrow for it beside them).
  void SetTextRow(bool own);
  bool TextRow() const { return bTextRow; }

  // Panel 1 belongs to the window: it paints it here.
  std::function<void(QPainter*, const QRect&)> OnPaintMemPanel;

  QProgressBar* ProgressBar() const { return fProgress; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;

 private:
  void Relayout();
  int RowHeight() const;
  std::array<QString, PanelCount> fTexts;
  std::array<QString, PanelCount> fHints;
  std::array<int, PanelCount> fWidths{0, 0, 100, 85, 20};
  bool bAlarm = false;
  bool bTextRow = false;
  bool bWorking = false;
  int iSpin = 0;
  QTimer fSpinTimer;
  QProgressBar* fProgress;
};
