// SPDX-License-Identifier: GPL-3.0-or-later
// Edit masks and the settings grid.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "EditMask.h"
#include "SettingsGrid.h"
#include "support/gui/AppFixture.h"

namespace {

// Checks the input parts on their own, without the program around them. The mask validator is
// called directly and then through a line edit, which shows that it both refuses characters and
// inserts separators. The grid tests follow an edit along its path: OnEditMask supplies the mask
// for the editor, the typed text is filtered by it, and OnAfterEdit decides what the item finally
// shows. The last test covers TBaseEdit, whose accepted characters depend on the number base set.
TEST(EditMaskTest, TypingRunsOverIntoTheNextField) {
  const TEditMask ip(QStringLiteral("!999.999.999.999;1;0"));
  TMaskValidator v(ip);
  QString text = QStringLiteral("1921");
  int pos = 4;
  // validate changes both arguments. The fourth digit does not fit the first field, so a dot is
  // put before it: "1921" with the cursor at 4 becomes "192.1" with the cursor at 5.
  EXPECT_EQ(v.validate(text, pos), QValidator::Acceptable);
  EXPECT_EQ(text, QStringLiteral("192.1"));
  EXPECT_EQ(pos, 5);
  QLineEdit edit;
  edit.setValidator(&v);
  // The letter is refused without ending the input, so the digits around it join to 100 and the
  // rest follows as typed.
  QTest::keyClicks(&edit, QStringLiteral("10a0.0.1"));
  EXPECT_EQ(edit.text(), QStringLiteral("100.0.1"));
}

class SettingsGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = grid.AddGroup(QStringLiteral("General"), QStringLiteral("G_NAME"),
                      QStringLiteral("[General]\r\nAll"));
    list = grid.AddList(g, QStringLiteral("Mode"), QStringLiteral("MODE_NAME"),
                        {QStringLiteral("Serial"), QStringLiteral("Net")}, QStringLiteral("[Mode]\r\nHow"));
    text = grid.AddText(g, QStringLiteral("Port"), QStringLiteral("PORT_NAME"),
                        QStringLiteral("[Port]\r\nWhich"));
    ro = grid.AddText(g, QStringLiteral("Version"), QStringLiteral("VER_NAME"), QStringLiteral("[Version]"),
                      true);
    // Only the port gets a mask, of four digits. An empty string means no mask, which is why the
    // mode list stays a plain choice.
    grid.OnEditMask = [](TSettingsItem* item) {
      return item->Caption() == QLatin1String("Port") ? QStringLiteral("!9999") : QString();
    };
    grid.show();
  }
  TSettingsGrid grid;
  // The items belong to the grid's tree, so these pointers are valid as long as the grid is and
  // must not be deleted here.
  TSettingsItem *g, *list, *text, *ro;
};

TEST_F(SettingsGridTest, FindsItemsByNameAndGivesTheSelectedHelp) {
  EXPECT_EQ(grid.GetItem(QStringLiteral("PORT_NAME")), text);
  EXPECT_EQ(grid.GetItem(QStringLiteral("NOPE")), nullptr);
  grid.setCurrentItem(list);
  EXPECT_EQ(grid.GetSelHelpText(), QStringLiteral("[Mode]\r\nHow"));
  grid.setCurrentItem(nullptr);
  EXPECT_EQ(grid.GetSelHelpText(), QString());
  EXPECT_EQ(grid.columnCount(), 2);
  EXPECT_EQ(g->childCount(), 3);
}

TEST_F(SettingsGridTest, EditsGoThroughMaskAndValidator) {
  QStringList seen;
  // What this returns is stored, not what was typed. The port is raised to at least 1024, and
  // other items pass unchanged.
  grid.OnAfterEdit = [&](TSettingsItem* item, const QString& t) {
    seen << t;
    return item == text ? QString::number(std::max(1024, t.toInt())) : t;
  };
  grid.EditValue(text);
  auto* edit = qobject_cast<QLineEdit*>(grid.ValueEditor(text));
  ASSERT_NE(edit, nullptr);
  edit->clear();
  QTest::keyClicks(edit, QStringLiteral("80x123"));  // the fifth digit does not fit
  grid.EndEdit();
  // From "80x123" the x is refused and 8012 fills the four places, leaving no room for the 3. The
  // single entry also shows that the callback runs once for the edit, not once per key.
  EXPECT_EQ(seen, QStringList{QStringLiteral("8012")});
  EXPECT_EQ(text->DisplayText(), QStringLiteral("8012"));
  EXPECT_EQ(grid.ValueEditor(text), nullptr) << "ending the edit closes the editor";

  grid.EditValue(list);
  auto* combo = qobject_cast<QComboBox*>(grid.ValueEditor(list));
  ASSERT_NE(combo, nullptr);
  EXPECT_FALSE(combo->isEditable()) << "a list without a mask offers only its choices";
  combo->setCurrentIndex(1);
  grid.EndEdit();
  EXPECT_EQ(list->DisplayText(), QStringLiteral("Net"));

  grid.EditValue(ro);
  EXPECT_EQ(grid.ValueEditor(ro), nullptr) << "read-only items take no editor";
}

TEST_F(SettingsGridTest, TypingOnAnItemEditsItsValue) {
  text->SetDisplayText(QStringLiteral("1024"));
  grid.setCurrentItem(text);
  // The key goes to the grid, which opens the editor with it in place of the old value. With "048"
  // typed into the editor the result is 2048; had 1024 been kept, the digits would have mixed.
  QTest::keyClicks(&grid, QStringLiteral("2"));
  auto* edit = qobject_cast<QLineEdit*>(grid.ValueEditor(text));
  ASSERT_NE(edit, nullptr);
  QTest::keyClicks(edit, QStringLiteral("048"));
  QTest::keyClick(edit, Qt::Key_Return);  // the view commits on its next round
  QTRY_COMPARE_WITH_TIMEOUT(text->DisplayText(), QStringLiteral("2048"), 2000);
  grid.setCurrentItem(ro);
  QTest::keyClicks(&grid, QStringLiteral("7"));
  EXPECT_EQ(grid.ValueEditor(ro), nullptr);
  EXPECT_EQ(ro->DisplayText(), QString());
}

}  // namespace

#include "BaseEdit.h"
#include "common/Convert.h"

namespace {

TEST(BaseEditTest, TypingFollowsTheBase) {
  TBaseEdit hex;
  hex.SetBase(HEX);
  EXPECT_EQ(hex.Base(), HEX);
  hex.SetValue(0x1F);
  EXPECT_TRUE(hex.text().startsWith(QLatin1Char('$')));
  EXPECT_EQ(hex.Value(), 0x1F);
  hex.SetValue(0);
  // Position 1 lies just behind the $ sign, so typing starts at the first digit.
  hex.setCursorPosition(1);
  QTest::keyClicks(&hex, QStringLiteral("gb1"));
  EXPECT_FALSE(hex.text().contains(QLatin1Char('g'), Qt::CaseInsensitive));
  EXPECT_FALSE(hex.text().contains(QLatin1Char('b')));
  EXPECT_TRUE(hex.text().contains(QLatin1Char('B'))) << hex.text().toStdString();
  // The $ and four digit places: typed digits replace those of the zero value instead of
  // lengthening the text.
  EXPECT_EQ(hex.text().size(), 5) << "the template keeps its length";

  TBaseEdit dec;
  dec.SetBase(BIN);  // not a base of this box: nothing changes
  EXPECT_EQ(dec.Base(), UNSIGNED_DEC);
  dec.SetValue(1234);
  EXPECT_EQ(dec.text(), TConvert::Convert(1234, UNSIGNED_DEC));
  EXPECT_EQ(dec.Value(), 1234);
}

}  // namespace
