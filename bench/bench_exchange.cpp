// SPDX-License-Identifier: GPL-3.0-or-later
// One bus exchange, measured.
//  1. Real-time line (the simulator paces every byte): a RAM read at 19200 and
//     4800 baud through the controller and the driver, against the wire time
//     (bytes x 10 bits / baud + the simulator's turnaround).
//  2. Fast line over a pseudo-terminal: the software overhead of one block
//     read of 16 words (controller + driver + simulator), side by side with a
//     Modbus RTU client and server reading 16 registers over a pseudo-terminal.
//  3. Fast line over TCP: the same driver exchange through the gateway.
// Arguments pick the parts: realtime, fast, tcp (none: all).
//
// System calls per driver exchange (2026-12-22; strace -c -f and strace -ff
// over `bench_exchange fast`, 7250 exchanges, and `tcp`, 3650; exchanging
// thread and receive thread together):
//                  epoll_ctl  read/recv (EAGAIN)  write/send  ppoll  epoll_wait  total
//   before pty+TCP    2          2 (1)               1          1       0          6
//   after  pty        0.02       2 (1)               1          1       0.22-0.25  4.3
//   after  TCP        0.00       2 (1)               1          1       0.16-0.17  4.2
// (two runs each). Back-to-back exchanges no longer disarm and re-arm the
// receive thread's watch; its epoll_wait is a 2 ms timer during such a run
// (strace's slowing inflates it; counted with perf at full speed: 0.04). The
// read before the write stays: a byte that came before the exchange must not
// pass for its echo. Real-time lines (exchanges of milliseconds) keep their
// 2 epoll_ctl.
// Fast-line latency, 10 interleaved runs each (median of the runs' medians,
// shared machine at load 22): pty controller+driver 60.4 -> 57.7 us, driver
// alone 58.5 -> 56.0 us, TCP 28.0 -> 27.3 us; real-time lines unchanged.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus/Vorn30Dyn.h"
#include "bus/VornCtrls.h"
#include "common/BenchBus.h"
#include "settings/VornSerialData.h"
#include "settings/VornSettings.h"
#include "sim/Simulator.h"

#ifdef VORN_HAVE_MODBUS
#include <modbus/modbus.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

const char* kScenario = R"([module pump]
group = 5
station = 12
type = PX1
ram.0010 = 1234
ram.0100 = 0001 0002 0003 0004 0005 0006 0007 0008 0009 000A 000B 000C 000D 000E 000F 0010
)";

struct Stats {
  double median = 0, mean = 0, min = 0, max = 0;
};

Stats Summarise(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.min = v.front();
  s.max = v.back();
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  return s;
}

double UsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A simulated installation on a pseudo-terminal registered as COM7 in a
// temporary settings folder.
struct Installation {
  std::string dir;
  vornsim::Simulator sim;
  TVornDriver driver;
  std::unique_ptr<TSettings> settings;
  std::unique_ptr<TVornCtrl> ctrl;
  bool ok = false;

  explicit Installation(bool realTime) {
    dir = vornbench::MakeSettingsDir("vornbench-XXXXXX", false);
    if (dir.empty()) return;
    std::string err;
    if (!sim.loadScenario(kScenario, &err) || !sim.openPty(dir + "/ttyVORN0", "COM7", "", &err)) {
      std::fprintf(stderr, "simulator: %s\n", err.c_str());
      return;
    }
    sim.setRealTime(realTime);
    if (!sim.start()) return;
    // $VORN_DRIVER names another library to measure, as it does for the program.
    const char* env = getenv("VORN_DRIVER");
    const QString lib =
        env != nullptr && *env != '\0' ? QString::fromLocal8Bit(env) : QStringLiteral(VORN_DRIVER_PATH);
    if (BindDriverLibraryAt(lib, driver) != VORN_BIND_OK) {
      std::fprintf(stderr, "driver %s not bound\n", lib.toLocal8Bit().constData());
      return;
    }
    settings = std::make_unique<TSettings>(QString::fromStdString(dir + "/VORNBus.ini"));
    settings->LoadDefault();
    settings->SerialData()->SetCOMPort(QStringLiteral("COM7"));
    settings->SerialData()->SetTimeOut(500);
    settings->SerialData()->SetRepeats(1);
    ok = true;
  }
  bool Open(int baud) {
    ctrl.reset();
    settings->SerialData()->SetBaudrate(baud);
    ctrl = std::make_unique<TVornCtrl>(settings.get(), &driver);
    return ctrl->Setup();
  }
  ~Installation() {
    ctrl.reset();
    sim.stop();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

void RealTime() {
  std::printf("Real-time line: RAM read of one word (9 bytes out, 6 back) through controller and driver\n");
  std::printf("  %-6s %10s %12s %12s %10s %8s\n", "baud", "wire ms", "median ms", "mean ms", "above ms",
              "ratio");
  Installation inst(true);
  if (!inst.ok) {
    std::printf("  (no installation)\n");
    return;
  }
  TSel sel(5, 12);
  for (int baud : {19200, 4800}) {
    if (!inst.Open(baud)) {
      std::printf("  %-6d bus did not open\n", baud);
      continue;
    }
    quint16 v = 0;
    inst.ctrl->RamRead(&sel, 0x10, v);  // warm-up
    const int n = baud == 19200 ? 100 : 40;
    std::vector<double> ms;
    int bad = 0;
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      if (inst.ctrl->RamRead(&sel, 0x10, v) != tOK || v != 0x1234) ++bad;
      ms.push_back(UsSince(t0) / 1000.0);
    }
    const double wire = 15 * 10.0 * 1000.0 / baud + inst.sim.turnaroundUs() / 1000.0;
    Stats s = Summarise(ms);
    std::printf("  %-6d %10.2f %12.2f %12.2f %10.2f %8.3f%s\n", baud, wire, s.median, s.mean, s.median - wire,
                s.median / wire, bad ? "  (failed exchanges!)" : "");

    // The same frame from a bare client on the line: what the simulator's
    // own pacing adds, without controller and driver.
    inst.ctrl->ExitVornBus();
    const std::vector<uint8_t> frame = vornsim::MakeFrame(5, 12, "0010");
    int fd = ::open((inst.dir + "/ttyVORN0").c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) continue;
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, baud == 19200 ? B19200 : B4800);
    tcsetattr(fd, TCSANOW, &t);
    ms.clear();
    bad = 0;
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) ++bad;
      size_t got = 0;
      uint8_t buf[64];
      while (got < 15) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) break;
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k <= 0) break;
        got += static_cast<size_t>(k);
      }
      if (got != 15) ++bad;
      ms.push_back(UsSince(t0) / 1000.0);
    }
    ::close(fd);
    Stats f = Summarise(ms);
    std::printf("  %-6s %10s %12.2f %12.2f %10.2f %8.3f  (bare client)%s\n", "", "", f.median, f.mean,
                f.median - wire, f.median / wire, bad ? "  (failed exchanges!)" : "");
  }
}

// One way of reading 16 words, timed in batches.
struct Reader {
  virtual ~Reader() = default;
  virtual bool Read() = 0;  // one exchange; false when it failed
};

struct CtrlReader : Reader {
  TVornCtrl& c;
  TSel sel{5, 12};
  explicit CtrlReader(TVornCtrl& ctrl) : c(ctrl) {}
  bool Read() override {
    quint16 vals[16];
    int count = 16;
    return c.RamRead(&sel, 0x100, count, vals) == tOK && count == 16 && vals[15] == 0x10;
  }
};

// The same frame straight through the driver, without the controller.
struct DriverReader : Reader {
  const TVornDriver& d;
  int h;
  QByteArray msg{
      "\xC0\x45\x0C"
      "0100LF\xBC",
      10};
  DriverReader(const TVornDriver& drv, int busH) : d(drv), h(busH) {
    uint8_t sum = 0;
    for (int i = 1; i < msg.size(); ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(msg[i]));
    msg.append(static_cast<char>(~sum & 0x7F));
  }
  bool Read() override {
    char reply[81];
    int32_t len = 80, failed = -1;
    d.VornGenMsg(h, msg.constData(), reply, msg.size(), &len, -1, &failed);
    return failed == 0 && len == 16 * 4 + 2;
  }
};

// The floor: one thread writing the frame to the line and reading echo and
// reply itself, no driver at all; what is left above it is the driver's.
struct BareReader : Reader {
  int fd;
  QByteArray msg;
  explicit BareReader(const std::string& dev, const QByteArray& frame) : msg(frame) {
    fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return;
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B19200);
    tcsetattr(fd, TCSANOW, &t);
  }
  ~BareReader() override {
    if (fd >= 0) ::close(fd);
  }
  bool Read() override {
    if (fd < 0) return false;
    if (::write(fd, msg.constData(), static_cast<size_t>(msg.size())) != msg.size()) return false;
    const size_t want = static_cast<size_t>(msg.size()) + 16 * 4 + 2;
    size_t got = 0;
    uint8_t buf[256];
    while (got < want) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0) return false;
      ssize_t k = ::read(fd, buf, sizeof buf);
      if (k <= 0) return false;
      got += static_cast<size_t>(k);
    }
    return got == want;
  }
};

#ifdef VORN_HAVE_MODBUS
// A Modbus RTU client on the slave side of a pseudo-terminal and a server
// (its own thread) on the master side, reading 16 holding registers.
struct ModbusReader : Reader {
  int master = -1;
  modbus_t* srv = nullptr;
  modbus_t* cli = nullptr;
  modbus_mapping_t* map = nullptr;
  std::thread server;
  bool ok = false;

  ModbusReader() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    std::string slave = ptsname(master);
    srv = modbus_new_rtu("/dev/null", 19200, 'N', 8, 1);
    map = modbus_mapping_new(0, 0, 64, 0);
    for (int i = 0; i < 16; ++i) map->tab_registers[i] = static_cast<uint16_t>(i + 1);
    modbus_set_slave(srv, 1);
    modbus_set_socket(srv, master);
    server = std::thread([this] {
      uint8_t q[MODBUS_RTU_MAX_ADU_LENGTH];
      for (;;) {
        int rc = modbus_receive(srv, q);
        if (rc > 0)
          modbus_reply(srv, q, rc, map);
        else if (rc < 0 && errno != EMBBADCRC)
          break;  // the master was closed
      }
    });
    cli = modbus_new_rtu(slave.c_str(), 19200, 'N', 8, 1);
    modbus_set_slave(cli, 1);
    modbus_set_response_timeout(cli, 0, 500000);
    ok = modbus_connect(cli) == 0;
  }
  ~ModbusReader() override {
    if (cli) {
      modbus_close(cli);
      modbus_free(cli);
    }
    if (master >= 0) ::close(master);  // ends the server's wait
    if (server.joinable()) server.join();
    if (map) modbus_mapping_free(map);
    if (srv) modbus_free(srv);
  }
  bool Read() override {
    uint16_t regs[16];
    return ok && modbus_read_registers(cli, 0, 16, regs) == 16 && regs[15] == 16;
  }
};
#endif

// Median time of one exchange (us) in a batch; failures counted.
double Batch(Reader& r, int n, int* bad) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    if (!r.Read()) ++*bad;
    us.push_back(UsSince(t0));
  }
  return Summarise(us).median;
}

void Row(const char* name, const std::vector<double>& medians, int bad) {
  Stats s = Summarise(medians);
  std::printf("  %-36s %10.1f %10.1f %10.1f%s\n", name, s.median, s.min, s.max,
              bad ? "  (failed exchanges!)" : "");
}

void Fast() {
  const int rounds = 12, n = 300;
  std::printf(
      "\nFast line over a pseudo-terminal: one read of 16 words/registers, microseconds per exchange\n");
  std::printf("  (%d interleaved batches of %d; median of the batch medians, best and worst batch)\n", rounds,
              n);
  std::printf("  %-36s %10s %10s %10s\n", "", "median", "best", "worst");
  Installation inst(false);
  if (!inst.ok || !inst.Open(19200)) {
    std::printf("  (no installation)\n");
    return;
  }
  CtrlReader ours(*inst.ctrl);
  DriverReader raw(inst.driver, inst.ctrl->BusH());
#ifdef VORN_HAVE_MODBUS
  ModbusReader peer;
#endif
  std::vector<double> mOurs, mRaw, mPeer;
  int bOurs = 0, bRaw = 0, bPeer = 0;
  for (int i = 0; i < 50; ++i) {
    ours.Read();
#ifdef VORN_HAVE_MODBUS
    peer.Read();
#endif
  }
  for (int r = 0; r < rounds; ++r) {
    mOurs.push_back(Batch(ours, n, &bOurs));
    mRaw.push_back(Batch(raw, n, &bRaw));
#ifdef VORN_HAVE_MODBUS
    mPeer.push_back(Batch(peer, n, &bPeer));
#endif
  }
  Row("VORN controller+driver+simulator", mOurs, bOurs);
  Row("  of which driver+simulator", mRaw, bRaw);
  // The floor needs the line to itself.
  QByteArray frame = raw.msg;
  inst.ctrl->ExitVornBus();
  {
    BareReader bare(inst.dir + "/ttyVORN0", frame);
    std::vector<double> mBare;
    int bBare = 0;
    for (int r = 0; r < rounds; ++r) mBare.push_back(Batch(bare, n, &bBare));
    Row("  floor: bare client+simulator", mBare, bBare);
  }
#ifdef VORN_HAVE_MODBUS
  Row("libmodbus RTU client+server", mPeer, bPeer);
  const double peerUs = Summarise(mPeer).median;
  if (peerUs > 0) std::printf("  ours / libmodbus: %.2f\n", Summarise(mOurs).median / peerUs);
#else
  std::printf("  (libmodbus not found: no comparison)\n");
#endif
  const double oursUs = Summarise(mOurs).median;
  std::printf("  overhead limit 2000 us per exchange: %s\n",
              oursUs > 0 && oursUs <= 2000 ? "met" : "NOT MET");
}

// The same driver exchange through the simulator's TCP gateway (no echo),
// beside a bare client on the same connection kind.
void FastTcp() {
  const int rounds = 12, n = 300;
  std::printf("\nFast line over TCP (the gateway): one read of 16 words, microseconds per exchange\n");
  std::printf("  %-36s %10s %10s %10s\n", "", "median", "best", "worst");
  Installation inst(false);
  const int port = inst.ok ? inst.sim.listenTcp(0) : -1;
  const int h = port > 0 ? inst.driver.InitVornNet("127.0.0.1", port, 500, "COM1", 4800) : -1;
  if (h <= 0) {
    std::printf("  (no gateway)\n");
    return;
  }
  inst.driver.SetVornTimeout(h, 500);
  inst.driver.SetNrOfRepeats(h, 1);
  DriverReader raw(inst.driver, h);
  for (int i = 0; i < 50; ++i) raw.Read();
  std::vector<double> m;
  int bad = 0;
  for (int r = 0; r < rounds; ++r) m.push_back(Batch(raw, n, &bad));
  Row("driver+simulator over TCP", m, bad);
  inst.driver.ExitVornBus(h);
}

}  // namespace

// Arguments pick the parts (realtime, fast, tcp); none runs them all.
int main(int argc, char** argv) {
  auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == part) return true;
    return false;
  };
  if (wanted("realtime")) RealTime();
  if (wanted("fast")) Fast();
  if (wanted("tcp")) FastTcp();
  return 0;
}
