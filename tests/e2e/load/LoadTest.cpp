// SPDX-License-Identifier: GPL-3.0-or-later
// Download and upload against the simulator through the real driver: the
// order of the writes on the wire, the statuses, the files written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "e2e/search/BusJobFixture.h"
#include "threads/LoadThreads.h"

using namespace busjob;

namespace {

constexpr int G = 2;           // every module of these tests sits in group 2
constexpr int kTimeOut = 100;  // ms; only a silent module waits for it

// Common ground of the load tests. A test starts its bus, runs a job to its end through Download
// or Upload, then judges the recorded events (rx), the frames the simulator saw (Traffic) and the
// files in dir. Tests that must act while the job runs, or want the read-back, call lc themselves.
// As members of the derived class, lc and dir are destroyed before those of BusJobTest, lc first.
class LoadTest : public BusJobTest {
 protected:
  // No bus is started here: modules, timeout and transport differ, so each test calls StartBus or
  // StartNetBus itself before it touches sim() or ids.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // The file is closed when f goes out of scope, so the text is on disk before the path reaches
  // the load thread. EXPECT is used because ASSERT cannot stand in a function that returns a
  // value.
  QString WriteFile(const char* name, const QByteArray& text) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
  }
  // The marker keeps a file that cannot be opened apart from an empty one, which would give an
  // empty array too.
  static QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  QList<TSel> Stations(std::initializer_list<int> stations) {
    QList<TSel> l;
    for (int s : stations) l.append(TSel(G, s));
    return l;
  }
  // Runs one download to its end. The list must outlive the job, which holds because the wait
  // lasts until tmDlDestroyed. A failed ASSERT leaves only this helper: the calling test goes on
  // to its own checks.
  void Download(const QString& file, const QList<TSel>& list) {
    ASSERT_TRUE(lc.StartDownload(ctrl.get(), rx.get(), file, &list));
    ASSERT_TRUE(rx->WaitFor(tmDlDestroyed)) << "the download did not end";
    // Events run a little longer, so that a report sent after the end would still be recorded and
    // seen by the test.
    Pump(20);
  }
  // Both ends of the range are included: 0x30 to 0x31 uploads two words.
  void Upload(const QString& file, int station, TMemoryType mem, int from, int to) {
    const TSel sel(G, station);
    TCfgULRec rec;
    rec.MemoryType = mem;
    rec.StartModuleAddr = from;
    rec.StopModuleAddr = to;
    ASSERT_TRUE(lc.StartUpload(ctrl.get(), rx.get(), file, &sel, rec));
    ASSERT_TRUE(rx->WaitFor(tmUlDestroyed)) << "the upload did not end";
    Pump(20);
  }
  // One entry for each reported end, so the length also shows where a list stopped. As the cases
  // below pin them: 1 done, 0 file not readable or writable, or the thread terminated, -1 all
  // aborted, -2 current module aborted, -3 module silent, write refused, parameter out of range or
  // connection lost, -4 file missing, -5 not a program.
  std::vector<qintptr> Statuses(int code) const {
    std::vector<qintptr> out;
    for (const auto& e : rx->Codes(code)) out.push_back(e.lParam);
    return out;
  }
  // The reads and writes, without the type enquiries of nobody.
  std::vector<Op> Traffic() const {
    std::vector<Op> out;
    for (const Op& o : Ops())
      if (o.kind != '?') out.push_back(o);
    return out;
  }

  // The folder and all files in it are removed with this object, so no test sees another's files.
  QTemporaryDir dir;
  TLoadThreadsCtrl lc;
};

// One file text and the frames it must cause. The name becomes part of the test's name, so it must
// be unique and hold only letters, digits and underscores. The restart write is not listed in
// after: the test adds it.
struct DownloadCase {
  const char* name;
  QByteArray text;
  std::vector<Op> after;  // the traffic after the run-state save (see below)
  bool halted = true;     // false: no value is written, so the program is not halted
};
// gtest finds this through the argument's namespace, so it must stay beside the type; a failing
// case is then shown by its name and not by its bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) {
  *os << c.name;
}

// Every good download reads RAM 0, reads RAM 18 and clears it before the
// first value; the run state of $0027 is $0021 (bit 5, and bit 0 for the
// bits 0 to 3); the module restarts with $FFFF in RAM 0 at the end.
constexpr quint16 kRunWord = 0x0027;
// In binary $0027 is 10 0111: bit 5 stays as $20, the low four bits 0111 are not zero and become
// 1, together $0021.
constexpr int kRunState = 0x0021;

class DownloadFileTest : public LoadTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadFileTest, WritesInTheRightOrder) {
  StartBus({Module(G, 3)}, kTimeOut);
  // Set before the download, which reads this word first and derives from it the run state it
  // writes at the end.
  sim().setRam(ids[0], 18, kRunWord);
  Download(WriteFile("prog.cfg", GetParam().text), Stations({3}));

  // The full expected traffic, compared frame by frame, so a repeated or extra frame fails too.
  // For ram_block it is seven frames: read 0, read 18, clear 18, write $10, EEPROM 17, run state
  // in 18, $FFFF in 0.
  std::vector<Op> want{RdRam(G, 3, 0)};
  if (GetParam().halted) want.insert(want.end(), {RdRam(G, 3, 18), WrRam(G, 3, 18, 0)});
  // The order inside after: ordinary values as they stand in the file, then the held-back 17, then
  // 18 or the run state, and last the held-back 0 and 1.
  want.insert(want.end(), GetParam().after.begin(), GetParam().after.end());
  want.push_back(WrRam(G, 3, 0, 0xFFFF));
  EXPECT_EQ(Traffic(), want);
  EXPECT_EQ(Statuses(tmDlModuleEnd), std::vector<qintptr>{1});
}

INSTANTIATE_TEST_SUITE_P(
    Files, DownloadFileTest,
    ::testing::Values(
        // $11 is parameter 17: held back and written to EEPROM at the end.
        DownloadCase{"ram_block",
                     "R0010 0001 0002",
                     {WrRam(G, 3, 0x10, 1), WrEep(G, 3, 17, 2), WrRam(G, 3, 18, kRunState)}},
        DownloadCase{"ram_block_above_the_held_ones",
                     "R0030 0001 0002",
                     {WrRam(G, 3, 0x30, 1), WrRam(G, 3, 0x31, 2), WrRam(G, 3, 18, kRunState)}},
        DownloadCase{"eeprom_block_with_address_words",
                     "P0000 1111 2222 3333",
                     {WrEep(G, 3, 2, 0x3333), WrRam(G, 3, 18, kRunState), WrEep(G, 3, 0, 0x1111),
                      WrEep(G, 3, 1, 0x2222)}},
        // 17 goes to EEPROM whatever its block; 18 comes instead of the run state.
        DownloadCase{
            "parameters_16_to_19",
            "R0010 000A 000B 000C 000D",
            {WrRam(G, 3, 16, 0xA), WrRam(G, 3, 19, 0xD), WrEep(G, 3, 17, 0xB), WrRam(G, 3, 18, 0xC)}},
        DownloadCase{"eighteen_without_seventeen", "P0012 0044", {WrEep(G, 3, 17, 0), WrEep(G, 3, 18, 0x44)}},
        DownloadCase{"point_discards",
                     "R0020 1234.5678 9ABC",
                     {WrRam(G, 3, 0x20, 0x5678), WrRam(G, 3, 0x21, 0x9ABC), WrRam(G, 3, 18, kRunState)}},
        DownloadCase{"header_file",
                     "MODULE X1\r\nV 1.2\r\nP0100 0001 0002\r\n",
                     {WrEep(G, 3, 0x100, 1), WrEep(G, 3, 0x101, 2), WrRam(G, 3, 18, kRunState)}},
        // Saved by an editor: a byte-order mark and CR LF line breaks.
        DownloadCase{"bom_and_crlf",
                     "\xEF\xBB\xBFR0030\r\n0001\r\n0002\r\n",
                     {WrRam(G, 3, 0x30, 1), WrRam(G, 3, 0x31, 2), WrRam(G, 3, 18, kRunState)}},
        DownloadCase{"parameter_128_clears_17",
                     "R0080 0005",
                     {WrRam(G, 3, 0x80, 5), WrEep(G, 3, 17, 0), WrRam(G, 3, 18, kRunState)}},
        DownloadCase{"last_value_of_a_parameter_counts",
                     "R0000 1111 R0000 2222",
                     {WrRam(G, 3, 18, kRunState), WrRam(G, 3, 0, 0x2222)}},
        // Nothing is loaded: the run state stays as it was.
        DownloadCase{"only_discarded_values", "R0020 1234.", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With the read-back on, every parameter of the file is read again after the
// module's download: RAM runs in blocks, EEPROM one by one, the held-back
// words after the end sequence; a cell that does not keep its value is named.
TEST_F(LoadTest, ReadBackFindsAParameterThatDidNotKeepItsValue) {
  StartBus({Module(G, 3), Module(G, 4)}, kTimeOut);
  sim().setForgets(ids[1], 0x32, true);
  const QString file = WriteFile("prog.cfg", "R0030 0001 0002 0003 0004\nP0200 00AA 00BB\nR0011 0007");
  std::vector<TDlVerifyResult> results;
  rx->onEvent = [&](const Event& e) {
    if (e.code == tmDlVerified) results.push_back(*reinterpret_cast<const TDlVerifyResult*>(e.lParam));
  };
  const QList<TSel> list = Stations({3, 4});
  ASSERT_TRUE(lc.StartDownload(ctrl.get(), rx.get(), file, &list, true));
  ASSERT_TRUE(rx->WaitFor(tmDlDestroyed));
  Pump(20);
  EXPECT_EQ(Statuses(tmDlModuleEnd), (std::vector<qintptr>{1, 1}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].Ok()) << results[0].Text().toStdString();
  EXPECT_EQ(results[0].Checked, 7) << "4 RAM, 2 EEPROM and the held-back 17 in EEPROM";
  EXPECT_TRUE(results[0].Text().startsWith("all 7 parameters read back as written"))
      << results[0].Text().toStdString();
  EXPECT_TRUE(results[0].Text().endsWith("; the end sequence wrote the file's RAM $0011 to EEPROM $0011"))
      << results[0].Text().toStdString();
  EXPECT_FALSE(results[1].Ok());
  EXPECT_EQ(results[1].Mismatches, 1);
  EXPECT_EQ(results[1].FirstParam, 0x32);
  EXPECT_EQ(results[1].FirstWritten, 3);
  EXPECT_EQ(results[1].FirstRead, 0);
  EXPECT_TRUE(results[1].Text().startsWith("Read-back failed: 1 of 7 parameters not as written"))
      << results[1].Text().toStdString();
  EXPECT_TRUE(results[1].Text().contains("RAM $0032: written $0003, read $0000"))
      << results[1].Text().toStdString();
  // The read-back reports before the module's end; without it nothing is read again.
  const auto& ev = rx->events;
  const auto verified =
      std::find_if(ev.begin(), ev.end(), [](const Event& e) { return e.code == tmDlVerified; });
  const auto ended =
      std::find_if(ev.begin(), ev.end(), [](const Event& e) { return e.code == tmDlModuleEnd; });
  EXPECT_LT(verified - ev.begin(), ended - ev.begin());
}

// Ctrl-C or the Stop button during the read-back ends it within an exchange,
// and what was not read is not claimed as checked.
TEST_F(LoadTest, AnAbortDuringTheReadBackEndsIt) {
  auto slow = Module(G, 3);
  slow.delayMs = 5;
  StartBus({slow}, kTimeOut);
  QByteArray text = "P0200 ";
  for (int i = 0; i < 200; ++i) text += QByteArray::number(0x1000 + i, 16) + ' ';
  const QString file = WriteFile("eep.cfg", text);
  std::vector<TDlVerifyResult> results;
  rx->onEvent = [&](const Event& e) {
    if (e.code == tmDlVerified) results.push_back(*reinterpret_cast<const TDlVerifyResult*>(e.lParam));
  };
  auto eepromReads = [&] {
    const auto t = Traffic();
    return std::count_if(t.begin(), t.end(), [](const Op& o) { return o.kind == 'e'; });
  };
  const QList<TSel> list = Stations({3});
  ASSERT_TRUE(lc.StartDownload(ctrl.get(), rx.get(), file, &list, true));
  QElapsedTimer t;
  t.start();
  while (eepromReads() == 0 && !rx->Has(tmDlDestroyed) && t.elapsed() < 60000) Pump(2);
  lc.Abort(TAbort::tAll);
  ASSERT_TRUE(rx->WaitFor(tmDlDestroyed));
  Pump(20);
  EXPECT_LE(eepromReads(), 3) << "read on after the abort";
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].Ok());
  EXPECT_TRUE(results[0].Text().startsWith("Read-back interrupted: ")) << results[0].Text().toStdString();
  EXPECT_TRUE(results[0].Text().contains(" of 200 parameters read back")) << results[0].Text().toStdString();
}

// The control words a file holds are read back too, after the end sequence
// has written them: a read-only $0011 is a failed read-back, not a success.
TEST_F(LoadTest, ReadBackChecksTheHeldBackControlWords) {
  StartBus({Module(G, 3)}, kTimeOut);
  sim().setRam(ids[0], 18, kRunWord);
  sim().setReadOnly(ids[0], 17, true);
  const QString file = WriteFile("ctl.cfg", "R0010 0001 0002 0003");
  std::vector<TDlVerifyResult> results;
  rx->onEvent = [&](const Event& e) {
    if (e.code == tmDlVerified) results.push_back(*reinterpret_cast<const TDlVerifyResult*>(e.lParam));
  };
  const QList<TSel> list = Stations({3});
  ASSERT_TRUE(lc.StartDownload(ctrl.get(), rx.get(), file, &list, true));
  ASSERT_TRUE(rx->WaitFor(tmDlDestroyed));
  Pump(20);
  ASSERT_EQ(results.size(), 1u);
  const TDlVerifyResult& r = results[0];
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.Checked, 3) << "RAM $0010, EEPROM $0011 and RAM $0012";
  EXPECT_EQ(r.Mismatches, 1);
  EXPECT_EQ(r.FirstParam, 17);
  EXPECT_EQ(r.FirstMemory, mtEEPROM);
  EXPECT_TRUE(r.Text().startsWith("Read-back failed: 1 of 3 parameters not as written"))
      << r.Text().toStdString();
  EXPECT_TRUE(r.Text().contains("EEPROM $0011: written $0002, read $0000")) << r.Text().toStdString();
  EXPECT_TRUE(r.Text().contains("the file's RAM $0011 to EEPROM $0011")) << r.Text().toStdString();
  EXPECT_TRUE(rx->Codes(tmDlHalted).empty()) << "the end sequence wrote RAM $0012";
}

TEST_F(LoadTest, DownloadAndUploadThroughTheGateway) {
  StartNetBus({Module(G, 3)});
  sim().setRam(ids[0], 18, kRunWord);
  Download(WriteFile("prog.cfg", "R0030 0001 0002"), Stations({3}));
  EXPECT_EQ(Statuses(tmDlModuleEnd), std::vector<qintptr>{1});
  const std::vector<Op> want{RdRam(G, 3, 0),        RdRam(G, 3, 18),      WrRam(G, 3, 18, 0),
                             WrRam(G, 3, 0x30, 1),  WrRam(G, 3, 0x31, 2), WrRam(G, 3, 18, kRunState),
                             WrRam(G, 3, 0, 0xFFFF)};
  EXPECT_EQ(Traffic(), want);

  // A fresh recorder, so that the upload is judged by its own events. The old one may go because
  // Download has waited for the end of its thread.
  rx = std::make_unique<Recorder>();
  const QString path = dir.filePath("net.cfg");
  Upload(path, 3, mtRAM, 0x30, 0x31);
  EXPECT_EQ(Statuses(tmUlEnded), std::vector<qintptr>{1});
  // The two words just downloaded come back. Each is followed by a space, and there is no line
  // break because the line has fewer than sixteen words.
  EXPECT_EQ(ReadFile(path), "R0030\r\n0001 0002 ");
}

TEST_F(LoadTest, DownloadReportsTextAndCharacterCounts) {
  StartBus({Module(G, 3)}, kTimeOut);
  Download(WriteFile("prog.cfg", "R0010 0001 0002"), Stations({3}));
  const auto starts = rx->Codes(tmDlModuleStart);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].text, "Downloading file: prog.cfg To:Group:02  Station:03");
  const auto steps = rx->Codes(tmDlProgress);
  // The text has 15 characters: 13 letters and digits and 2 spaces. One of them gives no report,
  // so the counts run from 1 to 14.
  ASSERT_EQ(steps.size(), 14u) << "every character but the one separator";
  EXPECT_EQ(steps.front().lParam, 1);
  EXPECT_EQ(steps.back().lParam, 14);
  // The sizes asserted above guarantee events, so the fixed positions used below exist.
  std::vector<int> order;
  for (const auto& e : rx->events) order.push_back(e.code);
  EXPECT_EQ(order.front(), tmDlCreated);
  EXPECT_EQ(order[1], tmDlListStart);
  EXPECT_EQ(order.back(), tmDlDestroyed);
  EXPECT_EQ(order[order.size() - 2], tmDlModuleEnd);
}

struct FailCase {
  const char* name;
  const char* file;  // nullptr: the file does not exist
  int status;
};
void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadFailTest : public LoadTest, public ::testing::WithParamInterface<FailCase> {};

// RAM 0 of the module is read before the file is looked at, so that one read goes out even when
// the file is missing. A bad file would fail for every module, and station 4 is not touched.
TEST_P(DownloadFailTest, EndsTheListAfterTheFirstRead) {
  StartBus({Module(G, 3), Module(G, 4)}, kTimeOut);
  const QString path = GetParam().file ? WriteFile("bad.cfg", GetParam().file) : dir.filePath("missing.cfg");
  Download(path, Stations({3, 4}));
  EXPECT_EQ(Statuses(tmDlModuleEnd), std::vector<qintptr>{GetParam().status});
  EXPECT_EQ(Traffic(), std::vector<Op>{RdRam(G, 3, 0)});
}

INSTANTIATE_TEST_SUITE_P(
    Files, DownloadFailTest,
    ::testing::Values(FailCase{"not_a_program", "X0010 0001", -5}, FailCase{"empty_file", "", -5},
                      FailCase{"missing_file", nullptr, -4},
                      // A header and nothing after it: no program, not a success.
                      FailCase{"header_without_a_block", "MODULE X1\r\nV 1.2\r\n", -5},
                      // Refused whole: no value before it is written.
                      FailCase{"parameter_past_3fff", "R3FF0 0001 0002\r\nP3FFE 0001 0002 0003", -3}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure's cause comes with report 47 before its status: a file that cannot
// be read, a parameter no frame can address, a refused write; a silent module
// has none (its status says it).
QByteArray LongFile(int values) {
  // Value i is $1000 + i and goes to RAM $0200 + i; the last of 100 is $1063 in $0263. Starting at
  // $1000 gives four digits without padding.
  QByteArray t = "R0200\r\n";
  for (int i = 0; i < values; ++i) t += QByteArray::number(0x1000 + i, 16).toUpper() + ' ';
  return t;
}

struct CauseCase {
  const char* name;
  int status;
  const char* cause;  // a part of the cause, "" for none
};
void PrintTo(const CauseCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadCauseTest : public LoadTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(DownloadCauseTest, EachFailureSaysItsCause) {
  StartBus({Module(G, 3), Module(G, 4)}, kTimeOut);
  const std::string n = GetParam().name;
  QString path = WriteFile("prog.cfg", "R0030 0001 0002");
  if (n == "unreadable_file") {
    path = dir.filePath("folder.cfg");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.cfg"));
  } else if (n == "huge_file") {
    // A disk image or a log chosen by mistake: refused at once, not taken
    // a character at a time.
    path = WriteFile("huge.cfg", "R0200 1111 ");
    ASSERT_TRUE(QFile::resize(path, qint64(17) << 20));
  } else if (n == "parameter_past_3fff") {
    path = WriteFile("far.cfg", "R3FFF 0001 0002");
  } else if (n == "refused_write") {
    sim().setReadOnly(ids[0], 0x31, true);
  } else if (n == "silent_module") {
    sim().setSilent(ids[0], true);
  }
  Download(path, Stations({3, 4}));
  EXPECT_EQ(Statuses(tmDlModuleEnd), std::vector<qintptr>{GetParam().status});
  const auto causes = rx->Codes(tmDlCause);
  if (!*GetParam().cause) {
    EXPECT_TRUE(causes.empty()) << causes.front().text.toStdString();
    return;
  }
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_TRUE(causes[0].text.contains(QLatin1String(GetParam().cause))) << causes[0].text.toStdString();
  // The cause comes just before the status (and the halted program's note).
  std::vector<int> order;
  for (const auto& e : rx->events)
    if (e.code != tmDlHalted) order.push_back(e.code);
  const auto at = std::find(order.begin(), order.end(), int(tmDlCause));
  ASSERT_NE(at + 1, order.end());
  EXPECT_EQ(at[1], tmDlModuleEnd);
}

INSTANTIATE_TEST_SUITE_P(Causes, DownloadCauseTest,
                         ::testing::Values(CauseCase{"unreadable_file", 0, "the file cannot be read"},
                                           CauseCase{"huge_file", -5, "more than 16 MB"},
                                           CauseCase{"parameter_past_3fff", -3,
                                                     "parameter $4000 in the file is past $3FFF"},
                                           CauseCase{"refused_write", -3, "refused the write of RAM $0031"},
                                           CauseCase{"silent_module", -3, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file saved again while it is downloaded (an editor writing in place, here
// cut short): the module gets the file whole, as it was when its download
// began. The blanks make it longer than a read buffer.
TEST_F(LoadTest, AFileSavedDuringTheDownloadIsLoadedAsItWas) {
  StartBus({Module(G, 3)}, kTimeOut);
  const QString path = WriteFile("prog.cfg", "R0200 1111 " + QByteArray(17000, ' ') + "2222 3333");
  bool saved = false;
  rx->onEvent = [&](const Event& e) {
    if (e.code != tmDlProgress || saved) return;
    saved = true;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("R0200 AAAA");
  };
  Download(path, Stations({3}));
  ASSERT_TRUE(saved);
  EXPECT_EQ(Statuses(tmDlModuleEnd), std::vector<qintptr>{1});
  EXPECT_EQ(sim().ram(ids[0], 0x200), 0x1111);
  EXPECT_EQ(sim().ram(ids[0], 0x201), 0x2222);
  EXPECT_EQ(sim().ram(ids[0], 0x202), 0x3333);
}

TEST_F(LoadTest, ALostConnectionIsSaidAsSuch) {
  StartNetBus({Module(G, 3)});
  sim().setGatewayDropAfter(4);
  sim().setGatewayDown(true);
  // Forty values make the traffic much longer than the drop count of 4, so the connection goes
  // while the module is being loaded.
  Download(WriteFile("prog.cfg", LongFile(40)), Stations({3}));
  // The same status as for a silent module; only the cause tells the two apart.
  EXPECT_EQ(Statuses(tmDlModuleEnd), std::vector<qintptr>{-3});
  const auto causes = rx->Codes(tmDlCause);
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_TRUE(causes[0].text.contains(QLatin1String("connection to the bus was lost")))
      << causes[0].text.toStdString();
}

TEST_F(LoadTest, SilentModuleEndsTheListBeforeTheFileIsRead) {
  StartBus({Module(G, 3), Module(G, 4)}, kTimeOut);
  sim().setSilent(ids[0], true);
  Download(WriteFile("prog.cfg", "R0010 0001"), Stations({3, 4}));
  EXPECT_EQ(Statuses(tmDlModuleEnd), std::vector<qintptr>{-3});
  EXPECT_EQ(Traffic(), std::vector<Op>{RdRam(G, 3, 0)});
  EXPECT_TRUE(rx->Codes(tmDlHalted).empty()) << "its program was never touched";
}

TEST_F(LoadTest, RefusedWriteEndsTheModuleWithoutTheEndSequence) {
  StartBus({Module(G, 3), Module(G, 4)}, kTimeOut);
  sim().setRam(ids[0], 18, kRunWord);
  sim().setReadOnly(ids[0], 0x31, true);
  Download(WriteFile("prog.cfg", "R0030 0001 0002 0003"), Stations({3, 4}));
  EXPECT_EQ(Statuses(tmDlModuleEnd), std::vector<qintptr>{-3});
  const std::vector<Op> want{RdRam(G, 3, 0), RdRam(G, 3, 18), WrRam(G, 3, 18, 0), WrRam(G, 3, 0x30, 1),
                             WrRam(G, 3, 0x31, 2)};
  EXPECT_EQ(Traffic(), want);
  EXPECT_EQ(sim().ram(ids[0], 18), 0) << "the program stays halted";
  const auto halted = rx->Codes(tmDlHalted);
  ASSERT_EQ(halted.size(), 1u);
  EXPECT_EQ(halted[0].text,
            "the module's program is halted (RAM $0012 = 0): download the file again, or write $0021 to RAM "
            "$0012 to restart it");
}

// The statuses list only modules whose end was reported: with tAll the third module has none.
struct AbortCase {
  const char* name;
  TAbort what;
  std::vector<qintptr> statuses;
  bool thirdLoaded;
};
void PrintTo(const AbortCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadAbortTest : public LoadTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(DownloadAbortTest, AbortsInTheSecondModule) {
  StartBus({Module(G, 3), Module(G, 4), Module(G, 5)}, kTimeOut);
  for (int id : ids) sim().setRam(id, 18, kRunWord);
  int steps = 0;
  bool inSecond = false;
  rx->onEvent = [&](const Event& e) {
    if (e.code == tmDlModuleStart) inSecond = e.text.endsWith("Station:04");
    if (e.code == tmDlProgress && inSecond && ++steps == 40) lc.Abort(GetParam().what);
  };
  Download(WriteFile("long.cfg", LongFile(100)), Stations({3, 4, 5}));
  EXPECT_EQ(Statuses(tmDlModuleEnd), GetParam().statuses);
  EXPECT_EQ(sim().ram(ids[1], 18), 0) << "left halted";
  const auto halted = rx->Codes(tmDlHalted);
  ASSERT_EQ(halted.size(), 1u) << "only the aborted module";
  EXPECT_TRUE(halted[0].text.startsWith("the module's program is halted")) << halted[0].text.toStdString();
  const auto traffic = Traffic();
  auto sent = [&](const Op& op) { return std::find(traffic.begin(), traffic.end(), op) != traffic.end(); };
  int toSecond = 0, toThird = 0;
  for (const Op& o : traffic) {
    if (o.station == 4) ++toSecond;
    if (o.station == 5) ++toThird;
  }
  EXPECT_GT(toSecond, 3);
  EXPECT_FALSE(sent(WrRam(G, 4, 0x200 + 99, 0x1000 + 99))) << "the rest of the file";
  EXPECT_FALSE(sent(WrRam(G, 4, 18, kRunState))) << "no end sequence";
  EXPECT_FALSE(sent(WrRam(G, 4, 0, 0xFFFF))) << "no restart";
  EXPECT_EQ(toThird > 0, GetParam().thirdLoaded);
  EXPECT_EQ(sent(WrRam(G, 5, 0x200 + 99, 0x1000 + 99)), GetParam().thirdLoaded);
}

INSTANTIATE_TEST_SUITE_P(Aborts, DownloadAbortTest,
                         ::testing::Values(AbortCase{"current_module", TAbort::tCurrent, {1, -2, 1}, true},
                                           AbortCase{"all_modules", TAbort::tAll, {1, -1}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An abort of the whole list that comes while a module's end sequence is on
// the wire: that module is finished and restarted, the list ends there.
TEST_F(LoadTest, AbortOfAllDuringTheEndSequenceEndsTheList) {
  // The module answers the end sequence late, and the test sees the first
  // frame of it in the trace meanwhile; the wait for a reply outlasts both.
  constexpr int kLate = 2000, kWait = 5000;
  StartBus({Module(G, 3), Module(G, 4)}, kWait);
  for (int id : ids) sim().setRam(id, 18, kRunWord);
  // 16 is written with the values, 17 is held back: the end sequence is
  // EEPROM 17, then the run state in RAM 18.
  const QString file = WriteFile("prog.cfg", "R0010 0001 0002");
  const Op lastValue = WrRam(G, 3, 16, 1), endBegins = WrEep(G, 3, 17, 2);
  // Looks at the trace anew on each call, since it is asked while the download is still running.
  auto sent = [&](const Op& op) {
    const auto ops = Ops();
    return std::find(ops.begin(), ops.end(), op) != ops.end();
  };
  bool late = false;
  rx->onEvent = [&](const Event& e) {
    // The thread waits for its report: what it sends next comes after this.
    if (e.code == tmDlProgress && !late && sent(lastValue)) {
      // Set only once the value for 16 is on the wire, so the next frame, the write of EEPROM 17,
      // is the first to be answered late. The digits of the second value still give reports after
      // that write, so the handler does get its chance.
      sim().setDelayMs(ids[0], kLate);
      late = true;
    }
  };
  const QList<TSel> list = Stations({3, 4});
  // Called directly because the test has to act while the thread runs; Download would return only
  // after the end.
  ASSERT_TRUE(lc.StartDownload(ctrl.get(), rx.get(), file, &list));
  QElapsedTimer t;
  // The loop below also ends when the thread does, so a download that fails early does not cost
  // the full 30 seconds.
  t.start();
  while (!sent(endBegins) && !rx->Has(tmDlDestroyed) && t.elapsed() < 30000) Pump(1);
  ASSERT_TRUE(sent(endBegins)) << "no end sequence";
  lc.Abort(TAbort::tAll);
  // Still nothing after the first frame of the end sequence: the abort came
  // while its reply was awaited.
  ASSERT_EQ(Ops().back(), endBegins) << "the abort came too late to show anything";
  // The abort is in by now; the rest of the end sequence may be answered at once.
  sim().setDelayMs(ids[0], 0);
  ASSERT_TRUE(rx->WaitFor(tmDlDestroyed)) << "the download did not end";
  Pump(20);

  EXPECT_EQ(Statuses(tmDlModuleEnd), std::vector<qintptr>{1}) << "the first module was loaded in full";
  EXPECT_EQ(rx->Codes(tmDlModuleStart).size(), 1u) << "the second module was started";
  // The run state and the restart still follow the abort: a module whose end sequence has begun is
  // not left halted.
  const std::vector<Op> want{RdRam(G, 3, 0),
                             RdRam(G, 3, 18),
                             WrRam(G, 3, 18, 0),
                             lastValue,
                             endBegins,
                             WrRam(G, 3, 18, kRunState),
                             WrRam(G, 3, 0, 0xFFFF)};
  EXPECT_EQ(Traffic(), want) << "the second module was touched";
  EXPECT_EQ(sim().ram(ids[1], 18), kRunWord);
}

TEST_F(LoadTest, StopOfTheControllerAbortsAll) {
  StartBus({Module(G, 3), Module(G, 4)}, kTimeOut);
  // The handler only sets a flag and the loop below calls Stop, so Stop does not run inside a
  // report the thread is waiting on.
  bool stopNow = false;
  rx->onEvent = [&](const Event& e) {
    if (e.code == tmDlProgress && e.lParam == 30) stopNow = true;
  };
  const QList<TSel> list = Stations({3, 4});
  ASSERT_TRUE(lc.StartDownload(ctrl.get(), rx.get(), WriteFile("long.cfg", LongFile(100)), &list));
  QElapsedTimer t;
  t.start();
  while (!stopNow && t.elapsed() < 30000) Pump(1);
  EXPECT_TRUE(lc.Stop());
  ASSERT_TRUE(rx->WaitFor(tmDlDestroyed));
  // Step 30 lies in the first module, so its -1 is the only status, just as with TAbort::tAll.
  EXPECT_EQ(Statuses(tmDlModuleEnd), std::vector<qintptr>{-1});
}

// ------------------------------------------------------------------ upload

QByteArray Words(int from, int count) {
  // The expected body of an uploaded file: a space after each word and a line break after each
  // sixteenth. The lines are counted from the first word of the call, so 18 words give one full
  // line and then A010 A011.
  QByteArray t;
  for (int i = 0; i < count; ++i) {
    t += QByteArray::number(0xA000 + from + i, 16).toUpper() + ' ';
    if ((i + 1) % 16 == 0) t += "\r\n";
  }
  return t;
}

TEST_F(LoadTest, UploadOfRamWritesTheFileByteForByte) {
  StartBus({Module(G, 3)}, kTimeOut);
  // Parameter $100 holds $A000 and $111 holds $A011, so a skipped or swapped word shows in the
  // file.
  for (int p = 0x100; p <= 0x111; ++p) sim().setRam(ids[0], p, quint16(0xA000 + p - 0x100));
  const QString path = dir.filePath("ram.cfg");
  Upload(path, 3, mtRAM, 0x100, 0x111);
  EXPECT_EQ(ReadFile(path), "R0100\r\n" + Words(0, 18));
  EXPECT_TRUE(ReadFile(path).endsWith("\r\nA010 A011 ")) << "no line break after the last line";
  // An upload reports once for each value, not for each character as a download does.
  EXPECT_EQ(rx->Codes(tmUlProgress).size(), 18u);
  EXPECT_EQ(Statuses(tmUlEnded), std::vector<qintptr>{1});
  ASSERT_EQ(rx->Codes(tmUlFile).size(), 1u);
  EXPECT_EQ(rx->Codes(tmUlFile)[0].text, "Uploading file:  ram.cfg From:Group:02  Station:03");
}

TEST_F(LoadTest, UploadOfEepromEndsWithALineBreakAfterSixteenWords) {
  StartBus({Module(G, 3)}, kTimeOut);
  QByteArray want = "P0000\r\n";
  for (int p = 0; p < 16; ++p) {
    // Parameters 0 to 2 keep what the simulator gave them; the expected text is therefore built
    // from its cells and not from constants.
    if (p > 2) sim().setEeprom(ids[0], p, quint16(0x0B00 + p));
    // number() gives no leading zeros: $0B03 comes out as B03 and is padded to 0B03.
    want += QByteArray::number(sim().eeprom(ids[0], p), 16).toUpper().rightJustified(4, '0') + ' ';
  }
  want += "\r\n";
  const QString path = dir.filePath("eep.cfg");
  Upload(path, 3, mtEEPROM, 0, 15);
  EXPECT_EQ(ReadFile(path), want);
  EXPECT_EQ(Statuses(tmUlEnded), std::vector<qintptr>{1});
  // Only EEPROM reads went out.
  for (const Op& o : Traffic()) EXPECT_EQ(o.kind, 'e') << o;
}

// The field when holds either the code tmUlFile or a count of progress reports. The two cannot be
// confused: the range has 18 values, so the count never reaches 52.
struct UploadStopCase {
  const char* name;
  int when;    // the report after which it happens: 52, or the n-th 53
  int action;  // 0 silent module, 1 stop, 2 abort all, 3 abort current
  int status;
  int valuesKept;
};
void PrintTo(const UploadStopCase& c, std::ostream* os) {
  *os << c.name;
}

class UploadStopTest : public LoadTest, public ::testing::WithParamInterface<UploadStopCase> {};

TEST_P(UploadStopTest, FileKeepsWhatWasRead) {
  StartBus({Module(G, 3)}, kTimeOut);
  for (int p = 0x100; p <= 0x111; ++p) sim().setRam(ids[0], p, quint16(0xA000 + p - 0x100));
  const UploadStopCase& c = GetParam();
  int progress = 0;
  rx->onEvent = [&](const Event& e) {
    const bool now =
        (c.when == tmUlFile && e.code == tmUlFile) || (e.code == tmUlProgress && ++progress == c.when);
    if (!now) return;
    if (c.action == 0) sim().setSilent(ids[0], true);
    if (c.action == 1) lc.CurrentThread()->Terminate();
    if (c.action == 2) lc.Abort(TAbort::tAll);
    if (c.action == 3) lc.Abort(TAbort::tCurrent);
  };
  // An upload that did not end never replaces the old file: what it read is
  // kept beside it, and the cause (report 56) says where.
  const QString path = dir.filePath("part.cfg");
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("R0000\r\n0001 ");
  }
  Upload(path, 3, mtRAM, 0x100, 0x111);
  EXPECT_EQ(Statuses(tmUlEnded), std::vector<qintptr>{c.status});
  EXPECT_EQ(ReadFile(path), "R0000\r\n0001 ");
  const QString partial = dir.filePath("part.partial.cfg");
  ASSERT_EQ(rx->Codes(tmUlCause).size(), 1u);
  if (c.valuesKept == 0) {
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_TRUE(rx->Codes(tmUlCause)[0].text.startsWith("nothing was read"))
        << rx->Codes(tmUlCause)[0].text.toStdString();
  } else {
    EXPECT_EQ(ReadFile(partial), "R0100\r\n" + Words(0, c.valuesKept));
    EXPECT_TRUE(rx->Codes(tmUlCause)[0].text.contains(partial)) << rx->Codes(tmUlCause)[0].text.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, UploadStopTest,
                         ::testing::Values(UploadStopCase{"module_stops_answering_at_the_fifth", 4, 0, -3, 4},
                                           UploadStopCase{"stop_before_the_first_value", tmUlFile, 1, 0, 0},
                                           UploadStopCase{"abort_all", 6, 2, -1, 6},
                                           UploadStopCase{"abort_current", 17, 3, -2, 17}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, UploadIntoAFolderThatIsNotThereFails) {
  StartBus({Module(G, 3)}, kTimeOut);
  // Opening a file does not create the folders above it, so the upload fails before its first
  // read.
  const QString path = dir.filePath("no/such/folder/up.cfg");
  Upload(path, 3, mtRAM, 0, 3);
  EXPECT_EQ(Statuses(tmUlEnded), std::vector<qintptr>{0});
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(Traffic().empty()) << "nothing is read for a file that cannot be made";
}

// A full disk (here: the file size limit) must neither report "uploaded"
// nor leave the earlier good file truncated.
TEST_F(LoadTest, UploadThatCannotBeWrittenKeepsTheOldFile) {
  StartBus({Module(G, 3)}, kTimeOut);
  const QString path = WriteFile("good.cfg", "R0000\r\n1234 ");
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
  // error that the upload can report.
  const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered. With the hard limit left alone, the old value can be set again
  // without privileges.
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  // 401 words of 5 characters, 25 line breaks and the first line make 2062 bytes, about twice the
  // limit.
  Upload(path, 3, mtRAM, 0, 400);
  // The limit holds for the whole process, so it is lifted before anything else is done. This line
  // is reached even if an ASSERT in Upload fails, as that leaves only the helper.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(Statuses(tmUlEnded), std::vector<qintptr>{0});
  EXPECT_EQ(ReadFile(path), "R0000\r\n1234 ");
}

TEST_F(LoadTest, UploadIsRefusedWhileADownloadRuns) {
  StartBus({Module(G, 3)}, kTimeOut);
  // accepted starts as true, so the test cannot pass without a real refusal.
  bool tried = false, accepted = true;
  const TSel sel(G, 3);
  rx->onEvent = [&](const Event& e) {
    if (e.code == tmDlProgress && !tried) {
      tried = true;
      // Tried from inside a progress report, when the download is certain to be running.
      accepted = lc.StartUpload(ctrl.get(), rx.get(), dir.filePath("up.cfg"), &sel, TCfgULRec{mtRAM, 0, 3});
    }
  };
  Download(WriteFile("long.cfg", LongFile(20)), Stations({3}));
  EXPECT_TRUE(tried);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(rx->Has(tmUlCreated));
  EXPECT_FALSE(QFile::exists(dir.filePath("up.cfg")));
  // The refused upload does not disturb the download, which still ends with 1.
  EXPECT_EQ(Statuses(tmDlModuleEnd), std::vector<qintptr>{1});
}

TEST_F(LoadTest, StartsAreRefusedWithoutWhatTheyNeed) {
  StartBus({Module(G, 3)}, kTimeOut);
  const QList<TSel> none;
  const QList<TSel> one = Stations({3});
  const TSel sel(G, 3);
  // Each call lacks exactly one thing: the bus controller, the list, an entry in the list, the
  // receiver, or the module to read from.
  EXPECT_FALSE(lc.StartDownload(nullptr, rx.get(), "x.cfg", &one));
  EXPECT_FALSE(lc.StartDownload(ctrl.get(), rx.get(), "x.cfg", nullptr));
  EXPECT_FALSE(lc.StartDownload(ctrl.get(), rx.get(), "x.cfg", &none));
  EXPECT_FALSE(lc.StartDownload(ctrl.get(), nullptr, "x.cfg", &one));
  EXPECT_FALSE(lc.StartUpload(nullptr, rx.get(), "x.cfg", &sel, TCfgULRec{}));
  EXPECT_FALSE(lc.StartUpload(ctrl.get(), rx.get(), "x.cfg", nullptr, TCfgULRec{}));
  // A refused start reports nothing, not even a created or destroyed event; the false it returns
  // is the only sign.
  EXPECT_TRUE(rx->events.empty());
  lc.Abort(TAbort::tAll);  // nothing runs: nothing happens
  // With nothing running Stop still returns true here, unlike TIdentifyThreadCtrl::Stop, which
  // returns false in that state.
  EXPECT_TRUE(lc.Stop());
  EXPECT_EQ(lc.IntStatus(), TLoadStatus::tNothing);
}

}  // namespace
