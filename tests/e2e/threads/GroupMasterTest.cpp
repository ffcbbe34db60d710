// SPDX-License-Identifier: GPL-3.0-or-later
// The group-master tests of the thread base over the real driver.
#include <gtest/gtest.h>

#include "ThreadBus.h"
#include "bus/VornCtrls.h"
#include "bus/VornMsgs.h"
#include "threads/BaseThread.h"

namespace {

// Group 0, station 5, a type with Q58 and the master flag set: changing any one of these turns the
// expected answer to false in a case below.
const char* MasterAt5 = "[module m]\ngroup = 0\nstation = 5\ntype = Q58\nmaster = yes\n";

std::vector<uint8_t> TypeEnquiry(int group, int station) {
  return vornsim::MakeFrame(group, station, "\x05");
}

struct TMasterCase {
  const char* name;
  const char* scenario;
  int group, station;
  const char* typeText;  // given to the test; empty: asked
  bool expected;
  // True demands exactly one type enquiry on the line, false demands none.
  bool asksType;
};

void PrintTo(const TMasterCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace

class GroupMasterTest : public ::testing::TestWithParam<TMasterCase> {};

TEST_P(GroupMasterTest, IsGroupMaster) {
  const TMasterCase& c = GetParam();
  TSimBus bus(c.scenario);
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  TVornCtrl ctrl(bus.settings.get());
  ASSERT_TRUE(ctrl.Setup());
  const TSel sel(c.group, c.station);
  EXPECT_EQ(TBaseThread::IsGroupMaster(&ctrl, &sel, c.typeText), c.expected);
  // Only frames equal to the enquiry count, so other exchanges of the check don't disturb this,
  // while a repeated enquiry fails it.
  EXPECT_EQ(bus.CountFrames(TypeEnquiry(sel.Group(), c.station)), c.asksType ? 1u : 0u);
}

// XQ58 passes, so the type text need not equal Q58. With a text given no enquiry goes out, even
// where the answer is false.
INSTANTIATE_TEST_SUITE_P(
    Modules, GroupMasterTest,
    ::testing::Values(TMasterCase{"AskedType", MasterAt5, 0, 5, "", true, true},
                      TMasterCase{"GivenType", MasterAt5, 0, 5, "XQ58", true, false},
                      TMasterCase{"AddressedInAGroup", MasterAt5, 3, 5, "Q58", false, false},
                      TMasterCase{"GivenTypeWithoutQ58", MasterAt5, 0, 5, "PX1", false, false},
                      TMasterCase{"FlagNotSet", "[module]\nstation = 5\ntype = Q58\n", 0, 5, "", false, true},
                      TMasterCase{"OtherType", "[module]\nstation = 5\ntype = PX1\nmaster = yes\n", 0, 5, "",
                                  false, true},
                      TMasterCase{"NoModule", "[bus]\n", 0, 5, "", false, true}),
    [](const ::testing::TestParamInfo<TMasterCase>& i) { return std::string(i.param.name); });

TEST(GroupMaster, AGroupHasAMasterWhenTheModuleAtThatStationWithoutGroupIsOne) {
  TSimBus bus(MasterAt5);
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  TVornCtrl ctrl(bus.settings.get());
  ASSERT_TRUE(ctrl.Setup());
  // The group number is looked up as a station without group. Group 5 finds the module and takes a
  // second exchange after the type enquiry; at 6 nobody answers, so one frame settles it; 0 and -1
  // send nothing.
  const struct {
    int group;
    bool expected;
    size_t frames;  // exchanges it takes
  } cases[] = {{5, true, 2}, {6, false, 1}, {0, false, 0}, {-1, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    // Without this the frames of the earlier rows would count towards this one.
    bus.h.sim().clearTrace();
    // No module sits at station 12, so the answer can come only from the group.
    const TSel sel(c.group, 12);
    EXPECT_EQ(TBaseThread::HasGroupMaster(&ctrl, &sel), c.expected);
    const auto trace = bus.h.sim().trace();
    EXPECT_EQ(trace.size(), c.frames);
    if (!trace.empty()) {
      EXPECT_EQ(trace[0].in, TypeEnquiry(0, c.group));
    }
  }
  // A null selection gives false, even with a type text that would fit.
  EXPECT_FALSE(TBaseThread::HasGroupMaster(&ctrl, nullptr));
  EXPECT_FALSE(TBaseThread::IsGroupMaster(&ctrl, nullptr, "Q58"));
}
