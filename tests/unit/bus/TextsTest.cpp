// SPDX-License-Identifier: GPL-3.0-or-later
// Texts, enquiries and address changes: the commands they send, in order,
// and what they make of scripted answers.
#include <gtest/gtest.h>

#include <vector>

#include "FakeDriver.h"

namespace {

// One scripted answer: good with data, or a failure status.
struct Ans {
  // Shared by the scripts and the checks: as an answer it is the status that exchange ends with,
  // and script() hands it to PushStatus together with the data.
  TVornStatus st;
  QByteArray data;
};
// Without an argument this is a good answer carrying no data, which is how the writes in these
// tests are acknowledged.
Ans ok(const QByteArray& d = QByteArray()) {
  return {tOK, d};
}
Ans fail(TVornStatus s) {
  return {s, QByteArray()};
}

// Answers are used up in the order given, one for each exchange, so a script must follow the exact
// order in which the controller sends.
void script(const std::vector<Ans>& answers) {
  for (const auto& a : answers) PushStatus(a.st, a.data);
}

// The commands sent so far, all to sel.
std::vector<QByteArray> commands(const TSel& sel) {
  // Starts at message 0, so a caller that loops over cases has to reset the driver before each
  // one, or older messages show up in the result.
  std::vector<QByteArray> r;
  for (int i = 0; i < Fake().sent_count(); ++i) r.push_back(FakeCommand(i, sel));
  return r;
}

// Each string ends at its first NUL, so a command with a NUL byte inside cannot be listed this
// way.
std::vector<QByteArray> cmds(std::initializer_list<const char*> l) {
  std::vector<QByteArray> r;
  for (const char* c : l) r.emplace_back(c);
  return r;
}

class Texts : public FakeBusTest {};

TEST_F(Texts, ReadText) {
  // Fifteen words "AB" give 30 characters, and the sixteenth word gives NUL and "C". With a length
  // of 31 the text is cut right after the NUL.
  std::vector<Ans> thirtyAns;
  for (int i = 0; i < 15; ++i) thirtyAns.push_back(ok("4142"));
  thirtyAns.push_back(ok("0043"));  // NUL, then a leftover character
  std::vector<QByteArray> thirtyCmds;
  // The 16 EEPROM reads run from 4110 to 411F. QByteArray::number writes lower case hex, while the
  // commands use upper case, so 411a has to become 411A.
  for (int i = 0; i < 16; ++i) thirtyCmds.push_back(QByteArray::number(0x4110 + i, 16).toUpper());

  // A word holds two characters, high byte first: 5075 is "Pu" and 6D70 is "mp". Reading goes word
  // by word until a NUL, the wanted length, a failed read or bad hex, and what was read before a
  // failure is kept.
  const struct {
    const char* name;
    std::vector<Ans> answers;
    // Greatest number of characters wanted; -1 reads until the NUL. With 3, two words are read
    // (four characters) and the text is cut to "Pum".
    int length;
    // Picks the method and with it the command: parameter 0x110 is read as 0110 from RAM and as
    // 4110 from EEPROM.
    TMemoryType mem;
    QString text;
    std::vector<QByteArray> sent;
  } cases[] = {
      {"Pump, 31",
       {ok("5075"), ok("6D70"), ok("0000")},
       31,
       mtEEPROM,
       QStringLiteral("Pump"),
       cmds({"4110", "4111", "4112"})},
      {"Pum to NUL", {ok("5075"), ok("6D00")}, -1, mtEEPROM, QStringLiteral("Pum"), cmds({"4110", "4111"})},
      {"length 3", {ok("5075"), ok("6D70")}, 3, mtEEPROM, QStringLiteral("Pum"), cmds({"4110", "4111"})},
      {"empty", {ok("0050")}, 31, mtEEPROM, QString(), cmds({"4110"})},
      {"first read fails", {fail(tSILENT)}, 31, mtEEPROM, QString(), cmds({"4110"})},
      {"second read fails",
       {ok("5075"), fail(tDBL_ADDR)},
       -1,
       mtEEPROM,
       QStringLiteral("Pu"),
       cmds({"4110", "4111"})},
      {"bad hex stops", {ok("5075"), ok("ZZ00")}, -1, mtEEPROM, QStringLiteral("Pu"), cmds({"4110", "4111"})},
      {"ram", {ok("5075"), ok("0000")}, 31, mtRAM, QStringLiteral("Pu"), cmds({"0110", "0111"})},
      // The length is reached before the NUL is looked for: it stays.
      {"thirty with 31", thirtyAns, 31, mtEEPROM, QStringLiteral("AB").repeated(15) + QChar(0), thirtyCmds},
  };
  const TSel sel(5, 12);
  for (const auto& c : cases) {
    Fake().reset();
    script(c.answers);
    // No status comes back from these calls. An empty item and a failed first read both give an
    // empty text, so the list of sent commands is checked as well.
    const QString t = c.mem == mtRAM ? ctrl->RamReadText(&sel, 0x110, c.length)
                                     : ctrl->EEPromReadText(&sel, 0x110, c.length);
    EXPECT_EQ(t, c.text) << c.name;
    EXPECT_EQ(commands(sel), c.sent) << c.name;
  }
  Fake().reset();
  // Without a selector there is nobody to ask: the text is empty and the driver is not called.
  EXPECT_TRUE(ctrl->EEPromReadText(nullptr, 0x110, 31).isEmpty());
  EXPECT_EQ(Fake().sent_count(), 0);
}

TEST_F(Texts, ReadTextEndsAtTheLastParameter) {
  // A module that never sends a NUL: the reads stop where parameters end.
  const QByteArray r = QByteArray("4142") + char(0xBC);
  // The frame of a good reply: the data, 0xBC, then the checksum taken over both.
  const QByteArray full = r + TBaseMsg::CalcCS(r);
  // The default reply serves exchanges that have no scripted answer, so the module could go on
  // sending "AB" without end.
  Fake().set_default_reply(full.constData(), int32_t(full.size()), 0, 0);
  const TSel sel(5, 12);
  // Parameters 3FFD, 3FFE and 3FFF give two characters each, hence "ABABAB" after three messages.
  // The next one, 0x4000, is refused before anything is sent, and that ends the loop.
  const QString t = ctrl->EEPromReadText(&sel, 0x3FFD, -1);
  EXPECT_EQ(t, QStringLiteral("ABABAB"));
  EXPECT_EQ(Fake().sent_count(), 3);
}

// Two characters go into a word. When the last character written falls into the high byte, the low
// byte belongs to something else: the word is read first and its low byte written back. For "Pump"
// with -1 the closing NUL does so at 0x112, where AB12 becomes 0012.
TEST_F(Texts, WriteText) {
  const struct {
    const char* name;
    QString str;
    // -1 writes the text and one closing NUL. Another value is the exact number of characters: 3
    // cuts "Pump" to "Pum" and keeps the low byte CD of the old word, 4 writes no NUL, and 6 fills
    // "Pu" up with NULs.
    int length;
    std::vector<Ans> answers;
    std::vector<QByteArray> sent;
    // Silence ends the writing at once. After another failure the next word is still written, and
    // the status returned is that of the last exchange, so an earlier tDBL_ADDR can be hidden by a
    // later tOK.
    TVornStatus st;
  } cases[] = {
      {"Pump",
       QStringLiteral("Pump"),
       -1,
       {ok(), ok(), ok("AB12"), ok()},
       cmds({"C1105075", "C1116D70", "4112", "C1120012"}),
       tOK},
      {"Pum", QStringLiteral("Pum"), -1, {ok(), ok()}, cmds({"C1105075", "C1116D00"}), tOK},
      {"empty", QString(), -1, {ok("1234"), ok()}, cmds({"4110", "C1100034"}), tOK},
      {"length 3",
       QStringLiteral("Pump"),
       3,
       {ok(), ok("ABCD"), ok()},
       cmds({"C1105075", "4111", "C1116DCD"}),
       tOK},
      {"length 4", QStringLiteral("Pump"), 4, {ok(), ok()}, cmds({"C1105075", "C1116D70"}), tOK},
      {"padded with NUL",
       QStringLiteral("Pu"),
       6,
       {ok(), ok(), ok()},
       cmds({"C1105075", "C1110000", "C1120000"}),
       tOK},
      {"silent write stops", QStringLiteral("Pump"), -1, {fail(tSILENT)}, cmds({"C1105075"}), tSILENT},
      {"other failures go on",
       QStringLiteral("Pum"),
       -1,
       {fail(tDBL_ADDR), ok()},
       cmds({"C1105075", "C1116D00"}),
       tOK},
      {"last write decides",
       QStringLiteral("Pum"),
       -1,
       {ok(), fail(tERROR)},
       cmds({"C1105075", "C1116D00"}),
       tERROR},
      {"failed merge read skips the write", QString(), -1, {fail(tSILENT)}, cmds({"4110"}), tSILENT},
      // No character to write: nothing goes out (the count would never be reached).
      {"length 0", QStringLiteral("Pump"), 0, {}, {}, tOK},
  };
  const TSel sel(5, 12);
  for (const auto& c : cases) {
    Fake().reset();
    script(c.answers);
    EXPECT_EQ(ctrl->WriteText(&sel, 0x110, c.length, c.str), c.st) << c.name;
    EXPECT_EQ(commands(sel), c.sent) << c.name;
  }
  Fake().reset();
  ctrl->WriteText(nullptr, 0x110, -1, QStringLiteral("Pump"));
  EXPECT_EQ(Fake().sent_count(), 0);
}

// The end of the parameters is found through the status: a write to 0x4000 is refused with tSILENT
// without being sent, and silence stops the text. If that refusal gave another status, the loop
// would go on.
TEST_F(Texts, WriteTextStopsAtTheLastParameter) {
  const QByteArray r = QByteArray() + char(0xBC);
  const QByteArray full = r + TBaseMsg::CalcCS(r);
  Fake().set_default_reply(full.constData(), int32_t(full.size()), 0, 0);
  const TSel sel(5, 12);
  EXPECT_EQ(ctrl->WriteText(&sel, 0x3FFF, -1, QStringLiteral("ABCDEF")), tSILENT);
  // Parameter 3FFF plus C000 for an EEPROM write gives FFFF, followed by "AB" as 4142.
  EXPECT_EQ(commands(sel), cmds({"FFFF4142"}));
}

// Order matters here. The old item is read to its NUL (3 words), the 13 words behind it are
// cleared while the module still answers to "Pump", and the new text is written last, because from
// its first word on the module answers to a changed item.
TEST_F(Texts, WriteItemTextFollowsTheItemInTheSelector) {
  // Not const: WriteItemText changes the item in this selector while it writes.
  TSel sel(5, 12, QString(), QStringLiteral("Pump"));
  std::vector<Ans> a = {ok("5075"), ok("6D70"), ok("0000")};
  // The reads ended at 0x112, so clearing starts at 0x113 and runs to 0x11F, the last item word.
  for (int p = 0x113; p <= 0x11F; ++p) a.push_back(ok());
  a.push_back(ok());  // "AB"
  a.push_back(ok());  // "C" and NUL
  script(a);
  ctrl->WriteItemText(&sel, QStringLiteral("ABC"));
  const int n = Fake().sent_count();
  ASSERT_EQ(n, 3 + 13 + 2);
  // A fresh selector with the old item, since sel itself carries "ABC" by now and would not match
  // the earlier messages.
  const TSel pump(5, 12, QString(), QStringLiteral("Pump"));
  EXPECT_EQ(FakeCommand(0, pump), QByteArray("4110"));
  EXPECT_EQ(FakeCommand(3, pump), QByteArray("C1130000"));
  EXPECT_EQ(FakeCommand(15, pump), QByteArray("C11F0000"));
  EXPECT_EQ(FakeCommand(16, pump), QByteArray("C1104142"));
  // The module's item now starts with AB: the selector follows.
  EXPECT_EQ(FakeCommand(17, TSel(5, 12, QString(), QStringLiteral("ABmp"))), QByteArray("C1114300"));
  EXPECT_EQ(sel.Item(), QStringLiteral("ABC"));
}

// The selector names no item, so the change of text does not affect who is addressed, and it must
// not gain an item on the way. The same selector therefore matches all 18 messages.
TEST_F(Texts, WriteItemTextWithoutItemKeepsTheSelector) {
  TSel sel(5, 12);
  std::vector<Ans> a = {ok("0000")};
  // The first word already holds the NUL, so the remaining 15 words from 0x111 on are cleared.
  for (int p = 0x111; p <= 0x11F; ++p) a.push_back(ok());
  a.push_back(ok("3132"));  // merge read: the NUL goes into the high byte
  a.push_back(ok());
  script(a);
  ctrl->WriteItemText(&sel, QString());
  const std::vector<QByteArray> sent = commands(sel);
  ASSERT_EQ(sent.size(), 1u + 15 + 2);
  EXPECT_EQ(sent[1], QByteArray("C1110000"));
  EXPECT_EQ(sent[16], QByteArray("4110"));
  EXPECT_EQ(sent[17], QByteArray("C1100032"));
  EXPECT_TRUE(sel.Item().isEmpty());
}

// The text needs five words, but the first one meets silence: after one read and 15 clearing
// writes just one text write goes out.
TEST_F(Texts, WriteItemTextStopsOnSilence) {
  TSel sel(5, 12);
  std::vector<Ans> a = {ok("0000")};
  for (int p = 0x111; p <= 0x11F; ++p) a.push_back(ok());
  a.push_back(fail(tSILENT));
  script(a);
  ctrl->WriteItemText(&sel, QStringLiteral("LONG TEXT"));
  EXPECT_EQ(Fake().sent_count(), 1 + 15 + 1);
}

// The item words 0x110 to 0x11F hold 32 characters. Of the 40 given, the last eight are dropped,
// and the last word is 4141 with no closing NUL.
TEST_F(Texts, WriteItemTextKeepsToTheItemWords) {
  // A text longer than the item words hold must not run into the free text.
  TSel sel(5, 12);
  std::vector<Ans> a = {ok("0000")};
  for (int p = 0x111; p <= 0x11F; ++p) a.push_back(ok());
  for (int p = 0x110; p <= 0x11F; ++p) a.push_back(ok());
  script(a);
  ctrl->WriteItemText(&sel, QString(40, QLatin1Char('A')));
  const std::vector<QByteArray> sent = commands(sel);
  ASSERT_EQ(sent.size(), 1u + 15 + 16);
  EXPECT_EQ(sent.back(), QByteArray("C11F4141"));
}

TEST_F(Texts, Enquiries) {
  const TSel sel(5, 12);
  PushGood("PX1");
  // Starts with an old value to show that a good answer replaces it and that a failed one empties
  // it, so no stale type text is left behind.
  QString t = QStringLiteral("old");
  EXPECT_EQ(ctrl->EnquiryTypeText(&sel, t), tOK);
  EXPECT_EQ(t, QStringLiteral("PX1"));
  PushFailed(1);
  EXPECT_EQ(ctrl->EnquiryTypeText(&sel, t), tSILENT);
  EXPECT_TRUE(t.isEmpty());

  const struct {
    const char* name;
    std::vector<Ans> answers;
    // The status comes from the first enquiry. If just the second fails, the result is still tOK
    // and the second text is empty, so a caller has to look at the text itself.
    TVornStatus st;
    const char* t1;
    const char* t2;
    // Byte 05 and the parameter in hex; the second text is asked for with 4000 added. The literals
    // are split after \x05 because a hex escape swallows all hex digits that follow it.
    std::vector<QByteArray> sent;
  } cases[] = {
      {"both",
       {ok("Speed"), ok("rpm")},
       tOK,
       "Speed",
       "rpm",
       {QByteArray("\x05"
                   "0010"),
        QByteArray("\x05"
                   "4010")}},
      {"second fails",
       {ok("Speed"), fail(tSILENT)},
       tOK,
       "Speed",
       "",
       {QByteArray("\x05"
                   "0010"),
        QByteArray("\x05"
                   "4010")}},
      {"first fails",
       {fail(tDBL_ADDR)},
       tDBL_ADDR,
       "",
       "",
       {QByteArray("\x05"
                   "0010")}},
  };
  for (const auto& c : cases) {
    Fake().reset();
    script(c.answers);
    QString a = QStringLiteral("x"), b = QStringLiteral("y");
    EXPECT_EQ(ctrl->EnquiryHelpText(&sel, 0x10, a, b), c.st) << c.name;
    EXPECT_EQ(a, QString::fromLatin1(c.t1)) << c.name;
    EXPECT_EQ(b, QString::fromLatin1(c.t2)) << c.name;
    EXPECT_EQ(commands(sel), c.sent) << c.name;
    // One flush covers the whole call, whether one or two enquiries were sent.
    EXPECT_EQ(Fake().calls("FlushChars"), 1) << c.name;
  }
  QString a = QStringLiteral("x"), b = QStringLiteral("y");
  EXPECT_EQ(ctrl->EnquiryHelpText(nullptr, 0x10, a, b), tERROR);
  EXPECT_EQ(a, QStringLiteral("x"));  // untouched without a selector
}

// Each step reads the word, changes its part and writes it back. The station is the high byte of
// parameter 1 (0C34 becomes 1434 for 20), the group the low byte of parameter 0 (12FF becomes
// 1207), and the flag the low half of the high byte of parameter 2: 8 in a group, 0 without one.
TEST_F(Texts, AddressSteps) {
  const TSel sel(5, 12);
  const struct {
    const char* name;
    std::function<TVornStatus(TVornCtrl&)> op;
    std::vector<Ans> answers;
    std::vector<QByteArray> sent;
  } cases[] = {
      {"station",
       [&](TVornCtrl& c) { return c.WriteStationAddress(&sel, 20); },
       {ok("0C34"), ok()},
       cmds({"4001", "C0011434"})},
      {"group",
       [&](TVornCtrl& c) { return c.WriteGroupNumber(&sel, 7); },
       {ok("12FF"), ok()},
       cmds({"4000", "C0001207"})},
      {"no group change", [&](TVornCtrl& c) { return c.WriteGroupNumber(&sel, -1); }, {}, {}},
      {"flag set",
       [&](TVornCtrl& c) { return c.WriteGroupFlag(&sel, 5); },
       {ok("FFFF"), ok()},
       cmds({"4002", "C002F8FF"})},
      {"flag cleared",
       [&](TVornCtrl& c) { return c.WriteGroupFlag(&sel, 0); },
       {ok("0A55"), ok()},
       cmds({"4002", "C0020055"})},
      {"failed read skips the write",
       [&](TVornCtrl& c) { return c.WriteStationAddress(&sel, 20); },
       {fail(tSILENT)},
       cmds({"4001"})},
  };
  for (const auto& c : cases) {
    Fake().reset();
    script(c.answers);
    // The returned status is not looked at; the commands show whether the write followed the read.
    c.op(*ctrl);
    EXPECT_EQ(commands(sel), c.sent) << c.name;
  }
}

// Sent message i went to `to` with command `cmd`.
void expectSent(int i, const TSel& to, const char* cmd) {
  // A failure is reported at this line whoever called, so the message number is added to tell the
  // calls apart.
  EXPECT_EQ(FakeCommand(i, to), QByteArray(cmd)) << "message " << i;
}

// A module without an item text answering alone: its item (empty), its
// type, and the item word once more.
const std::vector<Ans> kAlone = {ok("0000"), ok("0000"), ok("PX1"), ok("0000")};
// Offset of the first message after the identity check. It has to stay equal to the number of
// answers in kAlone, since the tests below index from it.
constexpr int kAloneSent = 4;

std::vector<Ans> alone(std::initializer_list<Ans> steps) {
  std::vector<Ans> r = kAlone;
  r.insert(r.end(), steps);
  return r;
}

TEST_F(Texts, ChangeAddressSinglesTheModuleOutFirst) {
  const TSel sel(5, 12);
  // Read station word, write it, read it back: 0C00 is station 12, and 1400 is station 20.
  script(alone({ok("0C00"), ok(), ok("1400")}));
  // The order is group, then station, and -1 leaves that part as it is.
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, -1, 20));
  EXPECT_TRUE(ctrl->ChangeAddressError().isEmpty());
  ASSERT_EQ(Fake().sent_count(), kAloneSent + 3);
  expectSent(0, sel, "4110");
  expectSent(1, sel, "4110");
  expectSent(2, sel, "\x05");
  expectSent(3, sel, "4110");
  expectSent(4, sel, "4001");
  expectSent(5, sel, "C0011400");
  expectSent(6, TSel(5, 20), "4001");  // the stored station, read at the new address
}

TEST_F(Texts, ChangeAddressGroupOnly) {
  const TSel sel(5, 12);
  // The first four answers serve the group number and the flag, the last three the check
  // afterwards: station 12, group 9 and the flag 08 must all read back.
  script(alone({ok("0005"), ok(), ok("0800"), ok(), ok("0C00"), ok("0009"), ok("0800")}));
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 9, -1));
  ASSERT_EQ(Fake().sent_count(), kAloneSent + 7);
  expectSent(4, sel, "4000");
  expectSent(5, sel, "C0000009");
  expectSent(6, sel, "4002");
  expectSent(7, sel, "C0020800");
}

TEST_F(Texts, ChangeAddressGroupFlagFollowsTheMovedModule) {
  // The module answers at group 9 once its number is written: the flag write
  // through the old group finds nobody and goes to the new group.
  const TSel sel(5, 12);
  script(alone({ok("0005"), ok(), fail(tSILENT), ok("0800"), ok(), ok("0C00"), ok("0009"), ok("0800")}));
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 9, -1));
  ASSERT_EQ(Fake().sent_count(), kAloneSent + 8);
  expectSent(6, sel, "4002");
  expectSent(7, TSel(9, 12), "4002");
  expectSent(8, TSel(9, 12), "C0020800");
  // Out of a group: the flag first, then the number where the module now
  // answers (no group); never through all groups, which reaches others too.
  Fake().reset();
  script(alone({ok("0800"), ok(), fail(tSILENT), ok("0005"), ok(), ok("0C00"), ok("0000"), ok("0000")}));
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 0, -1));
  ASSERT_EQ(Fake().sent_count(), kAloneSent + 8);
  expectSent(4, sel, "4002");
  expectSent(5, sel, "C0020000");
  expectSent(6, sel, "4000");
  expectSent(7, TSel(0, 12), "4000");
  expectSent(8, TSel(0, 12), "C0000000");
}

// Nothing may be written until one single module is known to answer, since a write would move all
// the modules at that address. In the third case the two item reads give "Pump" and "Pumq", which
// a lone module would not do.
TEST_F(Texts, ChangeAddressRefusesWhatItCannotSingleOut) {
  const TSel sel(5, 12);
  const struct {
    const char* name;
    std::vector<Ans> answers;
    int sent;
  } cases[] = {
      {"nobody there", {fail(tSILENT)}, 1},
      {"garbled item word", {fail(tDBL_ADDR)}, 1},
      // The item reads differ: two modules whose first words agree.
      {"items differ",
       {ok("5075"), ok("5075"), ok("6D70"), ok("0000"), ok("5075"), ok("6D71"), ok("0000")},
       7},
      // Same item text, different types.
      {"types garble", {ok("0000"), ok("0000"), fail(tDBL_ADDR)}, 3},
  };
  for (const auto& c : cases) {
    Fake().reset();
    script(c.answers);
    EXPECT_FALSE(ctrl->ChangeAddress(&sel, 7, 20)) << c.name;
    EXPECT_FALSE(ctrl->ChangeAddressError().isEmpty()) << c.name;
    EXPECT_EQ(Fake().sent_count(), c.sent) << c.name;  // nothing written
  }
}

TEST_F(Texts, ChangeAddressRefusesAddressesNoModuleCanHave) {
  const TSel sel(5, 12);
  // Station 0 and the values 64 are refused even when the other part is fine or left alone, as in
  // {5, 0} and {64, 3}.
  const struct { int group, station; } cases[] = {{-1, 0}, {5, 0}, {64, -1}, {64, 3}, {-1, 64}};
  for (const auto& c : cases) {
    EXPECT_FALSE(ctrl->ChangeAddress(&sel, c.group, c.station)) << c.group << "." << c.station;
    EXPECT_FALSE(ctrl->ChangeAddressError().isEmpty());
  }
  // Such selectors reach more than one address, through all groups or all stations, so they cannot
  // name the module to move.
  const TSel all(-1, 12), every(5, 0);
  EXPECT_FALSE(ctrl->ChangeAddress(&all, 5, 20));
  EXPECT_FALSE(ctrl->ChangeAddress(&every, 5, 20));
  EXPECT_EQ(Fake().sent_count(), 0);
}

TEST_F(Texts, ChangeAddressNothingToChange) {
  const TSel sel(5, 12);
  // With both parts at -1 there is no work, and the result is false, not true.
  EXPECT_FALSE(ctrl->ChangeAddress(&sel, -1, -1));
  EXPECT_FALSE(ctrl->ChangeAddress(nullptr, 1, 1));
  EXPECT_EQ(Fake().sent_count(), 0);
}

TEST_F(Texts, ChangeAddressFailsWhenAWriteFails) {
  const TSel sel(5, 12);
  script(alone({ok("0C00"), fail(tERROR), ok("0C00")}));
  EXPECT_FALSE(ctrl->ChangeAddress(&sel, -1, 20));
  // The error text tells which step failed and how, so the user knows what was left unchanged.
  EXPECT_TRUE(ctrl->ChangeAddressError().contains(QStringLiteral("station address")))
      << ctrl->ChangeAddressError().toStdString();
  EXPECT_TRUE(ctrl->ChangeAddressError().contains(QStringLiteral("refused")));
  // All writes answered, but the module does not read back as asked.
  Fake().reset();
  script(alone({ok("0C00"), ok(), ok("0C00")}));
  EXPECT_FALSE(ctrl->ChangeAddress(&sel, -1, 20));
  EXPECT_FALSE(ctrl->ChangeAddressError().isEmpty());
}

TEST_F(Texts, ChangeAddressStationFirstWhenItIsFree) {
  const TSel sel(5, 12);
  // Silence at 5.20 means the address is free, so the station can change first. The last three
  // answers are the check: station 20, group 5 and the flag.
  script(alone({fail(tSILENT), ok("0C00"), ok(), ok("0005"), ok(), ok("0800"), ok(), ok("1400"), ok("0005"),
                ok("0800")}));
  // Group 5 is the group the module is in already; since it is given, its number and flag are
  // written all the same.
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 5, 20));
  ASSERT_EQ(Fake().sent_count(), kAloneSent + 10);
  const TSel there(5, 20);
  const int k = kAloneSent;
  expectSent(k + 0, there, "0000");  // is the new station free in the old group?
  expectSent(k + 1, sel, "4001");
  expectSent(k + 2, sel, "C0011400");
  expectSent(k + 3, there, "4000");  // the module answers at its new station now
  expectSent(k + 4, there, "C0000005");
  expectSent(k + 5, there, "4002");
  expectSent(k + 6, there, "C0020800");
}

TEST_F(Texts, ChangeAddressGroupFirstWhenStationIsTaken) {
  const TSel sel(5, 12);
  // An answer at 5.20 means it is taken, and moving there would put two modules on one address.
  // Silence at 7.12 frees the other way round: group first, then the station.
  script(alone({ok("0000"), fail(tSILENT), ok("0005"), ok(), ok("0800"), ok(), ok("0C00"), ok(), ok("1400"),
                ok("0007"), ok("0800")}));
  EXPECT_TRUE(ctrl->ChangeAddress(&sel, 7, 20));
  ASSERT_EQ(Fake().sent_count(), kAloneSent + 11);
  const int k = kAloneSent;
  expectSent(k + 0, TSel(5, 20), "0000");
  expectSent(k + 1, TSel(7, 12), "0000");
  expectSent(k + 2, sel, "4000");
  expectSent(k + 3, sel, "C0000007");
  expectSent(k + 4, sel, "4002");
  expectSent(k + 5, sel, "C0020800");
  // The station word is read and written through the new group, because the module left 5.12 with
  // the group change.
  expectSent(k + 6, TSel(7, 12), "4001");
  expectSent(k + 7, TSel(7, 12), "C0011400");
}

TEST_F(Texts, ChangeAddressRefusesWhenAnotherModuleCarriesTheTemporaryItem) {
  const TSel sel(5, 12);
  // Both in-between addresses taken; something answers to the temporary
  // item through all groups, at 3.4.
  script(alone({ok("0000"), ok("0000"), ok("0400"), ok("0003")}));
  EXPECT_FALSE(ctrl->ChangeAddress(&sel, 7, 20));
  EXPECT_TRUE(ctrl->ChangeAddressError().contains(QStringLiteral("03.04")))
      << ctrl->ChangeAddressError().toStdString();
  ASSERT_EQ(Fake().sent_count(), kAloneSent + 4);
  const TSel temp(-1, 0, QString(), QString::fromLatin1(TVornCtrl::TempItemText));
  expectSent(kAloneSent + 2, temp, "0001");
  expectSent(kAloneSent + 3, temp, "0000");
}

struct OneCase {
  const char* name;
  std::vector<Ans> answers;
  bool result;
  // Expected output values; -5 means that the case does not check them.
  int group, stn;
};

// The station word is asked from modules without a group, then through all groups; an answer there
// leads to a read of the group word. In 1205 just the low byte counts, giving group 5. Two
// answers, or a garbled one, mean more than one module.
TEST_F(Texts, OnlyOneModule) {
  const OneCase cases[] = {
      {"one without group", {ok("0700"), fail(tSILENT)}, true, 0, 7},
      {"one in a group", {fail(tSILENT), ok("0900"), ok("1205")}, true, 5, 9},
      // Same station word from two groups, their group words collide.
      {"two groups, one station", {fail(tSILENT), ok("0900"), fail(tDBL_ADDR)}, false, 0, 9},
      {"none", {fail(tSILENT), fail(tSILENT)}, false, -5, -5},
      {"several", {fail(tDBL_ADDR), fail(tDBL_ADDR)}, false, -5, -5},
      {"both kinds", {ok("0700"), ok("0900"), ok("0003")}, false, 3, 9},
  };
  for (const auto& c : cases) {
    Fake().reset();
    script(c.answers);
    int g = -5, s = -5;
    EXPECT_EQ(ctrl->OnlyOneModule(g, s), c.result) << c.name;
    // Where nothing usable was found the two outputs are left out of the check, so callers should
    // go by the result.
    if (c.result || c.group != -5) {
      EXPECT_EQ(g, c.group) << c.name;
      EXPECT_EQ(s, c.stn) << c.name;
    }
    expectSent(0, TSel(0, 0), "0001");
    expectSent(1, TSel(-1, 0), "0001");
  }
}

TEST_F(Texts, TryToCom) {
  const struct {
    // A double address on the second try counts as contact, even after a short circuit on the
    // first: modules that talk over each other are still there.
    TVornStatus first, second, result;
  } cases[] = {
      {tOK, tSILENT, tOK},        {tSILENT, tDBL_ADDR, tOK},   {tSILENT, tOK, tOK},
      {tSHORTED, tOK, tSHORTED},  {tSILENT, tSILENT, tSILENT}, {tBUSFAIL, tSILENT, tBUSFAIL},
      {tSHORTED, tDBL_ADDR, tOK}, {tERROR, tERROR, tERROR},
  };
  for (const auto& c : cases) {
    Fake().reset();
    PushStatus(c.first);
    PushStatus(c.second);
    // Starts below zero, so the check for at least 0 shows that the call has set it.
    qint64 t = -1;
    EXPECT_EQ(ctrl->TryToCom(t), c.result) << c.first << "/" << c.second;
    EXPECT_GE(t, 0);
    // Both tries go out in every case, also when the first was answered.
    ASSERT_EQ(Fake().sent_count(), 2);
    expectSent(0, TSel(0, 0), "0000");
    expectSent(1, TSel(-1, 0), "0000");
  }
}

}  // namespace
