// SPDX-License-Identifier: GPL-3.0-or-later
// Text reads and writes on the wire, through the real driver, over the
// pseudo-terminal and the gateway.
#include <gtest/gtest.h>

#include <cstdio>

#include "BusE2E.h"

namespace {

// Checks how texts are packed into 16-bit parameters, two characters to a word with the first in
// the high byte and a zero byte as the end. Each test sets module memory or writes through the
// controller, then compares the result with the exact frames and, for writes, with the words left
// in the module. The frame lists rely on the fixture's single try per exchange.
const char* kPump = R"([module pump]
group = 5
station = 12
type = PX1
item = Pump
)";

class BusTexts : public BusE2E {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(kPump));
    pump = id("pump");
  }
  int pump = -1;
};

// Builds the frames of n single-word reads in a row. The caller includes the EEPROM offset:
// parameter 0x110 is passed as 0x4110. The mask keeps the number to the four digits of the
// command.
std::vector<Want> ReadsFrom(int param, int n) {
  std::vector<Want> w;
  char buf[16];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof(buf), "%04X", (param + i) & 0xFFFF);
    w.push_back({5, 12, buf});
  }
  return w;
}

TEST_P(BusTexts, ReadText) {
  const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  const struct {
    const char* name;
    std::string item;
    int length;
    QString result;
    int reads;
  } cases[] = {
      {"Pump", "Pump", 31, QStringLiteral("Pump"), 3},
      {"Pum", "Pum", -1, QStringLiteral("Pum"), 2},
      {"empty", "", 31, QString(), 1},
      {"thirty", thirty, 31, QString::fromStdString(thirty) + QChar(0), 16},
      {"thirty to NUL", thirty, -1, QString::fromStdString(thirty), 16},
  };
  const TSel sel(5, 12);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim().setItemText(pump, c.item));
    sim().clearTrace();
    EXPECT_EQ(ctrl->EEPromReadText(&sel, 0x110, c.length), c.result);
    ExpectFrames(ReadsFrom(0x4110, c.reads));
  }
  // The replies are the words as four hex digits.
  ASSERT_TRUE(sim().setItemText(pump, "Pump"));
  sim().clearTrace();
  ctrl->EEPromReadText(&sel, 0x110, 31);
  const auto t = sim().trace();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].out, vornsim::MakeReply("5075"));
  EXPECT_EQ(t[1].out, vornsim::MakeReply("6D70"));
  EXPECT_EQ(t[2].out, vornsim::MakeReply("0000"));
}

TEST_P(BusTexts, RamReadText) {
  sim().setRam(pump, 0x40, 0x4F4B);
  sim().setRam(pump, 0x41, 0x0000);
  const TSel sel(5, 12);
  EXPECT_EQ(ctrl->RamReadText(&sel, 0x40, -1), QStringLiteral("OK"));
  // 0x4F4B is O and K, and the zero word ends the text. RAM reads carry the parameter without an
  // offset, so the frames are 0040 and 0041.
  ExpectFrames(ReadsFrom(0x40, 2));
}

TEST_P(BusTexts, ReadTextOfAnAbsentModuleIsEmpty) {
  const TSel sel(5, 13);
  EXPECT_TRUE(ctrl->EEPromReadText(&sel, 0x110, 31).isEmpty());
  ExpectFrames({{5, 13, "4110"}});  // stops after the first read
}

TEST_P(BusTexts, WriteText) {
  const struct {
    const char* name;
    QString text;
    std::vector<Want> frames;
    std::vector<uint16_t> words;  // $110..$112 afterwards
  } cases[] = {
      {"Pump",
       QStringLiteral("Pump"),
       {{5, 12, "C1105075"}, {5, 12, "C1116D70"}, {5, 12, "4112"}, {5, 12, "C1120042"}},
       {0x5075, 0x6D70, 0x0042}},
      {"Pum", QStringLiteral("Pum"), {{5, 12, "C1105075"}, {5, 12, "C1116D00"}}, {0x5075, 0x6D00, 0x4142}},
      {"empty", QString(), {{5, 12, "4110"}, {5, 12, "C1100041"}}, {0x0041, 0x4141, 0x4142}},
  };
  const TSel sel(5, 12);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().setEeprom(pump, 0x110, 0x4141);
    sim().setEeprom(pump, 0x111, 0x4141);
    sim().setEeprom(pump, 0x112, 0x4142);
    sim().clearTrace();
    EXPECT_EQ(ctrl->WriteText(&sel, 0x110, -1, c.text), tOK);
    ExpectFrames(c.frames);
    for (size_t i = 0; i < c.words.size(); ++i)
      EXPECT_EQ(sim().eeprom(pump, 0x110 + int(i)), c.words[i]) << i;
  }
}

TEST_P(BusTexts, WriteTextAndReadItBack) {
  const TSel sel(5, 12);
  // Covers even and odd lengths, thirty characters, and a character above 0x7F that must survive
  // as one Latin-1 byte.
  const QString texts[] = {QStringLiteral("Tank 3"), QStringLiteral("A"), QString(30, QLatin1Char('x')),
                           QString::fromLatin1("Caf\xE9")};
  for (const auto& t : texts) {
    EXPECT_EQ(ctrl->WriteText(&sel, 0x120, -1, t), tOK);
    EXPECT_EQ(ctrl->EEPromReadText(&sel, 0x120, -1), t);
    EXPECT_EQ(QString::fromLatin1(sim().freeText(pump).c_str()), t);
  }
}

TEST_P(BusTexts, WriteTextToARefusingModuleReportsIt) {
  // Pum occupies 0x120 and 0x121, so the first word is accepted and the second refused.
  sim().setReadOnly(pump, 0x121, true);
  const TSel sel(5, 12);
  EXPECT_EQ(ctrl->WriteText(&sel, 0x120, -1, QStringLiteral("Pum")), tERROR);
  // A refused word does not stop the writing.
  EXPECT_EQ(sim().traceSize(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Both, BusTexts, ::testing::Values(Via::Pty, Via::Tcp), ParamName);

}  // namespace
