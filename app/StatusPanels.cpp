// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusPanels.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <cmath>

// Draws five panels side by side, or panel 0 on a row of its own with the others below. PanelWidth
// and PanelRect work out the geometry from the widths, the font and the row mode, and painting,
// hints and the progress bar take their places from them. The setters store state, then relay out
// or repaint what changed. A timer turns the working ring while the indicator is on: twelve steps
// of 80 ms, 960 ms a turn.
TStatusPanels::TStatusPanels(QWidget* parent) : QWidget(parent), fProgress(new QProgressBar(this)) {
  QFont f = font();
  f.setPointSize(8);
  setFont(f);
  fProgress->setTextVisible(false);
  fProgress->setRange(0, 100);
  fProgress->setValue(0);
  fProgress->hide();
  fSpinTimer.setInterval(80);
  connect(&fSpinTimer, &QTimer::timeout, this, [this]() {
    iSpin = (iSpin + 1) % 12;
    update(PanelRect(4));
  });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Panel 0 keeps a stored width of 0, because PanelWidth gives it what the others leave.
void TStatusPanels::SetWidths(int memWidth, int settingsWidth, int stateWidth, int workingWidth) {
  fWidths = {0, memWidth, settingsWidth, stateWidth, workingWidth};
  Relayout();
}

void TStatusPanels::SetTextRow(bool own) {
  if (bTextRow == own) return;
  bTextRow = own;
  Relayout();
  update();
}

int TStatusPanels::RowHeight() const {
  return QFontMetrics(font()).height() + 8;
}

// On one row panel 0 gets the rest: in a 400 pixel bar with panels of 0, 100, 85 and 20 it is 195
// wide. When the others need more than the bar has, it shrinks to 0.
int TStatusPanels::PanelWidth(int panel) const {
  if (panel == 0) {
    if (bTextRow) return width();
    int rest = width();
    for (int i = 1; i < PanelCount; ++i) rest -= PanelWidth(i);
    return std::max(0, rest);
  }
  const int w = fWidths.at(panel);
  // Tested before the text minimum below, so that a panel switched off with 0 stays hidden.
  if (w <= 0) return 0;
  // The given widths are for an 8 point font; the usual texts must still
  // fit. A longer text is elided: a panel never widens the window.
  const QFontMetrics fm(font());
  int need = 0;
  if (panel == 2) need = fm.horizontalAdvance(QStringLiteral("COM255 19200")) + 12;
  if (panel == 3) need = fm.horizontalAdvance(QStringLiteral("No bus/Shorted")) + 14;
  if (panel == 4) need = fm.height() + 6;
  return std::max(w, need);
}

// With a text row the sum starts at panel 1, since panel 0 fills the row above and takes no width
// from the second one.
QRect TStatusPanels::PanelRect(int panel) const {
  if (bTextRow) {
    const int row = RowHeight();
    if (panel == 0) return QRect(0, 0, width(), row);
    int x = 0;
    for (int i = 1; i < panel; ++i) x += PanelWidth(i);
    return QRect(x, row, PanelWidth(panel), height() - row);
  }
  int x = 0;
  for (int i = 0; i < panel; ++i) x += PanelWidth(i);
  return QRect(x, 0, PanelWidth(panel), height());
}

void TStatusPanels::SetText(int panel, const QString& text) {
  if (fTexts.at(panel) == text) return;
  fTexts.at(panel) = text;
  Relayout();
  update();
}

void TStatusPanels::SetAlarm(bool red) {
  if (bAlarm == red) return;
  bAlarm = red;
  update(PanelRect(3));
}

// The step in iSpin is kept when the ring stops, so it goes on from there next time.
void TStatusPanels::SetWorkingVisible(bool on) {
  bWorking = on;
  if (on)
    fSpinTimer.start();
  else
    fSpinTimer.stop();
  update(PanelRect(4));
}

QSize TStatusPanels::sizeHint() const {
  int w = 0;
  for (int i = 1; i < PanelCount; ++i) w += PanelWidth(i);
  return QSize(bTextRow ? w : w + 40, RowHeight() * (bTextRow ? 2 : 1));
}

QSize TStatusPanels::minimumSizeHint() const {
  // With the free text on its own row the panels beside each other are
  // the least the window must show.
  return QSize(bTextRow ? sizeHint().width() : 0, sizeHint().height());
}

void TStatusPanels::resizeEvent(QResizeEvent*) {
  Relayout();
}

// The progress bar is a child widget lying over panel 3, so it must be moved by hand whenever
// widths or rows change; updateGeometry makes the parent's layout ask for the size hints again.
void TStatusPanels::Relayout() {
  fProgress->setGeometry(PanelRect(3).adjusted(2, 2, -2, -2));
  updateGeometry();
}

void TStatusPanels::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette pal = palette();
  for (int i = 0; i < PanelCount; ++i) {
    const QRect r = PanelRect(i);
    if (r.width() <= 0) continue;
    const QRect inner = r.adjusted(1, 1, -1, -1);
    if (i == 1) {
      if (OnPaintMemPanel) OnPaintMemPanel(&p, inner);
    } else if (i == 3 && fProgress->isVisible()) {
      // the progress bar lies over it
    } else if (i == 4) {
      if (bWorking) {
        // A ring of twelve dots, the brightest turning.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const int d = std::min(inner.width(), inner.height()) - 2;
        const QPointF c = QRectF(inner).center();
        for (int k = 0; k < 12; ++k) {
          // With iSpin 3, dot 3 has age 0 and is opaque, dot 2 has age 1, and dot 4 has age 11 and
          // is the faintest. The added 12 keeps the remainder from going negative.
          const int age = (iSpin - k + 12) % 12;
          QColor col = pal.color(QPalette::Highlight);
          col.setAlphaF(1.0 - age / 13.0);
          p.setPen(Qt::NoPen);
          p.setBrush(col);
          const double a = k * 3.14159265 / 6;
          p.drawEllipse(QPointF(c.x() + std::cos(a) * d * 0.36, c.y() + std::sin(a) * d * 0.36), d * 0.09,
                        d * 0.09);
        }
        p.restore();
      }
    } else {
      if (i == 3 && bAlarm) p.fillRect(inner, QColor(220, 30, 30));
      p.setPen(i == 3 && bAlarm ? QColor(Qt::white) : pal.color(QPalette::WindowText));
      const Qt::Alignment align = (i == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
      const QRect tr = inner.adjusted(i == 0 ? 4 : 2, 1, -2, 0);
      p.drawText(tr, align, p.fontMetrics().elidedText(fTexts[i], Qt::ElideRight, tr.width()));
    }
    // Sunken panel edges.
    if (i == 0 && bTextRow) {
      p.setPen(pal.color(QPalette::Mid));
      p.drawLine(r.bottomLeft() + QPoint(2, 0), r.bottomRight() - QPoint(2, 0));
    } else if ((i < PanelCount - 1 || fWidths[4] > 0) && (i > 0 || r.width() >= 24)) {
      p.setPen(pal.color(QPalette::Mid));
      p.drawLine(r.topRight() + QPoint(0, 2), r.bottomRight() - QPoint(0, 2));
    }
  }
}

bool TStatusPanels::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    for (int i = 0; i < PanelCount; ++i) {
      if (!PanelRect(i).contains(he->pos())) continue;
      // The 8 pixels in the test below are the insets paintEvent takes from panel 0: 1 and 1 for
      // the edges, 4 and 2 for the text. Measuring stops at 1000 characters to bound the work on a
      // long text.
      QString hint = fHints[i];
      // An elided free text shows in full as its hint.
      if (hint.isEmpty() && i == 0 && !fTexts[0].isEmpty() &&
          fontMetrics().horizontalAdvance(fTexts[0].left(1000)) > PanelRect(0).width() - 8)
        hint = fTexts[0];
      if (hint.isEmpty()) continue;
      hint.replace(QLatin1String("\r\n"), QLatin1String("\n"));
      // A hint as long as a page is no hint: each line is cut.
      QStringList lines = hint.split(QLatin1Char('\n'));
      for (QString& l : lines)
        if (l.size() > 200) l = l.left(200) + QChar(0x2026);
      // Given the panel's rectangle, Qt hides the hint once the mouse leaves that panel.
      QToolTip::showText(he->globalPos(), lines.join(QLatin1Char('\n')), this, PanelRect(i));
      return true;
    }
    QToolTip::hideText();
    e->ignore();
    return true;
  }
  return QWidget::event(e);
}
