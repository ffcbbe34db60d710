// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/memsetup/TrendPlot.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>

#include "tools/memsetup/model/TrendModel.h"

namespace {

// How often the time axis moves on and the value axis follows.
constexpr int RefreshMs = 200;

}  // namespace

TTrendPlot::TTrendPlot(TTrendModel* model, QWidget* parent) : QWidget(parent), fModel(model) {
  fChart = new QChart;
  fChart->legend()->hide();
  fChart->setMargins(QMargins(4, 4, 4, 4));

  fValues = new QLineSeries;
  fValues->setPointsVisible(false);
  fSilent = new QScatterSeries;
  fSilent->setColor(Qt::red);
  fSilent->setBorderColor(Qt::red);
  fSilent->setMarkerSize(6);
  fChart->addSeries(fValues);
  fChart->addSeries(fSilent);

  fTime = new QDateTimeAxis;
  fTime->setFormat(QStringLiteral("hh:mm:ss"));
  fTime->setTickCount(6);
  fAxisY = new QValueAxis;
  fAxisY->setLabelFormat(QStringLiteral("%d"));
  fChart->addAxis(fTime, Qt::AlignBottom);
  fChart->addAxis(fAxisY, Qt::AlignLeft);
  for (auto* s : {static_cast<QXYSeries*>(fValues), static_cast<QXYSeries*>(fSilent)}) {
    s->attachAxis(fTime);
    s->attachAxis(fAxisY);
  }

  fView = new QChartView(fChart, this);
  fView->setRenderHint(QPainter::Antialiasing);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(fView);

  if (fModel) {
    connect(fModel, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { OnRowsInserted(first, last); });
    connect(fModel, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { OnRowsAboutToBeRemoved(first, last); });
    connect(fModel, &QAbstractItemModel::modelReset, this, &TTrendPlot::Rebuild);
    connect(fModel, &TTrendModel::pausedChanged, this, &TTrendPlot::Refresh);
    connect(fModel, &QObject::destroyed, this, &TTrendPlot::Rebuild);
  }
  fTimer = new QTimer(this);
  connect(fTimer, &QTimer::timeout, this, &TTrendPlot::Refresh);
  fTimer->start(RefreshMs);
  Rebuild();
}

TTrendPlot::~TTrendPlot() = default;

void TTrendPlot::SetSigned(bool on) {
  if (on == bSigned) return;
  bSigned = on;
  Rebuild();
}

QSize TTrendPlot::sizeHint() const {
  return QSize(480, 200);
}

QSize TTrendPlot::minimumSizeHint() const {
  return QSize(240, 120);
}

double TTrendPlot::Y(int value) const {
  return bSigned && value > 0x7FFF ? double(value - 0x10000) : double(value);
}

void TTrendPlot::Rebuild() {
  QList<QPointF> values, silent;
  if (fModel) {
    for (int r = 0; r < fModel->Count(); ++r) {
      const TTrendModel::TPoint& p = fModel->Point(r);
      if (p.value < 0)
        silent.append(QPointF(double(p.timeMs), 0));
      else
        values.append(QPointF(double(p.timeMs), Y(p.value)));
    }
  }
  fValues->replace(values);
  fSilent->replace(silent);
  Refresh();
}

void TTrendPlot::OnRowsInserted(int first, int last) {
  if (!fModel) return;
  for (int r = first; r <= last && r < fModel->Count(); ++r) {
    const TTrendModel::TPoint& p = fModel->Point(r);
    if (p.value < 0)
      fSilent->append(double(p.timeMs), fAxisY->min());
    else
      fValues->append(double(p.timeMs), Y(p.value));
  }
}

void TTrendPlot::OnRowsAboutToBeRemoved(int first, int last) {
  if (!fModel) return;
  // The model drops its oldest points only; the series hold them in order.
  if (first != 0) {
    QMetaObject::invokeMethod(this, &TTrendPlot::Rebuild, Qt::QueuedConnection);
    return;
  }
  int values = 0, silent = 0;
  for (int r = first; r <= last && r < fModel->Count(); ++r) (fModel->Point(r).value < 0 ? silent : values)++;
  if (values) fValues->removePoints(0, qMin(values, int(fValues->count())));
  if (silent) fSilent->removePoints(0, qMin(silent, int(fSilent->count())));
}

void TTrendPlot::Refresh() {
  const qint64 end = fModel ? fModel->EndTimeMs() : QDateTime::currentMSecsSinceEpoch();
  const qint64 span = fModel ? fModel->SpanMs() : TTrendModel::DefaultSpanMs;
  fTime->setRange(QDateTime::fromMSecsSinceEpoch(end - span), QDateTime::fromMSecsSinceEpoch(end));

  // The value axis around what is drawn, with a little room; a flat line
  // gets a range of its own.
  double lo = 0, hi = 1;
  const QList<QPointF> pts = fValues->points();
  if (!pts.isEmpty()) {
    lo = hi = pts.first().y();
    for (const QPointF& p : pts) {
      lo = qMin(lo, p.y());
      hi = qMax(hi, p.y());
    }
  }
  const double room = hi > lo ? (hi - lo) * 0.08 : qMax(1.0, std::abs(hi) * 0.05);
  lo = std::floor(lo - room);
  hi = std::ceil(hi + room);
  if (lo < fAxisY->min() || hi > fAxisY->max() || lo > fNiceLo || hi < fNiceHi) {
    fNiceLo = lo;
    fNiceHi = hi;
    // Whole-number ticks (1, 2 or 5 times a power of ten, at most about six),
    // so that no two labels read the same.
    const double raw = qMax(1.0, (hi - lo) / 5.0);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0})
      if (m * mag >= raw) {
        step = m * mag;
        break;
      }
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    if (hi <= lo) hi = lo + step;
    fAxisY->setRange(lo, hi);
    fAxisY->setTickType(QValueAxis::TicksDynamic);
    fAxisY->setTickAnchor(0);
    fAxisY->setTickInterval(step);
    lo = fAxisY->min();
    QList<QPointF> marks = fSilent->points();
    for (QPointF& m : marks) m.setY(lo);
    fSilent->replace(marks);
  }

  QString title;
  if (fModel)
    title = QStringLiteral("Parameter $%1 (%2)")
                .arg(QStringLiteral("%1").arg(fModel->Param(), 4, 16, QLatin1Char('0')).toUpper())
                .arg(fModel->Memory() == mtEEPROM ? QStringLiteral("EEPROM") : QStringLiteral("RAM"));
  if (fModel && fModel->Paused()) title += QStringLiteral(", stopped");
  if (fChart->title() != title) fChart->setTitle(title);
}

int TTrendPlot::ValuePointCount() const {
  return int(fValues->count());
}

int TTrendPlot::SilentPointCount() const {
  return int(fSilent->count());
}

qint64 TTrendPlot::AxisStartMs() const {
  return fTime->min().toMSecsSinceEpoch();
}

qint64 TTrendPlot::AxisEndMs() const {
  return fTime->max().toMSecsSinceEpoch();
}

double TTrendPlot::AxisMin() const {
  return fAxisY->min();
}

double TTrendPlot::AxisStep() const {
  return fAxisY->tickType() == QValueAxis::TicksDynamic
             ? fAxisY->tickInterval()
             : (AxisMax() - AxisMin()) / qMax(1, fAxisY->tickCount() - 1);
}

double TTrendPlot::AxisMax() const {
  return fAxisY->max();
}

QString TTrendPlot::Title() const {
  return fChart->title();
}
