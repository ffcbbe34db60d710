// SPDX-License-Identifier: GPL-3.0-or-later
// The number entry box: every way text gets in goes through its filter.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include "BaseEdit.h"
#include "common/Convert.h"
#include "support/gui/AppFixture.h"

namespace {

class BaseEditPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    edit.SetValue(1234);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    QGuiApplication::clipboard()->setText(QStringLiteral("zz9"));
  }
  void TearDown() override { QGuiApplication::clipboard()->clear(); }

  // The box's text must read as a number whatever came in.
  void ExpectReadable() {
    qint32 v = -1;
    EXPECT_NO_THROW(v = edit.Value()) << edit.text().toStdString();
    EXPECT_GE(v, 0);
  }

  TBaseEdit edit;
};

TEST_F(BaseEditPaste, ThePasteOfTheContextMenuIsFiltered) {
  edit.setCursorPosition(0);
  // The menu may run its own event loop: a timer finds it and picks Paste.
  bool triggered = false;
  QTimer pick;
  pick.setInterval(10);
  QObject::connect(&pick, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* menu = qobject_cast<QMenu*>(w);
      if (!menu || !menu->isVisible()) continue;
      for (QAction* a : menu->actions())
        if (a->text().startsWith(QCoreApplication::translate("QLineEdit", "&Paste")) && !triggered) {
          triggered = true;
          a->trigger();
        }
      menu->close();
      pick.stop();
    }
  });
  pick.start();
  QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(2, 2), edit.mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(&edit, &ev);
  QTRY_VERIFY(triggered);
  EXPECT_FALSE(edit.text().contains(QLatin1Char('z'))) << edit.text().toStdString();
  ExpectReadable();
  EXPECT_EQ(edit.Value(), 91234);  // the 9 typed over the first position
}

TEST_F(BaseEditPaste, PasteSlotAndInsertCannotLeaveAnUnreadableText) {
  // QLineEdit's own paths, which the box cannot override: the text is refused.
  edit.selectAll();
  edit.paste();
  ExpectReadable();
  edit.insert(QStringLiteral("zz9"));
  ExpectReadable();
  EXPECT_EQ(edit.Value(), 1234);
}

TEST_F(BaseEditPaste, ADropIsFiltered) {
  QMimeData mime;
  mime.setText(QStringLiteral("zz9"));
  const QPointF at(2, edit.height() / 2);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit, &enter);
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit, &drop);
  EXPECT_FALSE(edit.text().contains(QLatin1Char('z'))) << edit.text().toStdString();
  ExpectReadable();
}

TEST(BaseEditValue, AValueWiderThanTheBoxKeepsItsDigits) {
  TBaseEdit edit;
  edit.SetValue(100000);
  EXPECT_EQ(edit.Value(), 100000) << edit.text().toStdString();
  edit.SetValue(65535);
  EXPECT_EQ(edit.text(), QStringLiteral("65 535"));
}

}  // namespace
