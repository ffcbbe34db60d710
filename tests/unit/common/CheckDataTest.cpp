// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QString>

#include "common/CheckData.h"

namespace {

// Runs the number and text rules of TCheckData against tables of edge values. For the numeric
// rules each row carries an enum value that Apply turns into a call of the matching method, so a
// single loop can cover methods with one and with two arguments. The text form of AutoReapeat and
// the two string rules have tables of their own, as they take a QString and the string rules also
// change it in place.
enum Rule { StartParam, StopParam, ParamNr, ParamNrAsByte, Group, StnAddr, AutoReapeat };

// A row fits both call shapes: rules with one argument ignore `other`, and their rows put 0 there.
struct RuleCase {
  Rule rule;
  int value;
  int other;  // stopParam / startParam
  int expected;
};

int Apply(const TCheckData& c, const RuleCase& r) {
  switch (r.rule) {
    case StartParam:
      return c.StartParam(r.value, r.other);
    case StopParam:
      return c.StopParam(r.value, r.other);
    case ParamNr:
      return c.ParamNr(r.value);
    case ParamNrAsByte:
      return c.ParamNrAsByte(r.value);
    case Group:
      return c.Group(r.value);
    case StnAddr:
      return c.StnAddr(r.value);
    case AutoReapeat:
      return c.AutoReapeat(r.value);
  }
  // Reached only when a rule has no case above. No row expects -999, so a forgotten case shows up
  // as a failure.
  return -999;
}

// Where two limits clash, the rows fix which one wins: StopParam limits 20000 to 0x3FFF, but
// 0x4000 with start 0x5000 gives 0x5000. ParamNrAsByte also rounds down to an even number, so 7
// gives 6 and 32767 gives 32766.
TEST(CheckData, NumberRulesAtTheirEdges) {
  const RuleCase cases[] = {
      {StartParam, 50, 20, 20},
      {StartParam, 20, 20, 20},
      {StartParam, 10, 20, 10},
      {StartParam, -1, 20, 0},
      {StartParam, -5, -10, -10},  // above stop wins over 0
      {StopParam, 10, 20, 20},
      {StopParam, 20000, 0, 0x3FFF},
      {StopParam, 0x3FFF, 0, 0x3FFF},
      {StopParam, 100, 20, 100},
      {StopParam, 0x4000, 0x5000, 0x5000},
      {ParamNr, -1, 0, 0},
      {ParamNr, 0, 0, 0},
      {ParamNr, 0x3FFF, 0, 0x3FFF},
      {ParamNr, 0x4000, 0, 0x3FFF},
      {ParamNrAsByte, 7, 0, 6},
      {ParamNrAsByte, 6, 0, 6},
      {ParamNrAsByte, -3, 0, 0},
      {ParamNrAsByte, 40000, 0, 32766},
      {ParamNrAsByte, 32767, 0, 32766},
      {ParamNrAsByte, 1, 0, 0},
      {Group, 64, 0, 63},
      {Group, 63, 0, 63},
      {Group, 0, 0, 0},
      {Group, -1, 0, 0},
      {StnAddr, 0, 0, 1},
      {StnAddr, -7, 0, 1},
      {StnAddr, 1, 0, 1},
      {StnAddr, 63, 0, 63},
      {StnAddr, 64, 0, 63},
      {AutoReapeat, 9, 0, 10},
      {AutoReapeat, 10, 0, 10},
      {AutoReapeat, -100, 0, 10},
      {AutoReapeat, 9999, 0, 9999},
      {AutoReapeat, 10000, 0, 9999},
  };
  TCheckData check;
  for (const RuleCase& c : cases)
    EXPECT_EQ(Apply(check, c), c.expected)
        << "rule " << c.rule << " value " << c.value << " other " << c.other;
}

// Blanks are dropped before reading, so "12 345" is 12345 and is cut to 9999. Text that is no
// whole number gives 20, while a number that is too small gives the limit 10, as "-40" does.
TEST(CheckData, AutoReapeatText) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"5", "10"},
      {"12 345", "9999"},
      {"500", "500"},
      {" 1 0 0", "100"},
      {"abc", "20"},
      {"", "20"},
      {"-", "20"},
      {"1.5", "20"},
      {"-40", "10"},
      {"+40", "40"},
      {"99999999999999999999999", "9999"},  // a number, only too large
  };
  TCheckData check;
  for (const auto& c : cases) EXPECT_EQ(check.AutoReapeat(QString(c.text)), c.expected) << c.text;
}

TEST(CheckData, ItemCodeAndFreeTextCutAndCheckCharacters) {
  const QString thirtyOne(31, 'x');
  const struct {
    QString text;
    bool ok;
    QString after;
  } cases[] = {
      {QString(40, 'a'), true, QString(31, 'a')},
      {thirtyOne, true, thirtyOne},
      {"", true, ""},
      {"Pump 1 ~", true, "Pump 1 ~"},
      {QString("ab") + QChar(127), true, QString("ab") + QChar(127)},
      {QString("ab") + QChar(31), false, QString("ab") + QChar(31)},
      {QString("ab") + QChar(128), false, QString("ab") + QChar(128)},
      {QString::fromUtf8("Pr\xc3\xa9"), false, QString::fromUtf8("Pr\xc3\xa9")},
      // The cut comes first: a bad character beyond 31 is gone.
      {thirtyOne + QChar(200), true, thirtyOne},
  };
  TCheckData check;
  for (auto rule : {&TCheckData::ItemCode, &TCheckData::FreeText}) {
    for (const auto& c : cases) {
      // The rule shortens its argument in place, so it gets a copy; the row is needed unchanged
      // for the second rule and for the message.
      QString t = c.text;
      EXPECT_EQ((check.*rule)(t), c.ok) << c.text.toStdString();
      EXPECT_EQ(t, c.after) << c.text.toStdString();
    }
  }
}

}  // namespace
