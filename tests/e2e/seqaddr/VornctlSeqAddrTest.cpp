// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl seqaddr as a process against the simulator: buttons pressed on the
// control channel while it runs, Enter to skip, Ctrl-C to end.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "e2e/search/BusJobFixture.h"
#include "support/VornctlProcess.h"

using namespace busjob;

namespace {

// Runs the seqaddr command as a child process and checks its output, its exit code and where the
// simulated modules end up. SetUp() puts an ungrouped PX2 and a DM1 at 4.9 on the bus before
// Launch() starts the child. The two tests that address modules go back and forth: wait for an
// offer in err, press the button, then wait for a line in out or for the module's new address.
// Offers, totals and refusals arrive in err, the addressed modules in out.
class VornctlSeqAddrTest : public BusJobTest {
 protected:
  void SetUp() override {
    auto unit = Module(0, 63, "PX2");
    unit.name = "unit";
    auto other = Module(4, 9, "DM1");
    StartBus({unit, other}, 250);
    // A fatal assertion inside a called function only returns from that function; the wrapper
    // makes it end SetUp() too.
    ASSERT_NO_FATAL_FAILURE(vornctl::HandOver(*settings, *ctrl, harness->dir()));
  }

  void Launch(const QStringList& args) { ASSERT_TRUE(child.Start(QStringList{"seqaddr"} + args)); }
  bool WaitFor(const std::function<bool()>& cond) { return child.WaitFor(cond); }
  int Finish() { return child.Finish(); }
  // Skipping empty parts keeps the final newline from counting as another module.
  QStringList Lines() const { return out.split('\n', Qt::SkipEmptyParts); }
  bool At(int g, int s) { return sim().modulesAt(g, s).size() == 1; }
  // One press serves one address, as the module lets its button go on taking it.
  void Press() { ASSERT_EQ(sim().command("press unit"), "OK"); }

  // Must stay declared before the three references below, which bind to its members during
  // construction.
  vornctl::Process child;
  QProcess& proc = child.proc;
  QString& out = child.out;
  QString& err = child.err;
};

TEST_F(VornctlSeqAddrTest, PrintsEachModuleAsItTakesItsAddressUntilCtrlC) {
  Launch({"--group", "61", "--station", "1", "--limit", "--json"});
  ASSERT_TRUE(WaitFor([&] { return err.contains("Addressing Group: 61 Station: 1"); })) << err.toStdString();
  Press();
  ASSERT_TRUE(WaitFor([&] { return Lines().size() >= 1; })) << err.toStdString();
  // Enter skips 61.2: the next press takes 61.3.
  ASSERT_TRUE(WaitFor([&] { return err.contains("next: Addressing Group: 61 Station: 2"); }));
  proc.write("\n");
  ASSERT_TRUE(proc.waitForBytesWritten(5000));
  // Pressing before 61.3 is on offer could still take 61.2, the address being skipped.
  ASSERT_TRUE(WaitFor([&] { return err.contains("next: Addressing Group: 61 Station: 3"); }))
      << err.toStdString() << "/" << out.toStdString();
  Press();
  ASSERT_TRUE(WaitFor([&] { return Lines().size() >= 2; })) << err.toStdString();
  ::kill(pid_t(proc.processId()), SIGINT);
  EXPECT_EQ(Finish(), 0) << err.toStdString();

  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 2) << out.toStdString();
  // The gap at 2 is the skipped address, which must not be listed.
  const int stations[] = {1, 3};
  for (int i = 0; i < 2; ++i) {
    const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8()).object();
    EXPECT_EQ(o["group"].toInt(), 61);
    EXPECT_EQ(o["station"].toInt(), stations[i]);
    EXPECT_EQ(o["type"].toString(), "PX2");
    EXPECT_EQ(o["enquiry"].toString(), "ok");
    EXPECT_FALSE(o["doubleAddress"].toBool());
    EXPECT_TRUE(QDateTime::fromString(o["time"].toString(), Qt::ISODateWithMs).isValid());
  }
  EXPECT_TRUE(At(61, 3));
  EXPECT_TRUE(err.contains("2 modules addressed (stopped)."));
}

TEST_F(VornctlSeqAddrTest, EndsByItselfAfterTheLastAddressAndSetsTheGroupFlagsFirst) {
  // No --limit: the default plan is the limited one, whose last address is
  // 63.59 (the whole plan would offer 63.60).
  Launch({"--group", "63", "--station", "58", "--group-flag-types", "PX2, DM1"});
  ASSERT_TRUE(WaitFor([&] { return err.contains("Addressing Group: 63 Station: 58"); })) << err.toStdString();
  Press();
  // The second press waits for the move to 63.58; sooner, it could fall into the first press while
  // that button is still down.
  ASSERT_TRUE(WaitFor([&] { return At(63, 58); }));
  Press();
  EXPECT_EQ(Finish(), 0) << err.toStdString();
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 2) << out.toStdString();
  EXPECT_TRUE(lines[0].startsWith("63.58  PX2  ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("63.59  PX2  ")) << lines[1].toStdString();
  EXPECT_TRUE(err.contains("2 modules addressed; the plan is used up.")) << err.toStdString();
  EXPECT_TRUE(err.contains("next: Addressing Group: 63 Station: 59"));
  EXPECT_FALSE(err.contains("next: Addressing Station: 1")) << "the plan does not wrap";
  // The flag goes to modules without a group of those types (bit 11 of
  // EEPROM word 2); the DM1 in group 4 is not reached.
  bool flagged = false;
  // C002S sets a bit in EEPROM word 2. A frame counts only if some module answered it, so a flag
  // command nobody heard does not pass.
  for (const auto& e : sim().trace()) {
    const std::string cmd = Decode(e.in).command;
    if (cmd.find("C002S") != std::string::npos && !e.answered.empty()) flagged = true;
  }
  EXPECT_TRUE(flagged);
  EXPECT_EQ(sim().eeprom(ids[1], 2) & 0x0800, 0x0800) << "the DM1 has a group and keeps its flag";
}

TEST_F(VornctlSeqAddrTest, RefusesAddressesOutsideThePlan) {
  struct Case {
    QStringList args;
    const char* why;
  };
  const Case cases[] = {
      // The limited plan is the default, as in the window.
      {{"--group", "5"}, "--group takes 0, 61, 62 or 63 (0 to 63 with --no-limit)"},
      {{"--station", "60"}, "--station takes 1 to 59 (1 to 63 with --no-limit)"},
      {{"--group", "5", "--limit"}, "--group takes 0, 61, 62 or 63 (0 to 63 with --no-limit)"},
      {{"--group", "64", "--no-limit"}, "--group takes 0 to 63"},
      {{"--station", "0", "--no-limit"}, "--station takes 1 to 63"},
      {{"--limit", "--no-limit"}, "give --limit or --no-limit, not both"},
  };
  for (const Case& c : cases) {
    Launch(c.args);
    EXPECT_EQ(Finish(), 2) << c.why;
    EXPECT_TRUE(err.contains(c.why)) << err.toStdString();
    // The buffers outlive each run. The first and third cases expect the same text, so without
    // clearing, the third could pass on old output.
    out.clear();
    err.clear();
  }
}

}  // namespace
