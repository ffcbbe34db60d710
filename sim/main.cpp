// SPDX-License-Identifier: GPL-3.0-or-later
// vornsim: a simulated VORN installation behind a pseudo-terminal and a TCP
// gateway port, driven by commands on standard input or a control socket.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/PortMap.h"
#include "sim/Simulator.h"

namespace {

// A signal handler may portably set only an object of this kind. Printing or taking locks inside
// it could deadlock, so the main loop does the stopping.
volatile sig_atomic_t gStop = 0;
void onSignal(int) {
  gStop = 1;
}

const char* kVersion = "vornsim " VORN_VERSION
                       "\n"
                       "Copyright (C) 2027 Ravelmont\n"
                       "License GPL-3.0-or-later <https://gnu.org/licenses/gpl.html>.\n"
                       "This is free software: you are free to change and redistribute it.\n"
                       "There is NO WARRANTY, to the extent permitted by law.\n";

const char* kUsage =
    "Usage: vornsim [options] [SCENARIO]\n"
    "\n"
    "Plays a VORN bus installation so that the tools can be run, tested and shown\n"
    "without hardware. The modules come from a scenario file; a name without a\n"
    "folder is also looked for among the installed scenarios (share/vorn-tools/\n"
    "scenarios beside the program: \"vornsim sample\"). Options take their value\n"
    "as --opt VALUE or --opt=VALUE. vornsim is free software under GPL-3.0-or-later.\n"
    "\n"
    "Ports (both at the same time when asked):\n"
    "  --pty                   make a pseudo-terminal (on unless --no-pty); the computer's\n"
    "                          bytes come back as the bus echo\n"
    "  --link PATH             link PATH to the pseudo-terminal's slave\n"
    "  --com NAME              register the port as NAME (COM1..COM255) in the port map,\n"
    "                          so that the tools and the driver find it by that name\n"
    "  --map FILE              the port map file (default: $VORN_SERIALCOMM, else\n"
    "                          serialcomm.ini in the settings folder)\n"
    "  --no-pty                no pseudo-terminal\n"
    "  --tcp PORT              a gateway port on 127.0.0.1 (0: any free port); no echo\n"
    "  --control PATH          a local socket for control commands (as on standard input)\n"
    "\n"
    "Timing:\n"
    "  --realtime              every byte takes its wire time (10 bits) at the rate the\n"
    "                          computer set on the pseudo-terminal (the gateway's own rate\n"
    "                          on TCP), and a reply starts after the turnaround\n"
    "  --fast                  no delays (default), except a slow module's own\n"
    "  --turnaround US         the pause before a reply in real time (default 2000)\n"
    "  --traffic P%            another master polling on the serial line with P% of its\n"
    "                          time (1..90), as a building controller does; also N (exchanges\n"
    "                          a second) and saturate, as the scenario's traffic key\n"
    "\n"
    "Other:\n"
    "  --trace                 print every frame and its reply as it happens\n"
    "  --trace-size N          frames the trace keeps (default 100000; older ones go first)\n"
    "  --no-stdin              do not read commands from standard input\n"
    "  --check                 read the scenario, print it back as scenario text and stop\n"
    "  -h, --help              this text\n"
    "  --version               the version and the licence\n"
    "\n"
    "Scenario file: an ini-like text. [bus] takes baud (the rate of modules that give\n"
    "none; any = every rate), gateway_baud, turnaround_us, fault (none, nobus, shorted),\n"
    "noise (0..1), realtime, traffic (another master on the serial line: N exchanges a\n"
    "second, P% of the line's time, saturate = back to back at wire speed, off). Each [module NAME] takes "
    "group (0 = none), "
    "station, type\n"
    "(what the type enquiry answers), item, text (free text), plc (PLC program name),\n"
    "baud, block_reads, master (group master: RAM word 4 bit 5), behind_master (it hears\n"
    "only frames with its own group character, as behind a group master), button,\n"
    "silent, delay_ms, read_only (hex parameters and ranges: 0010 0020-002F), forgets (the same;\n"
    "writes answered as done but not kept), help.PPPP and\n"
    "help2.PPPP (the two help texts of parameter PPPP), ram.PPPP and eeprom.PPPP (hex\n"
    "words from PPPP on). Full-line comments start with # or ;.\n"
    "\n"
    "Module memory: 16384 RAM and 16384 EEPROM words. Word 0: low byte group, bits 8..11\n"
    "the baud rate code (3 = 300 .. 9 = 19200); word 1: high byte station; word 2: bit 11\n"
    "set when the module has a group. RAM words 0..2 are the live address; writing the\n"
    "EEPROM words 0..2 moves it at once; writing $FFFF to RAM word 0 restarts the module\n"
    "from its EEPROM (address and baud rate). EEPROM $100..$10F: PLC program name;\n"
    "$110..$11F: item text; from $120: free text (two characters a word, high byte first).\n"
    "\n"
    "Commands (standard input or --control socket), `help` lists them all:\n"
    "  list, press M, release M, add KEY=VALUE..., remove M, clone M, silent M on|off,\n"
    "  slow M MS, baud M RATE, bus ok|nobus|shorted, noise P, gateway drop|drop-after N|\n"
    "  down|up, traffic N|P%|saturate|off, realtime on|off, trace [N], trace clear, ram M P [V], eeprom M P "
    "[V],\n"
    "  save, load FILE, quit.\n"
    "\n"
    "Sequential addressing: `press M` stands for the button on the unit. A pressed module\n"
    "takes the address of the next addressing command (Q) that reaches it, answers and\n"
    "lets the button go; any selector reaches it, unless the selector names a group.\n"
    "\n"
    "Several modules that answer at once are combined as on a wired-AND line: their\n"
    "bytes are ANDed position by position.\n"
    "\n"
    "Faults: a silent module (silent), a slow one (slow), a double address (two modules\n"
    "at one address, or clone), a shorted bus (the echo reads 00), no bus (no echo), line\n"
    "noise (a reply byte changed), a gateway that drops the connection, a module at\n"
    "another baud rate (it does not understand the frame and stays quiet).\n";

}  // namespace

// A scenario named without a folder that is not a file here is looked for
// among the installed ones ("vornsim sample" plays sample.vsim).
std::string FindScenario(const std::string& name) {
  struct stat st {};
  // A file in the current folder wins over an installed scenario of the same name. A name with a
  // slash is taken as a path and never searched for.
  if (name.empty() || name.find('/') != std::string::npos || ::stat(name.c_str(), &st) == 0) return name;
  char exe[4096];
  // readlink does not end the text with a NUL, so the string below is built from the length n. If
  // the link cannot be read, the name goes back as given.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return name;
  std::string dir(exe, static_cast<size_t>(n));
  // Drops the program's own name: /usr/bin/vornsim becomes /usr/bin, and "sample" is then looked
  // for at /usr/bin/../share/vorn-tools/scenarios/sample and after that at sample.vsim in the same
  // folder.
  dir = dir.substr(0, dir.find_last_of('/'));
  for (const std::string& f : {name, name + ".vsim"}) {
    const std::string p = dir + "/../share/vorn-tools/scenarios/" + f;
    if (::stat(p.c_str(), &st) == 0) return p;
  }
  // Nothing was found, so the name stays as typed and loading it reports the error.
  return name;
}

int main(int argc, char** argv) {
  std::string scenarioPath, link, com, map, control;
  bool pty = true, stdinCmds = true, traceOut = false, check = false;
  long traceSize = 0;
  int tcp = -1, turnaround = -1, realTime = -1;
  std::string traffic;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // "--opt=value" as well as "--opt value".
    std::string given;
    bool hasGiven = false;
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      given = a.substr(a.find('=') + 1);
      a.resize(a.find('='));
      hasGiven = true;
    }
    auto value = [&](const char* what) -> std::string {
      if (hasGiven) {
        hasGiven = false;
        return given;
      }
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vornsim: %s needs %s\n", a.c_str(), what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::fputs(kVersion, stdout);
      return 0;
    } else if (a == "--pty") {
      pty = true;
    } else if (a == "--no-pty") {
      pty = false;
    } else if (a == "--link") {
      link = value("a path");
    } else if (a == "--com") {
      com = value("a COM name");
    } else if (a == "--map") {
      map = value("a file");
    } else if (a == "--tcp") {
      tcp = std::atoi(value("a port").c_str());
    } else if (a == "--control") {
      control = value("a path");
    } else if (a == "--realtime") {
      realTime = 1;
    } else if (a == "--fast") {
      realTime = 0;
    } else if (a == "--turnaround") {
      turnaround = std::atoi(value("microseconds").c_str());
    } else if (a == "--traffic") {
      traffic = value("a share such as 10%, a number of exchanges a second, or saturate");
    } else if (a == "--trace") {
      traceOut = true;
    } else if (a == "--trace-size") {
      traceSize = std::atol(value("a number of frames").c_str());
      if (traceSize <= 0) {
        std::fprintf(stderr, "vornsim: --trace-size takes a number of frames above 0\n");
        return 2;
      }
    } else if (a == "--no-stdin") {
      stdinCmds = false;
    } else if (a == "--check") {
      check = true;
    } else if (a == "-s" || a == "--scenario") {
      scenarioPath = value("a file");
    } else if (!a.empty() && a[0] != '-' && scenarioPath.empty()) {
      scenarioPath = a;
    } else {
      std::fprintf(stderr, "vornsim: unknown option %s (--help lists them)\n", a.c_str());
      return 2;
    }
    if (hasGiven) {
      std::fprintf(stderr, "vornsim: %s takes no value\n", a.c_str());
      return 2;
    }
  }

  vornsim::Simulator sim;
  std::string err;
  scenarioPath = FindScenario(scenarioPath);
  if (!scenarioPath.empty() && !sim.loadScenarioFile(scenarioPath, &err)) {
    std::fprintf(stderr, "vornsim: %s\n", err.c_str());
    return 1;
  }
  if (check) {
    std::fputs(vornsim::FormatScenario(sim.scenario()).c_str(), stdout);
    return 0;
  }
  if (realTime >= 0) sim.setRealTime(realTime == 1);
  if (turnaround >= 0) sim.setTurnaroundUs(turnaround);
  if (traceSize > 0) sim.setTraceCapacity(static_cast<size_t>(traceSize));
  if (!traffic.empty()) {
    const std::string ans = sim.command("traffic " + traffic);
    if (ans.rfind("OK", 0) != 0) {
      std::fprintf(stderr, "vornsim: --traffic %s: %s\n", traffic.c_str(), ans.c_str());
      return 2;
    }
  }

  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  signal(SIGHUP, onSignal);
  signal(SIGPIPE, SIG_IGN);

  if (pty) {
    if (!sim.openPty(link, com, map, &err)) {
      std::fprintf(stderr, "vornsim: %s\n", err.c_str());
      return 1;
    }
    std::printf("pty %s", sim.ptyDevice().c_str());
    if (!link.empty()) std::printf(" linked at %s", link.c_str());
    if (!com.empty()) std::printf(" registered as %s in %s", com.c_str(), vornport::MapFilePath().c_str());
    std::printf("\n");
  }
  if (tcp >= 0) {
    const int port = sim.listenTcp(tcp, &err);
    if (port < 0) {
      std::fprintf(stderr, "vornsim: %s\n", err.c_str());
      return 1;
    }
    std::printf("gateway 127.0.0.1:%d (line %d baud)\n", port, sim.gatewayBaud());
  }
  if (!control.empty()) {
    if (!sim.listenControl(control, &err)) {
      std::fprintf(stderr, "vornsim: %s\n", err.c_str());
      return 1;
    }
    std::printf("control socket %s\n", control.c_str());
  }
  sim.start();
  std::printf("%zu modules, %s timing. Type help for the commands.\n", sim.moduleIds().size(),
              sim.realTime() ? "real-time" : "fast");
  std::fflush(stdout);

  uint64_t shown = 0;
  std::string pending;
  bool quit = false;
  while (!gStop && !quit) {
    pollfd pf{STDIN_FILENO, POLLIN, 0};
    const int r = poll(&pf, stdinCmds ? 1 : 0, 100);
    if (traceOut) {
      // Only the frames since the last look are copied.
      for (const auto& e : sim.traceFrom(shown))
        std::printf("%s\n", vornsim::Simulator::FormatTrace(e).c_str());
      std::fflush(stdout);
    }
    if (r <= 0 || !(pf.revents & (POLLIN | POLLHUP))) continue;
    char buf[4096];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      stdinCmds = false;  // end of input: keep serving until a signal
      continue;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while (!quit && (nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "quit" || line == "exit") {
        quit = true;
        break;
      }
      std::printf("%s\n", sim.command(line).c_str());
      std::fflush(stdout);
    }
  }
  sim.stop();
  return 0;
}
