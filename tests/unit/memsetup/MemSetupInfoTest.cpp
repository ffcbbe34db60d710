// SPDX-License-Identifier: GPL-3.0-or-later
// What a write to a module's own address and baud-rate parameters changes.
#include <gtest/gtest.h>

#include "tools/memsetup/model/MemSetupInfo.h"

using MemSetupInfo::AnalyseWrite;

// Parameter 0 packs two bytes: writing 0x0907 over 0x0505 gives group 7 from the low byte and baud
// code 9 from the high one. The baud code counts in EEPROM but not in RAM, and the group needs bit
// 0x0800 of w2. The station is the high byte of parameter 1.
TEST(MemSetupWriteAnalysis, AddressAndBaudParameters) {
  struct Case {
    const char* what;
    int P;
    quint16 V;
    TMemoryType mem;
    quint16 w0, w2;
    // A -1 marks a part the write leaves alone, whereas group 0 is a real result, given when group
    // mode goes off.
    TWriteAnalysis out;
  } cases[] = {
      {"baud code in EEPROM", 0, 0x0700, mtEEPROM, 0x0500, 0x0000, {-1, -1, 7, {}}},
      {"baud code in RAM: no restart", 0, 0x0700, mtRAM, 0x0500, 0x0000, {}},
      {"restart value: nothing", 0, 0xFFFF, mtEEPROM, 0x0500, 0x0800, {}},
      {"group byte of a module with a group", 0, 0x050C, mtRAM, 0x0505, 0x0800, {12, -1, -1, {}}},
      {"group byte without group mode", 0, 0x050C, mtRAM, 0x0505, 0x0000, {}},
      {"group and baud at once", 0, 0x0907, mtEEPROM, 0x0505, 0x0800, {7, -1, 9, {}}},
      {"station, even the same", 1, 0x0500, mtRAM, 0, 0, {-1, 5, -1, {}}},
      {"group mode on: the group byte", 2, 0x0800, mtRAM, 0x050C, 0x0000, {12, -1, -1, {}}},
      {"group mode off: no group", 2, 0x0000, mtRAM, 0x050C, 0x0800, {0, -1, -1, {}}},
      {"group mode unchanged", 2, 0x0801, mtRAM, 0x050C, 0x0800, {}},
      {"any other parameter", 3, 0x1234, mtEEPROM, 0, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(AnalyseWrite(c.P, c.V, c.mem, c.w0, c.w2), c.out) << c.what;
}
