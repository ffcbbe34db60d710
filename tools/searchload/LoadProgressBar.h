// The progress bar of a download or upload shown over the Load cell of the
// module being loaded, with the Abort link at its right edge.
#pragma once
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
  void Step();
  QSize sizeHint() const override;

 signals:
  void abortClicked();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QProgressBar* fBar;
  QLabel* fAbort;
};
