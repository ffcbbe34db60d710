// SPDX-License-Identifier: GPL-3.0-or-later
// The control channel (commands as text, also over the local socket) and the
// vornsim program itself.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "SimTestUtil.h"

namespace {

using vornsim::Simulator;

// One module at group 3, station 4. The tests below rely on these values: the socket test looks
// for `3.4 "PX1"` and a count of one module, the save test for the item text Pump.
const char* kOne = "[module pump]\ngroup = 3\nstation = 4\ntype = PX1\nitem = Pump\n";

// The rows run in order against one simulator, so each sees what the earlier ones left behind.
// `ram pump 10` reads back the BEEF written just before it, and `add group=99` expects two modules
// because valve has joined pump. A new row in the middle can change what later rows must expect.
TEST(SimControl, CommandsChangeTheInstallation) {
  Simulator sim;
  ASSERT_TRUE(sim.loadScenario(kOne));
  const int pump = sim.moduleByName("pump");
  struct {
    std::string line;
    std::string answer;  // the answer starts with this
    // Runs after the command and reads the live simulator. For a refused command it shows that the
    // state stayed: `baud pump 1000` answers ERR and the rate is still the 0 set by `any`.
    std::function<bool()> check;
  } cases[] = {
      {"press pump", "OK", [&] { return sim.button(pump); }},
      {"release " + std::to_string(pump), "OK", [&] { return !sim.button(pump); }},
      {"silent pump on", "OK", [&] { return sim.info(pump)->silent; }},
      {"silent pump off", "OK", [&] { return !sim.info(pump)->silent; }},
      {"slow pump 250", "OK", [&] { return sim.info(pump)->delayMs == 250; }},
      {"baud pump 9600", "OK", [&] { return sim.info(pump)->baud == 9600; }},
      {"baud pump any", "OK", [&] { return sim.info(pump)->baud == 0; }},
      {"baud pump 1000", "ERR", [&] { return sim.info(pump)->baud == 0; }},
      {"ram pump 10 BEEF", "OK", [&] { return sim.ram(pump, 0x10) == 0xBEEF; }},
      {"ram pump 10", "OK BEEF", [] { return true; }},
      {"eeprom pump $3FFF 1", "OK", [&] { return sim.eeprom(pump, 0x3FFF) == 1; }},
      {"eeprom pump 4000 1", "ERR", [] { return true; }},
      {"item pump \"New item\"", "OK", [&] { return sim.itemText(pump) == "New item"; }},
      {"item pump", "OK New item", [] { return true; }},
      {"text pump Hall two", "OK", [&] { return sim.freeText(pump) == "Hall two"; }},
      {"plc pump P1", "OK", [&] { return sim.plcName(pump) == "P1"; }},
      {"bus shorted", "OK", [&] { return sim.busFault() == vornsim::BusFault::Shorted; }},
      {"bus ok", "OK", [&] { return sim.busFault() == vornsim::BusFault::None; }},
      {"bus broken", "ERR", [] { return true; }},
      {"noise 2", "ERR", [] { return true; }},
      {"noise 0.5 9", "OK", [] { return true; }},
      {"noise 0", "OK", [] { return true; }},
      {"gateway baud 19200", "OK", [&] { return sim.gatewayBaud() == 19200; }},
      {"realtime on", "OK", [&] { return sim.realTime(); }},
      {"realtime off", "OK", [&] { return !sim.realTime(); }},
      {"turnaround 700", "OK", [&] { return sim.turnaroundUs() == 700; }},
      {"add group=9 station=2 type=VL2 \"item=Inlet valve\" name=valve", "OK",
       [&] {
         // The quotes in the command enclose the whole `item=Inlet valve`, so the space stays part
         // of the value.
         return sim.modulesAt(9, 2).size() == 1 && sim.itemText(sim.moduleByName("valve")) == "Inlet valve";
       }},
      {"add group=99", "ERR bad group", [&] { return sim.moduleIds().size() == 2; }},
      {"clone valve", "OK", [&] { return sim.modulesAt(9, 2).size() == 2; }},
      {"list", "", [] { return true; }},
      {"remove valve", "OK",
       [&] { return sim.moduleByName("valve") < 0 && sim.modulesAt(9, 2).size() == 1; }},
      {"restart nobody", "ERR no module nobody", [] { return true; }},
      {"fly", "ERR unknown command", [] { return true; }},
      {"trace clear", "OK", [&] { return sim.traceSize() == 0; }},
  };
  for (const auto& c : cases) {
    const std::string a = sim.command(c.line);
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test. An empty expected answer matches anything; the list row uses that and
    // leaves the judging to the check of the last line.
    EXPECT_EQ(a.rfind(c.answer, 0), 0u) << c.line << " answered: " << a;
    EXPECT_TRUE(c.check()) << c.line;
    // Every answer ends with a line that starts with OK or ERR.
    const std::string last = a.substr(a.rfind('\n') == std::string::npos ? 0 : a.rfind('\n') + 1);
    // An answer without a line break counts as its own last line. One that ended in a line break
    // would leave an empty last line and fail here.
    EXPECT_TRUE(last.rfind("OK", 0) == 0 || last.rfind("ERR", 0) == 0) << c.line;
  }
}

// Changes the state by commands, saves it as text and loads that text into a second simulator,
// which must then show the same state.
TEST(SimControl, SaveGivesAScenarioOfTheStateNow) {
  Simulator sim;
  ASSERT_TRUE(sim.loadScenario(kOne));
  sim.command("ram pump 10 1234");
  sim.command("eeprom pump 1 0900");    // moved to station 9
  sim.command("eeprom pump 120 0107");  // a free text no scenario key can carry
  std::string saved = sim.command("save");
  // The answer is the scenario text followed by the status word. An answer shorter than two
  // characters would make substr throw, as the subtraction wraps around.
  ASSERT_EQ(saved.substr(saved.size() - 2), "OK");
  // The status word is not scenario text and has to go before the answer is loaded.
  saved.resize(saved.size() - 2);
  Simulator again;
  std::string err;
  ASSERT_TRUE(again.loadScenario(saved, &err)) << err << "\n" << saved;
  const int id = again.moduleByName("pump");
  ASSERT_GT(id, 0);
  EXPECT_EQ(again.ram(id, 0x10), 0x1234);
  // Comparing the whole list also shows that no second module sits at 3.9. The station comes from
  // the high byte of the EEPROM word: 0900 gives 9.
  EXPECT_EQ(again.modulesAt(3, 9), std::vector<int>{id});
  EXPECT_EQ(again.itemText(id), "Pump");
  EXPECT_EQ(again.eeprom(id, 0x120), 0x0107);
}

TEST(SimControl, LocalSocketAnswersEachLine) {
  SimHarness h(kOne);
  ASSERT_TRUE(h.ok()) << h.error();
  const std::string path = h.dir() + "/ctl.sock";
  std::string err;
  ASSERT_TRUE(h.sim().listenControl(path, &err)) << err;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Cuts a path that is too long and still ends it with a zero byte; the connect below would then
  // look for a different name.
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Both commands go out in one write, so the receiver has to split them at the line breaks and
  // answer each.
  const std::string cmds = "press pump\nlist\n";
  ASSERT_EQ(write(fd, cmds.data(), cmds.size()), static_cast<ssize_t>(cmds.size()));
  std::string got;
  char buf[512];
  // A stream socket may hand over the answers in pieces of any size, so they are gathered until
  // the closing line of the list has come.
  while (got.find("OK 1 modules") == std::string::npos) {
    pollfd pf{fd, POLLIN, 0};
    // The five seconds count anew for each piece, not for the whole answer.
    ASSERT_GT(poll(&pf, 1, 5000), 0) << got;
    const ssize_t n = read(fd, buf, sizeof buf);
    // Zero means the other end has closed; without this check the loop would spin on a closed
    // connection.
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(got.rfind("OK\n", 0), 0u) << got;
  EXPECT_NE(got.find("3.4 \"PX1\" any button"), std::string::npos) << got;
  EXPECT_TRUE(h.sim().button(h.sim().moduleByName("pump")));
}

// The link and the socket replace only an old link or socket of theirs,
// never a file that happens to have the name.
TEST(SimPorts, DoNotReplaceOtherFiles) {
  // The harness starts with neither pseudo-terminal nor gateway, so the test can call openPty
  // itself with paths of its choice.
  SimHarness h(kOne, [] {
    SimHarnessOptions o;
    o.pty = false;
    o.tcp = false;
    return o;
  }());
  ASSERT_TRUE(h.ok()) << h.error();
  const std::string file = h.dir() + "/precious";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("keep", f);
  std::fclose(f);
  std::string err;
  EXPECT_FALSE(h.sim().openPty(file, "", "", &err));
  EXPECT_NE(err.find("not a link"), std::string::npos) << err;
  EXPECT_FALSE(h.sim().listenControl(file, &err));
  EXPECT_NE(err.find("not a socket"), std::string::npos) << err;
  // Still the four bytes of "keep": both refusals came before anything was written or truncated.
  EXPECT_EQ(std::filesystem::file_size(file), 4u);
  // An old link of a simulator that is gone is taken over.
  const std::string link = h.dir() + "/tty";
  // The link's target does not exist, as when the device behind it has gone.
  std::filesystem::create_symlink("/dev/pts/does-not-exist", link);
  EXPECT_TRUE(h.sim().openPty(link, "", "", &err)) << err;
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), h.sim().ptyDevice());
  h.sim().stop();
  // symlink_status looks at the link itself. Following it instead would report a dangling link as
  // missing, and a link left behind by stop would go unnoticed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

std::string Program() {
  return std::string(VORN_BINARY_DIR) + "/bin/vornsim";
}

TEST(SimProgram, HelpExplainsOptionsAndCommands) {
  if (!std::filesystem::exists(Program())) GTEST_SKIP() << "vornsim not built";
  FILE* p = popen((Program() + " --help").c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives the wait status; zero means the program ended normally with exit code 0.
  EXPECT_EQ(pclose(p), 0);
  for (const char* word :
       {"--realtime", "--fast", "--tcp", "--com", "--control", "press", "gateway drop", "$FFFF"})
    EXPECT_NE(out.find(word), std::string::npos) << word;
}

// The program serves the sample over its gateway port until it is told to stop.
TEST(SimProgram, ServesTheSampleOverTcp) {
  if (!std::filesystem::exists(Program())) GTEST_SKIP() << "vornsim not built";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string sample = std::string(VORN_SOURCE_DIR) + "/sim/scenarios/sample.vsim";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child's standard output becomes the pipe. If execl fails, _exit ends the child at once;
  // returning would run the remaining tests a second time in the copied process.
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    // Port 0 lets the system choose a free port, so the real number has to be read from the
    // program's output.
    execl(Program().c_str(), "vornsim", sample.c_str(), "--no-pty", "--tcp", "0", "--no-stdin", nullptr);
    _exit(127);
  }
  // While the parent held a write end, read would not report end of file even after the program
  // had died.
  close(out[1]);
  std::string got;
  std::smatch m;
  const std::regex portLine("gateway 127\\.0\\.0\\.1:(\\d+)");
  char buf[256];
  while (!std::regex_search(got, m, portLine)) {
    pollfd pf{out[0], POLLIN, 0};
    // A timeout or end of file leaves the loop without failing, so that the assertion after it can
    // print what did arrive.
    if (poll(&pf, 1, 10000) <= 0) break;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  // The match points into got, so got must not change until the port number has been copied out.
  ASSERT_TRUE(std::regex_search(got, m, portLine)) << got;
  auto line = RawLine::Tcp(std::stoi(m[1].str()));
  ASSERT_TRUE(line);
  EXPECT_EQ(ReplyData(line->exchange(vornsim::MakeFrame(0, 5, "\x05"), 2000).reply), "Q58");
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // Closed only after the program has ended: output written during its shutdown would otherwise
  // hit a pipe without a reader and raise SIGPIPE.
  close(out[0]);
  // Requires a normal exit with code 0; a program simply killed by SIGTERM would fail the
  // WIFEXITED part.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
