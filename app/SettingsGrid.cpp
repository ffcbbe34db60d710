// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsGrid.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTreeWidgetItemIterator>
#include <stdexcept>

// Shows named settings as rows of a tree and lets their values be edited in place. A key or a
// click leads to EditValue, which has the delegate open an editor suited to the item's kind. On
// commit the delegate asks OnRefuse, completes the text by the mask and passes it to
// ValueCommitted, which stores it and emits ItemEdited. Colour items bypass the delegate's editors
// and go through a colour dialog. Tree items are cast to TSettingsItem unchecked, so no other item
// class may be added to the grid.
TSettingsItem::TSettingsItem(TSettingsItemKind kind, const QString& caption, const QString& name,
                             const QString& help)
    : fKind(kind), sName(name), fHelp(std::make_unique<THelpString>(help)) {
  setText(0, caption);
  setToolTip(0, caption);
  if (kind == ikGroup) {
    QFont f = font(0);
    f.setBold(true);
    setFont(0, f);
    setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  } else {
    // The view refuses to edit an item without ItemIsEditable. The flag covers the caption column
    // and read-only items too, so createEditor has to turn those away itself.
    setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
  }
}

void TSettingsItem::SetColor(const QColor& color) {
  fColor = color;
  // name() gives the colour without its alpha: red 255, green 128, blue 0 reads "#ff8000".
  setText(1, color.name());
}

// Editors of the value column, chosen by the item's kind.
class TSettingsDelegate : public QStyledItemDelegate {
 public:
  explicit TSettingsDelegate(TSettingsGrid* grid) : QStyledItemDelegate(grid), fGrid(grid) {}

  TSettingsItem* Item(const QModelIndex& index) const {
    return static_cast<TSettingsItem*>(fGrid->itemFromIndex(index));
  }

  // Asks the window anew on each call, so the mask may depend on the current state of other items.
  // Without a handler the mask is empty and the text is not restricted.
  TEditMask Mask(TSettingsItem* item) const {
    return fGrid->OnEditMask ? TEditMask(fGrid->OnEditMask(item)) : TEditMask();
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    TSettingsItem* item = Item(index);
    if (!item || index.column() != 1 || item->ReadOnly()) return nullptr;
    const TEditMask mask = Mask(item);
    switch (item->Kind()) {
      case ikList: {
        auto* combo = new QComboBox(parent);
        combo->addItems(item->Choices());
        if (!mask.IsEmpty()) {
          combo->setEditable(true);
          // NoInsert keeps text typed by the user from being added to the drop-down as a new
          // choice.
          combo->setInsertPolicy(QComboBox::NoInsert);
          combo->lineEdit()->setValidator(new TMaskValidator(mask, combo));
        }
        auto* self = const_cast<TSettingsDelegate*>(this);
        // A pick from the list commits and closes at once, without waiting for the focus to leave.
        // The signal activated comes from the user's choice and not from setCurrentIndex, so
        // filling the editor does not commit it. The const_cast is needed because createEditor is
        // const and the signals are not.
        QObject::connect(combo, &QComboBox::activated, combo, [self, combo]() {
          emit self->commitData(combo);
          emit self->closeEditor(combo, QAbstractItemDelegate::NoHint);
        });
        return combo;
      }
      case ikText: {
        auto* edit = new QLineEdit(parent);
        edit->setFrame(false);
        if (!mask.IsEmpty()) {
          edit->setValidator(new TMaskValidator(mask, edit));
          edit->setMaxLength(mask.MaxLength());
        }
        return edit;
      }
      // Groups have no value, and colours are chosen in PickColor, so neither gets an editor here.
      default:
        return nullptr;
    }
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    const QString value = index.data(Qt::DisplayRole).toString();
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      const int i = combo->findText(value);
      if (i >= 0) combo->setCurrentIndex(i);
      // Comes after setCurrentIndex, which would overwrite the edit text. This way a value that is
      // not among the choices is still shown for editing.
      if (combo->isEditable()) combo->setEditText(value.trimmed());
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
      edit->setText(value);
      edit->selectAll();
    }
  }

  // Leaves the model argument unused: the text reaches the item through ValueCommitted, so that
  // OnAfterEdit and ItemEdited take part in every commit made here.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    TSettingsItem* item = Item(index);
    if (!item) return;
    QString text;
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      text = combo->currentText();
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
      text = edit->text();
    } else {
      return;
    }
    // Runs on the text as typed, since completing it by the mask first could hide what is wrong
    // with it. A refusal returns before anything is written.
    if (fGrid->OnRefuse) {
      const QString why = fGrid->OnRefuse(item, text);
      if (!why.isEmpty()) {
        emit fGrid->ItemRefused(item, why);
        return;
      }
    }
    const TEditMask mask = Mask(item);
    if (!mask.IsEmpty()) text = mask.Complete(text);
    fGrid->ValueCommitted(item, text);
  }

  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex&) const override {
    editor->setGeometry(option.rect);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Leaves room for an editor inside the row. With a base height of 17 and a font height of 16
    // the row becomes max(23, 24) = 24 pixels.
    s.setHeight(std::max(s.height() + 6, option.fontMetrics.height() + 8));
    return s;
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    TSettingsItem* item = Item(index);
    // The window's painter gets the untouched option and takes over the whole cell: when it
    // answers true, the borders below are skipped as well.
    if (item && index.column() == 1 && fGrid->OnPaintValue && fGrid->OnPaintValue(p, option, item)) return;
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    if (item && item->Kind() == ikGroup) {
      p->fillRect(opt.rect, opt.palette.color(QPalette::Button));
      // Open or closed, as an arrow before the caption.
      QStyleOption arrow;
      arrow.initFrom(opt.widget);
      // The arrow is two thirds of the font height. At height 15 it is 10 pixels wide, spans 3 to
      // 12 from the row's left edge, and the caption's rectangle then starts at 16.
      const int a = opt.fontMetrics.height() * 2 / 3;
      arrow.rect = QRect(opt.rect.left() + 3, opt.rect.center().y() - a / 2, a, a);
      arrow.palette = opt.palette;
      opt.widget->style()->drawPrimitive(
          item->isExpanded() ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight, &arrow, p,
          opt.widget);
      opt.rect.setLeft(arrow.rect.right() + 4);
    }
    if (item && item->Kind() == ikColor && index.column() == 1) {
      const QString value = opt.text;
      // With the text cleared, the style draws just the background and selection; the value is
      // drawn further down, to the right of the swatch.
      opt.text.clear();
      opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, p, opt.widget);
      const QRect r = opt.rect.adjusted(4, 3, -4, -3);
      // The swatch is twice as wide as high. A cell 24 pixels high leaves 18 after the margins, so
      // the swatch is 36 wide and the text starts 42 from its left edge.
      QRect sw(r.left(), r.top(), r.height() * 2, r.height());
      p->save();
      p->setPen(opt.palette.color(QPalette::Mid));
      p->setBrush(item->Color());
      p->drawRect(sw);
      p->setPen(opt.palette.color((opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                       : QPalette::Text));
      p->drawText(r.adjusted(sw.width() + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, value);
      p->restore();
      return;
    }
    QStyledItemDelegate::paint(p, opt, index);
    // Cell borders, as in a property inspector.
    p->save();
    p->setPen(opt.palette.color(QPalette::Midlight));
    p->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
    if (index.column() == 0) p->drawLine(opt.rect.topRight(), opt.rect.bottomRight());
    p->restore();
  }

 private:
  TSettingsGrid* fGrid;
};

TSettingsGrid::TSettingsGrid(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(2);
  setHeaderLabels({tr("Setting"), tr("Value")});
  header()->setSectionResizeMode(QHeaderView::Stretch);
  header()->setSectionsMovable(false);
  // Groups carry their own arrow; their items stand 5 pixels in.
  setIndentation(5);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Turns off the view's own ways of starting an edit, so keys and clicks go through EditValue and
  // its checks on kind and read-only.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setItemDelegate(new TSettingsDelegate(this));
  // The current item can be null when the grid has none, so receivers of ItemSelected must accept
  // null.
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
    emit ItemSelected(static_cast<TSettingsItem*>(cur));
  });
}

TSettingsItem* TSettingsGrid::AddGroup(const QString& caption, const QString& name, const QString& help) {
  auto* item = new TSettingsItem(ikGroup, caption, name, help);
  addTopLevelItem(item);
  // Must follow addTopLevelItem: spanning is kept by the view, and an item outside a tree has none
  // to tell.
  item->setFirstColumnSpanned(true);
  return item;
}

static TSettingsItem* Attach(TSettingsGrid* grid, TSettingsItem* group, TSettingsItem* item) {
  if (group)
    group->addChild(item);
  else
    grid->addTopLevelItem(item);
  return item;
}

TSettingsItem* TSettingsGrid::AddList(TSettingsItem* group, const QString& caption, const QString& name,
                                      const QStringList& choices, const QString& help) {
  auto* item = new TSettingsItem(ikList, caption, name, help);
  item->SetChoices(choices);
  return Attach(this, group, item);
}

TSettingsItem* TSettingsGrid::AddText(TSettingsItem* group, const QString& caption, const QString& name,
                                      const QString& help, bool readOnly) {
  auto* item = new TSettingsItem(ikText, caption, name, help);
  item->SetReadOnly(readOnly);
  return Attach(this, group, item);
}

TSettingsItem* TSettingsGrid::AddColor(TSettingsItem* group, const QString& caption, const QString& name,
                                       const QString& help) {
  return Attach(this, group, new TSettingsItem(ikColor, caption, name, help));
}

TSettingsItem* TSettingsGrid::GetItem(const QString& name) const {
  // Walks each group followed by its children, collapsed ones included, so with duplicate names
  // the upper item wins. The iterator wants a non-const tree, hence the cast; nothing is changed.
  for (QTreeWidgetItemIterator it(const_cast<TSettingsGrid*>(this)); *it; ++it) {
    auto* item = static_cast<TSettingsItem*>(*it);
    if (item->Name() == name) return item;
  }
  return nullptr;
}

TSettingsItem* TSettingsGrid::RequireItem(const char* name) const {
  TSettingsItem* item = GetItem(QString::fromLatin1(name));
  if (!item) throw std::runtime_error(name);
  return item;
}

TSettingsItem* TSettingsGrid::SelectedItem() const {
  return static_cast<TSettingsItem*>(currentItem());
}

QString TSettingsGrid::GetSelHelpText() const {
  TSettingsItem* item = SelectedItem();
  return item && item->Help() ? item->Help()->text : QString();
}

void TSettingsGrid::CollapseGroups() {
  for (int i = 0; i < topLevelItemCount(); ++i) topLevelItem(i)->setExpanded(false);
}

QWidget* TSettingsGrid::ValueEditor(TSettingsItem* item) const {
  // indexWidget also finds an editor the delegate has opened, which is how an edit in progress is
  // recognised.
  return item ? indexWidget(indexFromItem(item, 1)) : nullptr;
}

void TSettingsGrid::EndEdit() {
  for (QTreeWidgetItemIterator it(this); *it; ++it) {
    if (QWidget* ed = ValueEditor(static_cast<TSettingsItem*>(*it))) {
      // Commit comes before close, because closing alone would drop the typed text. The commit
      // passes through setModelData, so OnRefuse can still reject it.
      commitData(ed);
      closeEditor(ed, QAbstractItemDelegate::NoHint);
    }
  }
  if (topLevelItemCount() > 0) {
    // Moving to the first row is not the user's selection, so ItemSelected is kept from being
    // emitted for it.
    const QSignalBlocker block(this);
    setCurrentItem(topLevelItem(0), 0);
  }
}

void TSettingsGrid::EditValue(TSettingsItem* item) {
  if (!item || item->Kind() == ikGroup || item->ReadOnly()) return;
  if (item->Kind() == ikColor) {
    PickColor(item);
    return;
  }
  // The group is opened first, since an item in a collapsed group has no visible cell to hold the
  // editor.
  if (item->parent()) item->parent()->setExpanded(true);
  setCurrentItem(item, 1);
  // Already being edited: the editor stays (no second one, no complaint).
  if (ValueEditor(item)) return;
  // AllEditTriggers forces the edit even though the grid's own triggers are switched off.
  QAbstractItemView::edit(indexFromItem(item, 1), AllEditTriggers, nullptr);
}

void TSettingsGrid::PickColor(TSettingsItem* item) {
  const QColor c = QColorDialog::getColor(item->Color(), this, item->Caption());
  // A cancelled dialog answers an invalid colour; the item then keeps its old one and no
  // ItemEdited is sent.
  if (!c.isValid()) return;
  item->SetColor(c);
  emit ItemEdited(item);
}

void TSettingsGrid::ValueCommitted(TSettingsItem* item, const QString& text) {
  // The text is stored before the signal, so a slot that reads DisplayText sees the new value, in
  // the form OnAfterEdit gave it.
  item->SetDisplayText(OnAfterEdit ? OnAfterEdit(item, text) : text);
  emit ItemEdited(item);
}

void TSettingsGrid::keyPressEvent(QKeyEvent* event) {
  auto* item = SelectedItem();
  if (item &&
      (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_F2)) {
    if (item->Kind() == ikGroup) {
      item->setExpanded(!item->isExpanded());
    } else {
      EditValue(item);
    }
    return;
  }
  // Typing on an item starts editing its value with that character.
  const QString typed = event->text();
  // Control and Alt combinations are left to the base class as shortcuts, while Shift is let
  // through for capitals.
  if (item && item->Kind() != ikGroup && item->Kind() != ikColor && !item->ReadOnly() && !typed.isEmpty() &&
      typed.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    EditValue(item);
    if (QWidget* ed = ValueEditor(item)) {
      QWidget* target = ed;
      if (auto* combo = qobject_cast<QComboBox*>(ed); combo && combo->isEditable())
        target = combo->lineEdit();
      // The editor opens holding the old value, so it is emptied before the key is passed on:
      // typing 5 on an item showing 12 gives 5, not 125.
      if (auto* line = qobject_cast<QLineEdit*>(target)) line->clear();
      QKeyEvent copy(event->type(), event->key(), event->modifiers(), typed);
      QApplication::sendEvent(target, &copy);
      return;
    }
  }
  QTreeWidget::keyPressEvent(event);
}

void TSettingsGrid::mousePressEvent(QMouseEvent* event) {
  // The base class goes first, so the clicked item is already current when its group is toggled or
  // its editor opened.
  QTreeWidget::mousePressEvent(event);
  const QModelIndex idx = indexAt(event->position().toPoint());
  auto* item = static_cast<TSettingsItem*>(itemFromIndex(idx));
  if (!item || event->button() != Qt::LeftButton) return;
  if (item->Kind() == ikGroup && idx.column() == 0 && event->position().x() > visualRect(idx).left()) {
    item->setExpanded(!item->isExpanded());
  } else if (idx.column() == 1 && item->Kind() != ikGroup && !item->ReadOnly()) {
    EditValue(item);
  }
}

// Does not call the base class, whose double click would expand or collapse the group again after
// the first press has already toggled it.
void TSettingsGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex idx = indexAt(event->position().toPoint());
  auto* item = static_cast<TSettingsItem*>(itemFromIndex(idx));
  if (item) emit ItemDoubleClicked(item);
}
