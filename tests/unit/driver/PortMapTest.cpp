// SPDX-License-Identifier: GPL-3.0-or-later
// COM-name map over a fake /sys and /dev tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/PortMap.h"

namespace fs = std::filesystem;

namespace {

// Runs the COM-name map against a temporary folder that takes the place of /sys and /dev. The
// fixture makes the folder and points four environment variables into it before the map code is
// called; ScopedEnv puts the old values back afterwards. A test adds tty entries, by-id links or
// map text, then checks what ListPorts, ResolveComName or RegisterPort return and what the map
// file holds. The map file is the state that carries names from one call to the next. The last
// test needs no folder and checks the path rules from the environment alone.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // An unset variable and an empty one are different states; the optional keeps them apart, so
    // each comes back as it was.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class PortMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/vorn_portmap_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "sys/class/tty");
    fs::create_directories(root_ / "dev");
    // root_ must be set by now, as these paths and MapPath() build on it. The cfg folder is not
    // created here, so a test starts with no map at all.
    envs_.push_back(std::make_unique<ScopedEnv>("VORN_SYSFS_ROOT", (root_ / "sys").string()));
    envs_.push_back(std::make_unique<ScopedEnv>("VORN_DEV_ROOT", (root_ / "dev").string()));
    envs_.push_back(std::make_unique<ScopedEnv>("VORN_CONFIG_DIR", (root_ / "cfg").string()));
    envs_.push_back(std::make_unique<ScopedEnv>("VORN_SERIALCOMM", MapPath().string()));
  }
  void TearDown() override {
    envs_.clear();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path MapPath() const { return root_ / "cfg/serialcomm.ini"; }
  fs::path Dev(const std::string& name) const { return root_ / "dev" / name; }

  // A tty class entry; withDevice false is a virtual console. type is the
  // UART type attribute ("" for none).
  void AddTty(const std::string& name, bool withDevice = true, const std::string& type = "") {
    const fs::path e = root_ / "sys/class/tty" / name;
    fs::create_directories(e);
    if (withDevice) fs::create_directories(e / "device");
    if (!type.empty()) WriteFile(e / "type", type + "\n");
    // The node is an empty plain file. Consoles get one too, so only the missing device folder can
    // be why they are left out.
    WriteFile(Dev(name), "");
  }

  void AddById(const std::string& link, const std::string& ttyName) {
    const fs::path dir = root_ / "dev/serial/by-id";
    fs::create_directories(dir);
    const fs::path l = dir / link;
    // create_symlink fails on a name in use, so an old link goes first. The new target is
    // relative: seen from dev/serial/by-id, ../../ttyUSB0 is dev/ttyUSB0.
    fs::remove(l);
    fs::create_symlink("../../" + ttyName, l);
  }

  std::string ById(const std::string& link) const { return (root_ / "dev/serial/by-id" / link).string(); }

  static std::map<std::string, std::string> AsMap(const std::vector<vornport::PortEntry>& v) {
    std::map<std::string, std::string> m;
    for (const auto& e : v) m[e.comName] = e.device;
    return m;
  }

  fs::path root_;
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

TEST_F(PortMapTest, NamesNewDevicesAndSkipsConsolesAndEmptyUartSlots) {
  AddTty("tty1", /*withDevice=*/false);
  AddTty("console", false);
  AddTty("ttyS0", true, "4");
  AddTty("ttyS1", true, "0");  // slot without a chip
  AddTty("ttyUSB0");
  AddTty("ttyACM0");
  AddById("usb-FTDI_FT232R_A1B2-if00-port0", "ttyUSB0");

  const auto ports = vornport::ListPorts();
  // ttyS0 takes COM1, the number after its own. ttyUSB0 is listed under its by-id link rather than
  // its node, so that the saved name follows the adapter.
  const std::map<std::string, std::string> want = {
      {"COM1", Dev("ttyS0").string()},
      // ttyACM0 sorts before ttyUSB0 and takes the first free name
      {"COM2", Dev("ttyACM0").string()},
      {"COM3", ById("usb-FTDI_FT232R_A1B2-if00-port0")},
  };
  EXPECT_EQ(AsMap(ports), want);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports.front().comName, "COM1");  // number order
  EXPECT_EQ(ports.back().comName, "COM3");

  // The names are kept in the map file, and a second listing agrees.
  for (const auto& [name, dev] : want) EXPECT_EQ(vornport::ResolveComName(name), dev) << name;
  EXPECT_EQ(AsMap(vornport::ListPorts()), want);
}

TEST_F(PortMapTest, ReplugGetsTheOldNameThroughTheByIdLink) {
  // The map holds the link and not a node, so COM7 is found again even though the link now leads
  // to ttyUSB3. The unknown ttyUSB0 gets the lowest free name, COM1.
  WriteFile(MapPath(), "COM7=" + ById("usb-adapter-X") + "\n");
  AddTty("ttyUSB3");
  AddById("usb-adapter-X", "ttyUSB3");  // came back on another node
  AddTty("ttyUSB0");                    // a new adapter without a link

  const auto m = AsMap(vornport::ListPorts());
  EXPECT_EQ(m.at("COM7"), ById("usb-adapter-X"));
  EXPECT_EQ(m.at("COM1"), Dev("ttyUSB0").string());
  EXPECT_EQ(m.size(), 2u);
}

TEST_F(PortMapTest, UnpluggedDevicesKeepTheirNamesReserved) {
  // COM1 and COM2 belong to devices that are not there. They are not listed, yet their numbers
  // stay taken, so ttyUSB0 gets COM3.
  WriteFile(MapPath(), "COM1=" + ById("gone-adapter") + "\nCOM2=" + Dev("ttyUSB9").string() + "\n");
  AddTty("ttyUSB0");

  const auto m = AsMap(vornport::ListPorts());
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"COM3", Dev("ttyUSB0").string()}}));
  // The absent ones stay in the file.
  EXPECT_EQ(vornport::ResolveComName("COM1"), ById("gone-adapter"));
  EXPECT_EQ(vornport::ResolveComName("COM2"), Dev("ttyUSB9").string());
}

TEST_F(PortMapTest, UartPrefersItsOwnNumberOnlyWhenFree) {
  struct Case {
    const char* tty;
    // ttyS3 asks for COM4, one above its own number. If that name is taken, the lowest free one is
    // used, hence COM1 in the third row and COM3 in the fourth.
    const char* mapText;  // pre-existing map
    const char* want;
  } cases[] = {
      {"ttyS0", "", "COM1"},
      {"ttyS3", "", "COM4"},
      {"ttyS3", "COM4=/nonexistent/a\n", "COM1"},
      {"ttyS0", "COM1=/nonexistent/a\nCOM2=/nonexistent/b\n", "COM3"},
      {"ttyS254", "", "COM255"},
      {"ttyS255", "", "COM1"},  // COM256 does not exist
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tty) + " with map '" + c.mapText + "'");
    // Without this the tty of the row before would be listed as well, and its saved name would be
    // taken. An empty mapText leaves no map file rather than an empty one.
    fs::remove_all(root_ / "sys/class/tty");
    fs::remove(MapPath());
    AddTty(c.tty, true, "4");
    if (*c.mapText) WriteFile(MapPath(), c.mapText);
    const auto ports = vornport::ListPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].comName, c.want);
    EXPECT_EQ(ports[0].device, Dev(c.tty).string());
  }
}

TEST_F(PortMapTest, MapEntriesOutsideTheTtyClassAreListedWhenTheyExist) {
  const fs::path pty = root_ / "sim/vornbus";
  WriteFile(pty, "");
  WriteFile(MapPath(), "COM9=" + pty.string() + "\nCOM10=" + (root_ / "sim/missing").string() + "\n");

  const auto m = AsMap(vornport::ListPorts());
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"COM9", pty.string()}}));
}

TEST_F(PortMapTest, AnotherLinkToAKnownNodeKeepsItsName) {
  AddTty("ttyUSB0");
  // Two paths now lead to one node. ListPorts must see that they are the same, or ttyUSB0 would
  // show up a second time under a new name; the path from the map is the one reported.
  fs::create_symlink(Dev("ttyUSB0"), root_ / "dev/vornbus");
  WriteFile(MapPath(), "COM4=" + (root_ / "dev/vornbus").string() + "\n");

  const auto ports = vornport::ListPorts();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].comName, "COM4");
  EXPECT_EQ(ports[0].device, (root_ / "dev/vornbus").string());
}

TEST_F(PortMapTest, FileIsRewrittenOnlyWhenANameIsAddedAndLeavesNoTemporaries) {
  const std::string original = "; hand-written\nCOM2=" + Dev("ttyUSB0").string() + "\n";
  AddTty("ttyUSB0");
  WriteFile(MapPath(), original);
  WriteFile(MapPath().string() + ".lock", "");  // an earlier version's lock file
  vornport::ListPorts();
  EXPECT_EQ(ReadFile(MapPath()), original);  // nothing new: untouched

  AddTty("ttyUSB1");
  vornport::ListPorts();
  EXPECT_EQ(vornport::ResolveComName("COM1"), Dev("ttyUSB1").string());
  EXPECT_EQ(vornport::ResolveComName("COM2"), Dev("ttyUSB0").string());
  for (const auto& e : fs::directory_iterator(MapPath().parent_path())) {
    const std::string n = e.path().filename().string();
    EXPECT_EQ(n, "serialcomm.ini") << "left over: " << n;
  }
}

TEST_F(PortMapTest, AllNamesTakenLeavesANewDeviceUnlisted) {
  std::string text;
  // All 255 names point to absent devices, so none is free. The new device is left out without an
  // error, and the map stays as it was.
  for (int n = 1; n <= 255; ++n)
    text += "COM" + std::to_string(n) + "=/nonexistent/" + std::to_string(n) + "\n";
  WriteFile(MapPath(), text);
  AddTty("ttyUSB0");
  EXPECT_TRUE(vornport::ListPorts().empty());
  EXPECT_EQ(ReadFile(MapPath()), text);
}

TEST_F(PortMapTest, ResolveReadsTheMapLeniently) {
  // The rules behind this text: blanks around name and path are dropped, case does not matter, CR
  // LF is accepted, and the first of two entries for a name wins. Numbers run from 1 to 255, and
  // an entry with no path counts as none.
  WriteFile(MapPath(),
            "; comment\r\n"
            "[ports]\r\n"
            "  com3 = /dev/first \r\n"
            "COM3=/dev/second\r\n"
            "garbage line\r\n"
            "COM0=/dev/zero-is-no-name\r\n"
            "COM256=/dev/too-big\r\n"
            "COMX=/dev/x\r\n"
            "COM5=\r\n"
            "COM12=/dev/twelve\n");
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"COM3", "/dev/first"},
      {"com3", "/dev/first"},
      {" Com3 ", "/dev/first"},
      {"COM03", "/dev/first"},
      {"COM12", "/dev/twelve"},
      {"COM1", ""},
      {"COM0", ""},
      {"COM256", ""},
      {"COM5", ""},
      {"COMX", ""},
      {"", ""},
      {"COM", ""},
      {"3", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vornport::ResolveComName(c.name), c.want) << "'" << c.name << "'";
}

TEST_F(PortMapTest, RegisterReplacesOnlyItsOwnEntry) {
  WriteFile(MapPath(), "COM1=/dev/a\nCOM2=/dev/b\n");
  EXPECT_TRUE(vornport::RegisterPort("com2", "/tmp/pty-link"));
  EXPECT_TRUE(vornport::RegisterPort("COM40", "/tmp/other"));
  EXPECT_EQ(vornport::ResolveComName("COM1"), "/dev/a");
  EXPECT_EQ(vornport::ResolveComName("COM2"), "/tmp/pty-link");
  EXPECT_EQ(vornport::ResolveComName("COM40"), "/tmp/other");

  struct Bad {
    const char* name;
    // A path with a line break would spill into a second line of the map, here an entry for COM1,
    // so it is refused.
    const char* dev;
  } bad[] = {{"COM0", "/dev/x"}, {"LPT1", "/dev/x"}, {"COM3", ""}, {"COM3", "/dev/x\nCOM1=/dev/evil"}};
  for (const auto& b : bad) EXPECT_FALSE(vornport::RegisterPort(b.name, b.dev)) << b.name;
  EXPECT_EQ(vornport::ResolveComName("COM1"), "/dev/a");
  EXPECT_EQ(vornport::ResolveComName("COM3"), "");
}

// The map is a settings file: what a technician wrote into it stays, and an
// update changes only the entries that changed.
TEST_F(PortMapTest, UpdatesKeepCommentsAndForeignLinesInPlace) {
  WriteFile(MapPath(),
            "; my adapters\n"
            "[ports]\n"
            "COM1=/dev/a\n"
            "note: the blue one is COM2\n"
            "COM2=/dev/b\n"
            "COM2=/dev/ignored-second\n");
  // Only the first COM2 line is changed, since that is the one lookups use. COM9 is new and goes
  // to the end.
  EXPECT_TRUE(vornport::RegisterPort("COM2", "/tmp/pty-link"));
  EXPECT_TRUE(vornport::RegisterPort("COM9", "/tmp/sim"));
  EXPECT_EQ(ReadFile(MapPath()),
            "; my adapters\n"
            "[ports]\n"
            "COM1=/dev/a\n"
            "note: the blue one is COM2\n"
            "COM2=/tmp/pty-link\n"
            "COM2=/dev/ignored-second\n"
            "COM9=/tmp/sim\n");
}

// The map's path comes from the environment: a write follows a link to its
// file, and never replaces a device node, a pipe or a folder.
TEST_F(PortMapTest, WritesOnlyOverARegularFile) {
  const fs::path real = root_ / "elsewhere/real.ini";
  WriteFile(real, "COM1=/dev/a\n");
  fs::create_directories(MapPath().parent_path());
  fs::remove(MapPath());
  // Putting a new file in place with a rename would replace the link itself, so the write has to
  // go to the file it leads to.
  fs::create_symlink(real, MapPath());
  EXPECT_TRUE(vornport::RegisterPort("COM3", "/tmp/x"));
  EXPECT_TRUE(fs::is_symlink(MapPath())) << "the link stays a link";
  EXPECT_EQ(ReadFile(real), "COM1=/dev/a\nCOM3=/tmp/x\n");

  const fs::path fifo = root_ / "cfg/fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path dir = root_ / "cfg/folder.ini";
  fs::create_directories(dir);
  const fs::path toNull = root_ / "cfg/null.ini";
  fs::create_symlink("/dev/null", toNull);
  for (const fs::path& p : {fifo, dir, toNull}) {
    ScopedEnv e("VORN_SERIALCOMM", p.string());
    EXPECT_FALSE(vornport::RegisterPort("COM4", "/tmp/y")) << p;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_symlink(toNull));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(PortMapTest, TheMapHonoursTheUmask) {
  for (const mode_t mask : {mode_t(077), mode_t(002), mode_t(022)}) {
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    const mode_t old = ::umask(mask);
    const bool ok = vornport::RegisterPort("COM5", "/tmp/u" + std::to_string(mask));
    ::umask(old);
    ASSERT_TRUE(ok);
    struct stat st {};
    ASSERT_EQ(::stat(MapPath().c_str(), &st), 0);
    // Expected are 0600, 0664 and 0644. From the second turn on the file already exists, so its
    // mode must follow the umask on a rewrite too.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
  }
}

TEST_F(PortMapTest, RegisterCreatesTheMapFolder) {
  const fs::path deep = root_ / "new/deeper/map.ini";
  ScopedEnv e("VORN_SERIALCOMM", deep.string());
  EXPECT_TRUE(vornport::RegisterPort("COM8", "/tmp/x"));
  EXPECT_EQ(vornport::ResolveComName("COM8"), "/tmp/x");
}

TEST(PortMapPaths, ConfigDirAndMapFileFollowTheEnvironment) {
  struct Case {
    const char* config;  // nullptr: unset
    const char* xdg;
    const char* home;
    const char* serialcomm;
    // Order of choice: VORN_CONFIG_DIR as it stands, then XDG_CONFIG_HOME, then HOME with .config,
    // the last two with subfolders added. An empty VORN_CONFIG_DIR counts as unset, and a relative
    // XDG_CONFIG_HOME is passed over.
    const char* wantDir;
    const char* wantMap;
  } cases[] = {
      {"/c", "/x", "/h", nullptr, "/c", "/c/serialcomm.ini"},
      {nullptr, "/x", "/h", nullptr, "/x/Ravelmont/VORN", "/x/Ravelmont/VORN/serialcomm.ini"},
      {"", "/x", "/h", nullptr, "/x/Ravelmont/VORN", "/x/Ravelmont/VORN/serialcomm.ini"},
      {nullptr, nullptr, "/h", nullptr, "/h/.config/Ravelmont/VORN",
       "/h/.config/Ravelmont/VORN/serialcomm.ini"},
      {nullptr, "relative", "/h", nullptr, "/h/.config/Ravelmont/VORN",
       "/h/.config/Ravelmont/VORN/serialcomm.ini"},
      {"/c", nullptr, "/h", "/elsewhere/map.ini", "/c", "/elsewhere/map.ini"},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> envs;
    auto set = [&](const char* name, const char* v) {
      // Made even for null, so that the old value is remembered before the variable is unset.
      envs.push_back(std::make_unique<ScopedEnv>(name, v ? v : ""));
      if (!v) ::unsetenv(name);
    };
    set("VORN_CONFIG_DIR", c.config);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    set("VORN_SERIALCOMM", c.serialcomm);
    EXPECT_EQ(vornport::ConfigDir(), c.wantDir);
    EXPECT_EQ(vornport::MapFilePath(), c.wantMap);
  }
}

}  // namespace
