// SPDX-License-Identifier: GPL-3.0-or-later
// Address changes on the wire: the four ways, and a module singled out of
// two on one address.
#include <gtest/gtest.h>

#include <algorithm>

#include "AddressFixture.h"

namespace {

class BusAddress : public AddressFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AddressFixture::SetUp());
    tank = id("tank");
    valve = id("valve");
  }
  // The frames of the change itself, addressed with the pump's item: without
  // the nine that single it out first and the reads that check the stored
  // address at the end.
  void ExpectSteps(std::vector<Want> want, size_t checks) {
    auto got = Frames(sim());
    ASSERT_GE(got.size(), kSingleOut + checks) << Show(got);
    got = std::vector<Frame>(got.begin() + kSingleOut, got.end() - std::ptrdiff_t(checks));
    const auto exp = Expected(want);
    EXPECT_EQ(got, exp) << "got:\n" << Show(got) << "expected:\n" << Show(exp);
  }
  static constexpr size_t kSingleOut = 9;
  void expectUntouched() {
    EXPECT_EQ(at(tank), std::make_pair(5, 20));
    EXPECT_EQ(at(valve), std::make_pair(7, 12));
    EXPECT_EQ(sim().itemText(tank), "Tank");
    EXPECT_EQ(sim().itemText(valve), "Valve");
  }
  int tank = -1, valve = -1;
};

TEST_P(BusAddress, StationOnly) {
  const TSel sel(5, 12);
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, -1, 30));
  EXPECT_EQ(ctrl->ChangeAddressError(), QString());
  // Singled out first: the item word, the item text, the item text through
  // the item, the type and the item word through it. Last, the stored
  // station read at the new address.
  const auto fs = Frames(sim());
  ASSERT_EQ(fs.size(), kSingleOut + 3);
  EXPECT_EQ(fs[0], (Want{5, 12, "4110"}.frame()));
  EXPECT_EQ(fs[4], (Want{5, 12, "4110", "", "Pump"}.frame()));
  EXPECT_EQ(fs[7], (Want{5, 12, "\x05", "", "Pump"}.frame()));
  EXPECT_EQ(fs.back(), (Want{5, 30, "4001", "", "Pump"}.frame()));
  ExpectSteps({{5, 12, "4001", "", "Pump"}, {5, 12, "C0011E00", "", "Pump"}}, 1);
  EXPECT_EQ(at(pump), std::make_pair(5, 30));
  EXPECT_EQ(sim().eeprom(pump, 1), 0x1E00);
  expectUntouched();
}

TEST_P(BusAddress, GroupOnly) {
  const TSel sel(5, 12);
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 9, -1));
  // The module answers at group 9 once its number is written, so its flag
  // is written there.
  ExpectSteps({{5, 12, "4000", "", "Pump"},
               {5, 12, "C0000009", "", "Pump"},
               {5, 12, "4002", "", "Pump"},
               {9, 12, "4002", "", "Pump"},
               {9, 12, "C0020800", "", "Pump"}},
              3);
  EXPECT_EQ(at(pump), std::make_pair(9, 12));
  expectUntouched();
}

TEST_P(BusAddress, GroupOnlyToNoGroup) {
  const TSel sel(5, 12);
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 0, -1));
  // Flag first; then the number where it answers now, with no group. Nothing
  // goes through all groups, where the valve at 7.12 would take it too.
  ExpectSteps({{5, 12, "4002", "", "Pump"},
               {5, 12, "C0020000", "", "Pump"},
               {5, 12, "4000", "", "Pump"},
               {0, 12, "4000", "", "Pump"},
               {0, 12, "C0000000", "", "Pump"}},
              3);
  EXPECT_EQ(at(pump), std::make_pair(0, 12));
  quint16 v = 0;
  const TSel noGroup(0, 12);
  EXPECT_EQ(ctrl->RamRead(&noGroup, 1, v), tOK);
  expectUntouched();
}

TEST_P(BusAddress, BothWithTheNewStationFree) {
  const TSel sel(5, 12);
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 5, 30));
  // Station first, then group and flag at the new station.
  ExpectSteps({{5, 30, "0000"},
               {5, 12, "4001", "", "Pump"},
               {5, 12, "C0011E00", "", "Pump"},
               {5, 30, "4000", "", "Pump"},
               {5, 30, "C0000005", "", "Pump"},
               {5, 30, "4002", "", "Pump"},
               {5, 30, "C0020800", "", "Pump"}},
              3);
  EXPECT_EQ(at(pump), std::make_pair(5, 30));
  expectUntouched();
}

TEST_P(BusAddress, BothWithTheNewGroupFree) {
  const TSel sel(5, 12);
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 8, 20));  // 5.20 is the tank's, 8.12 is free
  ExpectSteps({{5, 20, "0000"},
               {8, 12, "0000"},
               {5, 12, "4000", "", "Pump"},
               {5, 12, "C0000008", "", "Pump"},
               {5, 12, "4002", "", "Pump"},
               {8, 12, "4002", "", "Pump"},
               {8, 12, "C0020800", "", "Pump"},
               {8, 12, "4001", "", "Pump"},
               {8, 12, "C0011400", "", "Pump"}},
              3);
  EXPECT_EQ(at(pump), std::make_pair(8, 20));
  expectUntouched();
}

// Frames sent to the temporary item.
size_t TempFrames(const std::vector<Frame>& fs) {
  const std::string tag = std::string("I") + TVornCtrl::TempItemText + '\0';
  return size_t(std::count_if(fs.begin(), fs.end(), [&](const Frame& f) {
    return std::search(f.begin(), f.end(), tag.begin(), tag.end()) != f.end();
  }));
}

TEST_P(BusAddress, BothTakenGoesThroughATemporaryItem) {
  const TSel sel(5, 12);
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 7, 20));
  EXPECT_EQ(at(pump), std::make_pair(7, 20));
  EXPECT_EQ(sim().itemText(pump), "Pump");  // its own item is back
  expectUntouched();
  const auto fs = Frames(sim());
  ASSERT_GE(fs.size(), kSingleOut + 4);
  EXPECT_EQ(fs[kSingleOut], (Want{5, 20, "0000"}.frame()));
  EXPECT_EQ(fs[kSingleOut + 1], (Want{7, 12, "0000"}.frame()));
  // Nothing carries the temporary item yet, in groups or without one.
  EXPECT_EQ(fs[kSingleOut + 2], (Want{-1, 0, "0001", "", TVornCtrl::TempItemText}.frame()));
  EXPECT_EQ(fs[kSingleOut + 3], (Want{0, 0, "0001", "", TVornCtrl::TempItemText}.frame()));
  // The module is found by the temporary item alone, through all groups.
  const Frame probe = Want{-1, 0, "0000", "", TVornCtrl::TempItemText}.frame();
  EXPECT_NE(std::find(fs.begin(), fs.end(), probe), fs.end()) << Show(fs);
  EXPECT_GT(TempFrames(fs), 5u);
  // The item is restored at the new address, then the address is read back.
  const Frame restore = Want{7, 20, "C1120050", "", "PumpMPITEM"}.frame();
  EXPECT_EQ(fs[fs.size() - 4], restore) << Show(fs);
  EXPECT_EQ(fs.back(), (Want{7, 20, "4002", "", "Pump"}.frame())) << Show(fs);
}

TEST_P(BusAddress, TemporaryItemWithAnItemOfThirtyCharacters) {
  // Read with length 31, such an item comes back with its NUL; the selector
  // built from it must not carry that NUL.
  const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  ASSERT_TRUE(sim().setItemText(pump, thirty));
  const TSel sel(5, 12);
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 7, 20));
  EXPECT_EQ(at(pump), std::make_pair(7, 20));
  EXPECT_EQ(sim().itemText(pump), thirty);
  expectUntouched();
}

TEST_P(BusAddress, OneOfTwoModulesOnOneAddress) {
  const int twin = sim().cloneModule(pump, "PX2");
  ASSERT_GT(twin, 0);
  ASSERT_TRUE(sim().setItemText(twin, "Twin"));
  const TSel sel(5, 12, QStringLiteral("PX2"));
  // The type singles the twin out; the other module stays where it is.
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 7, 20));
  EXPECT_EQ(at(twin), std::make_pair(7, 20));
  EXPECT_EQ(sim().itemText(twin), "Twin");
  EXPECT_EQ(at(pump), std::make_pair(5, 12));
  EXPECT_EQ(sim().itemText(pump), "Pump");
  expectUntouched();
}

TEST_P(BusAddress, TwoModulesThatCannotBeToldApartKeepTheirItems) {
  const int twin = sim().cloneModule(pump);
  ASSERT_GT(twin, 0);
  ASSERT_TRUE(sim().setItemText(twin, "Twin"));
  const TSel sel(5, 12);
  EXPECT_FALSE(ctrl->ChangeAddress(&sel, 7, 20));
  EXPECT_EQ(sim().itemText(pump), "Pump");
  EXPECT_EQ(sim().itemText(twin), "Twin");
  EXPECT_EQ(at(pump), std::make_pair(5, 12));
  EXPECT_EQ(at(twin), std::make_pair(5, 12));
  EXPECT_EQ(TempFrames(Frames(sim())), 0u);
}

TEST_P(BusAddress, WriteItemText) {
  TSel sel(5, 12, QString(), QStringLiteral("Pump"));
  ctrl->WriteItemText(&sel, QStringLiteral("Boiler feed"));
  EXPECT_EQ(sim().itemText(pump), "Boiler feed");
  EXPECT_EQ(sel.Item(), QStringLiteral("Boiler feed"));
  // The selector still reaches the module.
  quint16 v = 0;
  EXPECT_EQ(ctrl->RamRead(&sel, 0, v), tOK);
  ctrl->WriteItemText(&sel, QStringLiteral("B"));
  EXPECT_EQ(sim().itemText(pump), "B");
  EXPECT_EQ(ctrl->RamRead(&sel, 0, v), tOK);
}

INSTANTIATE_TEST_SUITE_P(Both, BusAddress, ::testing::Values(Via::Pty, Via::Tcp), ParamName);

}  // namespace
