// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter editor panel: bases, mirrors, read-only panels, typing,
// stepping, confirm and cancel.
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "support/gui/AppFixture.h"
#include "tools/memsetup/MemSetupEdit.h"

namespace {

// Tests one editable parameter panel together with two read-only mirrors that show the same data
// in binary and as a 32-bit decimal. The panel's data is 32 bits wide: the upper half is the
// parameter itself, which the 16-bit bases show, and the lower half is used by the 32-bit base.
// SetUp parks the focus on a neighbour field, because giving the panel's field the focus is what
// starts an edit. From there the tests send real key presses and check the text, the data, the
// signals and the mirrors.
class MemSetupEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<QWidget>();
    other = new QLineEdit(host.get());
    other->setGeometry(0, 60, 100, 20);
    edit = new TMemSetupEdit(host.get());
    edit->SetObjectNames(QStringLiteral("MemSetupEdit1"));
    edit->setGeometry(0, 0, 185, edit->height());
    mirror2 = new TMemSetupEdit(host.get());
    mirror2->SetReadOnly(true);
    mirror2->setGeometry(200, 0, 185, edit->height());
    mirror3 = new TMemSetupEdit(host.get());
    mirror3->SetReadOnly(true);
    mirror3->setGeometry(400, 0, 185, edit->height());
    edit->SetMirror(0, mirror2);
    edit->SetMirror(1, mirror3);
    mirror2->SetBase(BIN);
    mirror3->SetBase(DWORD);
    host->show();
    QApplication::setActiveWindow(host.get());
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    // Leaves a known state: whatever showing the window did, no edit is open when a test begins.
    edit->SetEditing(false);
  }
  QLineEdit* other;
  // The only owner in this fixture. The field and the three panels are children of this widget and
  // are deleted with it, so the raw pointers are never freed separately.
  std::unique_ptr<QWidget> host;
  TMemSetupEdit* edit;
  TMemSetupEdit* mirror2;
  TMemSetupEdit* mirror3;
};

TEST_F(MemSetupEditTest, BaseMenuLabelsAndMirrors) {
  EXPECT_EQ(edit->EditName(), QStringLiteral("MemSetupEdit1_MaskEdit1"));
  EXPECT_EQ(edit->Caption(), QStringLiteral("Parameter as hex"));
  QStringList items;
  for (QAction* a : edit->BaseMenu()->actions()) items << a->text();
  EXPECT_EQ(items,
            (QStringList{"Hex", "Bin", "Alpha", "Unsigned decimal", "Signed decimal", "32 Bits decimal"}));
  // Distinct halves show which part a base reads: hex and binary display the upper 0x1234, while
  // the 32-bit mirror displays the whole number, 305419896.
  edit->SetData(0x12345678);
  EXPECT_EQ(edit->maskEdit()->text(), QStringLiteral("1234"));
  EXPECT_EQ(mirror2->maskEdit()->text(), QStringLiteral("0001 0010 0011 0100"));
  EXPECT_EQ(mirror3->maskEdit()->text(), QStringLiteral("0 305 419 896"));
  // Entry 5 is the last one, "32 Bits decimal". Triggering it changes the base, caption and text
  // of the panel but leaves the data alone.
  edit->BaseMenu()->actions().at(5)->trigger();
  EXPECT_EQ(edit->Base(), DWORD);
  EXPECT_EQ(edit->Caption(), QStringLiteral("Parameter as 32 bit"));
  EXPECT_EQ(edit->maskEdit()->text(), QStringLiteral("0 305 419 896"));
  EXPECT_TRUE(edit->BaseMenu()->actions().at(5)->isChecked());
  // A read-only panel takes no mirrors, and cannot be one of itself.
  mirror2->SetMirror(0, mirror3);
  EXPECT_EQ(mirror2->Mirror(0), nullptr);
  EXPECT_EQ(edit->Mirror(10), nullptr);
}

// Asking a read-only panel to edit is ignored, and its confirm and cancel buttons are hidden. The
// editable panel shows its buttons at once but keeps cancel disabled while there is nothing to
// cancel.
TEST_F(MemSetupEditTest, ReadOnlyPanelsNeverEdit) {
  mirror2->SetEditing(true);
  EXPECT_FALSE(mirror2->Editing());
  EXPECT_FALSE(mirror2->CancelButton()->isVisibleTo(host.get()));
  EXPECT_FALSE(mirror2->ConfirmButton()->isVisibleTo(host.get()));
  EXPECT_TRUE(edit->CancelButton()->isVisibleTo(host.get()));
  EXPECT_FALSE(edit->CancelButton()->isEnabled()) << "until an edit starts";
}

TEST_F(MemSetupEditTest, TypingEntersAnEditAndEnterConfirms) {
  int enters = 0, confirms = 0, cancels = 0;
  QList<quint32> changes;
  QObject::connect(edit, &TMemSetupEdit::OnEditEnter, [&]() { ++enters; });
  QObject::connect(edit, &TMemSetupEdit::OnConfirm, [&]() { ++confirms; });
  QObject::connect(edit, &TMemSetupEdit::OnCancel, [&]() { ++cancels; });
  QObject::connect(edit, &TMemSetupEdit::OnEditChanged, [&](quint32 v) { changes << v; });
  edit->maskEdit()->setFocus();
  QTRY_VERIFY(edit->Editing());
  EXPECT_EQ(enters, 1);
  EXPECT_TRUE(edit->ConfirmButton()->isEnabled());
  // Selecting the whole text first makes the next digit start a new number instead of altering the
  // old one.
  QTest::keyClick(edit->maskEdit(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(edit->maskEdit(), QStringLiteral("fg"));
  EXPECT_EQ(edit->maskEdit()->text(), QStringLiteral("000F")) << "g is dropped, f upper case, right-aligned";
  QTest::keyClick(edit->maskEdit(), Qt::Key_F);
  EXPECT_EQ(edit->maskEdit()->text(), QStringLiteral("00FF"));
  ASSERT_FALSE(changes.isEmpty());
  // The two digits typed form 0x00FF in the upper half, with the lower half still 0. As a 32-bit
  // number that is 16711680, the text the third panel shows.
  EXPECT_EQ(changes.last(), 0x00FF0000u);
  EXPECT_EQ(mirror3->maskEdit()->text(), QStringLiteral("0 016 711 680")) << "the mirrors follow";
  QTest::keyClick(edit->maskEdit(), Qt::Key_Return);
  EXPECT_EQ(confirms, 1);
  EXPECT_FALSE(edit->Editing());
  // Confirming ends the edit without also counting as a cancel.
  EXPECT_EQ(cancels, 0);
}

TEST_F(MemSetupEditTest, StepsSelectedCharactersAndEscapeCancels) {
  int cancels = 0;
  QObject::connect(edit, &TMemSetupEdit::OnCancel, [&]() { ++cancels; });
  edit->SetData(0x12390000);
  edit->maskEdit()->setFocus();
  // Selects the last digit, the 9 of 1239. Stepping it up in hex gives A, so the upper half of the
  // data goes from 0x1239 to 0x123A.
  edit->maskEdit()->setSelection(3, 1);
  QTest::keyClick(edit->maskEdit(), Qt::Key_Up);
  EXPECT_EQ(edit->maskEdit()->text(), QStringLiteral("123A"));
  EXPECT_EQ(edit->maskEdit()->selectedText(), QStringLiteral("A")) << "the same characters stay selected";
  EXPECT_EQ(edit->Data(), 0x123A0000u);
  edit->SetBase(SIGNED_DEC);
  edit->SetEditing(true);
  // In the signed base the first character is the sign, and stepping it down turns it into a
  // minus.
  edit->maskEdit()->setSelection(0, 1);
  QTest::keyClick(edit->maskEdit(), Qt::Key_Down);
  EXPECT_EQ(edit->maskEdit()->text().left(1), QStringLiteral("-"));
  QTest::keyClick(edit->maskEdit(), Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(edit->Editing());
}

}  // namespace
