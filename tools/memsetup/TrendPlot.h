// SPDX-License-Identifier: GPL-3.0-or-later
// The trend plot of the selected parameter: the values of a TTrendModel over
// their times, the last minutes up to now, failed reads as red marks along
// the bottom. The time axis stands still while polling is stopped.
#pragma once

#include <QPointer>
#include <QWidget>

class TTrendModel;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QTimer;
class QValueAxis;

class TTrendPlot : public QWidget {
  Q_OBJECT
 public:
  // The model stays the caller's; it must outlive the plot or be destroyed
  // with it (the plot lets go of a model that goes away).
  explicit TTrendPlot(TTrendModel* model, QWidget* parent = nullptr);
  ~TTrendPlot() override;

  // Values above $7FFF drawn as negative numbers (the signed view).
  void SetSigned(bool on);
  bool Signed() const { return bSigned; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // What is drawn now (tests): values and failed reads.
  int ValuePointCount() const;
  int SilentPointCount() const;
  // The axes' ranges as drawn, in ms since the epoch and in values.
  qint64 AxisStartMs() const;
  qint64 AxisEndMs() const;
  double AxisMin() const;
  double AxisMax() const;
  // Between two labels of the value axis.
  double AxisStep() const;
  QString Title() const;

 public slots:
  // Axes, marks and title brought up to date (also done by a timer).
  void Refresh();

 private:
  void Rebuild();
  void OnRowsInserted(int first, int last);
  void OnRowsAboutToBeRemoved(int first, int last);
  double Y(int value) const;

  QPointer<TTrendModel> fModel;
  QChart* fChart = nullptr;
  QChartView* fView = nullptr;
  QLineSeries* fValues = nullptr;
  QScatterSeries* fSilent = nullptr;
  QDateTimeAxis* fTime = nullptr;
  QValueAxis* fAxisY = nullptr;
  QTimer* fTimer = nullptr;
  bool bSigned = false;
  // The range of the values before the axis rounded it.
  double fNiceLo = 0, fNiceHi = 0;
};
