// SPDX-License-Identifier: GPL-3.0-or-later
// The vornsim program as a process: what it leaves behind when it ends (by a
// signal, or killed) and how it behaves when it runs out of descriptors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RawLine.h"
#include "sim/Frame.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Program() {
  return std::string(VORN_BINARY_DIR) + "/bin/vornsim";
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A vornsim child with its standard output on a pipe.
class SimProcess {
 public:
  // fdLimit > 0: the child's RLIMIT_NOFILE (as `ulimit -n`).
  bool Start(const std::vector<std::string>& args, rlim_t fdLimit = 0) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (fdLimit > 0) {
        rlimit rl{fdLimit, fdLimit};
        setrlimit(RLIMIT_NOFILE, &rl);
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>("vornsim"));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(Program().c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    return true;
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // Reads the output until it matches (10 s at most).
  bool WaitFor(const std::regex& re, std::smatch* m = nullptr) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    std::smatch local;
    std::smatch& mm = m ? *m : local;
    while (!std::regex_search(got_, mm, re)) {
      pollfd pf{out_, POLLIN, 0};
      if (Clock::now() > end || poll(&pf, 1, 100) < 0) return false;
      if (!(pf.revents & (POLLIN | POLLHUP))) continue;
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      got_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Sends sig and waits for the end; the exit status.
  int End(int sig) {
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return got_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string got_;
};

// Processor time the process has used so far (user and system), in ms.
long CpuMs(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int field = 3; field <= 15 && (in >> f); ++field) {
    if (field == 14) utime = std::stol(f);
    if (field == 15) stime = std::stol(f);
  }
  return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

// A connection that the kernel has queued (connect done), or -1 when the
// listener's queue is full (it waits at most 200 ms).
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  pollfd pf{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  if (errno == EINPROGRESS && poll(&pf, 1, 200) == 1 &&
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
    return fd;
  close(fd);
  return -1;
}

class SimProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(Program())) GTEST_SKIP() << "vornsim not built";
    char tmpl[] = "/tmp/vornsim-proc-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    map = dir + "/serialcomm.ini";
    sample = std::string(VORN_SOURCE_DIR) + "/sim/scenarios/sample.vsim";
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  // The pty's simulator, registered as com; answers its device.
  std::string StartPty(SimProcess& p, const std::string& com) {
    EXPECT_TRUE(p.Start({sample, "--com", com, "--map", map, "--no-stdin"}));
    std::smatch m;
    EXPECT_TRUE(p.WaitFor(std::regex("pty (/dev/pts/\\d+) registered"), &m)) << p.output();
    return m.size() > 1 ? m[1].str() : std::string();
  }
  bool Maps(const std::string& com, const std::string& dev) {
    return ReadFile(map).find(com + "=" + dev + "\n") != std::string::npos;
  }

  std::string dir, map, sample;
};

// Ended by a signal, the simulator takes its name out of the port map: a
// later pseudo-terminal of that number is somebody's terminal.
TEST_F(SimProcessTest, EndingBySignalRemovesItsPortMapEntry) {
  { std::ofstream(map) << "; the user's own map\nCOM3=/dev/ttyS2\n"; }
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    SimProcess p;
    const std::string dev = StartPty(p, "COM7");
    ASSERT_FALSE(dev.empty());
    EXPECT_TRUE(Maps("COM7", dev)) << ReadFile(map);
    const int status = p.End(sig);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(map).find("COM7="), std::string::npos) << ReadFile(map);
    EXPECT_TRUE(Maps("COM3", "/dev/ttyS2")) << "the user's own entries stay";
    EXPECT_NE(ReadFile(map).find("; the user's own map"), std::string::npos);
  }
}

// Killed, it cannot: the next simulator that starts finds the entry of a
// simulator that is gone and removes it, and leaves a live one's alone.
TEST_F(SimProcessTest, StaleEntryOfAKilledSimulatorIsRemovedByTheNext) {
  SimProcess live, killed;
  const std::string liveDev = StartPty(live, "COM5");
  const std::string deadDev = StartPty(killed, "COM7");
  ASSERT_FALSE(liveDev.empty());
  ASSERT_FALSE(deadDev.empty());
  killed.End(SIGKILL);
  EXPECT_TRUE(Maps("COM7", deadDev)) << "nothing could remove it";

  SimProcess next;
  const std::string nextDev = StartPty(next, "COM8");
  ASSERT_FALSE(nextDev.empty());
  const std::string text = ReadFile(map);
  EXPECT_EQ(text.find("COM7="), std::string::npos) << text;
  EXPECT_TRUE(Maps("COM5", liveDev)) << text;
  EXPECT_TRUE(Maps("COM8", nextDev)) << text;
  next.End(SIGTERM);
  live.End(SIGTERM);
  for (const char* com : {"COM5=", "COM8="})
    EXPECT_EQ(ReadFile(map).find(com), std::string::npos) << ReadFile(map);
}

// Out of descriptors (ulimit -n), the gateway refuses nobody by spinning: it
// backs off, serves the clients it has, and takes new ones once some leave.
TEST_F(SimProcessTest, GatewayBacksOffWhenOutOfDescriptors) {
  SimProcess p;
  ASSERT_TRUE(p.Start({sample, "--no-pty", "--tcp", "0", "--no-stdin"}, 24));
  std::smatch m;
  ASSERT_TRUE(p.WaitFor(std::regex("gateway 127\\.0\\.0\\.1:(\\d+)"), &m)) << p.output();
  const int port = std::stoi(m[1].str());
  // More clients than it has descriptors for: the rest wait in the backlog.
  std::vector<int> clients;
  for (int i = 0; i < 40; ++i) {
    const int fd = Connect(port);
    if (fd >= 0) clients.push_back(fd);
  }
  ASSERT_GE(clients.size(), 20u) << "more clients than descriptors";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long before = CpuMs(p.pid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = CpuMs(p.pid()) - before;
  const long wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_LT(used, wall / 5) << "ms of processor time in " << wall << " ms";
  for (int fd : clients) close(fd);
  // Once they have left, a new client is served.
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    auto line = RawLine::Tcp(port);
    served = line && !line->exchange(vornsim::MakeFrame(0, 5, "\x05"), 1000).reply.empty();
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(WEXITSTATUS(p.End(SIGTERM)), 0);
}

}  // namespace
