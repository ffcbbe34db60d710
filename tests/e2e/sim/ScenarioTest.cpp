// SPDX-License-Identifier: GPL-3.0-or-later
// Scenario files: what the parser accepts and refuses, the memory a module
// starts with, and the shipped installations.
#include <filesystem>
#include <string>

#include "SimTestUtil.h"

namespace {

using vornsim::ParseScenario;
using vornsim::Scenario;

// Checks scenario text on its way from parser to running simulator: refused input with its error
// message, each parsed value, the words a module's memory starts with, and the scenario files in
// the source tree. The parser tests look at a Scenario directly, while the memory and sample tests
// load a Simulator and query its modules. The sample test also sends frames, because a garbled
// double address shows only in the replies.
TEST(SimScenario, RefusesBadTextsWithTheLine) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"group = 3\n", "line 1: key outside a section"},
      {"[module]\ngroup = 64\n", "line 2: bad group"},
      {"[module]\nstation = x\n", "line 2: bad station"},
      {"[module]\n\n# c\nbaud = 4801\n", "line 4: bad baud rate"},
      {"[module]\nitem = 0123456789012345678901234567890123\n", "line 2: bad item text"},
      {"[module]\nplc = 0123456789012345678901234567890123\n", "line 2: bad PLC name"},
      {"[module]\ncolour = red\n", "line 2: unknown module key"},
      {"[modules]\n", "line 1: unknown section"},
      {"[module\n", "line 1: section without ']'"},
      {"[module]\njust words\n", "line 2: expected key = value"},
      {"[module]\nram.4000 = 1\n", "line 2: bad parameter"},
      {"[module]\nram.3FFF = 1 2\n", "line 2: words past $3FFF"},
      {"[module]\nram.0010 = 10000\n", "line 2: bad word"},
      {"[module]\nread_only = 0020-0010\n", "line 2: bad parameter range"},
      {"[module]\nhelp.0010 = tab\there\n", "line 2: bad help text"},
      {"[module]\ndelay_ms = -1\n", "line 2: bad delay"},
      {"[bus]\nfault = fire\n", "line 2: bad bus fault"},
      {"[bus]\nnoise = 1.5\n", "line 2: bad noise"},
      {"[bus]\ngateway_baud = any\n", "line 2: bad gateway baud rate"},
      {"[bus]\nstation = 3\n", "line 2: unknown bus key"},
      {"[bus]\ntraffic = lots\n", "line 2: bad traffic"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a message left by the case before cannot satisfy the check.
    Scenario s;
    std::string err;
    EXPECT_FALSE(ParseScenario(c.text, s, &err)) << c.text;
    // rfind with position 0 matches only at the start, so the parser may add detail after the
    // expected words.
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.text << " gave: " << err;
  }
}

TEST(SimScenario, ReadsEveryKey) {
  Scenario s;
  std::string err;
  // The text also covers spelling variants: an upper-case key, hex digits in both cases, and
  // numbers written bare, with $ or with 0x.
  ASSERT_TRUE(ParseScenario(R"(
; a comment
[bus]
baud = 9600
gateway_baud = 19200
turnaround_us = 500
fault = shorted
noise = 0.25
realtime = yes
traffic = saturate

[module one]
GROUP = 5
station = 12
type = PX1
item = "  Pump  "
text = Free text
plc = PLC1
baud = any
block_reads = no
master = yes
button = on
silent = true
delay_ms = 40
read_only = 0010, 0020-0022 $30
help.001a = First
help2.001A = Second
ram.0100 = 1 $2 0x3
eeprom.3FFE = FFFF 0
)",
                            s, &err))
      << err;
  EXPECT_EQ(s.bus.defaultBaud, 9600);
  EXPECT_EQ(s.bus.gatewayBaud, 19200);
  EXPECT_EQ(s.bus.turnaroundUs, 500);
  EXPECT_EQ(s.bus.fault, vornsim::BusFault::Shorted);
  EXPECT_DOUBLE_EQ(s.bus.noise, 0.25);
  EXPECT_TRUE(s.bus.realTime);
  // "saturate" is stored as -1, the same value the parser's callers see in place of a percentage
  // or count.
  EXPECT_EQ(s.bus.traffic, -1);
  ASSERT_EQ(s.modules.size(), 1u);
  const auto& m = s.modules[0];
  EXPECT_EQ(m.name, "one");
  EXPECT_EQ(m.group, 5);
  EXPECT_EQ(m.station, 12);
  // The quotes keep the outer blanks and are not part of the value.
  EXPECT_EQ(m.item, "  Pump  ");
  EXPECT_EQ(m.text, "Free text");
  EXPECT_EQ(m.plcName, "PLC1");
  // "any" is stored as 0, so 0 here is a setting and not a missing rate.
  EXPECT_EQ(m.baud, 0);
  EXPECT_FALSE(m.blockReads);
  EXPECT_TRUE(m.groupMaster && m.button && m.silent);
  EXPECT_EQ(m.delayMs, 40);
  // Commas and blanks both separate entries, and a range includes both ends: 0020-0022 gives 20,
  // 21 and 22.
  EXPECT_EQ(m.readOnly, (std::set<uint16_t>{0x10, 0x20, 0x21, 0x22, 0x30}));
  // help.001a and help2.001A meet in one entry, since the address counts by value and not by its
  // spelling.
  EXPECT_EQ(m.help.at(0x1A).text1, "First");
  EXPECT_EQ(m.help.at(0x1A).text2, "Second");
  // Words after the first go to the following addresses: ram.0100 with three words fills 100, 101
  // and 102.
  EXPECT_EQ(m.ram, (std::map<uint16_t, uint16_t>{{0x100, 1}, {0x101, 2}, {0x102, 3}}));
  // Two words from 3FFE end exactly on 3FFF, the last address that is accepted.
  EXPECT_EQ(m.eeprom, (std::map<uint16_t, uint16_t>{{0x3FFE, 0xFFFF}, {0x3FFF, 0}}));

  // Written back and read again, it is the same installation.
  Scenario again;
  ASSERT_TRUE(ParseScenario(vornsim::FormatScenario(s), again, &err)) << err;
  // Comparing the formatted texts covers everything the formatter writes without naming each
  // field.
  EXPECT_EQ(vornsim::FormatScenario(again), vornsim::FormatScenario(s));
  EXPECT_EQ(again.modules[0].item, "  Pump  ");
}

// Where a module keeps its address, rate and texts when it starts.
TEST(SimScenario, ModuleMemoryMap) {
  vornsim::Simulator sim;
  ASSERT_TRUE(sim.loadScenario(R"(
[bus]
baud = 9600
[module g]
group = 5
station = 12
item = Pump
plc = PUMPCTRL
text = Hall
master = no
[module n]
station = 7
baud = 300
master = yes
item = 0123456789012345678901234567890
)"));
  const int g = sim.moduleByName("g"), n = sim.moduleByName("n");
  // Word 0 holds the rate code in its high byte and the group in its low byte: code 8 and group 5
  // give 0805. The station is in the high byte of word 1, so 12 gives 0C00. Texts take two
  // characters a word, the first one high: "Pu" is 50 75. The 31st character of n's item falls in
  // word 110 + F = 11F, high byte, which leaves the low byte for the NUL.
  struct {
    const char* what;
    uint16_t got, want;
  } words[] = {
      {"group and rate code 8", sim.eeprom(g, 0), 0x0805},
      {"station", sim.eeprom(g, 1), 0x0C00},
      {"group flag", sim.eeprom(g, 2), 0x0800},
      {"RAM follows EEPROM", sim.ram(g, 0), 0x0805},
      {"item Pu", sim.eeprom(g, 0x110), 0x5075},
      {"item mp", sim.eeprom(g, 0x111), 0x6D70},
      {"item ends", sim.eeprom(g, 0x112), 0x0000},
      {"PLC name PU", sim.eeprom(g, 0x100), 0x5055},
      {"free text Ha", sim.eeprom(g, 0x120), 0x4861},
      {"not a master", sim.ram(g, 4), 0x0000},
      {"no group, rate code 3", sim.eeprom(n, 0), 0x0300},
      {"no group flag", sim.eeprom(n, 2), 0x0000},
      {"master flag", sim.ram(n, 4), 0x0020},
      {"31 characters: NUL in the last low byte", sim.eeprom(n, 0x11F), 0x3000},
  };
  for (const auto& w : words) EXPECT_EQ(w.got, w.want) << w.what;
  EXPECT_EQ(sim.itemText(g), "Pump");
  EXPECT_EQ(sim.plcName(g), "PUMPCTRL");
  EXPECT_EQ(sim.freeText(g), "Hall");
  EXPECT_EQ(sim.itemText(n), "0123456789012345678901234567890");
  // Module g names no rate of its own and takes the bus rate; n's own 300 overrides it.
  EXPECT_EQ(sim.info(g)->baud, 9600);
  EXPECT_EQ(sim.info(n)->baud, 300);
}

std::string SourceFile(const std::string& rel) {
  return std::string(VORN_SOURCE_DIR) + "/" + rel;
}

// A device such as /dev/zero never reaches an end of file, so the path has to be refused before
// its content is read. A missing path and a folder get the same message.
TEST(SimScenario, FilesOnlyFromRegularFiles) {
  Scenario s;
  std::string err;
  struct {
    const char* path;
    const char* why;
  } cases[] = {{"/dev/zero", "not a file"}, {"/nonexistent/x.vsim", "not a file"}, {"/tmp", "not a file"}};
  for (const auto& c : cases) {
    EXPECT_FALSE(vornsim::LoadScenarioFile(c.path, s, &err)) << c.path;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.path << ": " << err;
  }
}

TEST(SimScenario, ShippedScenariosLoad) {
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator(SourceFile("sim/scenarios"))) {
    if (e.path().extension() != ".vsim") continue;
    vornsim::Simulator sim;
    std::string err;
    EXPECT_TRUE(sim.loadScenarioFile(e.path().string(), &err)) << err;
    EXPECT_FALSE(sim.moduleIds().empty()) << e.path();
    ++count;
  }
  // An empty folder would otherwise pass without a single file loaded.
  EXPECT_GE(count, 1);
}

// The demo installation has what the tools are shown with.
TEST(SimScenario, SampleHasMasterDoubleAddressAndTexts) {
  vornsim::Simulator sim;
  std::string err;
  ASSERT_TRUE(sim.loadScenarioFile(SourceFile("sim/scenarios/sample.vsim"), &err)) << err;
  // Asks at 4800 baud whatever the module's own rate is; the help count below passes each module's
  // rate instead.
  auto ask = [&](int group, int station, const std::string& cmd) {
    return sim.exchange(vornsim::MakeFrame(group, station, cmd), 4800);
  };
  // A group master: no group, type with Q58, RAM word 4 bit 5, station 5 for group 5.
  const auto type = ask(0, 5, "\x05");
  EXPECT_NE(ReplyData(type).find("Q58"), std::string::npos);
  EXPECT_EQ(ask(0, 5, "0004"), Ok("0020"));
  std::set<int> groups;
  int withTexts = 0, withHelp = 0;
  for (int id : sim.moduleIds()) {
    const auto i = sim.info(id);
    groups.insert(i->group);
    if (!sim.itemText(id).empty() && !sim.freeText(id).empty() && !sim.plcName(id).empty()) ++withTexts;
  }
  EXPECT_GE(groups.size(), 3u);
  EXPECT_FALSE(sim.modulesAt(5, 1).empty());  // the mastered group has modules
  EXPECT_GE(withTexts, 2);
  // Counts modules, not addresses: two modules at one address are each asked for. The request is
  // written as two literals because a hex escape takes in every hex digit that follows it, so
  // "\x05" joined to "0010" would be read as one number.
  for (int g = 0; g < 64; ++g)
    for (int st = 1; st < 64; ++st)
      for (int id : sim.modulesAt(g, st))
        if (ReplyData(sim.exchange(vornsim::MakeFrame(g, st,
                                                      "\x05"
                                                      "0010"),
                                   sim.info(id)->baud))
                .size() > 0)
          ++withHelp;
  EXPECT_GE(withHelp, 1);
  // A double address: two modules whose type replies garble each other.
  bool doubled = false;
  for (int g = 0; g < 64 && !doubled; ++g)
    for (int st = 1; st < 64 && !doubled; ++st)
      if (sim.modulesAt(g, st).size() >= 2) {
        const auto r = ask(g, st, "\x05");
        // The last byte is the checksum of those before it, and overlapping replies break that
        // match. The size test comes first because an empty reply has no last byte and its size
        // less one would wrap around.
        doubled = r.size() >= 2 && vornsim::CalcCS(r.data(), r.size() - 1) != r.back();
      }
  EXPECT_TRUE(doubled);
  // And a module at another rate than the settings' default 4800.
  bool otherRate = false;
  // A rate of 0 does not count as another rate.
  for (int id : sim.moduleIds()) otherRate |= sim.info(id)->baud != 0 && sim.info(id)->baud != 4800;
  EXPECT_TRUE(otherRate);
}

}  // namespace
