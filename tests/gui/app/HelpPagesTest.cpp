// SPDX-License-Identifier: GPL-3.0-or-later
// The help pages and the program's own help window: every page links every
// other, the pages describe what the windows offer, and the help window takes
// the keys every window takes (F6 to F12 open the tools, Escape closes it).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>

#include "Help.h"
#include "MainForms.h"
#include "ToolTable.h"
#include "support/gui/AppFixture.h"

namespace {

// The plain tests read the pages as text from the folder that holds the page of context 1000, so
// they depend on that page being found. Links are taken out of the raw HTML with regular
// expressions and compared with the files in the folder. The window test instead sends keys to the
// open help window and asks the main window which tool forms they brought up.
QString HelpDir() {
  return QFileInfo(vornui::HelpPage(1000)).absolutePath();
}

QString Read(const QString& path) {
  QFile f(path);
  // A file that cannot be opened gives an empty text, so the searches in it fail and name the
  // page.
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(HelpPages, EveryPageLinksEveryOtherAndEveryLinkLeadsSomewhere) {
  const QStringList pages = QDir(HelpDir()).entryList({"*.html"}, QDir::Files, QDir::Name);
  // With an empty or wrong folder the loops below would check nothing and still pass.
  ASSERT_GE(pages.size(), 10);
  for (const QString& page : pages) {
    const QString text = Read(QDir(HelpDir()).filePath(page));
    // The short match stops at the first closing tag, and the option lets it run over line ends. A
    // page without a nav block gives an empty text and fails for every other page.
    const QRegularExpression nav(QStringLiteral("<nav>(.*?)</nav>"),
                                 QRegularExpression::DotMatchesEverythingOption);
    const QString links = nav.match(text).captured(1);
    for (const QString& other : pages) {
      if (other == page) continue;
      EXPECT_TRUE(links.contains(QStringLiteral("href=\"%1\"").arg(other)))
          << page.toStdString() << " does not link " << other.toStdString();
    }
    // The match stops at a quote, # or colon: "1003.html#keys" gives 1003.html, and a bare "#keys"
    // gives no match. An address with a scheme would give only the scheme and be looked for as a
    // file, so the pages may link local files only.
    auto it = QRegularExpression(QStringLiteral("href=\"([^\"#:]+)")).globalMatch(text);
    while (it.hasNext()) {
      const QString target = it.next().captured(1);
      EXPECT_TRUE(QFileInfo::exists(QDir(HelpDir()).filePath(target)))
          << page.toStdString() << " links the missing " << target.toStdString();
    }
  }
}

TEST(HelpPages, WhatTheWindowsOfferIsDescribed) {
  // The texts are searched in the raw HTML, so in the page they must not be split by a tag or a
  // line break.
  const struct {
    int page;
    const char* text;
  } cases[] = {
      {1004, "Read back after download"}, {1010, "sudo usermod -aG dialout $USER"}, {1010, "dialout"}};
  for (const auto& c : cases)
    EXPECT_TRUE(Read(vornui::HelpPage(c.page)).contains(QString::fromUtf8(c.text)))
        << c.page << " lacks " << c.text;
}

class HelpWindowTest : public AppFixture {
 protected:
  void SetUp() override { SetUpProgram(); }
};

TEST_F(HelpWindowTest, FunctionKeysOpenTheToolsAndEscapeCloses) {
  // The tools are made and kept by the main window, so it must exist before a key can open one.
  auto* m = TBaseForm::Create<TMainForm>(QStringList());
  windows << m;
  m->show();
  auto* help = qobject_cast<QTextBrowser*>(vornui::ShowHelpWindow(vornui::HelpPage(1000)));
  ASSERT_NE(help, nullptr);
  ASSERT_TRUE(help->isVisible());
  int keys = 0;
  for (const TToolRow& row : ToolRows()) {
    if (row.key < Qt::Key_F6 || row.key > Qt::Key_F12 || !TMainForm::WindowAvailable(row.win)) continue;
    // Turns the key code into its number for the failure text: F6 lies 5 after F1, and 5 + 1 is 6.
    SCOPED_TRACE(row.key - Qt::Key_F1 + 1);
    ++keys;
    QTest::keyClick(help, Qt::Key(row.key));
    QApplication::processEvents();
    TBaseForm* f = m->Form(row.win);
    ASSERT_NE(f, nullptr) << "the key opened no window";
    EXPECT_TRUE(f->isVisible());
    f->close();
    QApplication::processEvents();
  }
  EXPECT_GE(keys, 4) << "the tool windows' keys F7 to F11";
  // Closed, and so deleted (the window deletes itself on close).
  QPointer<QTextBrowser> closing(help);
  // A deletion may still be pending after the events are handled, so a hidden window counts as
  // closed too. The guarded pointer turns null once the window is gone, which the plain one would
  // not.
  QTest::keyClick(help, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(closing.isNull() || !closing->isVisible()) << "Escape closes the help window";
}

}  // namespace
