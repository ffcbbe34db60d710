// SPDX-License-Identifier: GPL-3.0-or-later
// The scripted driver library (tests/drivers/vn_fake.cpp), bound once per
// test program, with its steering functions; settings in a temporary folder.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "bus/Vorn30Dyn.h"
#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"

// The addresses come untyped from dlsym, so the compiler can't check these signatures. A change to
// a function in the library must be made here as well.
struct FakeApi {
  void (*reset)();
  void (*push_open_result)(int32_t);
  void (*push_reply)(const char*, int32_t, int32_t, int32_t, int32_t);
  void (*set_default_reply)(const char*, int32_t, int32_t, int32_t);
  void (*throw_next)(const char*);
  int32_t (*sent_count)();
  int32_t (*sent)(int32_t, char*, int32_t);
  int32_t (*sent_info)(int32_t, const char*);
  int32_t (*calls)(const char*);
  int32_t (*get_int)(const char*);
  void (*set_int)(const char*, int32_t);
  int32_t (*text)(const char*, char*, int32_t);
  void (*push_char)(int32_t, int64_t);
};

// "vn_fake" becomes libvn_fake.so in VORN_TESTDRV_DIR. The file need not exist; the binding tests
// also ask for absent ones.
inline QString TestDriverPath(const char* name) {
  return QStringLiteral(VORN_TESTDRV_DIR "/lib%1.so").arg(QString::fromLatin1(name));
}

// Bound on the first call and kept until the program ends. A failure isn't reported here;
// FakeBusTest::SetUp checks the result.
inline const TVornDriver& FakeDriver() {
  static const TVornDriver d = [] {
    TVornDriver t;
    BindDriverLibraryAt(TestDriverPath("vn_fake"), t);
    return t;
  }();
  return d;
}

inline FakeApi& Fake() {
  static FakeApi api = [] {
    FakeApi a{};
    // Taken from the driver's own handle, so the steering functions act on the same loaded library
    // that the controller calls.
    void* h = FakeDriver().handle;
    // Takes the pointer type from the member it fills. A library that didn't load or a missing
    // name aborts at once, before a null pointer can be called.
    auto bind = [h](auto& fn, const char* n) {
      void* p = h ? dlsym(h, n) : nullptr;
      if (!p) std::abort();
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    bind(a.reset, "vnfake_reset");
    bind(a.push_open_result, "vnfake_push_open_result");
    bind(a.push_reply, "vnfake_push_reply");
    bind(a.set_default_reply, "vnfake_set_default_reply");
    bind(a.throw_next, "vnfake_throw_next");
    bind(a.sent_count, "vnfake_sent_count");
    bind(a.sent, "vnfake_sent");
    bind(a.sent_info, "vnfake_sent_info");
    bind(a.calls, "vnfake_calls");
    bind(a.get_int, "vnfake_int");
    bind(a.set_int, "vnfake_set_int");
    bind(a.text, "vnfake_text");
    bind(a.push_char, "vnfake_push_char");
    return a;
  }();
  return api;
}

// A negative count gives an empty array. A frame longer than 1024 bytes comes back cut to that
// size.
inline QByteArray FakeSent(int i) {
  char buf[1024];
  const int n = Fake().sent(i, buf, sizeof(buf));
  return n < 0 ? QByteArray() : QByteArray(buf, std::min<int>(n, sizeof(buf)));
}

// A negative answer gives a null string; otherwise the buffer is read up to its terminating zero.
inline QString FakeText(const char* key) {
  char buf[256];
  return Fake().text(key, buf, sizeof(buf)) < 0 ? QString() : QString::fromLatin1(buf);
}

// The command inside sent frame i, after checking the frame around it.
inline QByteArray FakeCommand(int i, const TSel& sel) {
  const QByteArray f = FakeSent(i);
  const QByteArray addr = sel.toMsgString();
  // Start byte, end byte and checksum are the 3 bytes besides address and command. The expectation
  // doesn't stop the function, so the return below keeps the indexing in range.
  EXPECT_GE(f.size(), addr.size() + 3) << "message " << i;
  if (f.size() < addr.size() + 3) return QByteArray();
  EXPECT_EQ(quint8(f.at(0)), 0xC0);
  EXPECT_EQ(f.mid(1, addr.size()).toHex(), addr.toHex()) << "message " << i;
  EXPECT_EQ(quint8(f.at(f.size() - 2)), 0xBC);
  // The checksum covers what follows the start byte, up to and including 0xBC.
  EXPECT_EQ(f.at(f.size() - 1), TBaseMsg::CalcCS(f.mid(1, f.size() - 2)));
  // With a 2-byte address, a 10-byte frame has its command at offset 3, with a length of 5.
  return f.mid(1 + addr.size(), f.size() - addr.size() - 3);
}

// A good reply with these data.
inline void PushGood(const QByteArray& data) {
  // A reply carries neither start byte nor address; its checksum runs over the data and the end
  // byte.
  const QByteArray body = data + char(0xBC);
  const QByteArray r = body + TBaseMsg::CalcCS(body);
  Fake().push_reply(r.constData(), int32_t(r.size()), 0, 0, -1);
}

// A failed exchange with this result code and these characters.
inline void PushFailed(int result, const QByteArray& chars = QByteArray()) {
  // The characters go out as given, with no end byte or checksum added.
  Fake().push_reply(chars.constData(), int32_t(chars.size()), -1, result, -1);
}

// A reply for a status: good (with data) for tOK, else failed with it.
inline void PushStatus(TVornStatus st, const QByteArray& data = "0000") {
  // The number of the status itself serves as the result code.
  if (st == tOK)
    PushGood(data);
  else
    PushFailed(int(st));
}

// Settings in a temporary folder with loopback addresses only.
class TestConfig {
 public:
  // The member dir is already made when this body runs. The variables hold for the whole process.
  TestConfig() {
    qputenv("VORN_CONFIG_DIR", dir.path().toLocal8Bit());
    qputenv("VORN_SERIALCOMM", (dir.path() + QStringLiteral("/serialcomm.ini")).toLocal8Bit());
  }
  std::unique_ptr<TSettings> MakeSettings() const {
    auto s = std::make_unique<TSettings>(dir.path() + QStringLiteral("/VORNBus.ini"));
    // Defaults come first, since the calls below replace some of them.
    s->LoadDefault();
    s->NetData()->SetIPAddress(QStringLiteral("127.0.0.1"));
    QStringList l(kIPAddressListSize, QString());
    l[0] = QStringLiteral("127.0.0.1");
    s->NetData()->SetIPAddressList(l);
    s->SerialData()->SetBaudrate(9600);
    s->SerialData()->SetTimeOut(20);
    s->SerialData()->SetRepeats(1);
    return s;
  }
  QTemporaryDir dir;
};

// One folder for all tests of the program, made on first use.
inline TestConfig& Config() {
  static TestConfig c;
  return c;
}

// A controller over the fake driver with the bus open.
class FakeBusTest : public ::testing::Test {
 protected:
  // The library's script and counters are shared by the whole process, so what an earlier test
  // left is cleared first.
  void SetUp() override {
    ASSERT_EQ(FakeDriver().result, 0) << FakeDriver().path.toStdString();
    Fake().reset();
    settings = Config().MakeSettings();
    ctrl = std::make_unique<TVornCtrl>(settings.get(), &FakeDriver());
    if (openBus) {
      ASSERT_TRUE(ctrl->Setup());
      Fake().reset();  // forget the opening calls
    }
  }
  // The controller was given a raw pointer to settings, so it goes first.
  void TearDown() override { ctrl.reset(); }

  // Read in SetUp, so a derived fixture has to clear it before that runs, for instance in its
  // constructor; in a test body it is too late.
  bool openBus = true;
  std::unique_ptr<TSettings> settings;
  std::unique_ptr<TVornCtrl> ctrl;
};
