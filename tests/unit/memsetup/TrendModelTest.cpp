// SPDX-License-Identifier: GPL-3.0-or-later
// The trend of the selected parameter: which reports it keeps, how it stops
// with the polling, how it ages and caps its points, and its CSV.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include "common/ListExport.h"
#include "threads/ToolsMessages.h"
#include "tools/memsetup/model/MemSetupThread.h"
#include "tools/memsetup/model/TrendModel.h"

namespace {

// A model on a clock the test moves, following parameter 20 of RAM.
class TrendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model.SetClock([this] { return now; });
    model.SetSource(20, mtRAM);
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int a, int b) { inserted += b - a + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [this](const QModelIndex&, int a, int b) { removed += b - a + 1; });
  }

  // The values record as the thread sends it.
  void Values(int first, std::initializer_list<int> values) {
    TParamDataRec rec = MakeValuesRec(first);
    int k = 0;
    for (int v : values) rec.Val.Values[k++] = quint16(v);
    rec.Val.Count = k;
    model.CopyData(cdParamValues, &rec, int(sizeof rec));
  }

  std::vector<int> Kept() const {
    std::vector<int> v;
    for (int r = 0; r < model.Count(); ++r) v.push_back(model.Point(r).value);
    return v;
  }

  qint64 now = 1'700'000'000'000;
  TTrendModel model;
  int inserted = 0, removed = 0;
};

}  // namespace

TEST_F(TrendTest, KeepsTheFollowedParameterOfEveryValuesRecordAndItsFailedReads) {
  Values(16, {1, 2, 3, 4, 0x1234, 6});  // 20 inside a block
  now += 100;
  Values(20, {0xFFFF});  // the priority read
  now += 100;
  Values(21, {7, 8});  // after it
  Values(4, {9});      // before it
  model.ToolsMessage(tmMemReadFailed, 19);
  model.ToolsMessage(tmMemReadFailed, 20);
  // Help texts, a record of the wrong size and an unknown identifier.
  const TParamDataRec help = MakeHelpRec(20, "Speed", "rpm");
  model.CopyData(cdParamHelp, &help, int(sizeof help));
  TParamDataRec v = MakeValuesRec(20);
  v.Val.Count = 1;
  v.Val.Values[0] = 5;
  model.CopyData(cdParamValues, &v, int(sizeof v) - 1);
  model.CopyData(cdFoundModule, &v, int(sizeof v));

  EXPECT_EQ(Kept(), (std::vector<int>{0x1234, 0xFFFF, -1}));
  EXPECT_EQ(inserted, 3);
  EXPECT_EQ(model.Point(0).timeMs, 1'700'000'000'000);
  EXPECT_EQ(model.Point(1).timeMs, 1'700'000'000'100);
}

TEST_F(TrendTest, StopsWithThePollingAndGoesOnWhenItRuns) {
  Values(20, {1});
  const qint64 stoppedAt = now += 50;
  for (int code : {tmMemPaused, tmMemDestroyed}) {
    SCOPED_TRACE(code);
    model.ToolsMessage(tmMemResumed, 0);
    now = stoppedAt;
    model.ToolsMessage(code, 0);
    EXPECT_TRUE(model.Paused());
    now += 60'000;
    // A write made while paused is read by nobody; nothing is added, and
    // the end of the time axis stays where polling stopped.
    Values(20, {2});
    EXPECT_EQ(model.EndTimeMs(), stoppedAt);
  }
  model.ToolsMessage(tmMemCreated, 0);
  EXPECT_FALSE(model.Paused());
  EXPECT_EQ(model.EndTimeMs(), now);
  Values(20, {3});
  EXPECT_EQ(Kept(), (std::vector<int>{1, 3}));
}

TEST_F(TrendTest, DropsPointsOlderThanTheSpanAndOverTheCap) {
  model.SetSpanMs(10'000);
  for (int i = 0; i < 30; ++i) {
    Values(20, {i});
    now += 1000;
  }
  // Points of the last ten seconds, counted from the newest.
  EXPECT_EQ(model.Count(), 11);
  EXPECT_EQ(Kept().front(), 19);
  EXPECT_EQ(removed, 19);
  EXPECT_EQ(inserted - removed, model.Count());

  model.SetMaxPoints(4);
  EXPECT_EQ(Kept(), (std::vector<int>{26, 27, 28, 29}));
  for (int i = 30; i < 40; ++i) Values(20, {i});
  EXPECT_EQ(Kept(), (std::vector<int>{36, 37, 38, 39}));

  // A paused trend does not age: an hour later it still holds its points.
  model.ToolsMessage(tmMemPaused, 0);
  now += 3'600'000;
  model.SetSpanMs(10'000);
  EXPECT_EQ(model.Count(), 4);
}

TEST_F(TrendTest, AClockSetBackKeepsTheTrendInOrder) {
  Values(20, {1});
  now -= 5000;
  Values(20, {2});
  ASSERT_EQ(model.Count(), 2);
  EXPECT_LE(model.Point(0).timeMs, model.Point(1).timeMs);
}

TEST_F(TrendTest, AnotherParameterOrMemoryStartsAnEmptyTrend) {
  Values(20, {1});
  model.SetSource(20, mtRAM);
  EXPECT_EQ(model.Count(), 1);
  model.SetSource(20, mtEEPROM);
  EXPECT_EQ(model.Count(), 0);
  Values(20, {2});
  model.SetSource(21, mtEEPROM);
  EXPECT_EQ(model.Count(), 0);
  Values(20, {3});
  Values(21, {4});
  EXPECT_EQ(Kept(), std::vector<int>{4});
}

TEST_F(TrendTest, ExportsAsCsvWithTimeValueAndHex) {
  const QDateTime t0(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
  now = t0.toMSecsSinceEpoch();
  Values(20, {0xBEEF});
  now += 1011;
  model.ToolsMessage(tmMemReadFailed, 20);
  const QString csv = QString::fromUtf8(ListExport::Csv(model));
  const QStringList lines = csv.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << csv.toStdString();
  EXPECT_EQ(lines[0], "Time,Value,Hex");
  EXPECT_EQ(lines[1], "2026-03-04 05:06:07.089,48879,$BEEF");
  EXPECT_EQ(lines[2], "2026-03-04 05:06:08.100,Silent,");
}
