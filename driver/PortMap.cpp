// SPDX-License-Identifier: LGPL-2.1-or-later
// The COM-name map. The map file holds lines "COM3=/dev/..."; everything else
// in it (blank lines, comments, junk) is ignored when reading. Names are never
// reused for another device while their entry is in the map, so an adapter
// that is unplugged keeps its name until it comes back.
//
// For tests the enumeration can be pointed at a fake tree: $VORN_SYSFS_ROOT
// stands for /sys and $VORN_DEV_ROOT for /dev.
#include "driver/PortMap.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace vornport {
namespace {

constexpr int kMaxCom = 255;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "COM12" (any case, blanks around) gives 12; anything else 0.
int ComNumber(const std::string& name) {
  const std::string n = Upper(Trim(name));
  if (n.size() < 4 || n.size() > 6 || n.compare(0, 3, "COM") != 0) return 0;
  int v = 0;
  for (size_t i = 3; i < n.size(); ++i) {
    if (n[i] < '0' || n[i] > '9') return 0;
    v = v * 10 + (n[i] - '0');
  }
  return (v >= 1 && v <= kMaxCom) ? v : 0;
}

std::string ComName(int n) {
  return "COM" + std::to_string(n);
}

std::string SysRoot() {
  std::string r = Env("VORN_SYSFS_ROOT");
  return r.empty() ? std::string("/sys") : r;
}

std::string DevRoot() {
  std::string r = Env("VORN_DEV_ROOT");
  return r.empty() ? std::string("/dev") : r;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream f(path);
  if (!f) return {};
  std::string s;
  std::getline(f, s);
  return Trim(s);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The map in number order; first entry of a name wins, as ResolveComName reads it.
using Map = std::map<int, std::string>;

Map ParseMap(std::istream& in) {
  Map m;
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    const int n = ComNumber(t.substr(0, eq));
    const std::string dev = Trim(t.substr(eq + 1));
    if (n == 0 || dev.empty()) continue;
    m.emplace(n, dev);
  }
  return m;
}

// Only a regular file of sensible size is read: a pipe or a device named by
// the environment would block or never end.
bool ReadableMap(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 1024 * 1024;
}

Map ReadMap(const std::string& path) {
  if (!ReadableMap(path)) return {};
  std::ifstream f(path);
  if (!f) return {};
  return ParseMap(f);
}

bool MakeDirs(const std::string& dir) {
  if (dir.empty() || Exists(dir)) return true;
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string DirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a write goes to: the target of a symbolic link (so a linked map
// stays linked), empty when that is anything but a regular file or a file
// still to be made (the map's path comes from the environment; it must never
// replace a device node or a folder).
std::string WriteTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 16; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? target : std::string();
    if (S_ISREG(st.st_mode)) return target;
    if (!S_ISLNK(st.st_mode)) return {};
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    const std::string link(buf, static_cast<size_t>(n));
    target = link[0] == '/' ? link : DirOf(target) + "/" + link;
  }
  return {};
}

// The new text of the map: every line of the old one as it was (comments,
// lines of other tools, entries nobody changed), changed entries rewritten
// in place and new ones at the end; the entries of the names in drop left out.
std::string MapText(const std::string& target, const Map& m, const std::set<int>& drop) {
  std::ifstream in;
  if (ReadableMap(target)) in.open(target);
  std::ostringstream os;
  Map pending = m;
  std::set<int> seen;
  bool any = false;
  std::string line;
  while (in && std::getline(in, line)) {
    any = true;
    const std::string t = Trim(line);
    const auto eq = t.find('=');
    const int n = (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[' || eq == std::string::npos)
                      ? 0
                      : ComNumber(t.substr(0, eq));
    if (n != 0 && drop.count(n)) continue;
    // The first entry of a name is the one that counts; later ones stay as they are.
    if (n != 0 && !seen.count(n) && !Trim(t.substr(eq + 1)).empty()) {
      seen.insert(n);
      const auto it = pending.find(n);
      if (it != pending.end()) {
        if (Trim(t.substr(eq + 1)) != it->second) line = ComName(n) + '=' + it->second;
        pending.erase(it);
      }
    }
    os << line << '\n';
  }
  if (!any) os << "; COM names of the serial devices, kept so a re-plugged adapter gets its name back\n";
  for (const auto& [n, dev] : pending) os << ComName(n) << '=' << dev << '\n';
  return os.str();
}

// Read without changing it (umask() sets it, which other threads would see).
mode_t CurrentUmask() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

// Whole file to a temporary beside it, then renamed over it, so readers
// (the driver) only ever see the old or the new map.
bool WriteMap(const std::string& path, const Map& m, const std::set<int>& drop = {}) {
  const std::string target = WriteTarget(path);
  if (target.empty()) return false;
  const std::string dir = DirOf(target);
  if (!MakeDirs(dir)) return false;
  const std::string data = MapText(target, m, drop);
  std::string tmpl = target + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) return false;
  // mkstemp makes it 0600: as any other new file, the map gets what the
  // umask leaves of 0666.
  ::fchmod(fd, 0666 & ~CurrentUmask());
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(buf.data(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(buf.data());
  return ok;
}

// Serialises read-modify-write of the map between processes (the program
// and a simulator registering its pseudo-terminal) by a lock on the map's
// folder, so that no lock file stays behind in the settings folder (one
// left by an earlier version is removed). Best effort: when the folder
// cannot be opened the update runs unlocked.
class MapLock {
 public:
  explicit MapLock(const std::string& mapPath) {
    const std::string dir = DirOf(mapPath);
    MakeDirs(dir);
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
      ::unlink((mapPath + ".lock").c_str());
    }
  }
  ~MapLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  MapLock(const MapLock&) = delete;
  MapLock& operator=(const MapLock&) = delete;

 private:
  int fd_ = -1;
};

struct Device {
  std::string name;  // "ttyUSB0"
  std::string node;  // DevRoot()/ttyUSB0
  std::string real;  // canonical path of node
  std::string byId;  // a DevRoot()/serial/by-id link to it, or ""
};

// The tty class entries that have a device behind them. Virtual consoles
// and pseudo-terminals have none; the eight or more legacy UART slots the
// kernel always registers report port type 0 when no chip sits there.
std::vector<Device> EnumerateDevices() {
  std::vector<Device> out;
  const std::string cls = SysRoot() + "/class/tty";
  const std::string dev = DevRoot();

  std::map<std::string, std::string> byIdOf;  // real path -> link
  const std::string byIdDir = dev + "/serial/by-id";
  for (const auto& link : ListDir(byIdDir)) {
    const std::string p = byIdDir + "/" + link;
    const std::string r = RealPath(p);
    if (!r.empty()) byIdOf.emplace(r, p);  // sorted: the first link name wins
  }

  for (const auto& name : ListDir(cls)) {
    const std::string entry = cls + "/" + name;
    if (!Exists(entry + "/device")) continue;
    const std::string type = ReadSmallFile(entry + "/type");
    if (type == "0") continue;
    Device d;
    d.name = name;
    d.node = dev + "/" + name;
    if (!Exists(d.node)) continue;
    d.real = RealPath(d.node);
    if (auto it = byIdOf.find(d.real); it != byIdOf.end()) d.byId = it->second;
    out.push_back(std::move(d));
  }
  return out;
}

// /dev/ttyS3 is COM4 on the other system; other names have no preference.
int PreferredNumber(const std::string& ttyName) {
  if (ttyName.size() < 5 || ttyName.compare(0, 4, "ttyS") != 0) return 0;
  int v = 0;
  for (size_t i = 4; i < ttyName.size(); ++i) {
    if (ttyName[i] < '0' || ttyName[i] > '9') return 0;
    v = v * 10 + (ttyName[i] - '0');
    if (v > kMaxCom) return 0;
  }
  return (v + 1 <= kMaxCom) ? v + 1 : 0;
}

}  // namespace

std::string ConfigDir() {
  std::string d = Env("VORN_CONFIG_DIR");
  if (!d.empty()) return d;
  std::string base = Env("XDG_CONFIG_HOME");
  if (base.empty() || base[0] != '/') {
    std::string home = Env("HOME");
    if (home.empty()) {
      if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    base = home + "/.config";
  }
  return base + "/Ravelmont/VORN";
}

std::string MapFilePath() {
  std::string p = Env("VORN_SERIALCOMM");
  return p.empty() ? ConfigDir() + "/serialcomm.ini" : p;
}

std::string ResolveComName(const std::string& comName) {
  const int n = ComNumber(comName);
  if (n == 0) return {};
  const Map m = ReadMap(MapFilePath());
  const auto it = m.find(n);
  return it == m.end() ? std::string() : it->second;
}

std::vector<PortEntry> ListPorts() {
  const std::string path = MapFilePath();
  const std::vector<Device> devices = EnumerateDevices();

  MapLock lock(path);
  Map m = ReadMap(path);
  bool changed = false;

  std::map<int, std::string> found;  // number -> device as listed
  std::set<int> used;
  for (const auto& [n, dev] : m) used.insert(n);

  auto findEntry = [&](const std::string& dev) -> int {
    for (const auto& [n, d] : m)
      if (d == dev) return n;
    return 0;
  };

  std::vector<const Device*> fresh;
  for (const auto& d : devices) {
    int n = 0;
    if (!d.byId.empty()) n = findEntry(d.byId);
    if (n == 0) n = findEntry(d.node);
    if (n == 0 && !d.real.empty()) {
      // Another link to the same node (a udev rule's name, a by-path link).
      for (const auto& [k, dev] : m) {
        if (!found.count(k) && RealPath(dev) == d.real) {
          n = k;
          break;
        }
      }
    }
    if (n != 0 && !found.count(n)) {
      found.emplace(n, m[n]);
    } else if (n == 0) {
      fresh.push_back(&d);
    }
  }

  // UARTs claim their own numbers first, so a USB adapter that sorts
  // earlier cannot take COM1 from /dev/ttyS0.
  auto assign = [&](const Device* d, int n) {
    const std::string dev = d->byId.empty() ? d->node : d->byId;
    m[n] = dev;
    used.insert(n);
    found.emplace(n, dev);
    changed = true;
  };
  std::vector<const Device*> rest;
  for (const Device* d : fresh) {
    const int n = PreferredNumber(d->name);
    if (n != 0 && !used.count(n))
      assign(d, n);
    else
      rest.push_back(d);
  }
  for (const Device* d : rest) {
    int n = 0;
    for (int k = 1; k <= kMaxCom && n == 0; ++k)
      if (!used.count(k)) n = k;
    if (n == 0) break;  // all 255 names taken
    assign(d, n);
  }

  // Entries for devices outside the tty class (a simulator's pty link).
  for (const auto& [n, dev] : m) {
    if (!found.count(n) && Exists(dev)) found.emplace(n, dev);
  }

  if (changed) WriteMap(path, m);

  std::vector<PortEntry> out;
  out.reserve(found.size());
  for (const auto& [n, dev] : found) out.push_back({ComName(n), dev});
  return out;
}

namespace {

// One line of the simulator ports' list: "COM7 PID START DEVICE", where
// START is the process's start time (field 22 of /proc/PID/stat), so that
// a process id used again is not taken for the simulator.
struct SimRecord {
  int n = 0;
  long pid = 0;
  std::string start;
  std::string device;
};

std::string StartTime(long pid) {
  const std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(stat.substr(close + 2));
  std::string f;
  for (int field = 3; field <= 22 && (in >> f); ++field) {
    if (field == 22) return f;
  }
  return {};
}

bool Alive(const SimRecord& r) {
  return r.pid > 0 && (::kill(static_cast<pid_t>(r.pid), 0) == 0 || errno == EPERM) &&
         StartTime(r.pid) == r.start;
}

std::vector<SimRecord> ReadSimRecords(const std::string& path) {
  std::vector<SimRecord> out;
  if (!ReadableMap(path)) return out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    SimRecord r;
    std::string com;
    if (!(in >> com >> r.pid >> r.start)) continue;
    std::getline(in, r.device);
    r.device = Trim(r.device);
    r.n = ComNumber(com);
    if (r.n != 0 && !r.device.empty()) out.push_back(r);
  }
  return out;
}

bool WriteSimRecords(const std::string& path, const std::vector<SimRecord>& rs) {
  if (rs.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  std::ostringstream os;
  for (const auto& r : rs) os << ComName(r.n) << ' ' << r.pid << ' ' << r.start << ' ' << r.device << '\n';
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    if (!(f << os.str()) || !f.flush()) return false;
  }
  return ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Under the map's lock: drops what simulators that are gone left behind,
// and the entries matching keep-out (the one that asks now). Answers the
// records that stay.
std::vector<SimRecord> DropStale(Map& m, const std::vector<SimRecord>& rs, std::set<int>& dropped) {
  std::vector<SimRecord> kept;
  for (const auto& r : rs) {
    if (Alive(r)) {
      kept.push_back(r);
      continue;
    }
    const auto it = m.find(r.n);
    if (it != m.end() && it->second == r.device) {
      m.erase(it);
      dropped.insert(r.n);
    }
    // Its link to a pseudo-terminal: a link only, never a file or device.
    struct stat st {};
    if (::lstat(r.device.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[256];
      const ssize_t k = ::readlink(r.device.c_str(), target, sizeof target - 1);
      if (k > 0 && std::string(target, static_cast<size_t>(k)).rfind("/dev/pts/", 0) == 0)
        ::unlink(r.device.c_str());
    }
  }
  return kept;
}

}  // namespace

bool RegisterSimPort(const std::string& path, const std::string& comName, const std::string& device) {
  const int n = ComNumber(comName);
  const std::string dev = Trim(device);
  if (n == 0 || dev.empty() || dev.find_first_of("\r\n") != std::string::npos) return false;
  const std::string simPath = path + ".sim";
  MapLock lock(path);
  Map m = ReadMap(path);
  std::set<int> dropped;
  std::vector<SimRecord> rs = DropStale(m, ReadSimRecords(simPath), dropped);
  m[n] = dev;
  dropped.erase(n);
  if (!WriteMap(path, m, dropped)) return false;
  rs.erase(std::remove_if(rs.begin(), rs.end(), [&](const SimRecord& r) { return r.n == n; }), rs.end());
  const long self = static_cast<long>(::getpid());
  rs.push_back({n, self, StartTime(self), dev});
  return WriteSimRecords(simPath, rs);
}

bool UnregisterSimPort(const std::string& path, const std::string& comName, const std::string& device) {
  const int n = ComNumber(comName);
  if (n == 0) return false;
  const std::string simPath = path + ".sim";
  MapLock lock(path);
  Map m = ReadMap(path);
  std::set<int> dropped;
  std::vector<SimRecord> rs = DropStale(m, ReadSimRecords(simPath), dropped);
  const auto it = m.find(n);
  if (it != m.end() && it->second == Trim(device)) {
    m.erase(it);
    dropped.insert(n);
  }
  rs.erase(
      std::remove_if(rs.begin(), rs.end(),
                     [&](const SimRecord& r) { return r.n == n && r.pid == static_cast<long>(::getpid()); }),
      rs.end());
  bool ok = dropped.empty() || WriteMap(path, m, dropped);
  return WriteSimRecords(simPath, rs) && ok;
}

bool RegisterPort(const std::string& comName, const std::string& device) {
  const int n = ComNumber(comName);
  const std::string dev = Trim(device);
  if (n == 0 || dev.empty() || dev.find_first_of("\r\n") != std::string::npos) return false;
  const std::string path = MapFilePath();
  MapLock lock(path);
  Map m = ReadMap(path);
  m[n] = dev;
  return WriteMap(path, m);
}

}  // namespace vornport
