// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl write --verify as a process against the simulator: a module that
// acknowledges a write and keeps another value is named, with exit code 1.
#include <gtest/gtest.h>

#include <memory>

#include "support/SimHarness.h"
#include "support/VornctlProcess.h"

namespace {

// Each test gets a fresh simulator with a single module at 3.7, on the serial side only. Values
// are set and checked in the simulator directly, so a test does not depend on what vornctl
// reports.
class WriteCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    SimHarnessOptions o;
    o.tcp = false;
    harness = std::make_unique<SimHarness>("", o);
    ASSERT_TRUE(harness->ok()) << harness->error();
    vornsim::ModuleConfig m;
    m.group = 3;
    m.station = 7;
    id = harness->sim().addModule(m);
  }
  // The connection options must stand before the subcommand; rest holds only what follows "write".
  QStringList Args(const QStringList& rest) const {
    return QStringList{"--port", QString::fromStdString(harness->comName()), "--baud", "19200", "write"} +
           rest;
  }
  std::unique_ptr<SimHarness> harness;
  int id = -1;
};

TEST_F(WriteCommand, VerifyNamesTheFirstParameterTheModuleDidNotKeep) {
  harness->sim().setEeprom(id, 0x41, 0x1111);
  // The values 5, 6, 7 go to $40, $41, $42. $41 acknowledges the 6 but keeps the preset $1111,
  // which differs from 6 so that the read-back can tell.
  harness->sim().setForgets(id, 0x41, true);
  vornctl::Result r = vornctl::Run(Args({"--eeprom", "--verify", "3.7", "$40", "5", "6", "7"}));
  EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("read-back failed: $0041")) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("holds $1111, not $0006")) << r.err.toStdString();
  // The neighbours on both sides were written: one lost value does not hold back the rest.
  EXPECT_EQ(harness->sim().eeprom(id, 0x40), 5);
  EXPECT_EQ(harness->sim().eeprom(id, 0x42), 7);

  // Without --verify the same write says "written" (the module acknowledged).
  r = vornctl::Run(Args({"--eeprom", "3.7", "$41", "6"}));
  EXPECT_EQ(r.code, 0);

  harness->sim().setForgets(id, 0x41, false);
  r = vornctl::Run(Args({"--eeprom", "--verify", "3.7", "$40", "5", "6", "7"}));
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.endsWith("all 3 parameters read back as written\n")) << r.out.toStdString();
}

TEST_F(WriteCommand, VerifyOfARefusedWriteFailsAtTheWrite) {
  harness->sim().setReadOnly(id, 0x20, true);
  const vornctl::Result r = vornctl::Run(Args({"--verify", "3.7", "$20", "$5678"}));
  EXPECT_EQ(r.code, 1);
  // Without --eeprom the write goes to RAM, where $20 still holds its initial 0.
  EXPECT_EQ(harness->sim().ram(id, 0x20), 0);
}

}  // namespace
