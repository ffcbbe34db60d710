// SPDX-License-Identifier: GPL-3.0-or-later
// The progress bar of a download or upload shown over the Load cell of the
// module being loaded, with the Abort link at its right edge.
#pragma once
#include <QElapsedTimer>
#include <QWidget>

class QProgressBar;
class QLabel;

class TLoadProgressBar : public QWidget {
  Q_OBJECT
 public:
  explicit TLoadProgressBar(QWidget* parent = nullptr);

  QProgressBar* ProgressBar() const { return fBar; }
  QLabel* Abort() const { return fAbort; }
  void SetMax(int max);
  int Max() const;
  // One step more; the bar shows its percent and the time left at the rate
  // the steps came so far (the rate of the line).
  void Step();
  int Percent() const;
  // -1 until the rate is known.
  qint64 MsLeft() const;
  // The whole module at that rate.
  qint64 MsPerModule() const;
  // "0:12", "1:05:00".
  static QString Duration(qint64 ms);
  QSize sizeHint() const override;

 signals:
  void abortClicked();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void ShowText();

  QProgressBar* fBar;
  QLabel* fAbort;
  QElapsedTimer fStarted, fShown;
};
