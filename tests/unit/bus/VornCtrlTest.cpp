// SPDX-License-Identifier: GPL-3.0-or-later
// Bus controller: opening, command texts, status rules, thin calls, faults
// inside the library and the lock, against the scripted driver.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "FakeDriver.h"

namespace {

// ---------------------------------------------------------------- opening

class Opening : public FakeBusTest {
 protected:
  // gtest runs the constructor before SetUp, so the fixture sees the flag in time and leaves
  // opening to the tests.
  Opening() { openBus = false; }
};

TEST_F(Opening, SerialModeOpensWithItsSettings) {
  // -1 is the handle before the first opening; a handle above 0 is an open bus.
  EXPECT_EQ(ctrl->BusH(), -1);
  ASSERT_TRUE(ctrl->Setup());
  EXPECT_EQ(ctrl->BusH(), 1);
  // Port, baud rate, time-out and repeats come out of the settings object, the last two through
  // calls of their own after the opening.
  EXPECT_EQ(FakeText("port"), settings->SerialData()->COMPort());
  EXPECT_EQ(Fake().get_int("baud"), 9600);
  EXPECT_EQ(Fake().get_int("timeout"), 20);
  EXPECT_EQ(Fake().get_int("repeats"), 1);
  EXPECT_EQ(Fake().calls("InitVornNet"), 0);
  // Open stays open.
  EXPECT_TRUE(ctrl->Setup());
  // A second Setup on an open bus returns true without touching the driver, so callers may call it
  // before each piece of work.
  EXPECT_EQ(Fake().calls("InitVornBus"), 1);
}

TEST_F(Opening, NetModeUsesFixedSerialPartAndNoTimeouts) {
  // The mode is read when Setup runs, so it has to be chosen before that.
  settings->SetComMode(Net);
  settings->NetData()->SetPortNumber(5001);
  settings->NetData()->SetTimeOut(300);
  ASSERT_TRUE(ctrl->Setup());
  EXPECT_EQ(FakeText("ip"), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(Fake().get_int("netport"), 5001);
  EXPECT_EQ(Fake().get_int("nettimeout"), 300);
  // The network call also wants a serial part. It gets COM1 and 4800 and not the port and the 9600
  // baud from the serial settings.
  EXPECT_EQ(FakeText("serialport"), QStringLiteral("COM1"));
  EXPECT_EQ(Fake().get_int("baud"), 4800);
  EXPECT_EQ(Fake().calls("InitVornBus"), 0);
  EXPECT_EQ(Fake().calls("SetVornTimeout"), 0);
  EXPECT_EQ(Fake().calls("SetNrOfRepeats"), 0);
}

// Zero and negative results count as failures, and the code stays readable through BusH, where the
// error texts pick it up. A failed opening does not block the next one.
TEST_F(Opening, FailedOpenKeepsTheCodeAndTriesAgain) {
  const struct {
    int handle;
    bool opened;
  } cases[] = {{-2, false}, {-13, false}, {0, false}, {7, true}};
  for (const auto& c : cases) {
    Fake().reset();
    // The round before ended with an open bus, through the retry. Without closing it here, Setup
    // would return at once and the scripted handle would not be used.
    ctrl->ExitVornBus();
    Fake().push_open_result(c.handle);
    EXPECT_EQ(ctrl->Setup(), c.opened) << c.handle;
    EXPECT_EQ(ctrl->BusH(), c.handle);
    // Time-out and repeats only reach an open handle.
    EXPECT_EQ(Fake().calls("SetVornTimeout"), c.opened ? 1 : 0) << c.handle;
    if (!c.opened) {
      // No result is scripted for this second opening, so the driver's normal one applies.
      EXPECT_TRUE(ctrl->Setup());  // the next Setup tries again
      EXPECT_EQ(Fake().calls("InitVornBus"), 2);
    }
  }
}

TEST_F(Opening, CloseOnlyAnOpenHandle) {
  // Closing is harmless before the first opening and after a close: the driver is called for a
  // handle above 0, and the handle then goes back to -1, which stops a second call for it.
  ctrl->ExitVornBus();
  EXPECT_EQ(Fake().calls("ExitVornBus"), 0);
  ASSERT_TRUE(ctrl->Setup());
  ctrl->ExitVornBus();
  EXPECT_EQ(Fake().get_int("closed"), 1);
  EXPECT_EQ(ctrl->BusH(), -1);
  ctrl->ExitVornBus();
  EXPECT_EQ(Fake().calls("ExitVornBus"), 1);
}

TEST_F(Opening, EveryControllerClosesItsBusWhenDestroyed) {
  const int before = TVornCtrl::ControllerCount();
  // Shares the settings and the driver with the fixture's controller but opens a handle of its
  // own.
  auto other = std::make_unique<TVornCtrl>(settings.get(), &FakeDriver());
  EXPECT_EQ(TVornCtrl::ControllerCount(), before + 1);
  ASSERT_TRUE(ctrl->Setup());
  ASSERT_TRUE(other->Setup());
  // Taken now, because the controller is gone when the closed handle is compared.
  const int otherH = other->BusH();
  other.reset();  // another controller still lives
  EXPECT_EQ(TVornCtrl::ControllerCount(), before);
  EXPECT_EQ(Fake().get_int("closed"), otherH);
  ctrl.reset();
  EXPECT_EQ(Fake().get_int("closed"), 1);
}

// With a null settings pointer the controller makes its own object, in serial mode, so Settings()
// can be used without a null check.
TEST_F(Opening, OwnSettingsWhenNoneGiven) {
  TVornCtrl own(nullptr, &FakeDriver());
  ASSERT_NE(own.Settings(), nullptr);
  EXPECT_NE(own.Settings(), settings.get());
  EXPECT_EQ(own.Settings()->ComMode(), Serial);
}

TEST_F(Opening, SettingsWriteCopiesIntoTheSharedObject) {
  auto other = Config().MakeSettings();
  other->SetComMode(Net);
  other->SerialData()->SetTimeOut(777);
  // Values are copied and the pointer stays: the controller goes on with the shared object, so
  // everyone who holds that object sees net mode and the time-out of 777.
  ctrl->SetSettings(other.get());
  EXPECT_EQ(ctrl->Settings(), settings.get());
  EXPECT_EQ(settings->ComMode(), Net);
  EXPECT_EQ(settings->SerialData()->TimeOut(), 777);
}

// ---------------------------------------------------------------- bus handle texts

TEST_F(Opening, BusHandleErrorTexts) {
  // Codes without a text of their own, here -6 and 0, fall back to the general one. The code -13
  // has a longer text and is tested separately.
  const struct {
    int handle;
    const char* msg;
  } cases[] = {
      {-1, "The device identifier is invalid or unsupported."},
      {-2, "The device is already open. Other program that uses the port?"},
      {-3, "The device is not open."},
      {-4, "The function cannot allocate the queues."},
      {-5, "The defualt parameters are in error."},
      {-10, "The hardware is not available."},
      {-12, "The device's baudrate is unsupported."},
      {-6, "Invalid BusH. No error message is found."},
      {0, "Invalid BusH. No error message is found."},
  };
  for (const auto& c : cases) {
    // No close is needed between the rounds: none of these handles is open, so each Setup tries
    // again.
    Fake().push_open_result(c.handle);
    ctrl->Setup();
    ASSERT_EQ(ctrl->BusH(), c.handle);
    EXPECT_EQ(ctrl->InitVornBusErrMsg(false), QStringLiteral("Invalid BusH.") + QString::fromLatin1(c.msg));
  }
}

TEST_F(Opening, PermissionTextNamesTheFix) {
  Fake().push_open_result(-13);
  ctrl->Setup();
  // Checked by its key parts and not word for word: the group to join, and that the user has to
  // log in again.
  const QString t = ctrl->InitVornBusErrMsg(false);
  EXPECT_TRUE(t.contains(QStringLiteral("\"dialout\""))) << t.toStdString();
  EXPECT_TRUE(t.contains(QStringLiteral("group"))) << t.toStdString();
  EXPECT_TRUE(t.contains(QStringLiteral("in again"))) << t.toStdString();
}

TEST_F(Opening, ErrorDialogOnlyWhenAsked) {
  QString caption, text;
  int shown = 0;
  // The handler is static and holds references to three locals. It must be taken out before this
  // test returns, or a later error dialog would write to variables that are gone.
  TVornCtrl::SetDialogHandler([&](const QString& c, const QString& t) {
    caption = c;
    text = t;
    ++shown;
  });
  Fake().push_open_result(-3);
  ctrl->Setup();
  ctrl->InitVornBusErrMsg(false);
  EXPECT_EQ(shown, 0);
  // The flag adds the dialog and leaves the returned text the same; the line breaks appear just in
  // the dialog's version.
  EXPECT_EQ(ctrl->InitVornBusErrMsg(true), QStringLiteral("Invalid BusH.The device is not open."));
  TVornCtrl::SetDialogHandler(nullptr);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(caption, QStringLiteral("Error"));
  EXPECT_EQ(text, QStringLiteral("Error Message\r\nInvalid BusH.\r\nThe device is not open."));
}

// ---------------------------------------------------------------- command texts

using Op = std::function<TVornStatus(TVornCtrl&, const TSel*)>;

struct CommandCase {
  const char* name;
  // The status an operation returns is ignored in the command table, which compares the bytes
  // sent.
  Op op;
  QByteArray command;
};

class Commands : public FakeBusTest {};

// The top two bits choose the kind of access: RAM read adds nothing to the parameter number,
// EEPROM read adds 4000, RAM write 8000 and EEPROM write C000. So parameter 3FFF shows up as 3FFF,
// 7FFF, BFFF and FFFF, and larger numbers would run into those bits.
TEST_F(Commands, ParameterCommandTexts) {
  const CommandCase cases[] = {
      {"ram read",
       [](TVornCtrl& c, const TSel* s) {
         quint16 v;
         return c.RamRead(s, 0x10, v);
       },
       "0010"},
      {"ram read 3fff",
       [](TVornCtrl& c, const TSel* s) {
         quint16 v;
         return c.RamRead(s, 0x3FFF, v);
       },
       "3FFF"},
      {"ram block 4",
       [](TVornCtrl& c, const TSel* s) {
         quint16 v[4];
         // Goes in as the number of words wanted and comes out as the number received. The command
         // carries the count less one as a single hex digit, so 4 becomes L3.
         int n = 4;
         return c.RamRead(s, 0x10, n, v);
       },
       "0010L3"},
      {"ram block 16",
       [](TVornCtrl& c, const TSel* s) {
         quint16 v[16];
         // The largest block: 16 less one is F, the last value one hex digit can hold.
         int n = 16;
         return c.RamRead(s, 0x10, n, v);
       },
       "0010LF"},
      {"ram block 17 is a one-word command",
       [](TVornCtrl& c, const TSel* s) {
         quint16 v[17];
         // One more than the digit can express, so the command falls back to the form without a
         // count.
         int n = 17;
         return c.RamRead(s, 0x10, n, v);
       },
       "0010"},
      {"eeprom read",
       [](TVornCtrl& c, const TSel* s) {
         quint16 v;
         return c.EEPromRead(s, 0x10, v);
       },
       "4010"},
      {"eeprom read 3fff",
       [](TVornCtrl& c, const TSel* s) {
         quint16 v;
         return c.EEPromRead(s, 0x3FFF, v);
       },
       "7FFF"},
      {"ram write", [](TVornCtrl& c, const TSel* s) { return c.RamWrite(s, 0x10, 7); }, "80100007"},
      {"ram write 3fff", [](TVornCtrl& c, const TSel* s) { return c.RamWrite(s, 0x3FFF, 0xABCD); },
       "BFFFABCD"},
      {"eeprom write", [](TVornCtrl& c, const TSel* s) { return c.EEPromWrite(s, 0x10, 7); }, "C0100007"},
      {"eeprom write 3fff", [](TVornCtrl& c, const TSel* s) { return c.EEPromWrite(s, 0x3FFF, 0xFFFF); },
       "FFFFFFFF"},
      {"eeprom bit", [](TVornCtrl& c, const TSel* s) { return c.EEPromWriteBit(s, 2, 'S', 11); }, "C002SB"},
      {"eeprom bit reset", [](TVornCtrl& c, const TSel* s) { return c.EEPromWriteBit(s, 0x10, 'R', 0); },
       "C010R0"},
      {"ram bit", [](TVornCtrl& c, const TSel* s) { return c.RamWriteBit(s, 0x10, 'S', 15); }, "8010SF"},
      {"ram chars",
       [](TVornCtrl& c, const TSel* s) {
         QString t;
         // Two characters fill one word, so this is an ordinary one-word read.
         int n = 2;
         return c.RamRead(s, 0x110, t, n);
       },
       "0110"},
      {"eeprom chars",
       [](TVornCtrl& c, const TSel* s) {
         QString t;
         int n = 2;
         return c.EEPromRead(s, 0x110, t, n);
       },
       "4110"},
      {"ram chars block",
       [](TVornCtrl& c, const TSel* s) {
         QString t;
         // Counted in characters, two to a word: 8 characters are 4 words, hence L3 as in the word
         // block above.
         int n = 8;
         return c.RamRead(s, 0x110, t, n);
       },
       "0110L3"},
      {"type enquiry",
       [](TVornCtrl& c, const TSel* s) {
         // The enquiry is the single byte 05, with no parameter number. In the rows below, a
         // sequential address is Q, the group plus 40 hex and the station as a raw byte: group 5
         // gives E, group 0 gives @ and station 63 gives a question mark. With -1 the group byte
         // is left out.
         QString t;
         return c.EnquiryTypeText(s, t);
       },
       QByteArray(1, '\x05')},
      {"seq addr with group", [](TVornCtrl& c, const TSel* s) { return c.SeqAddr(s, 5, 12); },
       QByteArray("QE\x0C")},
      {"seq addr without group", [](TVornCtrl& c, const TSel* s) { return c.SeqAddr(s, -1, 12); },
       QByteArray("Q\x0C")},
      {"seq addr group 0", [](TVornCtrl& c, const TSel* s) { return c.SeqAddr(s, 0, 63); },
       QByteArray("Q@?")},
  };
  // One selector by address, one by type and item through all groups. The command part has to be
  // the same for both, as the selector affects just the addressing in front of it.
  const TSel sels[] = {TSel(5, 12), TSel(-1, 0, QStringLiteral("PX1"), QStringLiteral("Pump"))};
  for (const auto& sel : sels) {
    for (const auto& c : cases) {
      Fake().reset();
      // One plain answer is enough for every row, since what the operation makes of it is not
      // checked here.
      PushGood("0000");
      c.op(*ctrl, &sel);
      ASSERT_EQ(Fake().sent_count(), 1) << c.name;
      EXPECT_EQ(FakeCommand(0, sel), c.command) << c.name;
      // The flag for waiting is passed as -1 for true, and the driver is offered room for 80
      // characters of reply.
      EXPECT_EQ(Fake().sent_info(0, "wait"), -1) << c.name;
      EXPECT_EQ(Fake().sent_info(0, "room"), 80) << c.name;
      EXPECT_EQ(Fake().sent_info(0, "busH"), 1) << c.name;
    }
  }
}

// The whole frame of a read and its value on the wire: e2e/bus (CtrlBus, BusTexts).

TEST_F(Commands, RefusedWithoutSending) {
  // Bad arguments are caught before the driver is called. Reads and enquiries then give tERROR,
  // single writes give tSILENT. WriteText depends on the latter: it stops on silence, and so stops
  // at parameter 0x4000.
  const TSel sel(5, 12);
  const struct {
    const char* name;
    Op op;
    TVornStatus st;
  } cases[] = {
      {"read no sel",
       [](TVornCtrl& c, const TSel*) {
         quint16 v;
         return c.RamRead(nullptr, 0, v);
       },
       tERROR},
      {"eeprom read no sel",
       [](TVornCtrl& c, const TSel*) {
         quint16 v;
         return c.EEPromRead(nullptr, 0, v);
       },
       tERROR},
      {"read 4000",
       [](TVornCtrl& c, const TSel* s) {
         quint16 v;
         return c.RamRead(s, 0x4000, v);
       },
       tERROR},
      {"read -1",
       [](TVornCtrl& c, const TSel* s) {
         quint16 v;
         return c.RamRead(s, -1, v);
       },
       tERROR},
      {"eeprom 4000",
       [](TVornCtrl& c, const TSel* s) {
         quint16 v;
         return c.EEPromRead(s, 0x4000, v);
       },
       tERROR},
      {"eeprom block 2",
       [](TVornCtrl& c, const TSel* s) {
         quint16 v[2];
         int n = 2;
         // Folds two checks into one status: the block read must fail and also set the count to 0.
         // With another count this gives tOK, which the table does not expect.
         const auto st = c.EEPromRead(s, 0, n, v);
         return n == 0 ? st : tOK;
       },
       tERROR},
      {"eeprom chars 4",
       [](TVornCtrl& c, const TSel* s) {
         QString t;
         // Four characters are two words, and EEPROM reads take one word at a time.
         int n = 4;
         return c.EEPromRead(s, 0, t, n);
       },
       tERROR},
      {"write no sel", [](TVornCtrl& c, const TSel*) { return c.RamWrite(nullptr, 0, 1); }, tSILENT},
      {"eeprom write no sel", [](TVornCtrl& c, const TSel*) { return c.EEPromWrite(nullptr, 0, 1); },
       tSILENT},
      {"write 4000", [](TVornCtrl& c, const TSel* s) { return c.RamWrite(s, 0x4000, 1); }, tSILENT},
      {"eeprom write 4000", [](TVornCtrl& c, const TSel* s) { return c.EEPromWrite(s, 0x4000, 1); }, tSILENT},
      {"bit X", [](TVornCtrl& c, const TSel* s) { return c.EEPromWriteBit(s, 2, 'X', 3); }, tSILENT},
      {"bit lower s", [](TVornCtrl& c, const TSel* s) { return c.EEPromWriteBit(s, 2, 's', 3); }, tSILENT},
      {"bit 16", [](TVornCtrl& c, const TSel* s) { return c.EEPromWriteBit(s, 2, 'S', 16); }, tSILENT},
      {"bit no sel", [](TVornCtrl& c, const TSel*) { return c.EEPromWriteBit(nullptr, 2, 'S', 1); }, tSILENT},
      {"ram bit 4000", [](TVornCtrl& c, const TSel* s) { return c.RamWriteBit(s, 0x4000, 'S', 1); }, tSILENT},
      {"ram bit R? ", [](TVornCtrl& c, const TSel* s) { return c.RamWriteBit(s, 1, 'C', 1); }, tSILENT},
      {"type no sel",
       [](TVornCtrl& c, const TSel*) {
         QString t;
         return c.EnquiryTypeText(nullptr, t);
       },
       tERROR},
      {"help no sel",
       [](TVornCtrl& c, const TSel*) {
         QString a, b;
         return c.EnquiryHelpText(nullptr, 1, a, b);
       },
       tERROR},
      {"seq no sel", [](TVornCtrl& c, const TSel*) { return c.SeqAddr(nullptr, 1, 1); }, tERROR},
      {"help 4000",
       [](TVornCtrl& c, const TSel* s) {
         QString a, b;
         return c.EnquiryHelpText(s, 0x4000, a, b);
       },
       tERROR},
  };
  for (const auto& c : cases) {
    Fake().reset();
    EXPECT_EQ(c.op(*ctrl, &sel), c.st) << c.name;
    EXPECT_EQ(Fake().sent_count(), 0) << c.name;
  }
  // SendCommand checks its own arguments too: a missing selector, a missing record and a command
  // of 301 characters are all turned down with tERROR.
  TRecMsg rec;
  EXPECT_EQ(ctrl->SendCommand(nullptr, "0000", &rec), tERROR);
  EXPECT_EQ(ctrl->SendCommand(&sel, "0000", nullptr), tERROR);
  EXPECT_EQ(ctrl->SendCommand(&sel, QByteArray(301, '0'), &rec), tERROR);  // too long for a frame
  EXPECT_EQ(Fake().sent_count(), 0);
}

// ---------------------------------------------------------------- status rules

struct StatusCase {
  const char* name;
  QByteArray reply;
  // The driver's failure flag: 0 is success and -1 is failure. It is kept apart from the result
  // code, as the two can disagree.
  int failed;
  int result;
  // Matters for code 1 alone: characters received together with that code mean tDBL_ADDR in net
  // mode and tSILENT in serial mode.
  TComMode mode;
  TVornStatus st;
};

// Builds the frame the controller accepts as good: data, 0xBC and the checksum over both. If one
// part changes, the checksum must be worked out again.
QByteArray goodReply(const QByteArray& data) {
  const QByteArray b = data + char(0xBC);
  return b + TBaseMsg::CalcCS(b);
}

TEST_F(Commands, StatusRules) {
  const QByteArray good = goodReply("0001");
  const QByteArray badCs = QByteArray("0001") + char(0xBC) + char(0x00);
  // With the flag at 0 the reply decides: a good frame is tOK even with code 6, a bad checksum is
  // tERROR. With the flag set the code decides: 1 silent, 2 bus fail, 5 shorted, 7 double address,
  // and the others listed give tERROR, even beside a good frame.
  const StatusCase cases[] = {
      {"good", good, 0, 0, Serial, tOK},
      {"good reply wins over the code", good, 0, 6, Serial, tOK},
      {"bad checksum", badCs, 0, 0, Serial, tERROR},
      {"failed flag with a good reply", good, -1, 0, Serial, tERROR},
      {"silent", "", -1, 1, Serial, tSILENT},
      {"bus fail", "", -1, 2, Serial, tBUSFAIL},
      {"shorted", "", -1, 5, Serial, tSHORTED},
      {"refused", "", -1, 6, Serial, tERROR},
      {"double", "", -1, 7, Serial, tDBL_ADDR},
      {"unknown code", "", -1, 9, Serial, tERROR},
      {"negative code", "", -1, -4, Serial, tERROR},
      {"garbled in serial mode", "\x12\x34", -1, 1, Serial, tSILENT},
      {"garbled in net mode", "\x12\x34", -1, 1, Net, tDBL_ADDR},
      {"silent in net mode", "", -1, 1, Net, tSILENT},
      {"net, characters and another code", "\x12", -1, 2, Net, tBUSFAIL},
  };
  const TSel sel(5, 12);
  for (const auto& c : cases) {
    // The bus is open already; the mode is looked up again when a reply is judged, so no new
    // opening is needed.
    settings->SetComMode(c.mode);
    Fake().reset();
    // The last argument is the length the driver claims to have written; -1 leaves it at the real
    // length.
    Fake().push_reply(c.reply.constData(), int32_t(c.reply.size()), c.failed, c.result, -1);
    TRecMsg rec;
    EXPECT_EQ(ctrl->SendCommand(&sel, "0000", &rec), c.st) << c.name;
    // The raw code is kept even if the status came from the reply: the row with code 6 ends in tOK
    // and still reports 6 here.
    EXPECT_EQ(ctrl->LatestError(), c.result) << c.name;
  }
}

// After a failure the count is 0, so a caller that loops over the count handles no words. The
// single read sets its value to 0 as well, which makes the status the sole way to tell it from a
// real 0.
TEST_F(Commands, FailedReadGivesZeroCount) {
  const TSel sel(5, 12);
  PushFailed(1);
  quint16 v[4] = {9, 9, 9, 9};
  int n = 4;
  EXPECT_EQ(ctrl->RamRead(&sel, 0, n, v), tSILENT);
  EXPECT_EQ(n, 0);
  PushFailed(7);
  quint16 one = 5;
  EXPECT_EQ(ctrl->RamRead(&sel, 0, one), tDBL_ADDR);
  EXPECT_EQ(one, 0);
}

TEST_F(Commands, WordsOutOfTheReply) {
  const TSel sel(5, 12);
  const struct {
    const char* name;
    QByteArray data;
    int countIn;
    TVornStatus st;
    // The count tells how many words the reply held, not how many were asked for. A short reply is
    // still tOK, so callers must look at it: asking for four and getting 00010002 gives 2.
    int countOut;
    std::vector<int> values;
  } cases[] = {
      {"four words", "0001000200030004", 4, tOK, 4, {1, 2, 3, 4}},
      {"short reply", "00010002", 4, tOK, 2, {1, 2}},
      {"seventeen asked", "AAAABBBBCCCC", 17, tOK, 3, {0xAAAA, 0xBBBB, 0xCCCC}},
      {"not hex", "00010002000Z", 3, tERROR, 3, {1, 2, 0}},
      {"empty data", "", 1, tERROR, 0, {}},
      {"count 0 takes none", "1234", 0, tERROR, 0, {}},
  };
  for (const auto& c : cases) {
    Fake().reset();
    PushGood(c.data);
    // Room for the largest request in the table, filled with a pattern so that untouched entries
    // do not look like results.
    std::vector<quint16> v(17, 0xEEEE);
    int n = c.countIn;
    EXPECT_EQ(ctrl->RamRead(&sel, 0x20, n, v.data()), c.st) << c.name;
    EXPECT_EQ(n, c.countOut) << c.name;
    // For bad hex, 000Z gives the value 0 and the status tERROR, but the word still counts: 3
    // words, with the first two usable.
    for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(v[k], c.values[k]) << c.name << " " << k;
  }
  PushGood("00Z1");
  quint16 w = 7;
  EXPECT_EQ(ctrl->EEPromRead(&sel, 0, w), tERROR);
  EXPECT_EQ(w, 0);
}

TEST_F(Commands, CharactersOutOfTheReply) {
  const TSel sel(5, 12);
  // Two hex digits make one character: 50 is P, 75 is u, 6D is m and 70 is p.
  PushGood("50756D70");
  QString t;
  int n = 4;
  EXPECT_EQ(ctrl->RamRead(&sel, 0x110, t, n), tOK);
  EXPECT_EQ(t, QStringLiteral("Pump"));
  EXPECT_EQ(n, 4);
  PushGood("5Z");
  n = 2;
  EXPECT_EQ(ctrl->EEPromRead(&sel, 0x110, t, n), tERROR);
  // A bad digit drops the whole text; the "Pump" from the read before must not remain in it.
  EXPECT_TRUE(t.isEmpty());
}

// ---------------------------------------------------------------- raw exchanges

TEST_F(Commands, ClosedBusAnswersBadHandle) {
  ctrl->ExitVornBus();
  // Resets after the close, so that the driver call counted at the end could come just from the
  // calls below.
  Fake().reset();
  const TSel sel(5, 12);
  quint16 v = 1;
  EXPECT_EQ(ctrl->RamRead(&sel, 0, v), tBADBUSHANDLE);
  // Code 3 is set by the controller itself, as the driver is not reached. It belongs to the status
  // tBADBUSHANDLE, which reads, writes and enquiries share.
  EXPECT_EQ(ctrl->LatestError(), 3);
  EXPECT_EQ(ctrl->RamWrite(&sel, 0, 1), tBADBUSHANDLE);
  QString t;
  EXPECT_EQ(ctrl->EnquiryTypeText(&sel, t), tBADBUSHANDLE);
  char buf[80];
  int in = 80;
  // True means failure here, and the count of received characters is set to 0, so the untouched
  // buffer is not read by mistake.
  EXPECT_TRUE(ctrl->GeneralMsg("\xC0\x01", buf, in, true));
  EXPECT_EQ(in, 0);
  EXPECT_EQ(Fake().calls("VornGenMsg"), 0);
}

TEST_F(Commands, GeneralMsgPassesBytesAndFlags) {
  // The size is given because the second byte is 0; without it the array would end after C0.
  const QByteArray out("\xC0\x00\x30\x30\xBC\x63", 6);
  Fake().push_reply("AB", 2, 0, 0, -1);
  char buf[80] = {};
  // Goes in as the room in the buffer and comes back as the number of characters received, so it
  // has to be set again before the next call.
  int in = 80;
  EXPECT_FALSE(ctrl->GeneralMsg(out, buf, in, false));
  EXPECT_EQ(in, 2);
  EXPECT_EQ(QByteArray(buf, 2), QByteArray("AB"));
  EXPECT_EQ(FakeSent(0), out);
  // The last argument of GeneralMsg reaches the driver as 0 for false and, below, as -1 for true.
  EXPECT_EQ(Fake().sent_info(0, "wait"), 0);
  PushFailed(1);
  in = 80;
  EXPECT_TRUE(ctrl->GeneralMsg(out, buf, in, true));
  EXPECT_EQ(Fake().sent_info(1, "wait"), -1);
}

TEST_F(Commands, DriverClaimingMoreThanTheRoomIsCut) {
  // The library says it wrote 500 characters into a room of 80.
  const QByteArray r = goodReply("0001");
  Fake().push_reply(r.constData(), int32_t(r.size()), 0, 0, 500);
  char buf[80];
  int in = 80;
  ctrl->GeneralMsg("x", buf, in, true);
  // The driver's count is limited to the room that was offered. A caller that trusted 500 would
  // read 420 characters past the end of buf.
  EXPECT_EQ(in, 80);
  // Parsed within the 80 characters of the room: the reply is still found.
  Fake().push_reply(r.constData(), int32_t(r.size()), 0, 0, 500);
  const TSel sel(1, 1);
  quint16 v = 0;
  EXPECT_EQ(ctrl->RamRead(&sel, 0, v), tOK);
  EXPECT_EQ(v, 1);
}

// ---------------------------------------------------------------- faults inside the library

TEST_F(Commands, FaultsInsideTheLibraryGiveDefaults) {
  const TSel sel(5, 12);
  // Leaves the known code 7 behind, so that the checks below can tell an unchanged code from a
  // fresh one.
  PushFailed(7);
  quint16 v;
  ctrl->RamRead(&sel, 0, v);
  ASSERT_EQ(ctrl->LatestError(), 7);

  Fake().throw_next("VornGenMsg");
  char buf[80];
  int in = 80;
  EXPECT_TRUE(ctrl->GeneralMsg("x", buf, in, true));
  EXPECT_EQ(ctrl->LatestError(), 7);  // unchanged
  // The result code is fetched by a driver call of its own. If that call throws, the exchange
  // counts as failed although the reply was good.
  Fake().throw_next("VornResult");
  PushGood("0001");
  in = 80;
  EXPECT_TRUE(ctrl->GeneralMsg("x", buf, in, true));

  Fake().throw_next("VornGenMsg");
  EXPECT_EQ(ctrl->RamRead(&sel, 0, v), tDBL_ADDR);  // the old code decides, nothing is raised

  // The lock was released after each fault: the next exchange works.
  PushGood("0042");
  EXPECT_EQ(ctrl->RamRead(&sel, 0, v), tOK);
  EXPECT_EQ(v, 0x42);

  // Calls that return a value give a fixed default when the driver throws. For those that return
  // nothing, coming back without an exception is the whole check, so their lambdas just return
  // true.
  const struct {
    const char* entry;
    std::function<bool(TVornCtrl&)> isDefault;
  } thin[] = {
      {"CharReceived", [](TVornCtrl& c) { return c.CharReceived() == false; }},
      {"GetChar",
       [](TVornCtrl& c) {
         int e;
         return c.GetChar(e) == -1;
       }},
      {"GetCharEx",
       [](TVornCtrl& c) {
         int ch, ls, ms;
         qint64 ts;
         return c.GetCharEx(ch, ls, ms, false, ts) == false;
       }},
      {"VornResult", [](TVornCtrl& c) { return c.VornResult() == -1; }},
      {"VornExists", [](TVornCtrl& c) { return c.VornExists(0) == false; }},
      {"GetVornVersionEx", [](TVornCtrl& c) { return c.GetVornVersionEx() == 0; }},
      {"InitVornBus", [](TVornCtrl& c) { return c.InitVornBus("COM1", 4800) == -1; }},
      {"InitVornNet", [](TVornCtrl& c) { return c.InitVornNet("127.0.0.1", 1024, 100, "COM1", 4800) == 0; }},
      {"FlushChars",
       [](TVornCtrl& c) {
         c.FlushChars();
         return true;
       }},
      {"SendChar",
       [](TVornCtrl& c) {
         c.SendChar(1);
         return true;
       }},
      {"SetVornTimeout",
       [](TVornCtrl& c) {
         c.SetVornTimeout(5);
         return true;
       }},
      {"SetNrOfRepeats",
       [](TVornCtrl& c) {
         c.SetNrOfRepeats(5);
         return true;
       }},
      {"InitVornBusErrorMsg",
       [](TVornCtrl& c) {
         c.InitVornBusErrorMsg("x");
         return true;
       }},
  };
  // With a character waiting and handle 0 known to the driver, normal calls would give other
  // values, so a default can come just from the caught exception.
  Fake().push_char(0x41, 5);
  Fake().set_int("exists", 0);
  for (const auto& t : thin) {
    // The count must go up by one, which shows that the driver was entered and that the default is
    // not an early return.
    const int before = Fake().calls(t.entry);
    Fake().throw_next(t.entry);
    EXPECT_TRUE(t.isDefault(*ctrl)) << t.entry;
    EXPECT_EQ(Fake().calls(t.entry), before + 1) << t.entry;
  }
  // A throw while opening leaves the bus closed; closing swallows it too.
  ctrl->ExitVornBus();
  Fake().throw_next("ExitVornBus");
  // The first close happened before the throw was armed, so this opens normally and the next close
  // meets it. The handle is given up even so, and the controller can open again.
  ASSERT_TRUE(ctrl->Setup());
  ctrl->ExitVornBus();
  EXPECT_EQ(ctrl->BusH(), -1);
  Fake().throw_next("InitVornBus");
  EXPECT_FALSE(ctrl->Setup());
  EXPECT_EQ(ctrl->BusH(), -1);
}

TEST_F(Commands, ThinCallsPassThrough) {
  Fake().push_char(0x41, 1234567);
  EXPECT_TRUE(ctrl->CharReceived());
  int ch = 0, ls = 0, ms = 0;
  qint64 ts = 0;
  EXPECT_TRUE(ctrl->GetCharEx(ch, ls, ms, false, ts));
  EXPECT_EQ(ch, 0x41);
  EXPECT_EQ(ts, 1234567);
  // The one waiting character was taken by the call before, so there is nothing left to report.
  EXPECT_FALSE(ctrl->GetCharEx(ch, ls, ms, false, ts));
  Fake().push_char(0x42, 1);
  int err = 9;
  EXPECT_EQ(ctrl->GetChar(err), 0x42);
  // Put in and flushed without being read: CharReceived must then find nothing.
  Fake().push_char(0x43, 1);
  ctrl->FlushChars();
  EXPECT_FALSE(ctrl->CharReceived());
  ctrl->SendChar(0x7E);
  EXPECT_EQ(Fake().get_int("char"), 0x7E);
  Fake().set_int("exists", 5);
  EXPECT_TRUE(ctrl->VornExists(5));
  EXPECT_EQ(ctrl->GetVornVersionEx(), 0x00030070u);
  ctrl->InitVornBusErrorMsg("hello");
  EXPECT_EQ(FakeText("errormsg"), QStringLiteral("hello"));
  ctrl->SetVornTimeout(55);
  EXPECT_EQ(Fake().get_int("timeout"), 55);
}

TEST_F(Commands, ThinCallsOnAClosedBusDoNothing) {
  ctrl->ExitVornBus();
  Fake().reset();
  // A character is waiting, so the refusals below come from the closed handle and not from an
  // empty queue.
  Fake().push_char(0x41, 1);
  int ch, ls, ms, err;
  qint64 ts;
  EXPECT_FALSE(ctrl->CharReceived());
  EXPECT_FALSE(ctrl->GetCharEx(ch, ls, ms, false, ts));
  EXPECT_EQ(ctrl->GetChar(err), -1);
  EXPECT_EQ(ctrl->VornResult(), -1);
  EXPECT_FALSE(ctrl->VornExists(0));
  ctrl->FlushChars();
  ctrl->SendChar(1);
  ctrl->SetVornTimeout(1);
  ctrl->SetNrOfRepeats(1);
  ctrl->InitVornBusErrorMsg("x");
  qint64 t = -5;
  // On a closed bus this gives tBUSFAIL, where the parameter reads and writes give tBADBUSHANDLE.
  // The time value is not checked.
  EXPECT_EQ(ctrl->TryToCom(t), tBUSFAIL);
  for (const char* e : {"CharReceived", "GetCharEx", "GetChar", "VornResult", "VornExists", "FlushChars",
                        "SendChar", "SetVornTimeout", "SetNrOfRepeats", "InitVornBusErrorMsg", "VornGenMsg"})
    EXPECT_EQ(Fake().calls(e), 0) << e;
  // These need no handle.
  EXPECT_EQ(ctrl->GetVornVersionEx(), 0x00030070u);
}

// ---------------------------------------------------------------- the lock

TEST_F(Commands, OneExchangeAtATimePerController) {
  // Makes each driver call last 300 microseconds, long enough for the threads to meet inside the
  // driver if the lock did not hold them apart.
  Fake().set_int("delay_us", 300);
  Fake().set_default_reply(goodReply("0001").constData(), 7, 0, 0);
  std::vector<std::thread> threads;
  // The workers count their failures and the main thread checks the sum after joining them, so no
  // gtest check runs inside a thread.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const TSel sel(t + 1, 1);
      for (int i = 0; i < 25; ++i) {
        quint16 v = 0;
        if (ctrl->RamRead(&sel, 0, v) != tOK || v != 1) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  // Four threads with 25 reads each; a lost or doubled exchange would change the 100.
  EXPECT_EQ(Fake().sent_count(), 100);
  // The highest number of threads seen inside the driver at one time. More than 1 means that two
  // exchanges overlapped.
  EXPECT_EQ(Fake().get_int("max_inside"), 1);
}

TEST_F(Commands, EachExchangeAnswersItsOwnResultCode) {
  // Two threads share the controller; every exchange of one fails silent,
  // every exchange of the other with a double address. Neither may take the
  // other's code, however their exchanges interleave.
  Fake().set_int("station_result", 1);
  std::atomic<int> wrong{0};
  // The station number is the number of the wanted status. With station_result set, the driver
  // derives its code from the station, so each thread knows which answer is its own.
  auto run = [&](int station, TVornStatus want) {
    const TSel sel(0, station);
    for (int i = 0; i < 3000; ++i) {
      quint16 v = 0;
      // Exchange and result code are two driver calls. They must happen under one hold of the
      // lock: if it were released in between, another thread's exchange could replace the code
      // before it is read.
      if (ctrl->RamRead(&sel, 0, v) != want) ++wrong;
    }
  };
  std::vector<std::thread> threads;
  // Three pairs of threads with 3000 reads each make 18000 exchanges. No delay is set, so the
  // threads change places often.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back(run, int(tSILENT), tSILENT);
    threads.emplace_back(run, int(tDBL_ADDR), tDBL_ADDR);
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Commands, ClosingWhileAnotherThreadExchanges) {
  Fake().set_int("delay_us", 200);
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    const TSel sel(1, 1);
    while (!stop) {
      quint16 v;
      ctrl->RamRead(&sel, 0, v);
      // Opens the bus again after the main thread has closed it, so that the loop below keeps
      // finding something to close. The status of the read is not checked, as the bus may be
      // closed at that moment.
      ctrl->Setup();
    }
  });
  for (int i = 0; i < 50; ++i) {
    ctrl->ExitVornBus();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // Must come before the join, or the worker would loop forever and the join would not return.
  stop = true;
  worker.join();
  // Every handle opened was closed at most once.
  EXPECT_LE(Fake().calls("ExitVornBus"), Fake().calls("InitVornBus"));
}

}  // namespace
