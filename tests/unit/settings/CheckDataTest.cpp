// SPDX-License-Identifier: GPL-3.0-or-later
// Validators at their edges, in both forms.
#include <gtest/gtest.h>

#include <climits>

#include "settings/VornCheckData.h"

namespace {

using IntRule = int (*)(int);
using TextRule = QString (*)(const QString&);

// Holds the validators to tables of input and wanted result, once for numbers and once for texts.
// A row carries the rule's name, a pointer to the rule, the input and the result, and one loop
// calls them all, so a new edge needs only a new row. Numbers outside a range go to its nearest
// bound, while text that is no number gives the rule's default. The last test covers the numbers
// that stand for enumeration values.
struct IntCase {
  const char* rule;
  // The rules exist under one name for int and for QString; the type of this pointer picks the int
  // form when a table row names the rule.
  IntRule fn;
  int in;
  int want;
};

// Most ranges are tried at a bound and one step outside it: a serial timeout of 0 becomes 1, and
// 100000 becomes 99999. The baud rate is a list inside a range, so the step matters more there:
// 19201 is above the range and gives 19200, but 19199 is inside it and unlisted, which gives 4800.
TEST(CheckData, TypedNumbersAreClampedOrReplaced) {
  const IntCase cases[] = {
      // baud rate: listed rates stay, out of range clamps, unlisted in range is 4800
      {"Baudrate", TVornCheckData::Baudrate, 300, 300},
      {"Baudrate", TVornCheckData::Baudrate, 600, 600},
      {"Baudrate", TVornCheckData::Baudrate, 1200, 1200},
      {"Baudrate", TVornCheckData::Baudrate, 2400, 2400},
      {"Baudrate", TVornCheckData::Baudrate, 4800, 4800},
      {"Baudrate", TVornCheckData::Baudrate, 9600, 9600},
      {"Baudrate", TVornCheckData::Baudrate, 19200, 19200},
      {"Baudrate", TVornCheckData::Baudrate, 19201, 19200},
      {"Baudrate", TVornCheckData::Baudrate, 38400, 19200},
      {"Baudrate", TVornCheckData::Baudrate, INT_MAX, 19200},
      {"Baudrate", TVornCheckData::Baudrate, 299, 300},
      {"Baudrate", TVornCheckData::Baudrate, 100, 300},
      {"Baudrate", TVornCheckData::Baudrate, 7, 300},  // codes belong to the setter only
      {"Baudrate", TVornCheckData::Baudrate, 0, 300},
      {"Baudrate", TVornCheckData::Baudrate, INT_MIN, 300},
      {"Baudrate", TVornCheckData::Baudrate, 301, 4800},
      {"Baudrate", TVornCheckData::Baudrate, 5000, 4800},
      {"Baudrate", TVornCheckData::Baudrate, 19199, 4800},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, 1, 1},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, 0, 1},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, -5, 1},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, INT_MIN, 1},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, 99999, 99999},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, 100000, 99999},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, INT_MAX, 99999},
      {"SerialModeRepeats", TVornCheckData::SerialModeRepeats, 0, 0},
      {"SerialModeRepeats", TVornCheckData::SerialModeRepeats, -1, 0},
      {"SerialModeRepeats", TVornCheckData::SerialModeRepeats, 9999, 9999},
      {"SerialModeRepeats", TVornCheckData::SerialModeRepeats, 10000, 9999},
      {"NetModePort", TVornCheckData::NetModePort, 1024, 1024},
      {"NetModePort", TVornCheckData::NetModePort, 1023, 1024},
      {"NetModePort", TVornCheckData::NetModePort, 80, 1024},
      {"NetModePort", TVornCheckData::NetModePort, 9999, 9999},
      {"NetModePort", TVornCheckData::NetModePort, 10000, 9999},
      {"NetModeTimeOut", TVornCheckData::NetModeTimeOut, 100, 100},
      {"NetModeTimeOut", TVornCheckData::NetModeTimeOut, 99, 100},
      {"NetModeTimeOut", TVornCheckData::NetModeTimeOut, 50, 100},
      {"NetModeTimeOut", TVornCheckData::NetModeTimeOut, 99999, 99999},
      {"NetModeTimeOut", TVornCheckData::NetModeTimeOut, 100000, 99999},
  };
  // All rows fail at this same source line, so the message has to carry the rule and the input to
  // tell them apart.
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.rule << "(" << c.in << ")";
}

struct TextCase {
  const char* rule;
  // Picks the QString form of the same rule names.
  TextRule fn;
  const char* in;
  const char* want;
};

// Text that does not read as a number gives the default of its rule: 4800, 110, 3, 1024 or 2000.
// Text that does is clamped like a number, so for the serial timeout "abc" gives 110 but "0" gives
// 1. Blanks at the right end are dropped, while one between digits spoils the number. A row of
// digits too long for an int still counts as above the range, so the baud rate becomes 19200 and
// not the default.
TEST(CheckData, TextFormsGiveValidTexts) {
  // A port name is read from its fourth character on and written back with COM in front: "COM007"
  // gives COM7, "COM256" is held at COM255, and a missing or unreadable number gives COM1. In a
  // server address each blank turns into a zero where it stands, also at the ends, so "10.  0.  0.
  // 7" gives 10.000.000.007. Mode and check texts match in any case, and whatever does not match
  // gives Net or Yes.
  const TextCase cases[] = {
      {"Baudrate", TVornCheckData::Baudrate, "9600", "9600"},
      {"Baudrate", TVornCheckData::Baudrate, "9600  ", "9600"},
      {"Baudrate", TVornCheckData::Baudrate, "38400", "19200"},
      {"Baudrate", TVornCheckData::Baudrate, "5000", "4800"},
      {"Baudrate", TVornCheckData::Baudrate, "100", "300"},
      {"Baudrate", TVornCheckData::Baudrate, "", "4800"},
      {"Baudrate", TVornCheckData::Baudrate, "fast", "4800"},
      {"Baudrate", TVornCheckData::Baudrate, "96 00", "4800"},
      {"Baudrate", TVornCheckData::Baudrate, "9600x", "4800"},
      {"Baudrate", TVornCheckData::Baudrate, "99999999999999999999999", "19200"},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, "abc", "110"},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, "0", "1"},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, "100000", "99999"},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, "250 ", "250"},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, "+250", "250"},
      {"SerialModeTimeout", TVornCheckData::SerialModeTimeout, "-", "110"},
      {"SerialModeRepeats", TVornCheckData::SerialModeRepeats, "x", "3"},
      {"SerialModeRepeats", TVornCheckData::SerialModeRepeats, "0", "0"},
      {"SerialModeRepeats", TVornCheckData::SerialModeRepeats, "-1", "0"},
      {"SerialModeRepeats", TVornCheckData::SerialModeRepeats, "12345", "9999"},
      {"NetModePort", TVornCheckData::NetModePort, "http", "1024"},
      {"NetModePort", TVornCheckData::NetModePort, "80", "1024"},
      {"NetModePort", TVornCheckData::NetModePort, "4001", "4001"},
      {"NetModePort", TVornCheckData::NetModePort, "65535", "9999"},
      {"NetModeTimeOut", TVornCheckData::NetModeTimeOut, "", "2000"},
      {"NetModeTimeOut", TVornCheckData::NetModeTimeOut, "50", "100"},
      {"NetModeTimeOut", TVornCheckData::NetModeTimeOut, "1500", "1500"},
      {"ComPort", TVornCheckData::ComPort, "COM1", "COM1"},
      {"ComPort", TVornCheckData::ComPort, "COM255", "COM255"},
      {"ComPort", TVornCheckData::ComPort, "COM256", "COM255"},
      {"ComPort", TVornCheckData::ComPort, "COM99999", "COM255"},
      {"ComPort", TVornCheckData::ComPort, "COM0", "COM1"},
      {"ComPort", TVornCheckData::ComPort, "COM-4", "COM1"},
      {"ComPort", TVornCheckData::ComPort, "COM", "COM1"},
      {"ComPort", TVornCheckData::ComPort, "COMx", "COM1"},
      {"ComPort", TVornCheckData::ComPort, "---", "COM1"},
      {"ComPort", TVornCheckData::ComPort, "", "COM1"},
      {"ComPort", TVornCheckData::ComPort, "COM12  ", "COM12"},
      {"ComPort", TVornCheckData::ComPort, "com7", "COM7"},
      {"ComPort", TVornCheckData::ComPort, "LPT3", "COM3"},  // the first three characters are not looked at
      {"ComPort", TVornCheckData::ComPort, "COM007", "COM7"},
      {"ServerAddress", TVornCheckData::ServerAddress, "10.  0.  0.  7", "10.000.000.007"},
      {"ServerAddress", TVornCheckData::ServerAddress, " 10.0.0.1 ", "010.0.0.10"},
      {"ServerAddress", TVornCheckData::ServerAddress, "gateway", "gateway"},
      {"ComMode", TVornCheckData::ComMode, "Serial", "Serial"},
      {"ComMode", TVornCheckData::ComMode, "serial", "Serial"},
      {"ComMode", TVornCheckData::ComMode, "SERIAL  ", "Serial"},
      {"ComMode", TVornCheckData::ComMode, "Net", "Net"},
      {"ComMode", TVornCheckData::ComMode, "net", "Net"},
      {"ComMode", TVornCheckData::ComMode, "xyz", "Net"},
      {"ComMode", TVornCheckData::ComMode, "", "Net"},
      {"ComMode", TVornCheckData::ComMode, "Serial mode", "Net"},
      {"ComMode", TVornCheckData::ComMode, " Serial", "Net"},  // only the right end is trimmed here
      {"CheckSettings", TVornCheckData::CheckSettings, "No", "No"},
      {"CheckSettings", TVornCheckData::CheckSettings, "no ", "No"},
      {"CheckSettings", TVornCheckData::CheckSettings, "Yes", "Yes"},
      {"CheckSettings", TVornCheckData::CheckSettings, "0", "Yes"},
      {"CheckSettings", TVornCheckData::CheckSettings, " No", "Yes"},
      {"CheckSettings", TVornCheckData::CheckSettings, "", "Yes"},
  };
  // The result is compared as a std::string, so the characters count; two plain char pointers
  // would be compared by address.
  for (const auto& c : cases)
    EXPECT_EQ(c.fn(QString::fromLatin1(c.in)).toStdString(), c.want) << c.rule << "(\"" << c.in << "\")";
}

// Only 1 selects Net and Yes here; 0 and numbers outside the two values give Serial and No. This
// is the opposite of the text forms, where an unknown text falls back to Net and Yes, so the two
// fallbacks must not be merged.
TEST(CheckData, TypedEnumerationsFallBack) {
  struct Case {
    int in;
    TComMode mode;
    tCheck check;
  } cases[] = {{0, Serial, No}, {1, Net, Yes}, {2, Serial, No}, {-1, Serial, No}};
  for (const auto& c : cases) {
    EXPECT_EQ(TVornCheckData::ComMode(c.in), c.mode) << c.in;
    EXPECT_EQ(TVornCheckData::CheckSettings(c.in), c.check) << c.in;
  }
}

}  // namespace
