// SPDX-License-Identifier: GPL-3.0-or-later
// The record the polling thread hands to its window: what a receiver may
// trust after reading it from copy-data bytes, whatever came in.
#include <gtest/gtest.h>

#include "tools/memsetup/model/MemSetupThread.h"

TEST(ParamDataRec, HelpTextsAreCutTo255Latin1Characters) {
  const QString longText(300, QChar('x'));
  const TParamDataRec rec = MakeHelpRec(37, longText, QString::fromUtf8("Drehzahl \u00B0C \u20AC"));
  EXPECT_EQ(rec.IsText, 1);
  EXPECT_EQ(rec.ParamNr, 37);
  EXPECT_EQ(rec.HelpText1(), QString(255, QChar('x')));
  EXPECT_EQ(rec.HelpText2(), QString::fromUtf8("Drehzahl \u00B0C ?"));
  EXPECT_EQ(rec.ValueCount(), 0);
}

TEST(ParamDataRec, FromCopyDataRefusesWrongSizesAndClampsTheCount) {
  TParamDataRec in = MakeValuesRec(100);
  TParamDataRec out;
  EXPECT_FALSE(ParamDataRecFromCopyData(nullptr, int(sizeof in), out));
  EXPECT_FALSE(ParamDataRecFromCopyData(&in, int(sizeof in) - 1, out));
  EXPECT_FALSE(ParamDataRecFromCopyData(&in, int(sizeof in) + 1, out));

  struct TCase {
    qint32 count;
    int want;
  };
  for (const TCase& c : {TCase{1, 1}, TCase{16, 16}, TCase{17, 16}, TCase{101, 16}, TCase{-5, 0}}) {
    in.Val.Count = c.count;
    ASSERT_TRUE(ParamDataRecFromCopyData(&in, int(sizeof in), out));
    EXPECT_EQ(out.ValueCount(), c.want) << c.count;
  }
  // A text record with a length byte past its text still reads as a text
  // of at most 255 characters.
  TParamDataRec t = MakeHelpRec(5, "a", "b");
  t.IsText = 7;
  ASSERT_TRUE(ParamDataRecFromCopyData(&t, int(sizeof t), out));
  EXPECT_EQ(out.IsText, 1);
  EXPECT_EQ(out.HelpText1(), "a");
  EXPECT_EQ(out.Value(-1), 0);
  EXPECT_EQ(out.Value(ParamDataValuesRoom), 0);
}
