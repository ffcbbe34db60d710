/*
 * Draws a thin progress bar with a clickable link beside it; the owner sets the maximum, calls
 * Step for progress and listens to abortClicked.
 */
#include "LoadProgressBar.h"

#include <QLabel>
#include <QProgressBar>

TLoadProgressBar::TLoadProgressBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LoadBar"));
  setAutoFillBackground(true);
  fBar = new QProgressBar(this);
  fBar->setTextVisible(false);
  fBar->setRange(0, 100);
  fBar->setValue(0);
  fAbort = new QLabel(QStringLiteral("<a href=\"abort\">Abort</a>"), this);
  fAbort->setObjectName(QStringLiteral("Abort"));
  fAbort->setTextFormat(Qt::RichText);
  fAbort->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(fAbort, &QLabel::linkActivated, this, &TLoadProgressBar::abortClicked);
  resize(100, 17);
}

// At least 1, because a QProgressBar with the range 0 to 0 turns into a busy indicator.
void TLoadProgressBar::SetMax(int max) {
  fBar->setMaximum(qMax(1, max));
}

int TLoadProgressBar::Max() const {
  return fBar->maximum();
}

void TLoadProgressBar::Step() {
  if (fBar->value() < fBar->maximum()) fBar->setValue(fBar->value() + 1);
}

QSize TLoadProgressBar::sizeHint() const {
  return {100, 17};
}

// The link keeps its natural width and the bar gets the rest less a gap of 5: width 100 and link
// 35 leave 60.
void TLoadProgressBar::resizeEvent(QResizeEvent*) {
  // At most 17 pixels (scaled with the font) high, centred in the cell.
  const int h = qMin(height(), qMax(17, fontMetrics().height() + 2));
  const int top = (height() - h) / 2;
  const int linkW = fAbort->sizeHint().width();
  fAbort->setGeometry(width() - linkW, top, linkW, h);
  fBar->setGeometry(0, top, qMax(0, width() - linkW - 5), h);
}
