// SPDX-License-Identifier: GPL-3.0-or-later
// The memory grid's keys, editor and scrolling as the user drives them.
#include <QApplication>
#include <QFile>
#include <QPrinter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "support/gui/AppFixture.h"
#include "tools/memsetup/MemSetupGrid.h"

namespace {

// Drives a TMemSetupGrid with synthetic key presses and checks where the selection lands, what the
// cell editor shows, which signals fire and what is exported or printed. The grid holds sixteen
// parameters per data row with a row of parameter numbers above it, so parameter p sits in row 2 *
// (p / 16) + 1, column p % 16. SetUp sizes, shows and focuses a new grid before a test runs. Key
// sends to the grid itself; once an edit is open, the tests send their keys to MyEdit() instead.
class MemSetupGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grid = std::make_unique<TMemSetupGrid>();
    // Room for sixteen columns beside the scroll bar and for eight rows. The scrolling test
    // requires VisibleRowCount() to be 8, and its numbers change with this size.
    grid->resize(16 * grid->columnWidth(0) + grid->verticalScrollBar()->sizeHint().width() + 4,
                 8 * grid->RowPitch() + 2);
    grid->show();
    grid->Init();
    grid->setFocus();
    QApplication::setActiveWindow(grid.get());
  }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(grid.get(), Qt::Key(key), mods);
  }
  std::unique_ptr<TMemSetupGrid> grid;
};

TEST_F(MemSetupGridTest, SelectedParameterAndItsCell) {
  // 17 / 16 = 1 is the second data row, grid row 2 * 1 + 1 = 3, and 17 % 16 = 1 is the column.
  grid->SetSelParamNr(17);
  EXPECT_EQ(grid->currentIndex().row(), 3);
  EXPECT_EQ(grid->currentIndex().column(), 1);
  EXPECT_EQ(grid->SelParamNr(), 17);
  // 0x3FFF is the highest parameter number, so 0x4000 is the first one past the end.
  grid->SetSelParamNr(0x4000);
  EXPECT_EQ(grid->SelParamNr(), 17) << "an invalid number changes nothing";
}

TEST_F(MemSetupGridTest, ArrowsHomeEndAndTabStayOnDataRows) {
  QList<int> seen;
  // Collects the numbers reported on the way, so that a passing visit outside 0 to 0x3FFF is
  // caught as well as a wrong final place.
  QObject::connect(grid.get(), &TMemSetupGrid::SelectCell, [&](int p) { seen << p; });
  grid->SetSelParamNr(3);
  Key(Qt::Key_Up);
  EXPECT_EQ(grid->SelParamNr(), 3) << "the first data row stays";
  // One data row down is sixteen parameters on, 3 + 16 = 19; the number row between them is
  // skipped.
  Key(Qt::Key_Down);
  EXPECT_EQ(grid->SelParamNr(), 19);
  Key(Qt::Key_Up);
  EXPECT_EQ(grid->SelParamNr(), 3);
  Key(Qt::Key_End);
  EXPECT_EQ(grid->SelParamNr(), 0x3FFF);
  Key(Qt::Key_Down);
  EXPECT_EQ(grid->SelParamNr(), 0x3FFF) << "the last data row stays";
  Key(Qt::Key_Home);
  EXPECT_EQ(grid->SelParamNr(), 0);
  EXPECT_EQ(grid->TopRow(), 0);
  grid->SetSelParamNr(31);
  Key(Qt::Key_Tab);
  EXPECT_EQ(grid->SelParamNr(), 32) << "Tab in column 15 goes to column 0 of the next data row";
  Key(Qt::Key_Tab);
  EXPECT_EQ(grid->SelParamNr(), 33);
  for (int p : seen) EXPECT_TRUE(p >= 0 && p <= 0x3FFF);
  // 33 lies in row 2 * 2 + 1 = 5; an even row would be a row of numbers.
  EXPECT_TRUE(grid->currentIndex().row() % 2 == 1);
}

TEST_F(MemSetupGridTest, TypedDigitsShiftIntoTheEditorAndConfirmStoresTheText) {
  int confirms = 0, enters = 0;
  QList<quint32> changes;
  QObject::connect(grid.get(), &TMemSetupGrid::OnConfirm, [&]() { ++confirms; });
  QObject::connect(grid.get(), &TMemSetupGrid::OnEditEnter, [&]() { ++enters; });
  QObject::connect(grid.get(), &TMemSetupGrid::OnChanged, [&](quint32 v) { changes << v; });
  // Both parameters get a value because OnChanged joins the edited one with the one after it, as
  // checked below.
  grid->wParam(10, 0xABCD);
  grid->wParam(11, 0x1111);
  grid->SetSelParamNr(10);
  Key(Qt::Key_G);
  EXPECT_FALSE(grid->Editing()) << "not a hexadecimal digit";
  Key(Qt::Key_7);
  ASSERT_TRUE(grid->Editing());
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(grid->MyEdit()->text(), QStringLiteral("$0007"));
  // New digits enter on the right and push the others left: $0007, $0078, $0789, $789A. The
  // lower-case a comes out as a capital.
  QTest::keyClicks(grid->MyEdit(), QStringLiteral("89a"));
  EXPECT_EQ(grid->MyEdit()->text(), QStringLiteral("$789A"));
  // Backspace shifts the other way and fills with a zero on the left.
  QTest::keyClick(grid->MyEdit(), Qt::Key_Backspace);
  EXPECT_EQ(grid->MyEdit()->text(), QStringLiteral("$0789"));
  ASSERT_FALSE(changes.isEmpty());
  // 0x0789 takes the upper sixteen bits, and the 0x1111 stored in parameter 11 takes the lower
  // ones.
  EXPECT_EQ(changes.last(), 0x07891111u) << "typed value above, the next parameter below";
  QTest::keyClick(grid->MyEdit(), Qt::Key_Return);
  EXPECT_EQ(confirms, 1);
  EXPECT_FALSE(grid->Editing());
  EXPECT_EQ(grid->rParamText(10), QStringLiteral("$0789"));
  EXPECT_EQ(grid->SelParamNr(), 10);
}

TEST_F(MemSetupGridTest, AFifthDigitIsRefusedAndNothingConfirmed) {
  int confirms = 0, cancels = 0;
  QStringList refusals;
  QObject::connect(grid.get(), &TMemSetupGrid::OnConfirm, [&]() { ++confirms; });
  QObject::connect(grid.get(), &TMemSetupGrid::OnCancel, [&]() { ++cancels; });
  QObject::connect(grid.get(), &TMemSetupGrid::OnRefused, [&](const QString& t) { refusals << t; });
  grid->wParam(10, 0xABCD);
  grid->SetSelParamNr(10);
  Key(Qt::Key_1);
  // The 1 went to the grid and opened the editor. With 2, 3 and 4 it is full, so the 5 finds no
  // leading zero to push out.
  QTest::keyClicks(grid->MyEdit(), QStringLiteral("2345"));
  EXPECT_EQ(grid->MyEdit()->text(), QStringLiteral("$1234")) << "no digit pushed out";
  // $1234 is not what was typed, so Return after a refused digit ends the edit as a cancel and
  // OnRefused gives the reason.
  QTest::keyClick(grid->MyEdit(), Qt::Key_Return);
  EXPECT_EQ(confirms, 0);
  EXPECT_EQ(cancels, 1);
  ASSERT_EQ(refusals.size(), 1);
  EXPECT_TRUE(refusals.first().startsWith(QStringLiteral("Not written"))) << refusals.first().toStdString();
}

// The cell under edit shows what is typed: the editor's text stands out from
// its background, on the grid's black.
TEST_F(MemSetupGridTest, TheEditedCellIsReadable) {
  QPalette black = grid->palette();
  black.setColor(QPalette::Base, Qt::black);
  black.setColor(QPalette::Window, Qt::black);
  grid->setPalette(black);
  grid->wParam(10, 0);
  grid->SetSelParamNr(10);
  Key(Qt::Key_8);
  ASSERT_TRUE(grid->Editing());
  QLineEdit* e = grid->MyEdit();
  const QColor text = e->palette().color(QPalette::Text);
  const QColor base = e->palette().color(QPalette::Base);
  // The pixel counts below accept 40 grey levels either way, so with more than 100 between the
  // colours no pixel can count as both ink and paper.
  EXPECT_GT(qAbs(qGray(text.rgb()) - qGray(base.rgb())), 100) << "text and background differ";
  // And on the screen: the rendered editor holds pixels of both colours.
  const QImage img = e->grab().toImage();
  int ink = 0, paper = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const int g = qGray(img.pixel(x, y));
      if (qAbs(g - qGray(text.rgb())) < 40) ++ink;
      if (qAbs(g - qGray(base.rgb())) < 40) ++paper;
    }
  EXPECT_GT(ink, 5) << "the typed digits are drawn";
  EXPECT_GT(paper, img.width() * img.height() / 3);
}

TEST_F(MemSetupGridTest, CtrlArrowsStepAndWrapF2StartsAtZeroEscapeCancels) {
  int cancels = 0;
  QObject::connect(grid.get(), &TMemSetupGrid::OnCancel, [&]() { ++cancels; });
  // 0xFFFF is the top value: one step up wraps to $0000, and the step down wraps back to $FFFF.
  grid->wParam(4, 0xFFFF);
  grid->SetSelParamNr(4);
  Key(Qt::Key_Up, Qt::ControlModifier);
  ASSERT_TRUE(grid->Editing());
  EXPECT_EQ(grid->MyEdit()->text(), QStringLiteral("$0000"));
  QTest::keyClick(grid->MyEdit(), Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(grid->MyEdit()->text(), QStringLiteral("$FFFF"));
  QTest::keyClick(grid->MyEdit(), Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(grid->Editing());
  // Parameter 4 was given 0xFFFF and nothing has been confirmed since, so $0000 shows that F2 does
  // not start from the stored value.
  Key(Qt::Key_F2);
  ASSERT_TRUE(grid->Editing());
  EXPECT_EQ(grid->MyEdit()->text(), QStringLiteral("$0000"));
  // Selecting another parameter cancels the edit.
  grid->SetSelParamNr(5);
  EXPECT_FALSE(grid->Editing());
  EXPECT_EQ(cancels, 2);
}

TEST_F(MemSetupGridTest, ScrollingKeepsANumberRowOnTopAndCarriesTheSelection) {
  ASSERT_EQ(grid->VisibleRowCount(), 8);
  grid->SetSelParamNr(5);
  // Parameter 5 is in row 1, above the new top row 2. Carried two rows along it becomes 5 + 16 =
  // 21, in row 3.
  grid->SetTopRow(1);
  EXPECT_EQ(grid->TopRow(), 2) << "a data row on top moves on to the number row";
  EXPECT_EQ(grid->SelParamNr(), 21) << "out of view: the selection travels with the view";
  // From top row 2 to 10 is eight rows, four of them data rows, so the selection goes 4 * 16 = 64
  // on to 85, in row 11.
  grid->SetTopRow(10);
  EXPECT_EQ(grid->SelParamNr(), 21 + 4 * 16);
  // Rows 8 to 15 are in view now, and row 11 is among them.
  grid->SetTopRow(8);
  EXPECT_EQ(grid->SelParamNr(), 21 + 4 * 16) << "still in view: it stays";
  grid->SetTopRow(7);
  EXPECT_EQ(grid->TopRow(), 6) << "scrolled up onto a data row: one more up";
}

TEST_F(MemSetupGridTest, TheWheelsArrowsMoveTheSelectionByRows) {
  grid->SetSelParamNr(40);
  // Two data rows down: 40 + 2 * 16 = 72.
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  EXPECT_EQ(grid->SelParamNr(), 72);
  Key(Qt::Key_PageDown);
  EXPECT_EQ(grid->currentIndex().row() % 2, 1) << "page keys land on data rows";
}

TEST_F(MemSetupGridTest, ExportHoldsTheVisibleRows) {
  grid->SetBase(HEX);
  grid->OnGetInfoText = [](const QString& sep, QString& text) {
    text = QStringLiteral("Module:") + sep + "x\r\n";
  };
  // Two grid rows serve sixteen parameters, eight per row, so the number row of parameter 0x100 is
  // 0x100 / 8 = 32. It is even, so it can stay on top as given.
  grid->SetTopRow(0x100 / 8);
  QString text;
  grid->ContentToText(QStringLiteral("\t"), text);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Module:\tx\r\nParam\t$0100\t")));
  EXPECT_EQ(text.count(QStringLiteral("\r\n\r\n")), 8);
  EXPECT_TRUE(grid->VisibleAsCsv().contains(QStringLiteral("$0110,")));
}

// At QT_SCALE_FACTOR=2 a 1280-pixel screen is 640 wide: the sixteen columns
// must still fit beside the scroll bar.
TEST_F(MemSetupGridTest, SixteenColumnsFitTheWidthGiven) {
  const int usual = grid->ColumnsWidth();
  grid->FitWidth(usual + 100);
  EXPECT_EQ(grid->font().pixelSize(), 13) << "room enough: the usual font";
  EXPECT_EQ(grid->ColumnsWidth(), usual);
  for (int width : {614, 700, 800}) {
    grid->FitWidth(width);
    EXPECT_LE(grid->ColumnsWidth(), width) << width;
    EXPECT_GE(grid->font().pixelSize(), 7);
    QFont bold = grid->font();
    bold.setBold(true);
    // The grid line takes part of the column's width, so it is taken off before the rest is
    // compared with a sample value in bold.
    EXPECT_GE(grid->columnWidth(0) - TMemSetupGrid::GridLineWidth,
              QFontMetrics(bold).horizontalAdvance(QStringLiteral("$DDDD")))
        << "a value still fits its cell";
  }
}

TEST_F(MemSetupGridTest, PrintsTheExportInLandscape) {
  QTemporaryDir tmp;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(tmp.filePath(QStringLiteral("grid.pdf")));
  grid->wParam(0, 0x1234);
  grid->Print(&printer, QStringLiteral("\t"));
  EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
  QFile pdf(printer.outputFileName());
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  // A PDF begins with these five bytes; the size check then rules out a file with little more than
  // a header.
  EXPECT_TRUE(pdf.read(5) == "%PDF-");
  EXPECT_GT(pdf.size(), 500);
}

}  // namespace
