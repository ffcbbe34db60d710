// SPDX-License-Identifier: GPL-3.0-or-later
// Raw frames over the pseudo-terminal and the gateway port: what each
// command does to a module and what comes back.
#include <algorithm>
#include <string>
#include <vector>

#include "SimTestUtil.h"

namespace {

// Sends single frames to simulated modules and compares the replies byte for byte. Most checks are
// tables: a Step holds a selector, a command and the expected reply, and the Steps test plays each
// CommandCase against its own SimHarness built from this installation. Steps within a case
// therefore build on each other's writes and moves, while cases stay independent. The tests after
// it bring installations of their own for simultaneous replies, the addressing button and group
// masters, and also look at the simulator's state behind the replies.
const char* kInstallation = R"(
[bus]
baud = 4800

[module alone]
station = 7
type = PX1
item = Pump
ram.0010 = 1234 ABCD 0007
ram.3FFF = 7777
eeprom.0010 = 4321
eeprom.3FFF = 8888
help.0010 = Set point
help2.0010 = In 0.1 bar
read_only = 0011

[module g5a]
group = 5
station = 12
type = PX1
item = Pump
ram.0000 = 0005
ram.0010 = 1111

[module g5b]
group = 5
station = 13
type = VL2
item = Valve
block_reads = no

[module g63]
group = 63
station = 1
type = Q58
)";

// Station 0 selects all stations, and an empty type or item means no filter. An empty expect means
// that no module may answer, which also shortens the wait.
struct Step {
  int group;  // -1 all groups, 0 none
  int station;
  std::string command;
  std::vector<uint8_t> expect;
  std::string type = "";
  std::string item = "";
};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct CommandCase {
  const char* name;
  std::vector<Step> steps;
};
// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter instead
// of its raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

// Builds commands whose group and station are raw bytes rather than hex text: Cmd({'Q', 64 + 3,
// 5}) gives Q, the character C (67) for group 3, and a byte of value 5.
std::string Cmd(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Kept as a string of its own because a hex escape swallows the hex digits after it: "\x05" and
// "0010" written as one literal would no longer be byte 5 followed by four digits.
const std::string kEnq = "\x05";

// How the command words read: RAM is 0000 to 3FFF, EEPROM the same plus 4000, and a write adds
// 8000. So 0010 reads RAM word 10, 4010 reads EEPROM word 10, and C020 writes EEPROM word 20. The
// digit after L is the number of further words: L2 returns three, LF sixteen, and 3FFFL1 is
// refused because it would run past the last word.
std::vector<CommandCase> Cases() {
  // Bit writes name the bit as a hex digit: SB gives 0800, S0 then makes it 0801, and RB leaves
  // 0001. The station sits in the high byte of word 1, so 1400 means station 20 and 1500 station
  // 21. The group sits in the low byte of word 0 but counts only once bit 11 of word 2 is set.
  return {
      // Selector: no group character reaches only modules without a group.
      {"NoGroupReachesUngroupedOnly", {{0, 7, kEnq, Ok("PX1")}, {0, 12, kEnq, Silent()}}},
      {"GroupCharacter", {{5, 12, kEnq, Ok("PX1")}, {5, 7, kEnq, Silent()}, {63, 1, kEnq, Ok("Q58")}}},
      // "@" reaches every module that has a group, never one without.
      {"AllGroupsSkipsUngrouped", {{-1, 7, kEnq, Silent()}, {-1, 1, kEnq, Ok("Q58")}}},
      {"AllStationsWithTypeFilter", {{5, 0, kEnq, Ok("VL2"), "VL2"}, {5, 0, kEnq, Ok("PX1"), "PX"}}},
      {"TypeFilterMismatch", {{5, 12, kEnq, Silent(), "VL2"}}},
      {"ItemFilterExact",
       {{5, 12, kEnq, Ok("PX1"), "", "Pump"},
        {5, 12, kEnq, Silent(), "", "Pum"},
        {5, 0, kEnq, Ok("VL2"), "", "Valve"}}},
      {"TypeAndItemFilters", {{5, 0, "0010", Ok("1111"), "PX1", "Pump"}}},
      // Reads.
      {"RamRead", {{0, 7, "0010", Ok("1234")}, {0, 7, "3FFF", Ok("7777")}}},
      {"EepromRead", {{0, 7, "4010", Ok("4321")}, {0, 7, "7FFF", Ok("8888")}}},
      {"BlockRead", {{0, 7, "0010L2", Ok("1234ABCD0007")}, {0, 7, "0010L0", Ok("1234")}}},
      // Words 0 and 1 hold the baud rate code 7 (4800) and station 7.
      {"BlockReadSixteen", {{0, 7, "0000LF", Ok("07000700" + std::string(14 * 4, '0'))}}},
      {"BlockReadPastEnd", {{0, 7, "3FFFL1", Refused()}}},
      {"BlockReadNotSupported", {{5, 13, "0010L1", Refused()}, {5, 13, "0010", Ok("0000")}}},
      // Writes.
      {"RamWriteThenRead",
       {{0, 7, "80100042", Ok("")}, {0, 7, "0010", Ok("0042")}, {0, 7, "4010", Ok("4321")}}},
      {"EepromWriteThenRead",
       {{0, 7, "C0200BEE", Ok("")}, {0, 7, "4020", Ok("0BEE")}, {0, 7, "0020", Ok("0000")}}},
      {"LowerCaseHex", {{0, 7, "8010abcd", Ok("")}, {0, 7, "0010", Ok("ABCD")}}},
      {"BitWrites",
       {{0, 7, "C030SB", Ok("")},
        {0, 7, "4030", Ok("0800")},
        {0, 7, "C030S0", Ok("")},
        {0, 7, "4030", Ok("0801")},
        {0, 7, "C030RB", Ok("")},
        {0, 7, "4030", Ok("0001")},
        {0, 7, "8030SF", Ok("")},
        {0, 7, "0030", Ok("8000")}}},
      {"ReadOnlyRefusesWritesNotReads",
       {{0, 7, "80110001", Refused()},
        {0, 7, "C0110001", Refused()},
        {0, 7, "8011S0", Refused()},
        {0, 7, "0011", Ok("ABCD")}}},
      // Enquiries.
      {"HelpTexts", {{0, 7, kEnq + "0010", Ok("Set point")}, {0, 7, kEnq + "4010", Ok("In 0.1 bar")}}},
      {"HelpOfParameterWithout", {{0, 7, kEnq + "0012", Ok("")}}},
      {"HelpOutOfRange", {{0, 7, kEnq + "8010", Refused()}}},
      // Commands a module does not know.
      {"UnknownCommands",
       {{0, 7, "0010X", Refused()},
        {0, 7, "8010", Refused()},
        {0, 7, "00100001", Refused()},
        {0, 7, "ZZZZ", Refused()},
        {0, 7, "", Refused()}}},
      // Address words: writing EEPROM words 0..2 moves the module at once.
      {"EepromStationMovesModule",
       {{0, 7, "C0011400", Ok("")}, {0, 7, kEnq, Silent()}, {0, 20, kEnq, Ok("PX1")}}},
      {"GroupFlagAndNumber",
       {{0, 7, "C0020800", Ok("")},
        {-1, 7, kEnq, Ok("PX1")},
        {0, 7, kEnq, Silent()},
        {-1, 7, "C0000009", Ok("")},
        {9, 7, kEnq, Ok("PX1")},
        {9, 7, "0000", Ok("0009")}}},
      // $FFFF into RAM word 0: answered, then the module restarts from EEPROM.
      {"RestartRestoresAddress",
       {{0, 7, "80011500", Ok("")},
        {0, 21, kEnq, Ok("PX1")},
        {0, 21, "80000000", Ok("")},
        {0, 21, "8000FFFF", Ok("")},
        {0, 21, kEnq, Silent()},
        {0, 7, kEnq, Ok("PX1")}}},
  };
}

class Commands : public ::testing::TestWithParam<std::tuple<Via, CommandCase>> {};

TEST_P(Commands, Steps) {
  const auto& [via, tc] = GetParam();
  SimHarness h(kInstallation);
  ASSERT_TRUE(h.ok()) << h.error();
  auto line = OpenLine(h, via);
  ASSERT_TRUE(line);
  for (size_t i = 0; i < tc.steps.size(); ++i) {
    const Step& s = tc.steps[i];
    const auto frame = vornsim::MakeFrame(s.group, s.station, s.command, s.type, s.item);
    // Silence can only be shown by waiting it out, so those steps use a short limit; an expected
    // reply gets a generous one.
    const RawResult r = line->exchange(frame, s.expect.empty() ? 150 : 1000);
    if (line->echoes()) {
      EXPECT_EQ(r.echo, frame) << "step " << i;
    }
    // Compared as hex text so that a failure shows readable bytes.
    EXPECT_EQ(vornsim::HexBytes(r.reply), vornsim::HexBytes(s.expect))
        << "step " << i << ": " << vornsim::HexBytes(frame);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, Commands, ::testing::Combine(::testing::Values(Via::Pty, Via::Tcp), ::testing::ValuesIn(Cases())),
    [](const auto& info) {
      // The line's name comes first, since every case runs once per line and the names must
      // differ.
      return std::string(ViaName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// Several modules selected at once answer together; the line ANDs their
// bytes, and a reply of another length keeps its tail.
TEST(SimWiredAnd, CombinesRepliesOfAllSelectedModules) {
  SimHarness h(R"(
[module a]
group = 2
station = 1
type = PX1
ram.0010 = 00F0
[module b]
group = 2
station = 2
type = LONGTYPE
ram.0010 = 0F0F
[module c]
group = 2
station = 3
type = PX1
ram.0010 = 00F0
)");
  ASSERT_TRUE(h.ok()) << h.error();
  // The AND works on the characters sent, not on the words they spell: where '0' (30 hex) meets
  // 'F' (46 hex) the result is 0, which is no hex digit.
  struct {
    const char* what;
    std::string type;
    std::string command;
    std::vector<uint8_t> expect;
  } cases[] = {
      {"types of three lengths", "", "\x05", WiredAnd({Ok("PX1"), Ok("LONGTYPE"), Ok("PX1")})},
      {"different words", "", "0010", WiredAnd({Ok("00F0"), Ok("0F0F"), Ok("00F0")})},
      // Two modules with the same bytes leave them whole: the line cannot tell.
      {"same bytes", "PX1", "0010", Ok("00F0")},
  };
  // Both lines share one harness; the commands only read, so the second line finds the same state
  // as the first.
  for (Via via : {Via::Pty, Via::Tcp}) {
    auto line = OpenLine(h, via);
    ASSERT_TRUE(line);
    for (const auto& c : cases) {
      const RawResult r = line->exchange(vornsim::MakeFrame(2, 0, c.command, c.type));
      EXPECT_EQ(vornsim::HexBytes(r.reply), vornsim::HexBytes(c.expect)) << ViaName(via) << " " << c.what;
    }
  }
  const auto t = h.sim().trace();
  ASSERT_FALSE(t.empty());
  // The first frame was the unfiltered enquiry: the trace names all three modules, though the line
  // carried a single merged reply.
  EXPECT_EQ(t.front().answered.size(), 3u);
}

// The addressing button: only a pressed module takes the offered address,
// answers, and lets the button go.
TEST(SimSeqAddr, OnlyThePressedModuleTakesTheAddress) {
  SimHarness h(R"(
[module n1]
station = 63
type = PX1
[module n2]
station = 63
type = VL2
[module g4]
group = 4
station = 9
type = TS4
)");
  ASSERT_TRUE(h.ok()) << h.error();
  auto& sim = h.sim();
  auto line = OpenLine(h, Via::Pty);
  ASSERT_TRUE(line);
  const int n1 = sim.moduleByName("n1"), n2 = sim.moduleByName("n2"), g4 = sim.moduleByName("g4");
  // The rows depend on their order, as each starts from the addresses the earlier ones left. A row
  // without an answer names the place where the module must have stayed. Three-byte commands carry
  // a new group as 64 plus its number; two-byte ones leave the group alone.
  struct {
    const char* what;
    int press;  // module id, or 0
    int selGroup;
    std::string command;
    bool answered;
    int moved;  // which module is now where
    int group, station;
  } steps[] = {
      {"nobody pressed", 0, -1, Cmd({'Q', 64 + 3, 5}), false, n1, 0, 63},
      {"all groups, new group 3 station 5", n1, -1, Cmd({'Q', 64 + 3, 5}), true, n1, 3, 5},
      {"button let go after taking", 0, -1, Cmd({'Q', 64 + 3, 6}), false, n1, 3, 5},
      {"group 0 selector, keep group", n2, 0, Cmd({'Q', 12}), true, n2, 0, 12},
      {"group given in address narrows", g4, 5, Cmd({'Q', 20}), false, g4, 4, 9},
      {"its own group", g4, 4, Cmd({'Q', 20}), true, g4, 4, 20},
      {"new group 0 takes the module out of its group", g4, -1, Cmd({'Q', 64, 30}), true, g4, 0, 30},
  };
  for (const auto& s : steps) {
    if (s.press) sim.setButton(s.press, true);
    const RawResult r = line->exchange(vornsim::MakeFrame(s.selGroup, 0, s.command), s.answered ? 1000 : 150);
    EXPECT_EQ(vornsim::HexBytes(r.reply), vornsim::HexBytes(s.answered ? Ok("") : Silent())) << s.what;
    const auto at = sim.modulesAt(s.group, s.station);
    EXPECT_NE(std::find(at.begin(), at.end(), s.moved), at.end()) << s.what;
    // The module itself must let go; the test releases only buttons whose offer was not taken.
    if (s.answered) {
      EXPECT_FALSE(sim.button(s.press)) << s.what;
    }
    // Otherwise the button would stay down and the module could take an offer meant for a later
    // row.
    if (s.press && !s.answered) sim.setButton(s.press, false);
  }
  // The address is in EEPROM too: a restart keeps it.
  ASSERT_TRUE(sim.restart(n1));
  EXPECT_EQ(sim.modulesAt(3, 5), std::vector<int>{n1});
  // Of these four bits only bit 11, the group flag, may be set. The module began without a group,
  // so taking 3.5 must have written the flag to EEPROM as well.
  EXPECT_EQ(sim.eeprom(n1, 2) & 0x0F00, 0x0800);
}

// Behind a group master a module hears only frames for its own group, so
// the broadcasts of sequential addressing pass it by until its group's own
// selector offers the address.
TEST(SimSeqAddr, ModuleBehindMasterHearsOnlyItsGroup) {
  // The button is down from the start, so silence to the first two offers comes from the master in
  // between and not from a missing press.
  SimHarness h(R"(
[module master]
station = 62
type = Q58
master = yes
[module sub]
group = 62
station = 63
type = TS4
behind_master = yes
button = yes
)");
  ASSERT_TRUE(h.ok()) << h.error();
  auto line = OpenLine(h, Via::Tcp);
  ASSERT_TRUE(line);
  const int sub = h.sim().moduleByName("sub");
  // The fifth row sends no group, so the module keeps 62 and only its station changes; the last
  // row relies on that move to 62.4.
  struct {
    const char* what;
    int group, station;
    std::string command;
    std::vector<uint8_t> expect;
  } steps[] = {
      {"all groups", -1, 63, "\x05", Silent()},
      {"its group", 62, 63, "\x05", Ok("TS4")},
      {"offer through all groups", -1, 0, Cmd({'Q', 64, 4}), Silent()},
      {"offer through group 0", 0, 0, Cmd({'Q', 4}), Silent()},
      {"offer through the master's group", 62, 0, Cmd({'Q', 4}), Ok("")},
      {"now at 62.4", 62, 4, "\x05", Ok("TS4")},
  };
  for (const auto& s : steps) {
    const RawResult r =
        line->exchange(vornsim::MakeFrame(s.group, s.station, s.command), s.expect.empty() ? 150 : 1000);
    EXPECT_EQ(vornsim::HexBytes(r.reply), vornsim::HexBytes(s.expect)) << s.what;
  }
  EXPECT_EQ(h.sim().modulesAt(62, 4), std::vector<int>{sub});
  // Taking the address released the button that the installation had pressed.
  EXPECT_FALSE(h.sim().button(sub));
}

}  // namespace
