// One bus exchange, measured.
//  1. Real-time line (the simulator paces every byte): a RAM read at 19200 and
//     4800 baud through the controller and the driver, against the wire time
//     (bytes x 10 bits / baud + the simulator's turnaround).
//  2. Fast line over a pseudo-terminal: the software overhead of one block
//     read of 16 words (controller + driver + simulator), side by side with a
//     Modbus RTU client and server reading 16 registers over a pseudo-terminal.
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

double UsSince(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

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
    std::string tmpl = (std::filesystem::temp_directory_path() / "vornbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    setenv("VORN_CONFIG_DIR", dir.c_str(), 1);
    setenv("VORN_SERIALCOMM", (dir + "/serialcomm.ini").c_str(), 1);
    std::string err;
    if (!sim.loadScenario(kScenario, &err) || !sim.openPty(dir + "/ttyVORN0", "COM7", "", &err)) {
      std::fprintf(stderr, "simulator: %s\n", err.c_str());
      return;
    }
    sim.setRealTime(realTime);
    if (!sim.start()) return;
    // $VORN_DRIVER names another library to measure, as it does for the program.
    const char* env = getenv("VORN_DRIVER");
    const QString lib = env != nullptr && *env != '\0' ? QString::fromLocal8Bit(env) : QStringLiteral(VORN_DRIVER_PATH);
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
  std::printf("  %-6s %10s %12s %12s %8s\n", "baud", "wire ms", "median ms", "mean ms", "ratio");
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
    std::printf("  %-6d %10.2f %12.2f %12.2f %8.3f%s\n", baud, wire, s.median, s.mean, s.median / wire,
                bad ? "  (failed exchanges!)" : "");
  }
}

double OursFast(int n) {
  Installation inst(false);
  if (!inst.ok || !inst.Open(19200)) return -1;
  TSel sel(5, 12);
  quint16 vals[16];
  for (int i = 0; i < 50; ++i) {
    int count = 16;
    inst.ctrl->RamRead(&sel, 0x100, count, vals);
  }
  std::vector<double> us;
  int bad = 0;
  for (int i = 0; i < n; ++i) {
    int count = 16;
    auto t0 = Clock::now();
    if (inst.ctrl->RamRead(&sel, 0x100, count, vals) != tOK || count != 16 || vals[15] != 0x10) ++bad;
    us.push_back(UsSince(t0));
  }
  Stats s = Summarise(us);
  std::printf("  %-34s %10.1f %10.1f %10.1f%s\n", "VORN controller+driver+simulator", s.median, s.mean, s.max,
              bad ? "  (failed exchanges!)" : "");
  // The same frame straight through the driver, without the controller.
  const QByteArray frame("\xC0\x45\x0C" "0100LF\xBC", 10);
  QByteArray msg = frame;
  {
    uint8_t sum = 0;
    for (int i = 1; i < msg.size(); ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(msg[i]));
    msg.append(static_cast<char>(~sum & 0x7F));
  }
  us.clear();
  bad = 0;
  for (int i = 0; i < n; ++i) {
    char reply[81];
    int32_t len = 80, failed = -1;
    auto t0 = Clock::now();
    inst.driver.VornGenMsg(inst.ctrl->BusH(), msg.constData(), reply, msg.size(), &len, -1, &failed);
    us.push_back(UsSince(t0));
    if (failed != 0 || len != 16 * 4 + 2) ++bad;
  }
  Stats r = Summarise(us);
  std::printf("  %-34s %10.1f %10.1f %10.1f%s\n", "  of which driver+simulator", r.median, r.mean, r.max,
              bad ? "  (failed exchanges!)" : "");
  inst.ctrl->ExitVornBus();

  // The floor: one thread writing the frame to the line and reading echo and
  // reply itself, no driver at all; what is left above it is the driver's.
  int fd = ::open((inst.dir + "/ttyVORN0").c_str(), O_RDWR | O_NOCTTY);
  if (fd >= 0) {
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B19200);
    tcsetattr(fd, TCSANOW, &t);
    us.clear();
    bad = 0;
    const size_t want = static_cast<size_t>(msg.size()) + 16 * 4 + 2;
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      if (::write(fd, msg.constData(), static_cast<size_t>(msg.size())) != msg.size()) ++bad;
      size_t got = 0;
      uint8_t buf[256];
      while (got < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) break;
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k <= 0) break;
        got += static_cast<size_t>(k);
      }
      if (got != want) ++bad;
      us.push_back(UsSince(t0));
    }
    ::close(fd);
    Stats f = Summarise(us);
    std::printf("  %-34s %10.1f %10.1f %10.1f%s\n", "  floor: bare client+simulator", f.median, f.mean, f.max,
                bad ? "  (failed exchanges!)" : "");
  }
  return s.median;
}

#ifdef VORN_HAVE_MODBUS
double ModbusFast(int n) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  std::string slave = ptsname(master);
  // Server on the master side of the pseudo-terminal.
  modbus_t* srv = modbus_new_rtu("/dev/null", 19200, 'N', 8, 1);
  modbus_mapping_t* map = modbus_mapping_new(0, 0, 64, 0);
  for (int i = 0; i < 16; ++i) map->tab_registers[i] = static_cast<uint16_t>(i + 1);
  modbus_set_slave(srv, 1);
  modbus_set_socket(srv, master);
  const int total = n + 50;
  std::thread server([&] {
    uint8_t q[MODBUS_RTU_MAX_ADU_LENGTH];
    for (int i = 0; i < total; ++i) {
      int rc = modbus_receive(srv, q);
      if (rc > 0) modbus_reply(srv, q, rc, map);
      else if (rc < 0 && errno != EMBBADCRC) break;
    }
  });
  modbus_t* cli = modbus_new_rtu(slave.c_str(), 19200, 'N', 8, 1);
  modbus_set_slave(cli, 1);
  modbus_set_response_timeout(cli, 0, 500000);
  double median = -1;
  if (modbus_connect(cli) == 0) {
    uint16_t regs[16];
    for (int i = 0; i < 50; ++i) modbus_read_registers(cli, 0, 16, regs);
    std::vector<double> us;
    int bad = 0;
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      if (modbus_read_registers(cli, 0, 16, regs) != 16 || regs[15] != 16) ++bad;
      us.push_back(UsSince(t0));
    }
    Stats s = Summarise(us);
    median = s.median;
    std::printf("  %-34s %10.1f %10.1f %10.1f%s\n", "libmodbus RTU client+server", s.median, s.mean, s.max,
                bad ? "  (failed exchanges!)" : "");
    modbus_close(cli);
  } else {
    std::printf("  libmodbus: connect failed\n");
  }
  modbus_free(cli);
  ::close(master);  // ends the server's wait
  server.join();
  modbus_mapping_free(map);
  modbus_free(srv);
  return median;
}
#endif

void Fast() {
  const int n = 2000;
  std::printf("\nFast line over a pseudo-terminal: one read of 16 words/registers, microseconds per exchange\n");
  std::printf("  %-34s %10s %10s %10s\n", "", "median", "mean", "max");
  double ours = OursFast(n);
#ifdef VORN_HAVE_MODBUS
  double peer = ModbusFast(n);
  if (ours > 0 && peer > 0) std::printf("  ours / libmodbus (median): %.2f\n", ours / peer);
#else
  std::printf("  (libmodbus not found: no comparison)\n");
#endif
  if (ours > 0)
    std::printf("  overhead limit 2000 us per exchange: %s\n", ours <= 2000 ? "met" : "NOT MET");
}

}  // namespace

int main() {
  RealTime();
  Fast();
  return 0;
}
