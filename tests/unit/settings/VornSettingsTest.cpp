// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include "SettingsEnv.h"
#include "common/SafeFile.h"
#include "settings/ConfigDir.h"
#include "settings/IniFile.h"
#include "settings/VornSettings.h"

namespace {

// Loopback addresses only: nothing here may ever look like a real gateway.
QStringList Loopbacks(int n) {
  QStringList l;
  for (int i = 0; i < n; ++i) l << QStringLiteral("127.0.0.%1").arg(i + 1);
  return l;
}

// Fixture for the settings object. Two ports are present by default, so a test can tell a fallback
// (COM1, first in the list) from a port that was really read or set (COM3).
class SettingsTest : public SettingsEnvTest {
 protected:
  void SetUp() override {
    SettingsEnvTest::SetUp();
    // Runs after the base has prepared the environment. A later SetPorts in a test replaces this
    // list rather than adding to it.
    SetPorts({"COM1", "COM3"});
  }

  // The object is bound to the file but not loaded. Calls share one path, so a second Make()
  // followed by Load() reads back what an earlier object saved.
  std::unique_ptr<TSettings> Make() { return std::make_unique<TSettings>(IniPath()); }

  // A loaded object with every value away from the defaults.
  std::unique_ptr<TSettings> MakeCustom() {
    auto s = Make();
    // The defaults go in first, so a field that gets no setter call below still holds a loaded
    // value and not the bare zero of a new object.
    s->LoadDefault();
    s->SetComMode(Net);
    s->SetCheck(Yes);
    s->SerialData()->SetBaudrate(19200);
    s->SerialData()->SetTimeOut(250);
    s->SerialData()->SetRepeats(5);
    // Must name a port of SetUp's list. The setter would turn an absent one into the first port,
    // COM1, and the value would no longer differ from the default.
    s->SerialData()->SetCOMPort("COM3");
    // This address is also the ninth entry of the list set below. Save puts an unknown address at
    // the front of the list, so a known one is needed for the list to come back unchanged.
    s->NetData()->SetIPAddress("127.0.0.9");
    s->NetData()->SetPortNumber(4001);
    s->NetData()->SetTimeOut(1500);
    s->NetData()->SetIPAddressList(Loopbacks(10));
    return s;
  }
};

// Compared byte for byte with what Load writes for a missing file, so key order, LF line ends and
// the nine empty list slots all count. The refused-file tests also build their oversized files
// from it.
const QByteArray kDefaultFile =
    "[GENERAL]\n"
    "CHECKSETTINGS=No\n"
    "COMMODE=Serial\n"
    "[SERIAL]\n"
    "BAUDRATE=4800\n"
    "TIMEOUT=110\n"
    "REPEATS=3\n"
    "COMPORT=COM1\n"
    "[NET]\n"
    "IPADDRESS=192.168.000.100\n"
    "NETPORT=1024\n"
    "NETTIMEOUT=2000\n"
    "VALID_IPADDRESS_0=192.168.000.100\n"
    "VALID_IPADDRESS_1=\n"
    "VALID_IPADDRESS_2=\n"
    "VALID_IPADDRESS_3=\n"
    "VALID_IPADDRESS_4=\n"
    "VALID_IPADDRESS_5=\n"
    "VALID_IPADDRESS_6=\n"
    "VALID_IPADDRESS_7=\n"
    "VALID_IPADDRESS_8=\n"
    "VALID_IPADDRESS_9=\n";

TEST_F(SettingsTest, NumbersAreZeroUntilLoaded) {
  // Construction neither reads nor creates the file; the last check of this test would fail if it
  // did.
  auto s = Make();
  EXPECT_EQ(s->SerialData()->Baudrate(), 0);
  EXPECT_EQ(s->SerialData()->TimeOut(), 0);
  EXPECT_EQ(s->SerialData()->Repeats(), 0);
  EXPECT_EQ(s->NetData()->PortNumber(), 0);
  EXPECT_EQ(s->NetData()->TimeOut(), 0);
  EXPECT_FALSE(QFileInfo::exists(IniPath()));
}

TEST_F(SettingsTest, DefaultFileLivesInTheSettingsFolder) {
  TSettings s;
  EXPECT_EQ(s.IniFileName(), Path("cfg/VORNBus.ini"));
}

TEST_F(SettingsTest, LoadOfAMissingFileWritesTheDefaults) {
  auto s = Make();
  // Load has two jobs here: it fills the object with the defaults and creates the file. The checks
  // below look at both sides, since either could be wrong alone.
  ASSERT_TRUE(s->Load());
  EXPECT_EQ(ReadFile(IniPath()), kDefaultFile);
  EXPECT_EQ(s->Check(), No);
  EXPECT_EQ(s->ComMode(), Serial);
  EXPECT_EQ(s->ToString(true), "COM1, 4800");
  EXPECT_EQ(s->NetData()->IPAddress(), QString::fromLatin1(kDefaultGatewayAddress));
  EXPECT_EQ(s->NetData()->IPAddressList().size(), kIPAddressListSize);
}

TEST_F(SettingsTest, DefaultGatewayAddressHasTheFixedForm) {
  const QString a = QString::fromLatin1(kDefaultGatewayAddress);
  EXPECT_TRUE(QRegularExpression("^\\d{3}\\.\\d{3}\\.\\d{3}\\.\\d{3}$").match(a).hasMatch())
      << a.toStdString();
  // toInt reads base 10, so a zero-filled group such as 010 counts as ten and not as octal eight.
  // The condition below accepts the private IPv4 ranges 10.x, 172.16 to 172.31 and 192.168.
  const QStringList p = a.split('.');
  const int b0 = p[0].toInt(), b1 = p[1].toInt();
  EXPECT_TRUE(b0 == 10 || (b0 == 172 && b1 >= 16 && b1 <= 31) || (b0 == 192 && b1 == 168)) << a.toStdString();
}

TEST_F(SettingsTest, SaveWritesEveryKeyInItsOrder) {
  auto s = MakeCustom();
  // The custom address is already in the list, so the ten slots below are written in the order
  // they were set. An unknown address would shift them by one.
  ASSERT_TRUE(s->Save());
  EXPECT_EQ(ReadFile(IniPath()),
            "[GENERAL]\n"
            "CHECKSETTINGS=Yes\n"
            "COMMODE=Net\n"
            "[SERIAL]\n"
            "BAUDRATE=19200\n"
            "TIMEOUT=250\n"
            "REPEATS=5\n"
            "COMPORT=COM3\n"
            "[NET]\n"
            "IPADDRESS=127.0.0.9\n"
            "NETPORT=4001\n"
            "NETTIMEOUT=1500\n"
            "VALID_IPADDRESS_0=127.0.0.1\n"
            "VALID_IPADDRESS_1=127.0.0.2\n"
            "VALID_IPADDRESS_2=127.0.0.3\n"
            "VALID_IPADDRESS_3=127.0.0.4\n"
            "VALID_IPADDRESS_4=127.0.0.5\n"
            "VALID_IPADDRESS_5=127.0.0.6\n"
            "VALID_IPADDRESS_6=127.0.0.7\n"
            "VALID_IPADDRESS_7=127.0.0.8\n"
            "VALID_IPADDRESS_8=127.0.0.9\n"
            "VALID_IPADDRESS_9=127.0.0.10\n");

  // A fresh object proves that the values come from the file and not from memory. Comp leaves the
  // address list out, which is why the list gets its own check.
  auto back = Make();
  ASSERT_TRUE(back->Load());
  EXPECT_TRUE(back->Comp(*s));
  EXPECT_EQ(back->NetData()->IPAddressList(), s->NetData()->IPAddressList());
}

TEST_F(SettingsTest, MissingKeysTakeTheirDefaults) {
  // One key only, with a value that differs from its default of 1024, so the test shows both that
  // a present key is used and that its absent neighbours fall back.
  WriteFile(IniPath(), "[NET]\nNETPORT=4001\n");
  auto s = Make();
  ASSERT_TRUE(s->Load());
  EXPECT_EQ(s->Check(), Yes);  // missing reads Yes, unlike a new file
  EXPECT_EQ(s->ComMode(), Serial);
  EXPECT_EQ(s->SerialData()->Baudrate(), 4800);
  EXPECT_EQ(s->SerialData()->TimeOut(), 110);
  EXPECT_EQ(s->SerialData()->Repeats(), 3);
  EXPECT_EQ(s->SerialData()->COMPort(), "COM1");
  EXPECT_EQ(s->NetData()->IPAddress(), QString::fromLatin1(kDefaultGatewayAddress));
  EXPECT_EQ(s->NetData()->PortNumber(), 4001);
  EXPECT_EQ(s->NetData()->TimeOut(), 2000);
  // Ten empty entries: missing list keys read as empty, and the default address is not put into
  // the list by loading. It enters slot 0 only when a save merges the current address into the
  // list.
  EXPECT_EQ(s->NetData()->IPAddressList(), QStringList(QList<QString>(10)));
  EXPECT_EQ(ReadFile(IniPath()), "[NET]\nNETPORT=4001\n");  // Load of an existing file writes nothing
}

TEST_F(SettingsTest, GarbageInEveryKey) {
  // The bytes 0x01, 0xff and 0xfe stand in for a damaged file; 0xff and 0xfe cannot occur in valid
  // UTF-8. CRLF ends are used too, so a stray carriage return in a value would show up.
  WriteFile(IniPath(),
            "[GENERAL]\r\nCHECKSETTINGS=maybe\r\nCOMMODE=modem\r\n"
            "[SERIAL]\r\nBAUDRATE=fast\r\nTIMEOUT=long\r\nREPEATS=often\r\nCOMPORT=\x01\xff\r\n"
            "[NET]\r\nIPADDRESS=  \r\nNETPORT=http\r\nNETTIMEOUT=-\r\n"
            "VALID_IPADDRESS_0=\xfe junk\r\n");
  auto s = Make();
  s->Load();
  EXPECT_EQ(s->Check(), Yes);
  EXPECT_EQ(s->ComMode(), Net);  // anything but Serial is net mode
  EXPECT_EQ(s->SerialData()->Baudrate(), 4800);
  // Unreadable numbers give the default and not the lower bound: 110 here although 1 is allowed,
  // and 2000 for the net timeout although 100 is allowed.
  EXPECT_EQ(s->SerialData()->TimeOut(), 110);
  EXPECT_EQ(s->SerialData()->Repeats(), 3);
  EXPECT_EQ(s->SerialData()->COMPort(), "COM1");
  EXPECT_EQ(s->NetData()->IPAddress(), "");  // the file's blanks are trimmed away
  EXPECT_EQ(s->NetData()->PortNumber(), 1024);
  EXPECT_EQ(s->NetData()->TimeOut(), 2000);
  EXPECT_EQ(s->NetData()->IPAddressList().size(), 10);
}

// One key of the file with its raw text, and the text the matching getter must return after
// loading.
struct FileCase {
  const char* section;
  const char* key;
  const char* value;
  const char* want;  // through the text form of the value
};

TEST_F(SettingsTest, FileValuesGoThroughTheValidators) {
  // COM12 is added so that the lower-case com12 row tests the spelling alone and not the fallback
  // for an absent port.
  SetPorts({"COM1", "COM3", "COM12"});
  // In the file, baud rates 3 to 9 are codes: 3 is 300, 7 is 4800, 9 is 19200. Other numbers are
  // moved to a supported rate, so 2, which is no code, becomes 300, and 38400 becomes 19200. The
  // remaining rows pin the limits, such as timeout 0 becoming 1 and port 80 becoming 1024.
  const FileCase cases[] = {
      {"SERIAL", "BAUDRATE", "7", "4800"},  // a code of the old files
      {"SERIAL", "BAUDRATE", "3", "300"},
      {"SERIAL", "BAUDRATE", "9", "19200"},
      {"SERIAL", "BAUDRATE", "5000", "4800"},
      {"SERIAL", "BAUDRATE", "38400", "19200"},
      {"SERIAL", "BAUDRATE", "100", "300"},
      {"SERIAL", "BAUDRATE", "2", "300"},
      {"SERIAL", "TIMEOUT", "0", "1"},
      {"SERIAL", "TIMEOUT", "123456", "99999"},
      {"SERIAL", "REPEATS", "-1", "0"},
      {"SERIAL", "REPEATS", "0", "0"},
      {"SERIAL", "COMPORT", "com12", "COM12"},
      {"SERIAL", "COMPORT", "COM3", "COM3"},
      {"SERIAL", "COMPORT", "COM7", "COM1"},  // not on this computer: the first port
      {"NET", "NETPORT", "80", "1024"},
      {"NET", "NETTIMEOUT", "50", "100"},
      {"NET", "IPADDRESS", "10.  0.  0.  7", "10.000.000.007"},
      {"GENERAL", "COMMODE", "net", "Net"},
      {"GENERAL", "COMMODE", "xyz", "Net"},
      {"GENERAL", "COMMODE", "SeRiAl", "Serial"},
      {"GENERAL", "CHECKSETTINGS", "no", "No"},
      {"GENERAL", "CHECKSETTINGS", "false", "Yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // The file is rewritten with a single key for each row, so nothing of the previous row can
    // leak in. Starting from a QByteArray makes the chain a concatenation; two plain literals
    // could not be added.
    WriteFile(IniPath(), QByteArray("[") + c.section + "]\n" + c.key + "=" + c.value + "\n");
    auto s = Make();
    s->Load();
    // Held as a std::string so that the comparisons below compare text and not pointer values.
    const std::string key = c.key;
    // Stays empty when no branch matches, so a new row whose key has no branch here fails instead
    // of passing unnoticed.
    QString got;
    if (key == "BAUDRATE")
      got = s->SerialData()->BaudrateStr();
    else if (key == "TIMEOUT")
      got = s->SerialData()->TimeOutStr();
    else if (key == "REPEATS")
      got = s->SerialData()->RepeatsStr();
    else if (key == "COMPORT")
      got = s->SerialData()->COMPort();
    else if (key == "NETPORT")
      got = s->NetData()->PortNumberStr();
    else if (key == "NETTIMEOUT")
      got = s->NetData()->TimeOutStr();
    else if (key == "IPADDRESS")
      got = s->NetData()->IPAddress();
    else if (key == "COMMODE")
      got = s->ComModeStr();
    else if (key == "CHECKSETTINGS")
      got = s->CheckStr();
    EXPECT_EQ(got.toStdString(), c.want);
  }
}

TEST_F(SettingsTest, ComPortOfTheFileMustExistOnThisComputer) {
  // com12 on a computer with COM1 and COM3 gives COM1; with COM12 it stays.
  struct Case {
    QStringList ports;
    const char* want;
  } cases[] = {{{"COM1", "COM3"}, "COM1"}, {{"COM12"}, "COM12"}, {{"COM3", "COM20"}, "COM20"}};
  for (const auto& c : cases) {
    // The ports are set before Make(), so the new object is built and loaded with this row's list.
    SetPorts(c.ports);
    WriteFile(IniPath(), "[SERIAL]\nCOMPORT=com12\n");
    auto s = Make();
    s->Load();
    // COM20 sorts before COM3, so it is the first entry.
    EXPECT_EQ(s->SerialData()->COMPort().toStdString(), c.want) << c.ports.join(",").toStdString();
  }
}

// The adapter of the settings is unplugged: the program works on another
// port meanwhile, but a save (any change, or the end of the program) keeps
// the port of the file until the technician picks another one.
TEST_F(SettingsTest, AnUnpluggedPortStaysThePortOfTheFile) {
  // Separates the port in use from the port that is saved. With COM7 in the file and only COM1 and
  // COM3 present, COMPort() gives COM1 while the file keeps COM7; picking COM3 makes both COM3.
  struct Case {
    QStringList ports;  // what is plugged in
    const char* pick;   // the port set afterwards ("" for none)
    const char* used;
    const char* stored;
  } cases[] = {
      {{"COM1", "COM3"}, "", "COM1", "COM7"},
      {{}, "", "---", "COM7"},
      {{"COM1", "COM3"}, "COM3", "COM3", "COM3"},
      {{"COM1", "COM7"}, "", "COM7", "COM7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ports.join(",").toStdString() + " pick " + c.pick);
    SetPorts(c.ports);
    WriteFile(IniPath(), "[SERIAL]\nCOMPORT=COM7\nBAUDRATE=4800\n");
    auto s = Make();
    s->Load();
    // An explicit pick replaces the remembered port. Without it the object goes on asking for
    // COM7, and that is what a save must write.
    if (*c.pick) s->SerialData()->SetCOMPort(QString::fromLatin1(c.pick));
    EXPECT_EQ(s->SerialData()->COMPort().toStdString(), c.used);
    // A copy (the bus settings window, the search) saves the same.
    auto copy = s->Clone();
    // A real change to another key, so that the save has something to write and the COMPORT line
    // is seen to survive a changed file.
    copy->SerialData()->SetBaudrate(9600);
    ASSERT_TRUE(copy->Save()) << copy->ErrorString().toStdString();
    const QByteArray file = ReadFile(IniPath());
    EXPECT_TRUE(file.contains(QByteArray("COMPORT=") + c.stored + "\n")) << file.constData();
    EXPECT_TRUE(file.contains("BAUDRATE=9600\n")) << file.constData();
  }
  // The port asked for is part of what two settings compare.
  SetPorts({"COM1"});
  WriteFile(IniPath(), "[SERIAL]\nCOMPORT=COM7\n");
  auto a = Make();
  a->Load();
  auto b = a->Clone();
  EXPECT_TRUE(a->Comp(*b));
  b->SerialData()->SetCOMPort("COM1");
  EXPECT_EQ(a->SerialData()->COMPort(), b->SerialData()->COMPort());
  EXPECT_FALSE(a->Comp(*b)) << "COM1 chosen is not COM7 unplugged";
}

// A port text that names no port is kept and shown as the port asked for,
// not taken for COM1 without a word (COM1 may well be another adapter).
TEST_F(SettingsTest, APortTextThatNamesNoPortIsNotTakenForAnother) {
  // COM1 is the fallback and COM7 is the port that two of the spellings below really mean, so a
  // right match and a fallback give different answers.
  SetPorts({"COM1", "COM7"});
  // com07 with a trailing blank still means COM7, as case, leading zero and blanks do not matter.
  // "COM3 ; usb" is taken whole: the tail is not cut off as a comment, so it names no port. An
  // empty value asks for nothing, so it falls back to COM1 with nothing remembered.
  const struct {
    const char* text;
    const char* used;
    const char* askedFor;  // FellBackFrom(): "" when the port is the one asked for
  } cases[] = {
      {"COM7", "COM7", ""},
      {"com07 ", "COM7", ""},
      {"COM3 ; usb", "COM1", "COM3 ; usb"},
      {"/dev/ttyUSB0", "COM1", "/dev/ttyUSB0"},
      {"COM300", "COM1", "COM300"},
      {"COMx", "COM1", "COMx"},
      {"", "COM1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(IniPath(), QByteArray("[SERIAL]\nCOMPORT=") + c.text + "\nBAUDRATE=4800\n");
    auto s = Make();
    s->Load();
    EXPECT_EQ(s->SerialData()->COMPort().toStdString(), c.used);
    EXPECT_EQ(s->SerialData()->FellBackFrom().toStdString(), c.askedFor);
    // Rows where the port was found, or none was asked for, skip the save check, since they hold
    // no foreign text to preserve.
    if (*c.askedFor) {
      // A save keeps the file's text until the technician picks a port.
      s->SerialData()->SetBaudrate(9600);
      ASSERT_TRUE(s->Save()) << s->ErrorString().toStdString();
      EXPECT_TRUE(ReadFile(IniPath()).contains(QByteArray("COMPORT=") + c.askedFor + "\n"));
    }
  }
}

TEST_F(SettingsTest, PortListComesFromTheMapSortedAsText) {
  SetPorts({"COM2", "COM10", "COM1", "COM33"});
  // Adds a mapping whose device path does not exist. COM5 must then be absent from the list, which
  // shows that an entry in the map alone does not make a port.
  WriteFile(Path("cfg/serialcomm.ini"),
            ReadFile(Path("cfg/serialcomm.ini")) + "COM5=" + Path("ports/not-there").toLocal8Bit() + "\n");
  TVornSerialData d;
  // Text order puts COM10 before COM2, because the characters are compared one by one and '1' is
  // less than '2'. The first entry matters: it is the port a failed choice falls back to.
  EXPECT_EQ(d.ComPortList(), (QStringList{"COM1", "COM10", "COM2", "COM33"}));
  // Building the object fills the port list but picks no port; that takes a load or a setter.
  EXPECT_EQ(d.COMPort(), "");
  d.SetCOMPort("COM10");
  EXPECT_EQ(d.COMPortDevice(), Path("ports/com10"));
}

TEST_F(SettingsTest, NoPortsGiveTheDashEntry) {
  SetPorts({});
  auto s = Make();
  // Having no ports is not an error: Load succeeds, and the dash entry stands in both as the list
  // and as the port in use, so callers need not handle an empty list.
  ASSERT_TRUE(s->Load());
  EXPECT_EQ(s->SerialData()->ComPortList(), QStringList{"---"});
  EXPECT_EQ(s->SerialData()->COMPort(), "---");
  EXPECT_EQ(s->ToString(true), "---, 4800");
  // The file keeps what a later run on a computer with ports can use.
  auto again = Make();
  again->Load();
  EXPECT_EQ(again->SerialData()->COMPort(), "---");
}

TEST_F(SettingsTest, SerialSetters) {
  TVornSerialData d;
  // The numeric setter takes the codes 3 to 9 as well as real rates. A number that is neither is
  // moved to a supported rate: 10 is one past the last code and becomes 300, while 5000 becomes
  // 4800.
  struct Case {
    int in;
    int want;
  } rates[] = {{3, 300},   {4, 600}, {5, 1200}, {6, 2400},    {7, 4800},    {8, 9600},
               {9, 19200}, {2, 300}, {10, 300}, {9600, 9600}, {5000, 4800}, {-3, 300}};
  for (const auto& r : rates) {
    d.SetBaudrate(r.in);
    EXPECT_EQ(d.Baudrate(), r.want) << r.in;
  }
  // The text setter stores the text validator's result.
  struct TextCase {
    const char* in;
    int want;
  } texts[] = {{"9600", 9600}, {"7", 300}, {"junk", 4800}, {"40000", 19200}};
  for (const auto& t : texts) {
    d.SetBaudrateStr(t.in);
    EXPECT_EQ(d.Baudrate(), t.want) << t.in;
  }
  d.SetRepeats(0);
  EXPECT_EQ(d.Repeats(), 0);
  // Moves the value away from 0 first; otherwise the next check would pass even if the text setter
  // did nothing.
  d.SetRepeats(4);
  d.SetRepeatsStr("0");
  EXPECT_EQ(d.Repeats(), 0);
  // Text that is no number gives the default 3, whereas a numeric "0" is kept, since zero repeats
  // is a valid setting.
  d.SetRepeatsStr("x");
  EXPECT_EQ(d.RepeatsStr(), "3");
  d.SetTimeOutStr("0");
  EXPECT_EQ(d.TimeOut(), 1);
  // One past the upper limit: 100000 is clamped to 99999, just as 0 was raised to 1 above.
  d.SetTimeOut(100000);
  EXPECT_EQ(d.TimeOutStr(), "99999");
  d.SetCOMPort("com3");
  EXPECT_EQ(d.COMPort(), "COM3");
  d.SetCOMPort("COM300");  // becomes COM255, which is not here
  EXPECT_EQ(d.COMPort(), "COM1");
}

TEST_F(SettingsTest, NetSetters) {
  TVornNetData n;
  // The allowed ports run from 1024 to 9999, so 80 is raised and 10000 is lowered. Text that is no
  // number gives the default, which happens to equal the lower limit.
  n.SetPortNumber(80);
  EXPECT_EQ(n.PortNumber(), 1024);
  n.SetPortNumberStr("10000");
  EXPECT_EQ(n.PortNumber(), 9999);
  n.SetPortNumberStr("nope");
  EXPECT_EQ(n.PortNumberStr(), "1024");
  n.SetTimeOut(50);
  EXPECT_EQ(n.TimeOut(), 100);
  // The default of 2000 comes back here, not the lower limit of 100 that a too small number gets.
  n.SetTimeOutStr("x");
  EXPECT_EQ(n.TimeOutStr(), "2000");
  // Blanks inside a group become zeros and the trailing tab is dropped, so a field padded with
  // blanks turns into the zero-filled form. Groups without blanks are not padded: 10 stays 10.
  n.SetIPAddress("127.  0.  0.  1\t");
  EXPECT_EQ(n.IPAddress(), "127.000.000.001");
}

TEST_F(SettingsTest, ModeAndCheckSetters) {
  auto s = Make();
  // Text is trimmed and compared without regard to case. Only "serial" selects serial mode;
  // anything else, the empty text included, selects net mode.
  struct Case {
    const char* text;
    TComMode mode;
  } modes[] = {{" serial ", Serial}, {"Serial", Serial}, {"net", Net}, {"xyz", Net}, {"", Net}};
  for (const auto& m : modes) {
    s->SetComModeStr(m.text);
    EXPECT_EQ(s->ComMode(), m.mode) << m.text;
  }
  // An enum value out of range falls the other way from unknown text: Serial here, where unknown
  // text gives Net. The check flag below does the same, with No for a bad value and Yes for
  // unknown text.
  s->SetComMode(static_cast<TComMode>(7));
  EXPECT_EQ(s->ComMode(), Serial);
  s->SetCheckStr(" No ");
  EXPECT_EQ(s->CheckStr(), "No");
  s->SetCheckStr("nein");
  EXPECT_EQ(s->CheckStr(), "Yes");
  s->SetCheck(static_cast<tCheck>(3));
  EXPECT_EQ(s->Check(), No);
}

TEST_F(SettingsTest, AddressListOnSave) {
  const QStringList aToJ = Loopbacks(10);  // stand-ins for A .. J
  // The list and address before a save, and the list expected afterwards both in memory and in the
  // file. Each expected list has exactly ten entries.
  struct Case {
    const char* name;
    QStringList list;
    QString address;
    QStringList want;
  } cases[] = {
      {"new address goes first, J drops", aToJ, "127.0.1.7", QStringList{"127.0.1.7"} + aToJ.mid(0, 9)},
      {"known address keeps its place", aToJ, aToJ[2], aToJ},
      {"short list is filled up",
       {"127.0.0.1", "127.0.0.2"},
       "127.0.0.5",
       QStringList{"127.0.0.5", "127.0.0.1", "127.0.0.2"} + QStringList(QList<QString>(7))},
      {"empty list", {}, "127.0.0.5", QStringList{"127.0.0.5"} + QStringList(QList<QString>(9))},
      {"long list is cut to ten", Loopbacks(14), "127.0.0.12", QStringList{"127.0.0.12"} + aToJ.mid(0, 9)},
      {"exact text only", aToJ, "127.000.000.001", QStringList{"127.000.000.001"} + aToJ.mid(0, 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Make();
    s->LoadDefault();
    s->NetData()->SetIPAddressList(c.list);
    s->NetData()->SetIPAddress(c.address);
    // Saving also updates the list held in memory, not just the file; the next check depends on
    // that.
    ASSERT_TRUE(s->Save());
    EXPECT_EQ(s->NetData()->IPAddressList(), c.want);
    // Opened only after the save, so it sees the new contents. The "<missing>" fallback in the
    // loop tells a slot that was written empty from a key that was not written.
    const IniFile ini(IniPath());
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(ini.readString("NET", QStringLiteral("VALID_IPADDRESS_%1").arg(i), "<missing>"), c.want[i])
          << i;
  }
}

TEST_F(SettingsTest, ASecondLoadGivesTheFilesList) {
  auto s = MakeCustom();
  ASSERT_TRUE(s->Save());
  // Loading twice shows that the list is replaced and not appended to; otherwise the second load
  // would leave twenty entries.
  ASSERT_TRUE(s->Load());
  ASSERT_TRUE(s->Load());
  EXPECT_EQ(s->NetData()->IPAddressList(), Loopbacks(10));
}

TEST_F(SettingsTest, CopyToAndComp) {
  auto s = MakeCustom();
  // Starts as a null pointer, so this overload of CopyTo has to create the object itself. The
  // overload that takes an existing object is tested further down.
  std::unique_ptr<TSettings> copy;
  s->CopyTo(copy);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->Comp(*s));
  EXPECT_EQ(copy->ToString(false), s->ToString(false));
  EXPECT_EQ(copy->SerialData()->ComPortList(), s->SerialData()->ComPortList());
  EXPECT_EQ(copy->NetData()->IPAddressList(), s->NetData()->IPAddressList());

  // Each compared field on its own makes the two differ.
  using Change = void (*)(TSettings&);
  // Each value here must differ from the one MakeCustom sets, otherwise the change is none and the
  // row fails. A field newly added to Comp needs its own row. Lambdas without captures convert to
  // the plain function pointer type.
  const Change changes[] = {
      [](TSettings& t) { t.SetComMode(Serial); },
      [](TSettings& t) { t.SetCheck(No); },
      [](TSettings& t) { t.SerialData()->SetBaudrate(300); },
      [](TSettings& t) { t.SerialData()->SetTimeOut(1); },
      [](TSettings& t) { t.SerialData()->SetRepeats(0); },
      [](TSettings& t) { t.SerialData()->SetCOMPort("COM1"); },
      [](TSettings& t) { t.NetData()->SetPortNumber(1024); },
      [](TSettings& t) { t.NetData()->SetTimeOut(100); },
      [](TSettings& t) { t.NetData()->SetIPAddress("127.0.0.2"); },
  };
  int i = 0;
  for (const Change change : changes) {
    auto other = s->Clone();
    // Makes sure the clone is equal before the change, so that the difference seen afterwards can
    // come from that change alone. Both directions are checked because Comp has to be symmetric.
    ASSERT_TRUE(other->Comp(*s));
    change(*other);
    EXPECT_FALSE(other->Comp(*s)) << "change " << i;
    EXPECT_FALSE(s->Comp(*other)) << "change " << i;
    ++i;
  }
  // The address list does not count.
  auto other = s->Clone();
  other->NetData()->SetIPAddressList({});
  EXPECT_TRUE(other->Comp(*s));

  // Onto an existing object, and onto itself.
  auto target = Make();
  target->LoadDefault();
  s->CopyTo(*target);
  EXPECT_TRUE(target->Comp(*s));
  // Copying onto itself must not clear or alter anything. target was filled before this call, so
  // it serves as the reference that would reveal a change in s.
  s->CopyTo(*s);
  EXPECT_TRUE(target->Comp(*s));
}

TEST_F(SettingsTest, CopyKeepsThePortValidOnItsOwnList) {
  auto s = MakeCustom();
  auto target = Make();
  SetPorts({"COM9"});
  // The objects were built before the ports changed, so target has to search again to pick up
  // COM9. The source keeps its older list of COM1 and COM3.
  target->SerialData()->searchForComPortsFromReg();
  s->CopyTo(*target);
  // The copy takes the source's port list with it, so COM3 stays valid.
  EXPECT_EQ(target->SerialData()->ComPortList(), (QStringList{"COM1", "COM3"}));
  EXPECT_EQ(target->SerialData()->COMPort(), "COM3");
}

TEST_F(SettingsTest, NetCopyTakesTheTimeOutAsItIs) {
  TVornNetData a;
  // Only the timeout is set; the port number stays at its initial 0. CopyTo passes that through
  // the setter, which raises it to 1024, so a copy of an object that was not loaded is not
  // identical to it.
  a.SetTimeOut(5000);
  TVornNetData b;
  a.CopyTo(b);
  EXPECT_EQ(b.TimeOut(), 5000);
  EXPECT_EQ(b.PortNumber(), 1024);  // 0 went through the port setter
}

TEST_F(SettingsTest, DroppingACopyLeavesTheFileAlone) {
  auto s = Make();
  ASSERT_TRUE(s->Load());
  const QByteArray before = ReadFile(IniPath());
  // The time stamp catches a rewrite with the same bytes, which comparing the contents would miss.
  const QDateTime stamp = QFileInfo(IniPath()).lastModified();
  {
    auto copy = s->Clone();
    copy->SetComMode(Net);
    copy->SerialData()->SetBaudrate(19200);
    copy->NetData()->SetIPAddress("127.0.0.3");
  }
  {
    std::unique_ptr<TSettings> copy;
    s->CopyTo(copy);
    copy->SetCheck(Yes);
  }
  EXPECT_EQ(ReadFile(IniPath()), before);
  EXPECT_EQ(QFileInfo(IniPath()).lastModified(), stamp);
  s.reset();  // not even the original writes on destruction
  EXPECT_EQ(ReadFile(IniPath()), before);
}

TEST_F(SettingsTest, SettersIgnoreAbsentData) {
  auto s = MakeCustom();
  // A null pointer means no change: the values already held must stay, and the object must still
  // have its serial and net parts afterwards.
  s->SetSerialData(nullptr);
  s->SetNetData(nullptr);
  EXPECT_EQ(s->SerialData()->Baudrate(), 19200);
  EXPECT_EQ(s->NetData()->PortNumber(), 4001);

  TVornSerialData d;
  d.SetBaudrate(600);
  d.SetTimeOut(20);
  d.SetRepeats(1);
  d.SetCOMPort("COM1");
  s->SetSerialData(&d);
  // Comp looks at the values, so this shows that all four serial settings of d arrived in the
  // object.
  EXPECT_TRUE(s->SerialData()->Comp(d));
}

TEST_F(SettingsTest, MaxWait) {
  auto s = Make();
  s->LoadDefault();
  // In serial mode the wait is timeout times repeats: 110 * 3 = 330 with the defaults, and 0 when
  // there are no repeats.
  EXPECT_EQ(s->MaxWait(), 330);
  s->SerialData()->SetRepeats(0);
  EXPECT_EQ(s->MaxWait(), 0);
  s->SerialData()->SetTimeOut(99999);
  s->SerialData()->SetRepeats(9999);
  // The largest product the two limits allow is 999890001, which still fits a 32-bit signed int.
  // Raising either limit much would need a wider type.
  EXPECT_EQ(s->MaxWait(), 99999 * 9999);
  s->SetComMode(Net);
  // Net mode uses its own timeout alone: the serial values set just before have no part in the
  // result.
  EXPECT_EQ(s->MaxWait(), 2000);
}

TEST_F(SettingsTest, TextForms) {
  auto s = MakeCustom();
  // Both the serial and the net values stay in the object whatever the mode is; the mode only
  // selects which of them are printed. Switching it is therefore enough to test both forms on one
  // object.
  s->SetComMode(Serial);
  EXPECT_EQ(s->ToString(true), "COM3, 19200");
  EXPECT_EQ(s->ToString(false), "Serial mode\r\nCOM3\r\nBaudRate: 19200\r\nTimeOut: 250\r\nRepeats: 5\r\n");
  s->SetComMode(Net);
  EXPECT_EQ(s->ToString(true), "127.0.0.9");
  EXPECT_EQ(s->ToString(false),
            "Net mode\r\nServer address: 127.0.0.9\r\nPortnumber: 4001\r\nTimeOut: 1500\r\n");
}

TEST_F(SettingsTest, BaudrateSteps) {
  TVornSerialData d;
  // At either end of the rate table the step answers false and leaves the rate alone: 19200 does
  // not go up and 300 does not go down.
  struct Case {
    int from;
    bool incAnswer;
    int afterInc;
    bool decAnswer;
    int afterDec;
  } cases[] = {
      {300, true, 600, false, 300},    {600, true, 1200, true, 300},      {4800, true, 9600, true, 2400},
      {9600, true, 19200, true, 4800}, {19200, false, 19200, true, 9600},
  };
  for (const auto& c : cases) {
    d.SetBaudrate(c.from);
    EXPECT_EQ(d.IncBaudrate(), c.incAnswer) << c.from;
    EXPECT_EQ(d.Baudrate(), c.afterInc) << c.from;
    // Sets the start rate again, because the step up has already moved it.
    d.SetBaudrate(c.from);
    EXPECT_EQ(d.DecBaudrate(), c.decAnswer) << c.from;
    EXPECT_EQ(d.Baudrate(), c.afterDec) << c.from;
  }
}

TEST_F(SettingsTest, AddressSteps) {
  struct Case {
    const char* from;
    bool up;
    bool answer;
    const char* want;
  } cases[] = {
      {"10.000.000.017", true, true, "10.0.0.18"},
      {"10.0.0.255", true, true, "10.0.1.0"},
      {"10.0.1.0", false, true, "10.0.0.255"},
      {"127.0.0.1", false, true, "127.0.0.0"},
      {"127.255.255.255", true, true, "128.0.0.0"},
      {"127.  0.  0.  1", true, true, "127.0.0.2"},  // the setter's zero-filled groups
      {"255.255.255.255", true, false, "255.255.255.255"},
      {"0.0.0.0", false, false, "0.0.0.0"},
      {"10.0.0", true, false, "10.0.0"},
      {"10.0.0.1.2", true, false, "10.0.0.1.2"},
      {"10.0.0.256", true, false, "10.0.0.256"},
      {"10.0..1", false, false, "10.0..1"},
      {"10.0.0.x", true, false, "10.0.0.x"},
      {"-1.0.0.1", true, false, "-1.0.0.1"},
      {"gateway.local", true, false, "gateway.local"},
      {"", true, false, ""},
  };
  for (const auto& c : cases) {
    TVornNetData n;
    n.SetIPAddress(c.from);
    // Read back after the setter, which may itself rewrite the text. A refused step is compared
    // with this and not with the row's text, so it must leave exactly what the setter stored.
    const QString before = n.IPAddress();
    EXPECT_EQ(c.up ? n.IncIPAddress() : n.DecIPAddress(), c.answer) << c.from;
    EXPECT_EQ(n.IPAddress().toStdString(), c.answer ? c.want : before.toStdString()) << c.from;
  }
}

TEST_F(SettingsTest, UnwritableFolderIsReportedAndLoadStillGivesDefaults) {
  // A regular file in place of the parent folder makes creating the settings file impossible. Load
  // reports that with false but must still fill in the defaults, so that the program can run.
  WriteFile(Path("blocker"), "a file where a folder should be");
  TSettings s(Path("blocker/VORNBus.ini"));
  EXPECT_FALSE(s.Load());
  EXPECT_EQ(s.SerialData()->Baudrate(), 4800);
  EXPECT_EQ(s.NetData()->PortNumber(), 1024);
}

// Fixture for the folder lookup. It presets no ports, as these tests depend on environment
// variables and folders only.
class ConfigDirTest : public SettingsEnvTest {};

TEST_F(ConfigDirTest, SettingsFolderIsMadeWithItsParents) {
  Set("VORN_CONFIG_DIR", Path("a/b/c"));
  EXPECT_EQ(vornconfig::ConfigDir(), Path("a/b/c"));
  EXPECT_TRUE(QFileInfo(Path("a/b/c")).isDir());

  // The program's own variable has to go first, so that XDG_CONFIG_HOME decides. The program then
  // adds its own subfolders below that, whereas VORN_CONFIG_DIR is used as it is.
  qunsetenv("VORN_CONFIG_DIR");
  Set("XDG_CONFIG_HOME", Path("xdg"));
  EXPECT_EQ(vornconfig::ConfigDir(), Path("xdg/Ravelmont/VORN"));
  EXPECT_TRUE(QFileInfo(Path("xdg/Ravelmont/VORN")).isDir());
}

TEST_F(ConfigDirTest, FoldersThatCannotBeMadeFallBack) {
  // A regular file cannot have a folder below it, so "file/sub" and "file/docs" can never be made.
  WriteFile(Path("file"), "x");
  Set("VORN_CONFIG_DIR", Path("file/sub"));
  // Never the program's folder: a private folder of the session.
  const QString session = vornconfig::ConfigDir();
  EXPECT_NE(session, vornconfig::ProgramDir());
  EXPECT_EQ(session, vornconfig::SessionConfigDir());
  EXPECT_TRUE(QFileInfo(session).isDir() && QFileInfo(session).isWritable()) << session.toStdString();
  // The session folder must not be readable by the group or by others, as it may lie where other
  // users can look.
  EXPECT_EQ(QFileInfo(session).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
  EXPECT_FALSE(session.startsWith(vornconfig::ProgramDir()));
  // ConfigDirOr hands back the caller's own choice on failure instead of the session folder.
  // DocumentsDir falls back to the home folder instead.
  EXPECT_EQ(vornconfig::ConfigDirOr("/fallback"), "/fallback");
  Set("VORN_DOCUMENTS_DIR", Path("file/docs"));
  EXPECT_EQ(vornconfig::DocumentsDir(), vornconfig::HomeDir());
}

// A read-only settings folder still holds the settings to read; falling back
// to the program's folder would start with defaults and the wrong port.
TEST_F(ConfigDirTest, AReadOnlyFolderIsStillRead) {
  QDir().mkpath(Path("ro"));
  // Written before the folder loses its write permission; afterwards the file could not be
  // created.
  WriteFile(Path("ro/VORNBus.ini"), "[SERIAL]\nCOMPORT=COM3\nBAUDRATE=19200\n");
  QFile::setPermissions(Path("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  Set("VORN_CONFIG_DIR", Path("ro"));
  EXPECT_EQ(vornconfig::ConfigDir(), Path("ro"));
  TSettings s;
  s.Load();
  EXPECT_EQ(s.SerialData()->Baudrate(), 19200);
  // Gives the write permission back, since entries of a folder cannot be deleted without it and
  // the test's files have to be removable.
  QFile::setPermissions(Path("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Made by the first file written there, not before; nothing else writing
// into a missing folder makes it.
TEST_F(ConfigDirTest, DocumentsFolder) {
  Set("VORN_DOCUMENTS_DIR", Path("docs/Ravelmont/VORNTools"));
  EXPECT_EQ(vornconfig::DocumentsDir(), Path("docs/Ravelmont/VORNTools"));
  // Asking for the path must create nothing, not even the topmost missing folder.
  EXPECT_FALSE(QFileInfo::exists(Path("docs")));
  EXPECT_FALSE(WriteFileSafely(Path("elsewhere/a.txt"), "x"));
  EXPECT_FALSE(QFileInfo::exists(Path("elsewhere")));
  // The folder check has to compare whole path parts: VORNToolsX starts with the text VORNTools
  // but is a different folder, so its missing parents are not made.
  EXPECT_FALSE(WriteFileSafely(Path("docs/Ravelmont/VORNToolsX/a.txt"), "x"))
      << "a name that only begins alike";
  QString error;
  ASSERT_TRUE(WriteFileSafely(Path("docs/Ravelmont/VORNTools/sub/a.txt"), "x", &error))
      << error.toStdString();
  EXPECT_TRUE(QFileInfo(Path("docs/Ravelmont/VORNTools/sub/a.txt")).isFile());
  qunsetenv("VORN_DOCUMENTS_DIR");
  Set("HOME", Path("home"));
  Set("XDG_CONFIG_HOME", Path("home/.config"));  // no user-dirs file: ~/Documents
  const QString d = vornconfig::DocumentsDir();
  EXPECT_TRUE(d.endsWith("/Ravelmont/VORNTools")) << d.toStdString();
  EXPECT_TRUE(d.startsWith(Path("home"))) << d.toStdString();
}

// A dialog on a folder that is not there yet starts in what exists of it.
TEST_F(ConfigDirTest, DialogsStartInAnExistingFolder) {
  QDir().mkpath(Path("a/b"));
  WriteFile(Path("a/b/f.txt"), "x");
  // The start is the nearest existing folder going upwards: a/b/c/d gives a/b. A file gives the
  // folder it lies in, and an empty path gives the home folder.
  const struct {
    QString dir, start;
  } cases[] = {
      {Path("a/b"), Path("a/b")},         {Path("a/b/c/d"), Path("a/b")},
      {Path("a/b/f.txt"), Path("a/b")},   {Path("a/b/f.txt/x"), Path("a/b")},
      {QString(), vornconfig::HomeDir()},
  };
  for (const auto& c : cases) EXPECT_EQ(vornconfig::DialogDir(c.dir), c.start) << c.dir.toStdString();
  // Looking for a start folder must not create the missing one.
  EXPECT_FALSE(QFileInfo::exists(Path("a/b/c")));
}

TEST_F(ConfigDirTest, ProgramDirIsTheTestsFolder) {
  EXPECT_TRUE(QFileInfo(vornconfig::ProgramDir() + "/unit_settings").exists())
      << vornconfig::ProgramDir().toStdString();
}

}  // namespace

namespace {

// A technician's comment, a key of another tool and CRLF line ends survive
// the program's save; the keys it owns change only where their value did.
TEST_F(SettingsTest, SaveKeepsWhatOthersPutInTheFile) {
  // COMMODE stands before CHECKSETTINGS here, the reverse of the order the program uses for a new
  // file, so a save that rebuilt the sections would be noticed.
  const QByteArray file =
      "; bus of hall 3, do not change\r\n"
      "[GENERAL]\r\n"
      "COMMODE=Serial\r\n"
      "CHECKSETTINGS=No\r\n"
      "OTHER_TOOL_KEY=42\r\n"
      "[SERIAL]\r\n"
      "BAUDRATE=9600\r\n";
  WriteFile(IniPath(), file);
  auto s = Make();
  s->Load();
  s->SerialData()->SetBaudrate(19200);
  ASSERT_TRUE(s->Save());
  const QByteArray after = ReadFile(IniPath());
  // Only the beginning is compared, because the save may add keys below that this file lacks, such
  // as COMPORT.
  EXPECT_TRUE(
      after.startsWith("; bus of hall 3, do not change\r\n"
                       "[GENERAL]\r\n"
                       "COMMODE=Serial\r\n"
                       "CHECKSETTINGS=No\r\n"
                       "OTHER_TOOL_KEY=42\r\n"
                       "[SERIAL]\r\n"
                       "BAUDRATE=19200\r\n"))
      << after.toStdString();
  EXPECT_FALSE(after.contains("\n\n")) << "no LF-only line ends";
  auto again = Make();
  again->Load();
  EXPECT_EQ(again->SerialData()->Baudrate(), 19200);
}

}  // namespace

namespace {

// A settings path that is no file to read (a pipe would block the start) is
// refused with its name, and the defaults are used.
TEST_F(SettingsTest, ARefusedFileIsNamedAndTheDefaultsApply) {
  // A named pipe with no writer blocks a plain open for reading, so Load has to find out what the
  // path is before it opens it. If it did not, this test would hang rather than fail.
  ASSERT_EQ(::mkfifo(IniPath().toLocal8Bit().constData(), 0600), 0);
  auto s = Make();
  EXPECT_FALSE(s->Load());
  EXPECT_TRUE(s->ErrorString().contains("VORNBus.ini")) << s->ErrorString().toStdString();
  EXPECT_EQ(s->SerialData()->Baudrate(), 4800);
}

}  // namespace

namespace {

// A settings file that is there but refused (too big, not a regular file) is
// said, leaves the defaults in force, and is never written over: saving the
// defaults would lose what it holds.
TEST_F(SettingsTest, ARefusedFileIsNeverWrittenOver) {
  QByteArray big = kDefaultFile;
  // The file now asks for COM3, which is a port that exists. Getting COM1 after the refused load
  // then proves that the defaults apply and that nothing of the file was used.
  big.replace("COM1", "COM3");
  while (big.size() <= IniFile::MaxFileSize) big += "; a comment of the user's, kept as it is\n";
  const QString fifo = Path("cfg/fifo.ini");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const struct {
    QString file;
    const char* says;
  } cases[] = {{IniPath(), "larger than"}, {fifo, "a FIFO (named pipe)"}};
  // Only the oversized file is written here; the pipe of the second row already exists and writing
  // to it could block.
  WriteFile(IniPath(), big);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    TSettings s(c.file);
    EXPECT_FALSE(s.Load());
    EXPECT_TRUE(s.Refused());
    EXPECT_TRUE(s.ErrorString().contains(QFileInfo(c.file).fileName()) && s.ErrorString().contains(c.says))
        << s.ErrorString().toStdString();
    EXPECT_EQ(s.SerialData()->COMPort(), "COM1") << "the defaults apply";
    // The refusal outlasts the load: a save must fail as well and say so in the error text, since
    // the object holds mere defaults.
    EXPECT_FALSE(s.Save());
    EXPECT_TRUE(s.ErrorString().contains("not written")) << s.ErrorString().toStdString();
  }
  // The contents must be unchanged to the byte. For the pipe it is the kind of file that is
  // checked, as replacing it by a new file would leave a regular one in its place.
  EXPECT_EQ(ReadFile(IniPath()), big);
  EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
}

// A file that was read, then grew past the bound, is not replaced by a save.
TEST_F(SettingsTest, SaveOverAFileThatCannotBeReadNowKeepsIt) {
  WriteFile(IniPath(), kDefaultFile);
  auto s = Make();
  // This load succeeds, so the object remembers no refusal. The save below therefore has to check
  // the file as it is now and cannot rely on what the load found.
  ASSERT_TRUE(s->Load());
  // The padding alone is as long as the limit, so together with the default contents the file is
  // certain to exceed it.
  const QByteArray big = kDefaultFile + QByteArray(IniFile::MaxFileSize, ';');
  WriteFile(IniPath(), big);
  EXPECT_FALSE(s->Save());
  EXPECT_EQ(ReadFile(IniPath()), big);
}

}  // namespace
