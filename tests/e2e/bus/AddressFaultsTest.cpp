// SPDX-License-Identifier: GPL-3.0-or-later
// Address changes that must not go through: a module that already carries
// the temporary item text, two modules on one address, addresses no module
// can be reached at, and writes that fail. Each leaves every module where
// and as it was, and the call says why.
#include <gtest/gtest.h>

#include <algorithm>

#include "AddressFixture.h"

namespace {

class AddressFaults : public AddressFixture {
 protected:
  // Frames that wrote anything (RAM or EEPROM).
  size_t Writes() {
    size_t n = 0;
    for (const auto& t : sim().trace()) {
      const auto& f = t.in;
      // The command starts after the address part; writes are 8 hex digits
      // whose first is 8..F.
      for (size_t i = 1; i + 9 < f.size() + 1; ++i) {
        if (f[i] >= '8' && f[i] <= 'F' && i + 8 < f.size() && f[i + 8] == 0xBC) {
          ++n;
          break;
        }
      }
    }
    return n;
  }
  std::string error() const { return ctrl->ChangeAddressError().toStdString(); }
};

TEST_P(AddressFaults, AStrayTemporaryItemStopsTheChange) {
  // Left behind by a change that was cut off: in a group, or without one.
  const struct {
    int group, station;
    const char* where;
  } cases[] = {{3, 4, "03.04"}, {0, 9, "00.09"}};
  for (const auto& c : cases) {
    vornsim::ModuleConfig m;
    m.group = c.group;
    m.station = c.station;
    m.type = "IO8";
    m.item = TVornCtrl::TempItemText;
    const int stray = sim().addModule(m);
    ASSERT_GT(stray, 0);
    sim().clearTrace();
    const TSel sel(5, 12);
    EXPECT_FALSE(ctrl->ChangeAddress(&sel, 7, 20)) << c.where;
    EXPECT_NE(error().find(c.where), std::string::npos) << error();
    EXPECT_NE(error().find(TVornCtrl::TempItemText), std::string::npos) << error();
    EXPECT_EQ(Writes(), 0u) << Show(Frames(sim()));
    EXPECT_EQ(at(pump), std::make_pair(5, 12));
    EXPECT_EQ(sim().itemText(pump), "Pump");
    EXPECT_EQ(at(stray), std::make_pair(c.group, c.station));
    EXPECT_EQ(sim().itemText(stray), TVornCtrl::TempItemText);
    ASSERT_TRUE(sim().removeModule(stray));
  }
  // With the stray gone the same change goes through.
  const TSel sel(5, 12);
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 7, 20)) << error();
  EXPECT_EQ(at(pump), std::make_pair(7, 20));
  EXPECT_EQ(sim().itemText(pump), "Pump");
}

TEST_P(AddressFaults, TwoModulesOnOneAddressBothStay) {
  // A twin that differs in its item text, or only in its type.
  const struct {
    const char* item;
    const char* type;
  } twins[] = {{"Twin", "PX1"}, {"Pump", "PX2"}, {"", "PX1"}};
  // Every way a change can go: station, group, both with either in-between
  // address free, both through the temporary item.
  const struct { int group, station; } moves[] = {{-1, 30}, {9, -1}, {0, -1}, {5, 30}, {8, 20}, {7, 20}};
  for (const auto& t : twins) {
    const int twin = sim().cloneModule(pump, t.type);
    ASSERT_GT(twin, 0);
    ASSERT_TRUE(sim().setItemText(twin, t.item));
    for (const auto& m : moves) {
      sim().clearTrace();
      const TSel sel(5, 12);
      EXPECT_FALSE(ctrl->ChangeAddress(&sel, m.group, m.station))
          << t.item << "/" << t.type << " to " << m.group << "." << m.station;
      EXPECT_NE(error().find("05.12"), std::string::npos) << error();
      EXPECT_EQ(Writes(), 0u) << Show(Frames(sim()));
      EXPECT_EQ(at(pump), std::make_pair(5, 12));
      EXPECT_EQ(at(twin), std::make_pair(5, 12));
      EXPECT_EQ(sim().itemText(pump), "Pump");
      EXPECT_EQ(sim().itemText(twin), t.item);
    }
    ASSERT_TRUE(sim().removeModule(twin));
  }
}

TEST_P(AddressFaults, AddressesNoModuleCanBeReachedAtAreRefused) {
  const struct { int group, station; } cases[] = {{-1, 0}, {5, 0}, {64, -1}, {64, 20}, {-1, 64}, {0, 0}};
  const TSel sel(5, 12);
  for (const auto& c : cases) {
    EXPECT_FALSE(ctrl->ChangeAddress(&sel, c.group, c.station)) << c.group << "." << c.station;
    EXPECT_FALSE(error().empty());
  }
  EXPECT_TRUE(Frames(sim()).empty()) << Show(Frames(sim()));
  EXPECT_EQ(at(pump), std::make_pair(5, 12));
}

TEST_P(AddressFaults, AFailedWriteAnswersFalseAndNamesTheStep) {
  ASSERT_TRUE(sim().setReadOnly(pump, 1, true));
  const TSel sel(5, 12);
  EXPECT_FALSE(ctrl->ChangeAddress(&sel, -1, 30));
  EXPECT_NE(error().find("station address"), std::string::npos) << error();
  EXPECT_NE(error().find("refused"), std::string::npos) << error();
  EXPECT_EQ(at(pump), std::make_pair(5, 12));
  ASSERT_TRUE(sim().setReadOnly(pump, 1, false));
  ASSERT_TRUE(sim().setReadOnly(pump, 0, true));
  EXPECT_FALSE(ctrl->ChangeAddress(&sel, 9, -1));
  EXPECT_NE(error().find("group"), std::string::npos) << error();
  EXPECT_EQ(at(pump), std::make_pair(5, 12));
  ASSERT_TRUE(sim().setReadOnly(pump, 0, false));
  // The temporary item cannot be written: nothing changes, and it says so.
  ASSERT_TRUE(sim().setReadOnly(pump, 0x110, true));
  EXPECT_FALSE(ctrl->ChangeAddress(&sel, 7, 20));
  EXPECT_NE(error().find("temporary item text"), std::string::npos) << error();
  EXPECT_NE(error().find("Nothing was changed"), std::string::npos) << error();
  EXPECT_EQ(at(pump), std::make_pair(5, 12));
  EXPECT_EQ(sim().itemText(pump), "Pump");
  // A module that is not there.
  const TSel nobody(5, 40);
  EXPECT_FALSE(ctrl->ChangeAddress(&nobody, -1, 41));
  EXPECT_NE(error().find("No module answers at 05.40"), std::string::npos) << error();
}

INSTANTIATE_TEST_SUITE_P(Both, AddressFaults, ::testing::Values(Via::Pty, Via::Tcp), ParamName);

// A gateway that drops in the middle of a change through the temporary item:
// the controller connects again at once, so the call puts the module's own
// item back and says which step failed. A module left with the temporary
// item (a change cut off for good) makes the next change that would go that
// way refuse instead of moving it along.
class AddressGatewayDrop : public AddressFaults {
 protected:
  Via via() const override { return Via::Tcp; }
};

TEST_F(AddressGatewayDrop, ACutOffChangeIsReportedAndRefusedNextTime) {
  // Singling out (9), in-between probes (2), stray checks (2), then the item
  // write: its current text (3), the tail (13), five words and the merging
  // read and write (7). The next frame finds the connection gone.
  sim().setGatewayDropAfter(9 + 2 + 2 + 3 + 13 + 7);
  const TSel sel(5, 12);
  EXPECT_FALSE(ctrl->ChangeAddress(&sel, 7, 20));
  EXPECT_NE(error().find("Finding the module by its temporary item text failed"), std::string::npos)
      << error();
  EXPECT_EQ(sim().itemText(pump), "Pump") << error();
  EXPECT_EQ(at(pump), std::make_pair(5, 12));
  ASSERT_TRUE(sim().setItemText(pump, TVornCtrl::TempItemText));

  ctrl->ExitVornBus();
  ASSERT_TRUE(ctrl->Setup());
  // Another change that has to go through the temporary item: the tank to
  // 7.30, with 5.30 and 7.20 taken.
  for (auto [g, s] : {std::pair{7, 20}, std::pair{5, 30}}) {
    vornsim::ModuleConfig m;
    m.group = g;
    m.station = s;
    m.type = "IO8";
    m.item = "Spare";
    ASSERT_GT(sim().addModule(m), 0);
  }
  sim().clearTrace();
  const TSel tank(5, 20);
  EXPECT_FALSE(ctrl->ChangeAddress(&tank, 7, 30));
  EXPECT_NE(error().find("05.12"), std::string::npos) << error();
  EXPECT_EQ(Writes(), 0u) << Show(Frames(sim()));
  EXPECT_EQ(at(id("tank")), std::make_pair(5, 20));
  EXPECT_EQ(sim().itemText(id("tank")), "Tank");
}

}  // namespace
