// SPDX-License-Identifier: GPL-3.0-or-later
#include "SelectModuleForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>

#include "bus/VornMsgs.h"

TSelectModuleForm::TSelectModuleForm(QWidget* owner) : TBaseForm(nullptr), fOwner(owner) {
  setObjectName(QStringLiteral("SelectModuleForm"));
  setWindowFlags(Qt::Dialog);
}

void TSelectModuleForm::InitWindow() {
  TBaseForm::InitWindow();
  menuBar()->hide();
  setWindowTitle(QStringLiteral("Select module"));
  auto* c = new QWidget(this);
  auto label = [c](const QString& name, const QString& text, int x, int w) {
    auto* l = new QLabel(text, c);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setGeometry(x, 3, w, 18);
    return l;
  };
  label(QStringLiteral("LblGroup"), QStringLiteral("Group:"), 8, 80);
  label(QStringLiteral("LblStnAddr"), QStringLiteral("Station:"), 103, 84);
  label(QStringLiteral("LblType"), QStringLiteral("Type"), 201, 60);
  label(QStringLiteral("LblItem"), QStringLiteral("Item"), 264, 70);
  fGroup = new QComboBox(c);
  fGroup->setObjectName(QStringLiteral("CBGroup"));
  fGroup->setGeometry(8, 23, 83, 24);
  QStringList groups{QStringLiteral("|00|")};
  for (int g = 1; g <= 63; ++g) groups << QStringLiteral("%1").arg(g, 2, 10, QLatin1Char('0'));
  FillComboBox(fGroup, groups.join(QLatin1Char(',')));
  fGroup->setToolTip(QStringLiteral("Select Group,If station does not have a group select 00."));
  fStn = new QComboBox(c);
  fStn->setObjectName(QStringLiteral("CBStnAddr"));
  fStn->setGeometry(103, 23, 84, 24);
  QStringList stations;
  for (int s = 1; s <= 63; ++s) stations << QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
  FillComboBox(fStn, stations.join(QLatin1Char(',')));
  fStn->setToolTip(QStringLiteral("Select the station address of the group."));
  fType = new QLineEdit(c);
  fType->setObjectName(QStringLiteral("EditType"));
  fType->setGeometry(201, 23, 55, 24);
  fType->setMaxLength(3);
  fType->setPlaceholderText(QStringLiteral("All"));
  fType->setToolTip(QStringLiteral("Enter the type of module (Not necessary)."));
  AsciiVerify(fType);
  fItem = new QLineEdit(c);
  fItem->setObjectName(QStringLiteral("EditItem"));
  fItem->setGeometry(264, 23, 80, 24);
  fItem->setMaxLength(30);
  fItem->setPlaceholderText(QStringLiteral("All"));
  fItem->setToolTip(QStringLiteral("Enter the item text (Not necessary)."));
  AsciiVerify(fItem);
  fOk = new QPushButton(QStringLiteral("&Ok"), c);
  fOk->setObjectName(QStringLiteral("BitBtnOk"));
  fOk->setGeometry(56, 67, 75, 27);
  fOk->setToolTip(QStringLiteral("Opens the module."));
  fOk->setDefault(true);
  fCancel = new QPushButton(QStringLiteral("&Cancel"), c);
  fCancel->setObjectName(QStringLiteral("BitBtnCancel"));
  fCancel->setGeometry(216, 67, 75, 27);
  fCancel->setToolTip(QStringLiteral("Cancel without open any module"));
  connect(fOk, &QPushButton::clicked, this, &TSelectModuleForm::Ok);
  connect(fCancel, &QPushButton::clicked, this, [this]() { fModal.Done(this, TModalRun::mrCancel); });
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, fCancel, &QPushButton::click);
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), this);
  connect(enter, &QShortcut::activated, fOk, &QPushButton::click);
  setCentralWidget(c);
}

void TSelectModuleForm::InitStatusBar() {
  TBaseForm::InitStatusBar();
  statusBar()->hide();
}

void TSelectModuleForm::InitLayout() {
  WidthMin = 355;
  HeightMin = 120;
  resize(WidthMin, HeightMin);
}

int TSelectModuleForm::ShowModal(TSel* s) {
  if (!s) return 0;
  sel = s;
  return fModal.Exec(this, fOwner);
}

void TSelectModuleForm::Ok() {
  if (sel) {
    sel->SetGroup(fGroup->currentData().toInt());
    sel->SetStnAddr(fStn->currentData().toInt());
    sel->Set_Type(fType->text());
    sel->SetItem(fItem->text());
  }
  fModal.Done(this, TModalRun::mrOk);
}

void TSelectModuleForm::closeEvent(QCloseEvent* e) {
  fModal.Done(this, TModalRun::mrCancel);
  e->accept();
}
