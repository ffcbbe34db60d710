// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoadProgressBar.h"

#include <QLabel>
#include <QProgressBar>

// Draws a load's progress as a bar with an Abort link and estimates the time left from the pace of
// the steps so far. The owner sets the maximum and then calls Step for each unit; the first step
// starts the clock that both time estimates share. The text is refreshed from Step alone, so it
// stands still while no steps come.
TLoadProgressBar::TLoadProgressBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LoadBar"));
  setAutoFillBackground(true);
  fBar = new QProgressBar(this);
  fBar->setTextVisible(true);
  fBar->setAlignment(Qt::AlignCenter);
  fBar->setFormat(QStringLiteral("%p %"));
  fBar->setRange(0, 100);
  fBar->setValue(0);
  fAbort = new QLabel(QStringLiteral("<a href=\"abort\">Abort</a>"), this);
  fAbort->setObjectName(QStringLiteral("Abort"));
  fAbort->setTextFormat(Qt::RichText);
  fAbort->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(fAbort, &QLabel::linkActivated, this, &TLoadProgressBar::abortClicked);
  resize(100, 17);
}

void TLoadProgressBar::SetMax(int max) {
  // A maximum of 0 would turn the bar into Qt's busy indicator, so an empty load counts as one
  // step.
  fBar->setMaximum(qMax(1, max));
}

int TLoadProgressBar::Max() const {
  return fBar->maximum();
}

void TLoadProgressBar::Step() {
  if (!fStarted.isValid()) fStarted.start();
  if (fBar->value() < fBar->maximum()) fBar->setValue(fBar->value() + 1);
  // Four times a second is enough for the eye.
  if (!fShown.isValid() || fShown.elapsed() >= 250) ShowText();
}

int TLoadProgressBar::Percent() const {
  const int span = fBar->maximum() - fBar->minimum();
  return span > 0 ? int(qint64(fBar->value() - fBar->minimum()) * 100 / span) : 0;
}

qint64 TLoadProgressBar::MsPerModule() const {
  const int done = fBar->value();
  // One step or a few milliseconds give no usable rate. With 20 of 100 steps done after 4000 ms
  // the whole takes 4000 * 100 / 20 = 20000 ms, and MsLeft gives 16000.
  if (!fStarted.isValid() || done < 2 || fStarted.elapsed() < 200) return -1;
  return fStarted.elapsed() * fBar->maximum() / done;
}

qint64 TLoadProgressBar::MsLeft() const {
  const qint64 whole = MsPerModule();
  if (whole < 0) return -1;
  return qMax<qint64>(0, whole - fStarted.elapsed());
}

QString TLoadProgressBar::Duration(qint64 ms) {
  // Rounded up, so "0:00" appears only when nothing is left: 1 ms gives "0:01". 3900 s gives
  // "5:00" first, padded to "05:00", then "1:05:00".
  const qint64 s = (ms + 999) / 1000;
  const QString mmss = QStringLiteral("%1:%2").arg(s / 60 % 60).arg(s % 60, 2, 10, QLatin1Char('0'));
  return s >= 3600 ? QStringLiteral("%1:%2").arg(s / 3600).arg(mmss.rightJustified(5, QLatin1Char('0')))
                   : mmss;
}

void TLoadProgressBar::ShowText() {
  fShown.start();
  const qint64 left = MsLeft();
  const QString text = left < 0 ? QStringLiteral("%1 %").arg(Percent())
                                : QStringLiteral("%1 %, %2 left").arg(Percent()).arg(Duration(left));
  fBar->setFormat(text);
  setToolTip(text);
}

QSize TLoadProgressBar::sizeHint() const {
  // Room for "100 %, 0:00 left" and the link.
  const int text = fontMetrics().horizontalAdvance(QStringLiteral("100 %, 00:00 left")) + 12;
  return {qMax(100, text + fAbort->sizeHint().width() + 5), 17};
}

void TLoadProgressBar::resizeEvent(QResizeEvent*) {
  // At most 17 pixels (scaled with the font) high, centred in the cell.
  const int h = qMin(height(), qMax(17, fontMetrics().height() + 2));
  const int top = (height() - h) / 2;
  const int linkW = fAbort->sizeHint().width();
  fAbort->setGeometry(width() - linkW, top, linkW, h);
  fBar->setGeometry(0, top, qMax(0, width() - linkW - 5), h);
}
