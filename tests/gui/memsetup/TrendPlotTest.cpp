// SPDX-License-Identifier: GPL-3.0-or-later
// The trend plot's title and value axis as a technician reads them beside
// the hexadecimal grid.
#include <gtest/gtest.h>

#include <QApplication>

#include "tools/memsetup/TrendPlot.h"
#include "tools/memsetup/model/TrendModel.h"

namespace {

TEST(TrendPlot, TitleInHexAndNoTwoAxisLabelsAlike) {
  const struct {
    std::initializer_list<int> values;
    double minStep;
  } cases[] = {
      {{0, 1, 0, 1}, 1},  // "%d" labels of a 0.25 step all read "0"
      {{7, 7, 7}, 1},
      {{0, 40000, 65535}, 10000},
  };
  for (const auto& c : cases) {
    TTrendModel model;
    model.SetSource(0x1000, mtRAM);
    TTrendPlot plot(&model);
    for (int v : c.values) model.AddValue(v);
    plot.Refresh();
    EXPECT_EQ(plot.Title(), QStringLiteral("Parameter $1000 (RAM)"));
    const double step = plot.AxisStep();
    EXPECT_GE(step, c.minStep);
    EXPECT_EQ(step, std::floor(step)) << "whole-number ticks";
    EXPECT_LE((plot.AxisMax() - plot.AxisMin()) / step, 10.0);
    for (int v : c.values) {
      EXPECT_LE(plot.AxisMin(), v);
      EXPECT_GE(plot.AxisMax(), v);
    }
  }
}

}  // namespace
