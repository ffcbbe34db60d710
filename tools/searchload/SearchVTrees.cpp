// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchVTrees.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolTip>
#include <cmath>

#include "LoadProgressBar.h"

// --- editor -----------------------------------------------------------------

TSearchVTEdit::TSearchVTEdit(QWidget* parent, int column) : QLineEdit(parent) {
  setObjectName(QStringLiteral("SearchVTEdit"));
  setFrame(false);
  if (column == 0) {
    // Column 0 takes digits only, two at most, so "7" and "07" both pass, and so does an empty
    // text. The editor checks no other range, so a text such as "99" still reaches OnNewText.
    setMaxLength(2);
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,2}")), this));
  } else {
    setMaxLength(31);
  }
}

TSearchStringEditLink::TSearchStringEditLink(QTreeView* tree) : QStyledItemDelegate(tree), fTree(tree) {}

QWidget* TSearchStringEditLink::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                             const QModelIndex& index) const {
  // The column decides the editor's limits, and the parent passed in by the view owns the new
  // widget.
  return new TSearchVTEdit(parent, index.column());
}

void TSearchStringEditLink::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (auto* e = qobject_cast<QLineEdit*>(editor)) e->setText(index.data(Qt::EditRole).toString());
}

void TSearchStringEditLink::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {
  // The window writes to the bus; the tree follows when the bus accepts.
}

void TSearchStringEditLink::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex& index) const {
  QRect r = option.rect;
  // Only column 0 always has an image, so only there does the editor start further right. A 16
  // pixel image moves the left edge by 20 pixels, and the right edge stays where it is.
  if (index.column() == 0) {
    // Beside the image.
    const int icon = option.decorationSize.width() + 4;
    r.setLeft(r.left() + icon);
  }
  editor->setGeometry(r);
}

QSize TSearchStringEditLink::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Every cell as high as one with an image, so that the rows keep their
  // height whichever columns are in view.
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  // The view uses uniform row heights, so one measured row stands for them all. With a 16 pixel
  // image a row is at least 18 pixels high, even if its text needs only 15.
  s.setHeight(qMax(s.height(), option.decorationSize.height() + 2));
  return s;
}

void TSearchStringEditLink::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (index.column() == LoadColumn) {
    // A failed load in red with its mark, a good one with a tick.
    const int result = index.data(TSearchTreeModel::LoadResultRole).toInt();
    // Without a result the Load cell keeps the plain style. Any result other than loOk gets the
    // cross, but the red text is kept for loFailed.
    if (result == loNone) return;
    option->icon = TVSearchTree::Images().value(result == loOk ? 6 : 7);
    option->features |= QStyleOptionViewItem::HasDecoration;
    if (result == loFailed) {
      option->palette.setColor(QPalette::Text, QColor(0xB0, 0, 0));
      option->palette.setColor(QPalette::HighlightedText, QColor(0xFF, 0xD0, 0xD0));
    }
    return;
  }
  if (index.column() != 0) return;
  int image = index.data(TSearchTreeModel::ImageIndexRole).toInt();
  // Whether a node is expanded is known to the view, not the model, so image 0 (open group) is
  // turned into 1 (closed) here. The other image numbers pass through unchanged.
  if (image == 0 && !fTree->isExpanded(index)) image = 1;
  option->icon = TVSearchTree::Images().value(image);
  option->features |= QStyleOptionViewItem::HasDecoration;
}

// --- images -----------------------------------------------------------------

namespace {

// Paints the picture for one image number on a transparent 16 by 16 pixmap. Numbers 4 and 5 share
// the bodies of 2 and 3 and get the lamp afterwards, so the lamp has to be drawn last to lie on
// top. Numbers 6 and 7 have no case in the switch and are drawn wholly by the blocks below it.
QIcon Drawn(int kind) {
  const int s = 16;
  QPixmap pm(s, s);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (kind) {
    case 0:  // group, open
    case 1:  // group, closed
      p.setPen(QColor(0x80, 0x60, 0x10));
      p.setBrush(QColor(0xF0, 0xC8, 0x50));
      p.drawRect(1, 4, 13, 10);
      p.drawRect(1, 2, 6, 2);
      if (kind == 0) {
        p.setBrush(QColor(0xFF, 0xE0, 0x80));
        p.drawPolygon(QPolygon({QPoint(3, 7), QPoint(15, 7), QPoint(13, 14), QPoint(1, 14)}));
      }
      break;
    case 2:  // module
    case 4:
      p.setPen(QColor(0x20, 0x40, 0x80));
      p.setBrush(QColor(0x70, 0xA0, 0xE0));
      p.drawRoundedRect(2, 3, 12, 10, 2, 2);
      p.setBrush(Qt::white);
      p.drawRect(4, 6, 3, 3);
      break;
    case 3:  // group master
    case 5:
      p.setPen(QColor(0x20, 0x60, 0x20));
      p.setBrush(QColor(0x60, 0xC0, 0x60));
      p.drawRoundedRect(1, 2, 14, 12, 2, 2);
      p.setBrush(Qt::white);
      p.drawRect(3, 5, 4, 3);
      p.drawRect(9, 5, 4, 3);
      break;
  }
  if (kind == 6) {  // loaded: a green tick
    p.setPen(QPen(QColor(0x10, 0x90, 0x20), 2.5));
    p.drawPolyline(QPolygon({QPoint(3, 8), QPoint(7, 12), QPoint(13, 3)}));
  }
  if (kind == 7) {  // failed: a white cross on red
    p.setPen(QColor(0x80, 0, 0));
    p.setBrush(QColor(0xD0, 0x10, 0x10));
    p.drawEllipse(QRect(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(5, 5, 11, 11);
    p.drawLine(11, 5, 5, 11);
  }
  if (kind == 4 || kind == 5) {
    // Marked for identification: a red lamp.
    p.setPen(QColor(0x80, 0, 0));
    p.setBrush(QColor(0xFF, 0x20, 0x20));
    p.drawEllipse(QPoint(12, 12), 3, 3);
  }
  return QIcon(pm);
}

}  // namespace

// The icons are drawn once, on the first call, which needs a running GUI application because they
// are pixmaps. The position in the list is the image number that initStyleOption looks up, so a
// new picture belongs at the end, with the loop limit raised.
const QList<QIcon>& TVSearchTree::Images() {
  static const QList<QIcon> images = [] {
    QList<QIcon> l;
    for (int i = 0; i < 8; ++i) l << Drawn(i);
    return l;
  }();
  return images;
}

// --- the tree ---------------------------------------------------------------

TVSearchTree::TVSearchTree(QWidget* parent) : QTreeView(parent), fModel(new TSearchTreeModel(this)) {
  setModel(fModel);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The Load column takes the rest of the width.
  header()->setStretchLastSection(true);
  header()->setSectionsClickable(true);
  // A click on a header sorts through the model directly; the view's own sorting is not switched
  // on here.
  connect(header(), &QHeaderView::sectionClicked, this, [this](int c) { fModel->sort(c); });
  connect(fModel, &TSearchTreeModel::expandRequested, this, [this](const QModelIndex& i) {
    if (i.isValid() && fModel->rowCount(i) > 0 && !isExpanded(i)) expand(i);
  });
  connect(fModel, &TSearchTreeModel::loadStatusSet, this, [this](const QModelIndex& i) {
    if (columnWidth(LoadColumn) < 150) setColumnWidth(LoadColumn, 150);
    // A module inside a collapsed group would get its load status out of sight, so the group is
    // opened first.
    if (i.parent().isValid() && !isExpanded(i.parent())) expand(i.parent());
  });
  // The bar follows its cell; a collapsed parent hides it.
  connect(this, &QTreeView::collapsed, this, [this] { PlaceLoadBar(); });
  connect(this, &QTreeView::expanded, this, [this] { PlaceLoadBar(); });
}

TVSearchTree::~TVSearchTree() = default;

// Installs the delegate and sets the starting widths. The indentation must be set before the width
// of column 0, which is worked out from it: a font 20 pixels high gives an indentation of 15, so
// column 0 gets at least 3 * 15 + 24 = 69 pixels plus the width of "Group:00".
void TVSearchTree::Init() {
  setItemDelegate(new TSearchStringEditLink(this));
  // Two levels of indentation, the image and "00" fit the first column.
  setIndentation(qMax(12, fontMetrics().height() * 3 / 4));
  for (int c = 0; c < SearchTreeColumns; ++c) setColumnWidth(c, TSearchTreeModel::ColumnWidth(c));
  setColumnWidth(0,
                 qMax(TSearchTreeModel::ColumnWidth(0),
                      3 * indentation() + 24 + fontMetrics().horizontalAdvance(QStringLiteral("Group:00"))));
}

TVNode* TVSearchTree::FocusedNode() const {
  return fModel->NodeOf(currentIndex());
}

// Walks the model's nodes and not the selection, so the result comes in the model's order,
// whatever order the rows were clicked in. Groups and other nodes that are not modules are left
// out.
QList<TVNode*> TVSearchTree::SelectedNodes() const {
  QList<TVNode*> out;
  const QItemSelectionModel* sm = selectionModel();
  for (TVNode* n : fModel->AllNodes())
    if (n->IsModule() && sm->isSelected(fModel->IndexOf(n))) out << n;
  return out;
}

void TVSearchTree::SelectNodes(const QList<TVNode*>& nodes) {
  QItemSelection sel;
  for (TVNode* n : nodes) {
    const QModelIndex i = fModel->IndexOf(n);
    sel.select(i, fModel->IndexOf(n, SearchTreeColumns - 1));
  }
  // The ranges are collected first and applied in one step, which replaces the former selection.
  // An empty list therefore clears it.
  selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
  if (!nodes.isEmpty())
    selectionModel()->setCurrentIndex(fModel->IndexOf(nodes.first()), QItemSelectionModel::NoUpdate);
}

void TVSearchTree::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  // Group and error nodes never stay selected (their flags keep them out of
  // a click; this catches a selection made in code).
  QItemSelection drop;
  for (const QModelIndex& i : selected.indexes()) {
    const TVNode* n = fModel->NodeOf(i);
    if (n && !n->IsModule()) drop.select(i, i);
  }
  // This select call re-enters selectionChanged before the outer call reaches the base class. The
  // inner call carries only deselected cells, so it finds nothing to drop and the recursion ends
  // there.
  if (!drop.isEmpty()) selectionModel()->select(drop, QItemSelectionModel::Deselect);
  QTreeView::selectionChanged(selected, deselected);
}

// --- load display -----------------------------------------------------------

void TVSearchTree::SetLoadBarMax(int max) {
  iLoadBarMax = max;
  // The maximum is also kept in iLoadBarMax because each module gets a new bar, which
  // StartCurrentLoad sets up from that field.
  if (fLoadBar) fLoadBar->SetMax(max);
}

void TVSearchTree::FitColumnsForLoad() {
  // The columns before the Load column as narrow as their texts allow, so
  // that the Load column (the last, stretched) is in the window.
  for (int c = 1; c < LoadColumn; ++c)
    setColumnWidth(c, qMax(header()->sectionSizeHint(c), sizeHintForColumn(c)));
}

void TVSearchTree::StartDownload() {
  FitColumnsForLoad();
  fModel->StartDownload(SelectedNodes());
}

// With no module selected, the focused node is uploaded instead; StartDownload has no such
// fallback and passes on the selection as it is.
void TVSearchTree::StartUpload() {
  FitColumnsForLoad();
  fModel->StartUpload(SelectedNodes().isEmpty() && FocusedNode() ? QList<TVNode*>{FocusedNode()}
                                                                 : SelectedNodes());
}

// While fBarIndex is valid the view holds the bar and must be the one to let it go. If the row has
// left the model the index is invalid, and the bar is deleted through its own pointer. Both fields
// are cleared at the end, so a second call does nothing.
void TVSearchTree::RemoveLoadBar() {
  if (fBarIndex.isValid())
    setIndexWidget(fBarIndex, nullptr);  // deletes the bar
  else if (fLoadBar)
    fLoadBar->deleteLater();
  fLoadBar = nullptr;
  fBarIndex = QPersistentModelIndex();
}

// Puts the bar back into the cell of the module being loaded. It does nothing without a bar,
// without a current node, or when the model is neither downloading nor uploading. The persistent
// index follows its row when rows move, so a new bar is built only when the current node's cell is
// really another one.
void TVSearchTree::PlaceLoadBar() {
  TVNode* cur = fModel->CurrentLoadNode();
  const bool loading = fModel->Status() == tsDownloading || fModel->Status() == tsUploading;
  if (!fLoadBar || !cur || !loading) return;
  const QModelIndex at = fModel->IndexOf(cur, LoadColumn);
  if (at != QModelIndex(fBarIndex)) {
    // setIndexWidget takes the bar; a new one per module keeps it simple.
    const int value = fLoadBar->ProgressBar()->value();
    // The old value has to be read before this, since removing the bar clears fLoadBar.
    // StartCurrentLoad then sets the new bar to 0, so a bar that stood at 40 is put back to 40
    // afterwards.
    RemoveLoadBar();
    StartCurrentLoad();
    fLoadBar->ProgressBar()->setValue(value);
  }
}

// Shows the start of the model's current module: the model is told first, then the former bar is
// replaced by one at zero. Without a current node it returns early and leaves a former bar in
// place.
void TVSearchTree::StartCurrentLoad() {
  TVNode* cur = fModel->CurrentLoadNode();
  if (!cur) return;
  fModel->StartCurrentLoad();
  RemoveLoadBar();
  fLoadBar = new TLoadProgressBar;
  fLoadBar->SetMax(iLoadBarMax);
  fLoadBar->ProgressBar()->setValue(0);
  connect(fLoadBar, &TLoadProgressBar::abortClicked, this, [this] {
    // The callback is looked up at the click, so the window may set or change it after the bar was
    // made.
    if (OnAbortClick) OnAbortClick();
  });
  const QModelIndex at = fModel->IndexOf(cur, LoadColumn);
  // Kept as a persistent index so that RemoveLoadBar still finds the bar's cell after rows have
  // moved.
  fBarIndex = at;
  if (columnWidth(LoadColumn) < fLoadBar->sizeHint().width())
    setColumnWidth(LoadColumn, fLoadBar->sizeHint().width());
  setIndexWidget(at, fLoadBar);
  // The row into view by its address cell: the tree does not scroll
  // sideways away from the addresses.
  const int x = horizontalScrollBar()->value();
  scrollTo(fModel->IndexOf(cur, 0));
  horizontalScrollBar()->setValue(x);
}

void TVSearchTree::StepCurrentLoad() {
  if (fLoadBar) fLoadBar->Step();
}

// Builds the status text from the bar's figures and the place in the load list. For the first of 3
// modules at 40 %, with 30 s left and 50 s per module, the list needs 30 + 2 * 50 = 130 s, so the
// text reads "1 of 3, 40 %", then the 30 s left and the 130 s for the list. Without a bar it is
// empty.
QString TVSearchTree::LoadProgressText() const {
  if (!fLoadBar) return {};
  const QList<TVNode*>& list = fModel->LoadList();
  const int pos = fModel->LoadPosition();
  QString t =
      QStringLiteral("%1 of %2, %3 %")
          .arg(QString::number(pos + 1), QString::number(list.size()), QString::number(fLoadBar->Percent()));
  const qint64 left = fLoadBar->MsLeft();
  // A negative value means there is no estimate, and the text ends after the percentage.
  if (left < 0) return t;
  // The modules after this one at the rate of this one.
  const qint64 perModule = fLoadBar->MsPerModule();
  const qint64 all = left + perModule * qMax<qint64>(0, list.size() - pos - 1);
  t += QStringLiteral(", %1 left").arg(TLoadProgressBar::Duration(left));
  // On the last module the list time would equal the module's own, so it is left out.
  if (list.size() - pos > 1) t += QStringLiteral(" (list %1)").arg(TLoadProgressBar::Duration(all));
  return t;
}

// Only the model moves on here. The bar stays in the finished module's cell until StartCurrentLoad
// replaces it or StopLoad removes it.
void TVSearchTree::NextDownload(int status, const QString& cause, bool readBackFailed) {
  fModel->NextDownload(status, cause, readBackFailed);
}

void TVSearchTree::NextUpload(int status) {
  fModel->NextUpload(status);
}

void TVSearchTree::StopLoad() {
  fModel->StopLoad();
  RemoveLoadBar();
}

int TVSearchTree::sizeHintForColumn(int column) const {
  int w = QTreeView::sizeHintForColumn(column);
  if (column == LoadColumn && fLoadBar && fLoadBar->isVisible()) w += 100;
  return w;
}

// --- editing ----------------------------------------------------------------

QRect TVSearchTree::CellRect(TVNode* node, int column) const {
  // The rectangle is in viewport coordinates, and it is empty when the node is hidden under a
  // collapsed parent.
  return visualRect(fModel->IndexOf(node, column));
}

void TVSearchTree::EditNode(TVNode* node, int column) {
  const QModelIndex i = fModel->IndexOf(node, column);
  if (!i.isValid()) return;
  setCurrentIndex(fModel->IndexOf(node, 0));
  scrollTo(i);
  // The one-argument edit of the base class calls the virtual edit below, so OnEditing is asked on
  // this path too. The qualified name is needed because the override hides that overload.
  QTreeView::edit(i);
}

// OnEditing can refuse an edit, but its consent does not guarantee an editor: the base class still
// checks the trigger and the item's flags.
bool TVSearchTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // Every edit, also one opened in code, asks the window (it notes the node).
  if (index.isValid() && OnEditing && !OnEditing(fModel->NodeOf(index), index.column())) return false;
  return QTreeView::edit(index, trigger, event);
}

void TVSearchTree::commitData(QWidget* editor) {
  auto* e = qobject_cast<QLineEdit*>(editor);
  // Only the first commit of an edit counts; later ones are ignored until closeEditor resets
  // bCommitted. The base class is not called, so nothing is written into the model from here.
  if (!e || bCommitted) return;
  // Taken up once the editor has closed: the bus work may show message boxes.
  fEditIndex = indexAt(editor->geometry().center());
  sEditText = e->text();
  bCommitted = true;
}

// Ends an edit and reports it to the window. Typing "07" in column 0 and pressing Enter commits
// first and then closes, which leads to OnNewText with "07" and then OnEditEnded with cancelled
// false. Escape closes with RevertModelCache, so only OnEditEnded follows, with cancelled true.
void TVSearchTree::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  const QModelIndex at = indexAt(editor->geometry().center());
  const QPersistentModelIndex index = at.isValid() ? QPersistentModelIndex(at) : fEditIndex;
  const bool committed = bCommitted && hint != QAbstractItemDelegate::RevertModelCache;
  const QString text = sEditText;
  // The shared fields are copied and reset before the base class closes the editor, so a following
  // edit starts clean and the queued call works on its own copies.
  bCommitted = false;
  sEditText.clear();
  fEditIndex = QPersistentModelIndex();
  // NoHint replaces the given hint, so the base class does not open an editor in the next cell
  // after Tab; moving on is left to OnEditEnded.
  QTreeView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  QMetaObject::invokeMethod(
      this,
      [this, index, committed, text] {
        TVNode* node = fModel->NodeOf(index);
        // Read before OnNewText runs, because that call may remove the row and so make the index
        // invalid.
        const int column = index.column();
        if (committed && node && OnNewText) OnNewText(node, column, text);
        // The node may have gone (an unnamed group) while the text was taken.
        node = fModel->NodeOf(index);
        if (OnEditEnded) OnEditEnded(node, column, !committed);
      },
      Qt::QueuedConnection);
}

// Shows a text box over the tree, made on the first call and reused later. The position is in
// viewport coordinates, and a negative cellTop means that there is no cell to move above.
void TVSearchTree::ShowHint(const QString& text, const QPoint& pos, int cellTop) {
  if (!fHint) {
    fHint = new QTextEdit(viewport());
    fHint->setObjectName(QStringLiteral("HintBox"));
    fHint->setReadOnly(true);
    fHint->setFocusPolicy(Qt::NoFocus);
    fHint->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fHint->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fHint->setLineWrapMode(QTextEdit::NoWrap);
    QPalette pal = fHint->palette();
    pal.setColor(QPalette::Base, QToolTip::palette().color(QPalette::ToolTipBase));
    pal.setColor(QPalette::Text, QToolTip::palette().color(QPalette::ToolTipText));
    fHint->setPalette(pal);
  }
  fHint->setPlainText(text);
  // Whole and inside the tree: wrapped to the tree's width, moved left
  // when it would pass the right edge, above the cell when it would pass
  // the bottom.
  const QFontMetrics fm(fHint->font());
  const int frame = 2 * fHint->frameWidth() + 2 * int(fHint->document()->documentMargin());
  const int room = qMax(60, viewport()->width());
  int w = 0;
  for (const QString& l : text.split(QLatin1Char('\n'))) w = qMax(w, fm.horizontalAdvance(l));
  // With a widest line of 200 and a frame of 10 the box is 212 pixels wide. In a viewport of 150
  // it is cut to 150 and the text wraps at 140.
  w = qMin(room, w + frame + 2);
  fHint->setLineWrapMode(QTextEdit::WidgetWidth);
  fHint->document()->setTextWidth(w - frame);
  // The height is known only once the text width is set, because wrapping adds lines. It is
  // rounded up so that the last line is not clipped.
  const int h = int(std::ceil(fHint->document()->size().height())) + 2 * fHint->frameWidth();
  const int x = qBound(0, pos.x(), qMax(0, viewport()->width() - w));
  int y = pos.y();
  // In a viewport 200 high, a box of 40 at y 180 would end at 220; with the cell's top at 160 it
  // goes to 120 instead. It never starts above 0.
  if (y + h > viewport()->height() && cellTop >= 0) y = qMax(0, cellTop - h);
  fHint->setGeometry(x, y, w, h);
  fHint->show();
  fHint->raise();
}

void TVSearchTree::HideHint() {
  if (fHint) fHint->hide();
}

bool TVSearchTree::HintShown() const {
  return fHint && fHint->isVisible();
}

// --- drag and drop ----------------------------------------------------------

static bool OverGroup(const TSearchTreeModel* m, const QModelIndex& i) {
  const TVNode* n = m->NodeOf(i);
  return n && n->IsGroup();
}

// Only drags that began in this same tree and carry the model's format are let in; other sources
// are refused at the edge.
void TVSearchTree::dragEnterEvent(QDragEnterEvent* e) {
  if (e->source() == this && e->mimeData()->hasFormat(QString::fromLatin1(TSearchTreeModel::MimeType)))
    e->acceptProposedAction();
  else
    e->ignore();
}

void TVSearchTree::dragMoveEvent(QDragMoveEvent* e) {
  // The base class runs first for its scrolling and drop indicator, and its answer is then
  // overruled: only a group is a target.
  QTreeView::dragMoveEvent(e);
  if (e->source() == this && OverGroup(fModel, indexAt(e->position().toPoint())))
    e->acceptProposedAction();
  else
    e->ignore();
}

void TVSearchTree::dropEvent(QDropEvent* e) {
  const QModelIndex at = indexAt(e->position().toPoint());
  if (e->source() != this || !OverGroup(fModel, at)) {
    e->ignore();
    return;
  }
  // Nothing is removed by the drag itself: the window moves the modules.
  e->setDropAction(Qt::CopyAction);
  e->accept();
  TVNode* target = fModel->NodeOf(at);
  // Queued so that the window's work starts after the drop event has returned. The persistent
  // index is resolved again then, so a target that has gone in the meantime is skipped.
  QMetaObject::invokeMethod(
      this,
      [this, idx = QPersistentModelIndex(fModel->IndexOf(target))] {
        if (TVNode* t = fModel->NodeOf(idx); t && OnDrop) OnDrop(t);
      },
      Qt::QueuedConnection);
}

bool TVSearchTree::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    const QModelIndex i = indexAt(he->pos());
    // Only the address column gets this text; tool tips elsewhere go on to the base class.
    if (i.isValid() && i.column() == 0) {
      QToolTip::showText(
          he->globalPos(),
          QStringLiteral("Changing an address will have no effect if jumpers is used to set an address"),
          viewport());
      return true;
    }
  }
  return QTreeView::viewportEvent(e);
}
