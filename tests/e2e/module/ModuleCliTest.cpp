// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl identify, address and text as processes against the simulator:
// what they change on the bus, what they print, and their exit codes.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "e2e/search/BusJobFixture.h"
#include "support/VornctlProcess.h"

using namespace busjob;

namespace {

using vornctl::Result;

// Three modules share the bus so that a mix-up shows: pump (5.12) and tank (5.20) have the group
// in common, pump and valve (7.12) the station. The commands run as separate processes on the
// settings handed over in SetUp, and the tests then look at the simulator's modules and its trace,
// not only at the output.
class ModuleCli : public BusJobTest {
 protected:
  void SetUp() override {
    auto pump = Module(5, 12, "PX1");
    pump.item = "Pump";
    auto tank = Module(5, 20, "TK1");
    tank.item = "Tank";
    auto valve = Module(7, 12, "VL2");
    valve.item = "Valve";
    // The order counts: StartBus appends the ids as listed, and pump() and tank() pick them by
    // index.
    ASSERT_NO_FATAL_FAILURE(StartBus({pump, tank, valve}, 30));
    ASSERT_NO_FATAL_FAILURE(vornctl::HandOver(*settings, *ctrl, harness->dir()));
  }

  static QString Exe() { return vornctl::Exe(); }
  static Result Run(const QStringList& args) { return vornctl::Run(args); }

  // Asks the simulator, not the bus, so it works even when two modules share an address. A module
  // without a group gives group 0, as in "0.40"; an unknown id gives -99, which matches no
  // expected address.
  std::pair<int, int> at(int m) {
    const auto i = sim().info(m);
    if (!i) return {-99, -99};
    return {i->hasGroup ? i->group : 0, i->station};
  }
  // Counts RAM writes of $0100 to parameter 8 since the trace was last cleared. A command
  // "80080100" counts: $8008 has the write bit set and the EEPROM bit clear, leaving parameter 8,
  // and the value is $0100.
  size_t IdentifyWrites(int g, int s) {
    size_t n = 0;
    for (const Op& o : Ops())
      if (o == WrRam(g, s, 8, 0x0100)) ++n;
    return n;
  }
  int pump() const { return ids[0]; }
  int tank() const { return ids[1]; }
};

// The steps build on each other: the same module goes from 5.12 to 5.30, 7.40 and 0.40, so each
// command must name the address the one before it left.
TEST_F(ModuleCli, AddressMovesTheModule) {
  Result r = Run({"address", "5.12", "5.30"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.trimmed(), "05.12 is now 05.30 (address change)");
  EXPECT_EQ(at(pump()), std::make_pair(5, 30));
  // Group and station at once.
  r = Run({"address", "5.30", "7.40", "--json"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  // "module" carries the old address and "to" the new one.
  EXPECT_EQ(o["module"].toObject(), (QJsonObject{{"group", 5}, {"station", 30}}));
  EXPECT_EQ(o["to"].toObject(), (QJsonObject{{"group", 7}, {"station", 40}}));
  EXPECT_EQ(o["schema"].toInt(), 1);
  EXPECT_TRUE(o["changed"].toBool());
  EXPECT_EQ(o["how"].toString(), "address change");
  EXPECT_EQ(at(pump()), std::make_pair(7, 40));
  EXPECT_EQ(sim().itemText(pump()), "Pump");
  // Out of the group.
  r = Run({"address", "7.40", "0.40"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(at(pump()), std::make_pair(0, 40));
}

TEST_F(ModuleCli, AddressIsRefusedWhereItWouldDoHarm) {
  // The new address answers.
  Result r = Run({"address", "5.12", "5.20"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains("there already is a module at 05.20")) << r.err.toStdString();
  // Two modules on the address: neither moves.
  const int twin = sim().cloneModule(pump(), "PX2");
  ASSERT_GT(twin, 0);
  // A text of its own for the twin shows below that the refused command did not overwrite it.
  ASSERT_TRUE(sim().setItemText(twin, "Twin"));
  r = Run({"address", "5.12", "5.33", "--json"});
  EXPECT_EQ(r.code, 1);
  const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_FALSE(o["changed"].toBool());
  EXPECT_TRUE(o["error"].toString().contains("More than one module answers at 05.12")) << r.out.toStdString();
  EXPECT_EQ(at(pump()), std::make_pair(5, 12));
  EXPECT_EQ(at(twin), std::make_pair(5, 12));
  EXPECT_EQ(sim().itemText(twin), "Twin");
  // The first refusal must have left the module that already held 05.20 alone.
  EXPECT_EQ(at(tank()), std::make_pair(5, 20));
}

TEST_F(ModuleCli, AddressUsageErrorsTouchNothing) {
  // In order: no new address, station 0, a group above 63, and a new address equal to the old one.
  const QStringList cases[] = {
      {"address", "5.12"},
      {"address", "5.12", "5.0"},
      {"address", "5.12", "64.1"},
      {"address", "5.12", "5.12"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a frame counts against the arguments that caused it.
    sim().clearTrace();
    const Result r = Run(c);
    EXPECT_EQ(r.code, 2) << c.join(' ').toStdString();
    EXPECT_EQ(sim().traceSize(), 0u) << c.join(' ').toStdString();
  }
}

TEST_F(ModuleCli, TextWritesTheItemOrTheFreeText) {
  Result r = Run({"text", "5.12", "--item", "Boiler feed"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(sim().itemText(pump()), "Boiler feed");
  r = Run({"text", "5.12", "--free", "Hall 2, north wall", "--json"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_TRUE(o["written"].toBool());
  EXPECT_EQ(o["text"].toString(), "Hall 2, north wall");
  EXPECT_EQ(sim().freeText(pump()), "Hall 2, north wall");
  // Writing the free text must leave the item text from the step before.
  EXPECT_EQ(sim().itemText(pump()), "Boiler feed");
}

TEST_F(ModuleCli, TextRefusalsAndAModuleThatDoesNotAnswer) {
  Result r = Run({"text", "5.12", "--item", QString::fromUtf8("Pumpe \u00e4")});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.contains("Item code can only be ASCII characters")) << r.err.toStdString();
  // The two texts exclude each other in one call: exit code 2, as for the non-ASCII text above,
  // while a module that does not answer gives 1.
  r = Run({"text", "5.12", "--item", "A", "--free", "B"});
  EXPECT_EQ(r.code, 2);
  r = Run({"text", "5.40", "--item", "Nobody"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains("The item text has not been changed. Check communication and try again."))
      << r.err.toStdString();
  EXPECT_EQ(sim().itemText(pump()), "Pump");
}

// Identify runs until Ctrl-C; a module that answered none of its writes
// (not on the bus) has not shown itself: named, and exit 1.
TEST_F(ModuleCli, IdentifyRunsUntilCtrlC) {
  struct Case {
    bool json;
    const char* second;  // the second module given
    int code;
  };
  for (const Case& c :
       {Case{false, "7.12", 0}, Case{true, "7.12", 0}, Case{false, "9.9", 1}, Case{true, "9.9", 1}}) {
    SCOPED_TRACE(std::string(c.json ? "json " : "text ") + c.second);
    sim().clearTrace();
    // When an assertion leaves the test early, the destructor of p kills the child, so no identify
    // keeps running.
    QProcess p;
    QStringList args{"identify", "5.12", c.second};
    if (c.json) args << "--json";
    p.start(Exe(), args);
    ASSERT_TRUE(p.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    // Two rounds: the second module's writes follow the first's.
    const auto done = [&] {
      // Either count shows that the second round was reached, which the "rounds" check below
      // needs. Nothing answers at 9.9, so there only the writes to 5.12 decide.
      return IdentifyWrites(5, 12) >= 3 || (c.code == 0 && IdentifyWrites(7, 12) >= 2);
    };
    while (!done() && t.elapsed() < 10000) Pump(20);
    // The loop also ends at the time limit, so the condition is checked once more.
    ASSERT_TRUE(done());
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(3000));
    EXPECT_EQ(p.exitCode(), c.code);
    // Taken once the process has ended; the trace must then stay the same size for 1.3 seconds.
    const size_t after = sim().traceSize();
    Pump(1300);
    EXPECT_EQ(sim().traceSize(), after) << "written after Ctrl-C";
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    if (c.json) {
      const QJsonObject o = QJsonDocument::fromJson(out.toUtf8()).object();
      EXPECT_EQ(o["modules"].toArray().size(), 2);
      EXPECT_GE(o["rounds"].toInt(), 2) << out.toStdString();
      EXPECT_EQ(o["unanswered"].toArray().size(), c.code == 0 ? 0 : 1) << out.toStdString();
    } else {
      EXPECT_TRUE(out.startsWith(
          QStringLiteral("identifying 05.12, %1 until Ctrl-C").arg(c.code == 0 ? "07.12" : "09.09")))
          << out.toStdString();
      EXPECT_TRUE(out.contains("stopped after")) << out.toStdString();
    }
    // Compared with c.code != 0, this checks both ways: the line must appear for 9.9 and must be
    // absent for 7.12, with and without --json.
    EXPECT_EQ(err.contains("09.09 answered none of the writes"), c.code != 0) << err.toStdString();
  }
}

}  // namespace
