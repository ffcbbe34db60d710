// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptionBar.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

// Paints the window's title as a bar and turns a left-button drag on it into a move of the whole
// window. A press first offers the move to the platform; only when that is refused do the move and
// release handlers take over, sharing bDragging and fGrab. The title is read from the window at
// each paint and size query.
TCaptionBar::TCaptionBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CaptionBar"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setContextMenuPolicy(Qt::PreventContextMenu);
  setCursor(Qt::SizeAllCursor);
  QFont f = font();
  f.setBold(true);
  setFont(f);
}

QString TCaptionBar::Text() const {
  return window()->windowTitle();
}

QSize TCaptionBar::sizeHint() const {
  const QFontMetrics fm(font());
  return QSize(fm.horizontalAdvance(Text()) + 12, fm.height() + 6);
}

QSize TCaptionBar::minimumSizeHint() const {
  // Width 0 lets a layout make the bar narrower than its title; paintEvent then shortens the text
  // with an ellipsis.
  return QSize(0, sizeHint().height());
}

void TCaptionBar::changeEvent(QEvent* e) {
  // Active and inactive windows' titles differ, as the desktop's do.
  if (e->type() == QEvent::ActivationChange || e->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(e);
}

void TCaptionBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  e->accept();
  // The window manager moves it where it can (snapping, keyboard, Wayland);
  // otherwise the window follows the mouse.
  QWindow* w = window()->windowHandle();
  if (w && w->startSystemMove()) return;
  bDragging = true;
  // Measured from the frame's corner because move() places the frame too: a press at (110, 205) on
  // a window at (100, 200) keeps (10, 5).
  fGrab = e->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void TCaptionBar::mouseMoveEvent(QMouseEvent* e) {
  if (!bDragging) return QWidget::mouseMoveEvent(e);
  e->accept();
  window()->move(e->globalPosition().toPoint() - fGrab);
}

void TCaptionBar::mouseReleaseEvent(QMouseEvent* e) {
  if (!bDragging) return QWidget::mouseReleaseEvent(e);
  bDragging = false;
  e->accept();
}

void TCaptionBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette::ColorGroup g = window()->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
  p.fillRect(rect(), palette().color(g, QPalette::Highlight));
  p.setPen(palette().color(g, QPalette::HighlightedText));
  const QString t = fontMetrics().elidedText(Text(), Qt::ElideRight, width() - 8);
  p.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignCenter, t);
}
