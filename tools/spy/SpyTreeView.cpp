// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpyTreeView.h"

#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include "tools/spy/model/SpyVTrees.h"

QPixmap SpyImage(int image, int size) {
  const qreal dpr = 2.0;  // sharp on scaled screens too
  QPixmap pm(int(size * dpr), int(size * dpr));
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(1, 1, size - 2, size - 2);
  const QColor fill = image == 1   ? QColor(0xD3, 0x2F, 0x2F)
                      : image == 2 ? QColor(0x2E, 0x7D, 0x32)
                                   : QColor(0x19, 0x76, 0xD2);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(r);
  QPen pen(Qt::white, size / 7.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const qreal s = size;
  if (image == 1) {  // a cross: checksum wrong
    p.drawLine(QPointF(s * 0.32, s * 0.32), QPointF(s * 0.68, s * 0.68));
    p.drawLine(QPointF(s * 0.68, s * 0.32), QPointF(s * 0.32, s * 0.68));
  } else if (image == 2) {  // a tick: a request, checksum right
    QPainterPath path(QPointF(s * 0.28, s * 0.52));
    path.lineTo(s * 0.44, s * 0.68);
    path.lineTo(s * 0.72, s * 0.34);
    p.drawPath(path);
  } else {  // an arrow back: a reply, checksum right
    QPainterPath path(QPointF(s * 0.70, s * 0.50));
    path.lineTo(s * 0.32, s * 0.50);
    path.moveTo(s * 0.48, s * 0.34);
    path.lineTo(s * 0.32, s * 0.50);
    path.lineTo(s * 0.48, s * 0.66);
    p.drawPath(path);
  }
  return pm;
}

void TSpyImageDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // A row where bytes were lost stands out in every column.
  if (index.data(TVSpyTree::OverrunRole).toBool()) {
    option->backgroundBrush = QColor(0xFF, 0xD6, 0xD6);
    option->palette.setColor(QPalette::Text, Qt::black);
  }
}

void TSpyImageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  if (index.column() != TVSpyTree::colImage) return;
  const int image = index.data(TVSpyTree::ImageRole).toInt();
  if (image < 1 || image > 3) return;
  const int size = qMin(option.rect.height() - 2, 16);
  // One pixmap per image and size, made once.
  static QHash<int, QPixmap> cache;
  QPixmap& pm = cache[image * 1000 + size];
  if (pm.isNull()) pm = SpyImage(image, size);
  const QPoint at(option.rect.left() + (option.rect.width() - size) / 2,
                  option.rect.top() + (option.rect.height() - size) / 2);
  painter->drawPixmap(at, pm);
}

TSpyTreeView::TSpyTreeView(QWidget* parent) : QTableView(parent) {
  setShowGrid(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  verticalHeader()->hide();
  // One height for every row: a million rows scroll without measuring each.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  verticalHeader()->setMinimumSectionSize(1);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setItemDelegate(new TSpyImageDelegate(this));
  // The model sorts on a click, in its shared direction (the view's own
  // sorting would also make the header unclickable: it goes first).
  setSortingEnabled(false);
  header()->setSectionsMovable(true);
  header()->setSectionsClickable(true);
  header()->setStretchLastSection(true);
  header()->setSortIndicatorShown(true);
  header()->setHighlightSections(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int section) {
    if (!fModel || section == TVSpyTree::colImage) return;
    const Qt::SortOrder order = fModel->SortDirection();
    fModel->SortByColumn(section);
    header()->setSortIndicator(section, order);
  });
  // A double-click on a divider fits the column to its texts.
  header()->setSectionResizeMode(QHeaderView::Interactive);
}

void TSpyTreeView::SetSpyModel(TVSpyTree* model) {
  fModel = model;
  setModel(model);
  // The default widths, widened where the font would cut a long capture's
  // numbers and times.
  const QFontMetrics fm(font());
  const int pad = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
  const int widths[] = {50,
                        qMax(50, fm.horizontalAdvance(QStringLiteral("0000000")) + pad),
                        qMax(100, fm.horizontalAdvance(QStringLiteral("00000.000000")) + pad),
                        300,
                        230,
                        360};
  for (int c = 0; c < TVSpyTree::ColumnCount; ++c) setColumnWidth(c, widths[c]);
  header()->setSortIndicator(-1, Qt::AscendingOrder);
}

void TSpyTreeView::SetBackgroundShown(bool on) {
  bBackground = on;
  viewport()->update();
}

void TSpyTreeView::paintEvent(QPaintEvent* e) {
  QTableView::paintEvent(e);
  if (!bBackground || (fModel && fModel->RowCount() > 0)) return;
  // A plug that is not connected: the spy has no serial line here.
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const QRect r = viewport()->rect();
  const int s = qMin(r.width(), r.height()) / 3;
  const QPointF c = r.center();
  QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
  grey.setAlpha(90);
  p.setPen(QPen(grey, s / 12.0, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(c.x() - s * 0.5, c.y() - s * 0.3, s * 0.45, s * 0.6), s * 0.06, s * 0.06);
  p.drawLine(QPointF(c.x() - s * 0.5, c.y()), QPointF(c.x() - s * 0.9, c.y()));
  p.drawRoundedRect(QRectF(c.x() + s * 0.05, c.y() - s * 0.3, s * 0.45, s * 0.6), s * 0.06, s * 0.06);
  p.drawLine(QPointF(c.x() + s * 0.5, c.y()), QPointF(c.x() + s * 0.9, c.y()));
  p.drawLine(QPointF(c.x() - s * 0.05, c.y() - s * 0.15), QPointF(c.x() + s * 0.05, c.y() - s * 0.15));
  p.drawLine(QPointF(c.x() - s * 0.05, c.y() + s * 0.15), QPointF(c.x() + s * 0.05, c.y() + s * 0.15));
}
