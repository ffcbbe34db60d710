// SPDX-License-Identifier: GPL-3.0-or-later
// The two-column settings grid of the settings windows: caption and value,
// items in groups, each item with a help text, list items with a drop-down,
// text items with an edit mask and colour items with a picker.
#pragma once
#include <QColor>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "EditMask.h"

// The help text of one grid item: its caption in brackets, a line break,
// then the explanation.
class THelpString {
 public:
  explicit THelpString(const QString& aText) : text(aText) {}
  QString text;
};

enum TSettingsItemKind { ikGroup, ikList, ikText, ikColor };

class TSettingsItem : public QTreeWidgetItem {
 public:
  TSettingsItem(TSettingsItemKind kind, const QString& caption, const QString& name, const QString& help);

  TSettingsItemKind Kind() const { return fKind; }
  QString Caption() const { return text(0); }
  void SetCaption(const QString& caption) { setText(0, caption); }
  QString Name() const { return sName; }
  QString DisplayText() const { return text(1); }
  void SetDisplayText(const QString& value) { setText(1, value); }
  QStringList Choices() const { return fChoices; }
  void SetChoices(const QStringList& choices) { fChoices = choices; }
  bool ReadOnly() const { return bReadOnly; }
  void SetReadOnly(bool readOnly) { bReadOnly = readOnly; }
  THelpString* Help() const { return fHelp.get(); }
  void SetHelp(const QString& help) { fHelp = std::make_unique<THelpString>(help); }
  TSettingsItem* ParentItem() const { return static_cast<TSettingsItem*>(parent()); }
  // Colour items: the colour; the display text is its #rrggbb form.
  QColor Color() const { return fColor; }
  void SetColor(const QColor& color);

 private:
  TSettingsItemKind fKind;
  QString sName;
  QStringList fChoices;
  bool bReadOnly = false;
  std::unique_ptr<THelpString> fHelp;
  QColor fColor;
};

class TSettingsGrid : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TSettingsGrid(QWidget* parent = nullptr);

  TSettingsItem* AddGroup(const QString& caption, const QString& name, const QString& help);
  TSettingsItem* AddList(TSettingsItem* group, const QString& caption, const QString& name,
                         const QStringList& choices, const QString& help);
  TSettingsItem* AddText(TSettingsItem* group, const QString& caption, const QString& name,
                         const QString& help, bool readOnly = false);
  TSettingsItem* AddColor(TSettingsItem* group, const QString& caption, const QString& name,
                          const QString& help);

  // The first item in grid order with that name, or none.
  TSettingsItem* GetItem(const QString& name) const;
  // The same, for items the window built itself: a missing one throws
  // std::runtime_error.
  TSettingsItem* RequireItem(const char* name) const;
  // The help text of the selected item, or empty.
  QString GetSelHelpText() const;
  TSettingsItem* SelectedItem() const;
  void CollapseGroups();
  // Ends an edit in progress (its value is kept) and puts the focus on the
  // first cell.
  void EndEdit();
  // Starts editing the value of an item (tests and keyboard).
  void EditValue(TSettingsItem* item);
  // The editor of the item being edited, if any.
  QWidget* ValueEditor(TSettingsItem* item) const;

  // The window's handlers.
  std::function<QString(TSettingsItem*)> OnEditMask;                   // mask for the item's caption
  std::function<QString(TSettingsItem*, const QString&)> OnAfterEdit;  // validated display text
  // Why a value as typed (before its mask completes it) cannot be taken;
  // empty when it can. A refused value leaves the item as it was.
  std::function<QString(TSettingsItem*, const QString&)> OnRefuse;
  std::function<bool(QPainter*, const QStyleOptionViewItem&, TSettingsItem*)> OnPaintValue;  // true: painted

 signals:
  void ItemSelected(TSettingsItem* item);
  void ItemDoubleClicked(TSettingsItem* item);
  void ItemEdited(TSettingsItem* item);
  void ItemRefused(TSettingsItem* item, const QString& why);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  friend class TSettingsDelegate;
  void PickColor(TSettingsItem* item);
  void ValueCommitted(TSettingsItem* item, const QString& text);
};
