// SPDX-License-Identifier: GPL-3.0-or-later
// Another master on the serial line, as a building controller that polls the
// modules with a share of the line's time: every job of vornctl gives what it
// gives on a quiet line (the same modules, the same double address, the same
// values and writes), only later. The simulator's controller really writes
// its frames and the modules' replies onto the line, byte by byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>

#include "e2e/search/BusJobFixture.h"
#include "support/VornctlProcess.h"

using namespace busjob;

namespace {

class OtherMaster : public BusJobTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    auto master = Module(0, 5, "Q58", true);
    master.item = "Hall";
    auto pump = Module(5, 2, "PX1");
    pump.item = "Pump";
    auto unit = Module(0, 63, "PX2");
    unit.name = "unit";
    auto dbl = Module(3, 7, "VL2");
    dbl.name = "dbl";
    // Real byte timing: the jobs take as long as on a line, and the other
    // master gets its turns between their exchanges.
    StartBus({master, pump, Module(3, 4, "PX1"), Module(3, 9, "PX1"), dbl, unit}, 20, true);
    ASSERT_EQ(sim().cloneModule(sim().moduleByName("dbl")), 7) << "a double address at 3.7";
    for (int p = 0x100; p <= 0x111; ++p) sim().setRam(ids[2], p, uint16_t(0x1000 + p * 3));
    ASSERT_NO_FATAL_FAILURE(vornctl::HandOver(*settings, *ctrl, harness->dir()));
  }

  vornsim::Simulator& sim() { return harness->sim(); }
  // The other master from now on; it talks while a program has the line open.
  void Share(int percent) { sim().setTrafficShare(percent); }
  vornctl::Result Run(const QStringList& args) {
    return vornctl::Run(QStringList{"--timeout", "30", "--repeats", "3"} + args);
  }
  // The same job once on a quiet line and once with the other master: the
  // same exit code and output.
  void Same(const QStringList& args) {
    sim().setTrafficShare(0);
    const vornctl::Result quiet = Run(args);
    Share(GetParam());
    const uint64_t sent = sim().trafficBytes();
    const vornctl::Result busy = Run(args);
    sim().setTrafficShare(0);
    EXPECT_GT(sim().trafficBytes(), sent + 16) << "the other master talked during the job";
    EXPECT_EQ(busy.code, quiet.code) << busy.err.toStdString();
    EXPECT_EQ(busy.out.toStdString(), quiet.out.toStdString()) << busy.err.toStdString();
  }
};

TEST_P(OtherMaster, SearchFindsTheSameModulesAndDoubleAddress) {
  for (const QStringList& scan :
       {QStringList{"scan", "--groups", "0-3", "--stations", "1-10", "--json"},
        QStringList{"scan", "--groups", "0-3", "--stations", "1-10", "--quick", "--json"}}) {
    SCOPED_TRACE(scan.join(' ').toStdString());
    sim().setTrafficShare(0);
    const vornctl::Result quiet = Run(scan);
    ASSERT_EQ(quiet.code, 0) << quiet.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(quiet.out.toUtf8()).object();
    // The quiet line's result is the installation: 0.5 with its group 5,
    // 3.4 and 3.9, and 3.7 as a double address (walk order 0, 61..63, 1..3).
    EXPECT_EQ(o["found"].toInt(), 4) << quiet.out.toStdString();
    EXPECT_EQ(o["doubleAddresses"].toInt(), 1) << quiet.out.toStdString();
    ASSERT_NO_FATAL_FAILURE(Same(scan));
  }
}

TEST_P(OtherMaster, ReadsAndPollingGiveTheSameValues) {
  ASSERT_NO_FATAL_FAILURE(Same({"read", "3.4", "$100-$1FF"}));
  ASSERT_NO_FATAL_FAILURE(Same({"read", "--eeprom", "3.4", "0-$1F"}));
  // The memory setup's polling: its first sweep gives every value once.
  auto sweep = [&] {
    std::map<int, QString> values;
    const vornctl::Result r = vornctl::Run(
        {"--timeout", "30", "--repeats", "3", "watch", "3.4", "--from", "$100", "--to", "$13F", "--json"},
        60000, [&](const QString& out) { return out.count('\n') >= 64; });
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
      QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
      o.remove("time");
      values.emplace(o["param"].toInt(-1),
                     QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
    return values;
  };
  const auto quiet = sweep();
  EXPECT_EQ(quiet.size(), 64u);
  Share(GetParam());
  const uint64_t sent = sim().trafficBytes();
  const auto busy = sweep();
  EXPECT_GT(sim().trafficBytes(), sent + 16) << "the other master talked during the polling";
  sim().setTrafficShare(0);
  EXPECT_EQ(busy, quiet);
}

TEST_P(OtherMaster, DownloadWritesAndReadsBackTheSame) {
  QTemporaryDir dir;
  const QString file = dir.filePath("pump.cfg");
  vornctl::Result r = Run({"upload", file, "3.4", "$100-$111"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  Share(GetParam());
  const uint64_t sent = sim().trafficBytes();
  r = Run({"download", "--verify", file, "3.9"});
  EXPECT_GT(sim().trafficBytes(), sent + 16) << "the other master talked during the download";
  sim().setTrafficShare(0);
  EXPECT_EQ(r.code, 0) << r.err.toStdString() << r.out.toStdString();
  for (int p = 0x100; p <= 0x111; ++p) EXPECT_EQ(sim().ram(ids[3], p), sim().ram(ids[2], p)) << p;
}

TEST_P(OtherMaster, SequentialAddressingGivesEachPressedUnitItsAddress) {
  Share(GetParam());
  const uint64_t sent = sim().trafficBytes();
  vornctl::Process child;
  ASSERT_TRUE(child.Start({"--timeout", "30", "--repeats", "3", "seqaddr", "--group", "61", "--station", "1",
                           "--limit", "--json"}));
  ASSERT_TRUE(child.WaitFor([&] { return child.err.contains("Addressing Group: 61 Station: 1"); }))
      << child.err.toStdString();
  ASSERT_EQ(sim().command("press unit"), "OK");
  ASSERT_TRUE(child.WaitFor([&] { return child.out.count('\n') >= 1; })) << child.err.toStdString();
  ::kill(pid_t(child.proc.processId()), SIGINT);
  EXPECT_EQ(child.Finish(), 0) << child.err.toStdString();
  sim().setTrafficShare(0);
  EXPECT_GT(sim().trafficBytes(), sent + 16) << "the other master talked during the addressing";
  const QStringList lines = child.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1) << child.out.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(lines[0].toUtf8()).object();
  EXPECT_EQ(o["group"].toInt(), 61);
  EXPECT_EQ(o["station"].toInt(), 1);
  EXPECT_EQ(o["type"].toString(), "PX2");
  EXPECT_EQ(o["enquiry"].toString(), "ok");
  EXPECT_FALSE(o["doubleAddress"].toBool());
  EXPECT_EQ(sim().modulesAt(61, 1).size(), 1u);
  EXPECT_TRUE(child.err.contains("1 module addressed (stopped).")) << child.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Share, OtherMaster, ::testing::Values(10, 50),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::to_string(i.param) + "pc";
                         });

}  // namespace
