// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/VornCtrls.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "bus/Vorn30Dyn.h"
#include "settings/VornSettings.h"

namespace {

// Talks to modules on a serial or network line through a table of driver functions, and reads,
// writes and re-addresses them. Typed reads and writes build a hex command, SendCommand wraps it
// in a message and turns the outcome into a status, and Exchange hands it to the driver under the
// controller's mutex. The bus handle is atomic and positive while the line is open. Setup marks
// the bus as wanted; until ExitVornBus, an exchange that finds the line closed or dead may open it
// again. The handlers and the last reported port problem are shared by all controllers of the
// process.
std::mutex gHandlerMutex;
TVornCtrl::FatalHandler gFatalHandler;
TVornCtrl::DialogHandler gDialogHandler;
TVornCtrl::ProblemHandler gProblemHandler;
QString gPortProblem;  // under gHandlerMutex
std::atomic<int> gControllerCount{0};

// The handler is copied under the lock and called after it is released, so it may itself install
// handlers or ask for PortProblem without deadlocking. With no handler installed the process ends
// here, so a program that wants its own message must call SetFatalHandler before it creates a
// controller.
void showFatal(const QString& caption, const QString& text) {
  TVornCtrl::FatalHandler h;
  {
    std::lock_guard<std::mutex> g(gHandlerMutex);
    h = gFatalHandler;
  }
  if (h) {
    h(caption, text);
    return;
  }
  std::fprintf(stderr, "%s\n%s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
  std::exit(1);
}

// Same copy-then-call pattern as showFatal, but without a handler the text goes to stderr and the
// program carries on.
void showDialog(const QString& caption, const QString& text) {
  TVornCtrl::DialogHandler h;
  {
    std::lock_guard<std::mutex> g(gHandlerMutex);
    h = gDialogHandler;
  }
  if (h)
    h(caption, text);
  else
    std::fprintf(stderr, "%s\n%s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
}

// Four upper-case hex digits, padded with zeros: 0x1C gives "001C". The mask drops anything above
// 16 bits, so the result is four characters long for negative input too.
QByteArray hex4(int v) {
  return QByteArray::number(v & 0xFFFF, 16).toUpper().rightJustified(4, '0');
}

char hexDigit(int v) {
  return "0123456789ABCDEF"[v & 0xF];
}

bool paramOk(int Param) {
  return Param >= 0 && Param <= TVornCtrl::MaxParam;
}

// The read command for `words` words, or false when it is refused.
bool readCommand(int Param, int words, TMemoryType mem, QByteArray& cmd) {
  // A block command carries the word count less one as a single hex digit, which is why it covers
  // 2 to 16 words: 2 words append "L1" and 16 append "LF". Any other count builds the plain
  // command without a suffix.
  const bool block = words >= 2 && words <= 16;
  if (mem == mtEEPROM) {
    if (block) return false;
    // The memory is chosen by an offset on the parameter number: parameter 0x11C is read from RAM
    // as "011C" and from EEPROM as "411C". Block reads of EEPROM are refused above, before a
    // command is built.
    cmd = hex4(Param + 0x4000);
    return true;
  }
  cmd = hex4(Param);
  if (block) {
    cmd += 'L';
    cmd += hexDigit(words - 1);
  }
  return true;
}

bool isNetMode(const TSettings* s) {
  return s && s->ComMode() == Net;
}

// Runs f and answers dflt if it throws. The function is noexcept, so an exception that got past
// the catch would end the process; driver calls and the line waiter are wrapped in it for that
// reason.
template <typename F, typename D>
auto guarded(F&& f, D dflt) noexcept -> D {
  try {
    return f();
  } catch (...) {
    return dflt;
  }
}

template <typename F>
void guardedVoid(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

// ---------------------------------------------------------------- life

TVornCtrl::TVornCtrl(TSettings* newSettings) : TVornCtrl(newSettings, &VornDriver()) {}

// Takes the driver table from the caller, which lets a controller run on a substitute for the one
// VornDriver() returns. The pointer is kept and not copied, so the table must outlive the
// controller.
TVornCtrl::TVornCtrl(TSettings* newSettings, const TVornDriver* driver) : fDriver(driver) {
  init(newSettings);
}

// Checks the driver before anything else. When it is unusable the fatal handler is told, and if
// that returns, fDriver becomes null; the driver calls in the other methods test for this and
// answer with their failure value.
void TVornCtrl::init(TSettings* newSettings) {
  const int bind = fDriver ? fDriver->result : VORN_BIND_NO_LIBRARY;
  if (bind != VORN_BIND_OK) {
    const QString need = GetVersionString(VornMinVersionMS, VornMinVersionLS);
    const QString where = DriverDownloadLocation();
    QString lib = fDriver && !fDriver->path.isEmpty() ? fDriver->path : DriverFileName();
    const QString libName = QFileInfo(lib).fileName();
    switch (bind) {
      case VORN_BIND_NO_FUNCTION:
        showFatal(
            QStringLiteral("Can't find  a function "),
            QStringLiteral(
                "Can't find the functions required. \r\nVORN Tools require at least version: %1 of %2\r\n"
                " which can be downloaded from %3")
                .arg(need, lib, where));
        break;
      case VORN_BIND_TOO_OLD:
        showFatal(QStringLiteral("Wrong version"),
                  QStringLiteral(
                      "VORN Tools require at least version: %1 of %2\r\n which can be downloaded from %3")
                      .arg(need, lib, where));
        break;
      default:
        showFatal(QStringLiteral("No") + libName,
                  QStringLiteral("Can't find any version of %1\r\nVORN Tools require at least version: %2\r\n"
                                 " which can be downloaded from %3")
                      .arg(lib, need, where));
        break;
    }
    // A handler that returns (tests) leaves a controller that never opens.
    fDriver = nullptr;
  }
  if (newSettings) {
    // Settings passed in stay the caller's property and must outlive the controller. Those created
    // below are loaded and owned here, and bOwnSettings tells the destructor to delete them.
    _Settings = newSettings;
  } else {
    _Settings = new TSettings();
    _Settings->Load();
    bOwnSettings = true;
  }
  ++gControllerCount;
  fiBusH = -1;
}

TVornCtrl::~TVornCtrl() {
  --gControllerCount;
  // Every controller closes its own bus: a handle left open would keep the
  // device from the next controller that opens it.
  ExitVornBus();
  if (bOwnSettings) delete _Settings;
}

void TVornCtrl::SetFatalHandler(FatalHandler handler) {
  std::lock_guard<std::mutex> g(gHandlerMutex);
  gFatalHandler = std::move(handler);
}

void TVornCtrl::SetDialogHandler(DialogHandler handler) {
  std::lock_guard<std::mutex> g(gHandlerMutex);
  gDialogHandler = std::move(handler);
}

void TVornCtrl::SetProblemHandler(ProblemHandler handler) {
  std::lock_guard<std::mutex> g(gHandlerMutex);
  gProblemHandler = std::move(handler);
}

QString TVornCtrl::PortProblem() {
  std::lock_guard<std::mutex> g(gHandlerMutex);
  // A deep copy: the text crosses threads, its shared data must not.
  return QString(gPortProblem.constData(), gPortProblem.size());
}

// Publishes the state of the line when it has changed. An open bus gives an empty text, which
// clears an earlier problem. Setup and ExchangeOnce reach this with Mutex held, so the handler
// must not start an exchange on the same controller: it would lock a mutex its own thread already
// holds.
void TVornCtrl::ReportProblem() {
  if (!bReportsProblems.load()) return;
  const int h = fiBusH.load();
  const QString text = h > 0 ? QString() : LineProblem();
  ProblemHandler handler;
  {
    std::lock_guard<std::mutex> g(gHandlerMutex);
    // An unchanged text is not reported again, so a line that stays dead through many exchanges
    // produces one call. The comparison is with the text shared by the whole process, not with one
    // kept by this controller.
    if (text == gPortProblem) return;
    gPortProblem = QString(text.constData(), text.size());
    handler = gProblemHandler;
  }
  // Called after gHandlerMutex is released, so the handler may call PortProblem. The second
  // argument is 1 for an open bus and otherwise the error code of the last attempt to open it.
  if (handler) guardedVoid([&] { handler(text, h > 0 ? 1 : iOpenError.load()); });
}

int TVornCtrl::ControllerCount() {
  return gControllerCount.load();
}

// Copies the values into the object the controller already has, so the _Settings pointer and its
// ownership stay as they were. If the caller supplied that object, the caller's own settings
// change with it. A bus that is already open is not reopened here.
void TVornCtrl::SetSettings(const TSettings* newSettings) {
  if (!newSettings || newSettings == _Settings) return;
  newSettings->CopyTo(*_Settings);
}

// ---------------------------------------------------------------- opening

bool TVornCtrl::Setup() {
  bWanted = true;
  // An open bus needs nothing: the main thread must not wait here for the
  // exchange another thread has in progress.
  if (fiBusH.load() > 0) return true;
  std::lock_guard<std::mutex> g(Mutex);
  OpenBus();
  ReportProblem();
  return fiBusH.load() > 0;
}

namespace {
// Milliseconds since the first call, useful only for differences. The clock is started by the
// initializer of a local static, which C++ runs once even when several threads arrive together.
qint64 MonotonicMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}
}  // namespace

// Makes one attempt to open the line named in the settings and records its outcome. Setup, Reopen
// and LineFailed call it with Mutex held, so two threads sharing the controller cannot both open
// the device.
bool TVornCtrl::OpenBus() {
  if (fiBusH.load() > 0 || !_Settings) return fiBusH.load() > 0;
  // Stamped before the attempt, so the pause that Reopen keeps is counted from the start of an
  // attempt, however long that attempt takes.
  iLastOpenMs = MonotonicMs();
  int h = -1;
  if (_Settings->ComMode() == Net) {
    const TVornNetData* n = _Settings->NetData();
    h = InitVornNet(n->IPAddress(), n->PortNumber(), n->TimeOut(), QStringLiteral("COM1"), 4800);
  } else {
    const TVornSerialData* s = _Settings->SerialData();
    h = InitVornBus(s->COMPort(), s->Baudrate());
    if (h > 0 && fDriver) {
      // A timeout given to SetVornTimeout outranks the one in the settings; a negative iTimeoutSet
      // means none was given. It is applied again at each open because a new handle knows nothing
      // of what was set on the old one.
      const int timeout = iTimeoutSet.load() >= 0 ? iTimeoutSet.load() : s->TimeOut();
      guardedVoid([&] { fDriver->SetVornTimeout(h, timeout); });
      guardedVoid([&] { fDriver->SetNrOfRepeats(h, s->Repeats()); });
    }
  }
  // The network open has already received the timeout from the settings as an argument, so only an
  // explicitly set one has to be applied afterwards.
  if (h > 0 && iTimeoutSet.load() >= 0 && _Settings->ComMode() == Net && fDriver)
    guardedVoid([&] { fDriver->SetVornTimeout(h, iTimeoutSet.load()); });
  // The error is stored before the handle, so a thread that sees the failed handle also finds the
  // matching reason in LineProblem. A handle of 0 is no valid bus and is recorded as -3, the code
  // for a device that is not open.
  iOpenError = h > 0 ? 0 : (h == 0 ? int(-3) : h);
  fiBusH = h;
  // An ExitVornBus that came meanwhile (from another thread) wins.
  if (h > 0 && !bWanted.load()) ExitVornBus();
  return fiBusH.load() > 0;
}

// Runs at the start of each exchange. It tries a closed but wanted bus again, at most once per
// ReopenMs, so a burst of exchanges on a dead line fails quickly instead of paying for an attempt
// to open each time.
void TVornCtrl::Reopen() {
  if (fiBusH.load() > 0 || !bWanted.load() || !fDriver) return;
  if (MonotonicMs() - iLastOpenMs < ReopenMs) return;
  OpenBus();
  ReportProblem();
}

// An exchange found no line. The handle of a line whose device went stays
// dead: let go of it and open the device again at once, which tells a gone
// device (or a port another program took meanwhile) from a bus that does
// not echo.
void TVornCtrl::LineFailed(int result) {
  if (result != tBUSFAIL || !bWanted.load() || !fDriver) return;
  int h = fiBusH.load();
  // The exchange from h to -1 decides who closes the handle. If ExitVornBus on another thread took
  // it first, this fails and the driver is not asked to close the same handle twice.
  if (h <= 0 || !fiBusH.compare_exchange_strong(h, -1)) return;
  guardedVoid([&] { fDriver->ExitVornBus(h); });
  // The line we let go of may still hold the device's lock for a moment.
  for (int i = 0; i < 10; ++i) {
    OpenBus();
    if (fiBusH.load() > 0 || iOpenError.load() != -2 || !bWanted.load()) break;
    QThread::msleep(10);
  }
  ReportProblem();
}

QString TVornCtrl::PortName() const {
  if (!_Settings) return QString();
  if (_Settings->ComMode() == Net)
    return QStringLiteral("%1:%2")
        .arg(_Settings->NetData()->IPAddress())
        .arg(_Settings->NetData()->PortNumber());
  return _Settings->SerialData()->COMPort();
}

// A port name that starts with a slash already is the device path. Otherwise the serial settings
// translate it, and an empty answer means there is no device: either a network line or a port that
// maps to nothing.
QString TVornCtrl::DeviceOf(const QString& port) const {
  if (port.startsWith(QLatin1Char('/'))) return port;
  if (!_Settings || _Settings->ComMode() == Net) return QString();
  return _Settings->SerialData()->COMPortDevice();
}

QString TVornCtrl::PermissionText(const QString& device) {
  // Names the group that really owns the device, so the suggested command fits the system at hand.
  // With no device, an unknown group or root as the group, it falls back to dialout, as advising
  // membership of root would be wrong.
  QString group = device.isEmpty() ? QString() : QFileInfo(device).group();
  if (group.isEmpty() || group == QLatin1String("root")) group = QStringLiteral("dialout");
  return QStringLiteral(
             "Permission denied on the device%1. The user must be a member of the group that owns the "
             "device (\"%2\"): run  sudo usermod -aG %2 $USER  and log out and in again.")
      .arg(device.isEmpty() ? QString() : QStringLiteral(" ") + device, group);
}

// ---------------------------------------------------------------- versions and texts

QString TVornCtrl::GetVersionString(quint32 ms, quint32 ls) {
  return QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16).arg(ls & 0xFFFF);
}

QString TVornCtrl::GetVersionString() {
  const TVornDriver& d = VornDriver();
  if (!d.hasVersion) return QString();
  return GetVersionString(d.versionMS, d.versionLS);
}

QString TVornCtrl::BusHandleErrorText(int busH) {
  switch (busH) {
    case -1:
      return QStringLiteral("The device identifier is invalid or unsupported.");
    case -2:
      return QStringLiteral("The device is already open. Other program that uses the port?");
    case -3:
      return QStringLiteral("The device is not open.");
    case -4:
      return QStringLiteral("The function cannot allocate the queues.");
    case -5:
      return QStringLiteral("The defualt parameters are in error.");
    case -10:
      return QStringLiteral("The hardware is not available.");
    case -12:
      return QStringLiteral("The device's baudrate is unsupported.");
    case -13:
      return QStringLiteral(
          "Permission denied on the device. The user must be a member of the group that owns the device "
          "(usually \"dialout\"), then log out and in again.");
    default:
      return QStringLiteral("Invalid BusH. No error message is found.");
  }
}

bool TVornCtrl::IsLineFailure(int status) {
  return status == tBUSFAIL || status == tBADBUSHANDLE || status == tSHORTED;
}

// Explains in words why the line is unusable; empty means no problem is known. Without a handle
// the reason comes from the last attempt to open, with one it comes from the last exchange. The
// same code can need different words for a gateway and a serial port, hence the tests on net.
QString TVornCtrl::LineProblem() const {
  const int h = fiBusH.load();
  if (h <= 0) {
    const int code = iOpenError.load();
    const QString port = PortName();
    const QString device = DeviceOf(port);
    const bool net = _Settings && _Settings->ComMode() == Net;
    const QString where =
        device.isEmpty() || device == port ? port : QStringLiteral("%1 (%2)").arg(port, device);
    switch (code) {
      // No error but no handle either: the bus was not tried yet, or it had opened well and was
      // closed afterwards.
      case 0:
        return QStringLiteral("The port is closed.");
      case -1:
        if (net)
          return QStringLiteral(
                     "%1 is not a gateway address: give its IP address (IPv4 or IPv6) or a host name that "
                     "resolves.")
              .arg(port);
        if (device.isEmpty())
          return QStringLiteral(
                     "No such port: %1 is not a serial port of this computer (the port map serialcomm.ini "
                     "has no device for it).")
              .arg(port);
        // The driver's -1 does not say whether the name is wrong or the adapter was unplugged. A
        // device path that no longer exists in the file system settles it as unplugged.
        if (!QFileInfo::exists(device))
          return QStringLiteral(
                     "Device gone: %1 is not there. Plug the adapter in again: the bus is opened again as "
                     "soon "
                     "as it is back.")
              .arg(where);
        return BusHandleErrorText(code) + QStringLiteral(" (%1)").arg(where);
      case -2:
        return QStringLiteral(
                   "Port in use by another program: %1 is held by another program. Close that program: the "
                   "bus is opened again as soon as the port is free.")
            .arg(where);
      case -13:
        return PermissionText(device);
      case -10:
        if (net)
          return QStringLiteral(
                     "Gateway not reachable: nothing accepts a connection at %1 (address, port, network, or "
                     "the gateway is off). The bus is opened again as soon as it answers.")
              .arg(port);
        return BusHandleErrorText(code);
      default:
        return BusHandleErrorText(code);
    }
  }
  switch (iLatestError.load()) {
    case tBUSFAIL:
      if (_Settings && _Settings->ComMode() == Net)
        return QStringLiteral("Gateway lost: the connection to %1 broke.").arg(PortName());
      return QStringLiteral("No bus: nothing answers on the line (no echo).");
    case tBADBUSHANDLE:
      return QStringLiteral("The port is closed.");
    case tSHORTED:
      return QStringLiteral("The bus is shorted.");
    case 8:
      return QStringLiteral("Bus busy: another master on the line never left it free.");
    default:
      return QString();
  }
}

// Returns the short text for the current handle. The dialog may show more: the reason from
// LineProblem is added below when there is one and it does not merely repeat the short text.
QString TVornCtrl::InitVornBusErrMsg(bool bShowDialog) {
  const int h = fiBusH.load();
  const QString msg = BusHandleErrorText(h);
  if (bShowDialog) {
    // A line that is known to be unusable also says why in its own words.
    const QString why = h <= 0 && iOpenError.load() != 0 ? LineProblem() : QString();
    showDialog(QStringLiteral("Error"),
               QStringLiteral("Error Message\r\nInvalid BusH.\r\n") +
                   (why.isEmpty() || why == msg ? msg : msg + QStringLiteral("\r\n\r\n") + why));
  }
  return QStringLiteral("Invalid BusH.") + msg;
}

void TVornCtrl::ShowBusError(const QString& text) {
  showDialog(QStringLiteral("The bus cannot be opened"), text);
}

// ---------------------------------------------------------------- exchanges

bool TVornCtrl::GeneralMsg(const QByteArray& outp, char* Inp, int& InCount, bool GetReply) {
  int result = 0;
  return Exchange(outp, Inp, InCount, GetReply, result);
}

// Repeats an exchange for as long as the line is down and the waiter asks for it. Without a
// waiter, after any result other than a lost or closed line, or once the bus is no longer wanted,
// the first outcome stands. A module that stays silent is therefore never waited for here.
bool TVornCtrl::Exchange(const QByteArray& outp, char* Inp, int& InCount, bool GetReply, int& result) {
  const int room = InCount;
  for (;;) {
    // ExchangeOnce overwrites InCount with the bytes received, which is 0 on a closed line, so the
    // room has to be put back before each attempt.
    InCount = room;
    const bool failed = ExchangeOnce(outp, Inp, InCount, GetReply, result);
    if (!fLineWaiter || (result != tBUSFAIL && result != tBADBUSHANDLE) || !bWanted.load()) return failed;
    if (!guarded([&] { return fLineWaiter(LineProblem()); }, false)) return failed;
    // Sleeps outside Mutex, so other threads can use the controller meanwhile. The pause equals
    // the one Reopen demands between attempts, which lets the next round really try the device
    // again.
    QThread::msleep(ReopenMs);
  }
}

// result: the code this exchange left in LatestError, read under the lock,
// so a thread sharing the controller cannot hand over its own.
bool TVornCtrl::ExchangeOnce(const QByteArray& outp, char* Inp, int& InCount, bool GetReply, int& result) {
  bool failed = true;
  std::lock_guard<std::mutex> g(Mutex);
  // Comes before the handle is read, so that an exchange on a bus that was just reopened goes out
  // at once instead of being reported as a closed line.
  Reopen();
  const int h = fiBusH.load();
  const int room = Inp ? std::max(InCount, 0) : 0;
  if (h <= 0 || !fDriver) {
    iLatestError = tBADBUSHANDLE;
    result = tBADBUSHANDLE;
    InCount = 0;
    return failed;
  }
  try {
    int32_t flag = -1;
    int32_t len = room;
    fDriver->VornGenMsg(h, outp.constData(), Inp, int32_t(outp.size()), &len, GetReply ? -1 : 0, &flag);
    // A driver that claims more than the room gets no say beyond it.
    InCount = std::clamp<int>(len, 0, room);
    iLatestError = fDriver->VornResult(h);
    failed = flag != 0;
  } catch (...) {
    failed = true;
    InCount = 0;
  }
  result = iLatestError.load();
  // Follows the copy into result, because it may close and reopen the bus. This exchange keeps its
  // failure even if the line comes back; repeating it is left to Exchange.
  LineFailed(result);
  return failed;
}

// Sends one command to the module sel names and puts the raw reply in Rec. Null arguments or a
// command that the message refuses give tERROR without any traffic.
TVornStatus TVornCtrl::SendCommand(const TSel* sel, const QByteArray& command, TRecMsg* Rec) {
  TVornStatus res = tERROR;
  if (!sel || !Rec) return res;
  TSendMsg msg(sel);
  if (!msg.SetData(command)) return res;
  msg.SetSignOff(char(0xBC));
  const QByteArray bytes = msg.toMsgString();

  char buf[ReplyRoom + 1] = {};
  int inCount = ReplyRoom;
  int le = 0;
  const bool failed = Exchange(bytes, buf, inCount, true, le);
  Rec->SetData(buf, inCount);
  // The tests run from weak to strong and the last match wins. A driver code of 1 to 7 is taken
  // over as a status, a complete and valid reply then turns it into tOK, and the network case
  // below has the final word.
  if (le >= 1 && le <= 7) res = TVornStatus(le);
  // The driver's "bus busy" (8): another master never left the line free.
  if (le == 8) res = tBUSFAIL;
  if (!failed && Rec->MsgOk()) res = tOK;
  // Over a gateway, code 1 together with received bytes means that something did answer but
  // unreadably, so it is reported as several modules on one address.
  if (isNetMode(_Settings) && inCount >= 1 && le == 1) res = tDBL_ADDR;
  return res;
}

// ---------------------------------------------------------------- reads and writes

// The read command for `words` words; tOK leaves the reply in rec, any
// other answer sets Count to 0.
TVornStatus TVornCtrl::ReadReply(const TSel* sel, int Param, int words, TMemoryType mem, TRecMsg& rec,
                                 int& Count) {
  QByteArray cmd;
  // Rejected requests never reach the line. Count is set to 0 on this path and on a failed
  // exchange, so a caller that loops over Count touches no stale values.
  if (!sel || !paramOk(Param) || !readCommand(Param, words, mem, cmd)) {
    Count = 0;
    return tERROR;
  }
  const TVornStatus st = SendCommand(sel, cmd, &rec);
  if (st != tOK) Count = 0;
  return st;
}

TVornStatus TVornCtrl::ReadWords(const TSel* sel, int Param, int& Count, quint16* Values, TMemoryType mem) {
  TRecMsg rec;
  const TVornStatus st = ReadReply(sel, Param, Count, mem, rec, Count);
  if (st != tOK) return st;
  return rec.GetData(Values, 0, Count) ? tOK : tERROR;
}

TVornStatus TVornCtrl::ReadChars(const TSel* sel, int Param, QString& Value, int& Count, TMemoryType mem) {
  Value.clear();
  TRecMsg rec;
  // Count is in characters and a word holds two, so 2 characters ask for 1 word and 32 ask for a
  // block of 16.
  const TVornStatus st = ReadReply(sel, Param, Count / 2, mem, rec, Count);
  if (st != tOK) return st;
  return rec.GetData(Value, Count, 0) ? tOK : tERROR;
}

TVornStatus TVornCtrl::ReadWord(const TSel* sel, int Param, quint16& Value, TMemoryType mem) {
  int count = 1;
  quint16 v = 0;
  const TVornStatus st = ReadWords(sel, Param, count, &v, mem);
  // Value is always set, to 0 on failure. OnlyOneModule relies on this when its group read fails.
  Value = st == tOK ? v : 0;
  return st;
}

TVornStatus TVornCtrl::RamRead(const TSel* sel, int Param, quint16& Value) {
  return ReadWord(sel, Param, Value, mtRAM);
}

TVornStatus TVornCtrl::RamRead(const TSel* sel, int Param, int& Count, quint16* Values) {
  return ReadWords(sel, Param, Count, Values, mtRAM);
}

TVornStatus TVornCtrl::EEPromRead(const TSel* sel, int Param, quint16& Value) {
  return ReadWord(sel, Param, Value, mtEEPROM);
}

TVornStatus TVornCtrl::EEPromRead(const TSel* sel, int Param, int& Count, quint16* Values) {
  return ReadWords(sel, Param, Count, Values, mtEEPROM);
}

TVornStatus TVornCtrl::RamRead(const TSel* sel, int Param, QString& Value, int& Count) {
  return ReadChars(sel, Param, Value, Count, mtRAM);
}

TVornStatus TVornCtrl::EEPromRead(const TSel* sel, int Param, QString& Value, int& Count) {
  return ReadChars(sel, Param, Value, Count, mtEEPROM);
}

// Address and value go out as eight hex digits: 0x0C07 to EEPROM parameter 1 is "C0010C07", to RAM
// "80010C07". A bad selector or parameter answers tSILENT, where the reads answer tERROR.
TVornStatus TVornCtrl::WriteWord(const TSel* sel, int Param, quint16 Value, TMemoryType mem) {
  if (!sel || !paramOk(Param)) return tSILENT;
  TRecMsg rec;
  return SendCommand(sel, hex4(Param + (mem == mtRAM ? 0x8000 : 0xC000)) + hex4(Value), &rec);
}

// Changes a single bit in one command, with no read before it: C is 'S' or 'R' and the bit number
// follows as a hex digit. Bit 11 of EEPROM parameter 0x10 with 'S' is sent as "C010SB".
TVornStatus TVornCtrl::WriteBit(const TSel* sel, int Param, char C, int Bit, TMemoryType mem) {
  if (!sel || !paramOk(Param) || (C != 'S' && C != 'R') || Bit < 0 || Bit > 15) return tSILENT;
  QByteArray cmd = hex4(Param + (mem == mtRAM ? 0x8000 : 0xC000));
  cmd += C;
  cmd += hexDigit(Bit);
  TRecMsg rec;
  return SendCommand(sel, cmd, &rec);
}

TVornStatus TVornCtrl::RamWrite(const TSel* sel, int Param, quint16 Value) {
  return WriteWord(sel, Param, Value, mtRAM);
}

TVornStatus TVornCtrl::EEPromWrite(const TSel* sel, int Param, quint16 Value) {
  return WriteWord(sel, Param, Value, mtEEPROM);
}

TVornStatus TVornCtrl::EEPromWriteBit(const TSel* sel, int Param, char C, int Bit) {
  return WriteBit(sel, Param, C, Bit, mtEEPROM);
}

TVornStatus TVornCtrl::RamWriteBit(const TSel* sel, int Param, char C, int Bit) {
  return WriteBit(sel, Param, C, Bit, mtRAM);
}

// ---------------------------------------------------------------- texts

QString TVornCtrl::ReadText(const TSel* sel, int Param, int Length, TMemoryType mem,
                            const std::function<bool()>& stop) {
  QString result;
  if (!sel) return result;
  // Reads one word, two characters, at a time until Length characters are there, a NUL turns up, a
  // read fails or stop answers true. With a negative Length and no NUL the loop still ends, since
  // ReadChars refuses parameters above MaxParam. Text read before a failure is returned without a
  // sign of the failure.
  for (bool first = true;; first = false) {
    // stop is asked between words, not before the first, so a cancelled read still makes one
    // exchange.
    if (!first && stop && stop()) break;
    QString two;
    int count = 2;
    if (ReadChars(sel, Param, two, count, mem) != tOK) break;
    ++Param;
    result += two;
    if (Length >= 0 && result.size() >= Length) {
      result.truncate(Length);
      break;
    }
    const qsizetype nul = result.indexOf(QChar(0));
    if (nul >= 0) {
      result.truncate(nul);
      break;
    }
  }
  return result;
}

QString TVornCtrl::EEPromReadText(const TSel* sel, int Param, int Length, const std::function<bool()>& stop) {
  return ReadText(sel, Param, Length, mtEEPROM, stop);
}

QString TVornCtrl::RamReadText(const TSel* sel, int Param, int Length) {
  return ReadText(sel, Param, Length, mtRAM);
}

// Writes two characters per word, the first in the high byte. A negative Length writes up to and
// including a NUL; a positive one writes exactly that many characters, filled up with NULs when
// Str is shorter. Characters outside Latin-1 cannot be kept.
TVornStatus TVornCtrl::WriteText(const TSel* Sel, int ParStart, int Length, const QString& Str) {
  if (!Sel) return tSILENT;
  if (Length == 0) return tOK;
  const bool toNul = Length < 0;
  const QByteArray b = Str.toLatin1();
  auto charAt = [&](int i) -> quint8 { return i < b.size() ? quint8(b.at(i)) : 0; };
  int i = 0;
  int param = ParStart;
  for (;;) {
    const quint8 c1 = charAt(i++);
    // The text ends in the high byte, so the low byte belongs to something else and is read first
    // and kept. "ABC" with Length 3 writes 0x4142, then 0x43 joined with the old low byte. With a
    // negative Length the second word is 0x4300 instead, handled below.
    if ((toNul && c1 == 0) || i == Length) {
      quint16 old = 0;
      const TVornStatus st = EEPromRead(Sel, param, old);
      if (st != tOK) return st;
      return EEPromWrite(Sel, param, quint16(c1 << 8 | (old & 0xFF)));
    }
    const quint8 c2 = charAt(i++);
    const bool ended = (toNul && c2 == 0) || i == Length;
    const TVornStatus st = EEPromWrite(Sel, param, quint16(c1 << 8 | c2));
    ++param;
    if (ended || st == tSILENT) return st;
  }
}

// Rewrites the item text of a module that may itself be addressed by that text. The module matches
// the new text from the first word on, so the selector must change in step with each write or the
// following ones would go unanswered. A selector without an item is left without one.
TVornStatus TVornCtrl::WriteItemText(TSel* Sel, const QString& Text) {
  if (!Sel) return tSILENT;
  const QString current = EEPromReadText(Sel, ItemTextParam, TSel::MaxItemLen);
  const bool hadItem = !Sel->Item().isEmpty();
  TVornStatus result = tOK;
  // Keeps the first failure while later steps still run, so the result tells whether any of them
  // went wrong.
  auto note = [&result](TVornStatus st) {
    if (result == tOK) result = st;
  };
  // Clears the words behind the one that holds the old text's NUL. With 5 old characters, words 0
  // to 2 stay and clearing starts at word 3. The old text remains whole, so the module still
  // answers to the selector's present item during this loop.
  for (int p = ItemTextParam + 1 + int(current.size()) / 2; p <= 0x11F; ++p) note(EEPromWrite(Sel, p, 0));

  const QByteArray b = Text.toLatin1();
  auto charAt = [&](int i) -> char { return i < b.size() ? b.at(i) : '\0'; };
  int param = ItemTextParam;
  for (int i = 0;; i += 2) {
    const char c1 = charAt(i);
    if (c1 == 0) {
      quint16 old = 0;
      const TVornStatus st = EEPromRead(Sel, param, old);
      note(st);
      if (st == tOK) note(EEPromWrite(Sel, param, quint16(old & 0xFF)));
      // The module's item now ends here; so does the selector's.
      if (hadItem) Sel->SetItem(Sel->Item().left(i));
      return result;
    }
    const char c2 = charAt(i + 1);
    const TVornStatus st = EEPromWrite(Sel, param, quint16(quint8(c1) << 8 | quint8(c2)));
    note(st);
    ++param;
    if (hadItem) {
      QString item = Sel->Item();
      // Padding with NULs makes positions i and i + 1 exist before they are assigned; the cut at
      // the first NUL below removes whatever padding is left over.
      if (item.size() < i + 2) item = item.leftJustified(i + 2, QChar(0));
      item[i] = QChar(char16_t(quint8(c1)));
      item[i + 1] = QChar(char16_t(quint8(c2)));
      const qsizetype nul = item.indexOf(QChar(0));
      if (nul >= 0) item.truncate(nul);
      Sel->SetItem(item);
    }
    if (c2 == 0 || st == tSILENT || param > 0x11F) return result;
  }
}

// ---------------------------------------------------------------- enquiries

TVornStatus TVornCtrl::EnquiryTypeText(const TSel* sel, QString& Text) {
  Text.clear();
  if (!sel) return tERROR;
  TRecMsg rec;
  const TVornStatus st = SendCommand(sel, QByteArray(1, '\x05'), &rec);
  if (st == tOK) Text = rec.Data();
  return st;
}

// Fetches two texts, the second with 0x4000 added to the parameter. The status speaks for the
// first alone; if the second request fails, Text2 is simply empty.
TVornStatus TVornCtrl::EnquiryHelpText(const TSel* sel, int Param, QString& Text1, QString& Text2) {
  if (!sel) return tERROR;
  Text1.clear();
  Text2.clear();
  if (!paramOk(Param)) return tERROR;
  TRecMsg rec1;
  const TVornStatus st = SendCommand(sel, QByteArray(1, '\x05') + hex4(Param), &rec1);
  if (st == tOK) {
    Text1 = rec1.Data();
    TRecMsg rec2;
    if (SendCommand(sel, QByteArray(1, '\x05') + hex4(Param + 0x4000), &rec2) == tOK) Text2 = rec2.Data();
  }
  // Flushes the driver's characters whether or not the texts arrived, though not when the
  // arguments were refused above.
  FlushChars();
  return st;
}

// ---------------------------------------------------------------- addresses

TVornStatus TVornCtrl::WriteStationAddress(const TSel* sel, int NewStnAddr) {
  quint16 v = 0;
  const TVornStatus st = EEPromRead(sel, 1, v);
  if (st != tOK) return st;
  return EEPromWrite(sel, 1, quint16((NewStnAddr & 0xFF) << 8 | (v & 0xFF)));
}

// The group number is the low byte of EEPROM word 0: group 7 over 0x1205 writes 0x1207. A negative
// group means no change and counts as success.
TVornStatus TVornCtrl::WriteGroupNumber(const TSel* sel, int NewGroup) {
  if (NewGroup < 0) return tOK;
  quint16 v = 0;
  const TVornStatus st = EEPromRead(sel, 0, v);
  if (st != tOK) return st;
  return EEPromWrite(sel, 0, quint16((v & 0xFF00) | (NewGroup & 0xFF)));
}

TVornStatus TVornCtrl::WriteGroupFlag(const TSel* sel, int NewGroup) {
  quint16 v = 0;
  const TVornStatus st = EEPromRead(sel, 2, v);
  if (st != tOK) return st;
  // Clears bits 8 to 11 and then sets bit 11 for a real group, keeping the other twelve bits:
  // 0x1734 becomes 0x1834 for a group and 0x1034 for none.
  v &= quint16(~0x0F00);
  if (NewGroup > 0) v |= 0x0800;
  return EEPromWrite(sel, 2, v);
}

// Group number and flag of a module reached through `at`. A module answers at
// its new address as soon as a word is written, so the second write goes to
// where the module then answers: into a group, the number first (the flag,
// when it was set already, follows at the new group); out of a group, the
// flag first and then the number with no group. Both reach only the new
// address, which the caller has found free. Answers the first step's failure
// or the last step's status.
TVornStatus TVornCtrl::WriteGroup(const TSel* at, int NewGroup) {
  if (NewGroup == 0 && at->Group() != 0) {
    TVornStatus st = WriteGroupFlag(at, NewGroup);
    if (st != tOK) return st;
    TSel moved(*at);
    moved.SetGroup(0);
    st = WriteGroupNumber(at, NewGroup);
    // Silence at the old address is the sign that clearing the flag has already moved the module
    // out of its group, so the same write is repeated at the address without a group.
    if (st == tSILENT) st = WriteGroupNumber(&moved, NewGroup);
    return st;
  }
  TVornStatus st = WriteGroupNumber(at, NewGroup);
  if (st != tOK) return st;
  st = WriteGroupFlag(at, NewGroup);
  if (st == tSILENT && at->Group() != 0) {
    TSel moved(*at);
    moved.SetGroup(NewGroup);
    if (!moved.Comp(*at)) st = WriteGroupFlag(&moved, NewGroup);
  }
  return st;
}

namespace {

QString statusWord(TVornStatus st) {
  switch (st) {
    case tOK:
      return QStringLiteral("done");
    case tSILENT:
      return QStringLiteral("no answer");
    case tBUSFAIL:
      return QStringLiteral("bus failure");
    case tBADBUSHANDLE:
      return QStringLiteral("the bus is not open");
    case tNOTSUPPORTED:
      return QStringLiteral("not supported");
    case tSHORTED:
      return QStringLiteral("the bus is shorted");
    case tERROR:
      return QStringLiteral("refused");
    case tDBL_ADDR:
      return QStringLiteral("more than one module answered");
    default:
      return QStringLiteral("undefined error");
  }
}

// "05.12", "00.07" for no group.
QString addrText(int group, int station) {
  return QString::asprintf("%.2d.%.2d", qMax(0, group), station);
}

QString addrText(const TSel& s) {
  return addrText(s.Group(), s.StnAddr());
}

}  // namespace

QString TVornCtrl::ReadItem(const TSel& at) {
  // A 31-character read may end with the text's NUL; the selector must not.
  const QString t = EEPromReadText(&at, ItemTextParam, TSel::MaxItemLen);
  // When the text has no NUL, indexOf gives -1, and left with a negative length returns the whole
  // string.
  return t.left(t.indexOf(QChar(0)));
}

// Narrows S with the module's item text and makes sure it reaches exactly
// one module: two modules on one address would both take every write.
bool TVornCtrl::SingleOut(TSel& S, QString& item) {
  const QString at = addrText(S);
  quint16 v = 0;
  // Reads one word before the text because ReadItem returns no status: silence, a collision and an
  // empty text would look alike there.
  const TVornStatus first = EEPromRead(&S, ItemTextParam, v);
  if (first == tSILENT) {
    sChangeAddressError = QStringLiteral("No module answers at %1.").arg(at);
    return false;
  }
  if (first == tDBL_ADDR) {
    sChangeAddressError = QStringLiteral(
                              "More than one module answers at %1 and they cannot be told apart; nothing was "
                              "changed. Give them different item texts, or take all but one off the bus.")
                              .arg(at);
    return false;
  }
  if (first != tOK) {
    sChangeAddressError =
        QStringLiteral("Reading the item text at %1 failed (%2).").arg(at, statusWord(first));
    return false;
  }
  item = ReadItem(S);
  if (!item.isEmpty()) {
    S.SetItem(item);
    // Reads the text again, now addressed by the text itself. A single module gives the same
    // answer; a mixture of two texts usually belongs to nobody and gets no answer or a different
    // one.
    const QString again = ReadItem(S);
    if (again.isEmpty()) {
      // Nobody has the text that was read (garbled by two modules), or the
      // module ignores an address with an item text.
      sChangeAddressError =
          QStringLiteral(
              "Nothing answers at %1 when addressed with the item text \"%2\": either more than one module "
              "answers there, or the module does not take an item text in its address; nothing was changed.")
              .arg(at, item);
      return false;
    }
    if (again != item) {
      sChangeAddressError =
          QStringLiteral(
              "More than one module answers at %1 and their item texts cannot tell them apart; nothing was "
              "changed.")
              .arg(at);
      return false;
    }
  }
  // Modules that share an item text still differ in their type (or garble a
  // word read where their memories differ).
  QString type;
  const TVornStatus t = EnquiryTypeText(&S, type);
  const TVornStatus w = t == tOK ? EEPromRead(&S, ItemTextParam, v) : t;
  if (t == tDBL_ADDR || w == tDBL_ADDR) {
    sChangeAddressError =
        QStringLiteral("More than one module answers at %1 with the item text \"%2\"; nothing was changed.")
            .arg(at, item);
    return false;
  }
  if (t != tOK || w != tOK) {
    sChangeAddressError = QStringLiteral("The module at %1 stopped answering (%2); nothing was changed.")
                              .arg(at, statusWord(t));
    return false;
  }
  return true;
}

// Something that already answers to the temporary item (left by an address
// change that was cut off) would be moved and renamed along with the module.
bool TVornCtrl::NoStrayTempItem() {
  const QString temp = QString::fromLatin1(TempItemText);
  // Group -1 stands for modules in any group and 0 for those without one, so the two probes
  // together cover both kinds. Silence to both is the wanted outcome.
  for (int g : {-1, 0}) {
    const TSel any(g, 0, QString(), temp);
    quint16 stn = 0;
    const TVornStatus st = RamRead(&any, 1, stn);
    if (st == tSILENT) continue;
    if (st == tOK) {
      quint16 grp = 0;
      // Without a group there is nothing to read. If the group word cannot be read the message
      // shows group 00, since the module must be named somehow.
      const int group = g == 0 || RamRead(&any, 0, grp) != tOK ? 0 : grp & 0xFF;
      sChangeAddressError =
          QStringLiteral(
              "The module at %1 already carries the temporary item text \"%2\" (an earlier address change "
              "was cut off). Give it its own item text first; nothing was changed.")
              .arg(addrText(group, stn >> 8), temp);
    } else if (st == tDBL_ADDR) {
      sChangeAddressError =
          QStringLiteral(
              "Several modules %1 already carry the temporary item text \"%2\" (earlier address changes "
              "were cut off). Give them their own item texts first; nothing was changed.")
              .arg(g == 0 ? QStringLiteral("without a group") : QStringLiteral("in groups"), temp);
    } else {
      sChangeAddressError =
          QStringLiteral("Looking for modules with the temporary item text failed (%1); nothing was changed.")
              .arg(statusWord(st));
    }
    return false;
  }
  return true;
}

// The module's stored address, read through `at` (its new address).
TVornStatus TVornCtrl::CheckAddress(const TSel& at, int NewGroup, int NewStnAddr) {
  quint16 w0 = 0, w1 = 0, w2 = 0;
  TVornStatus st = EEPromRead(&at, 1, w1);
  if (st == tOK && NewGroup >= 0) st = EEPromRead(&at, 0, w0);
  if (st == tOK && NewGroup >= 0) st = EEPromRead(&at, 2, w2);
  if (st != tOK) return st;
  if (NewStnAddr >= 0 && (w1 >> 8) != NewStnAddr) return tERROR;
  if (NewGroup >= 0 && ((w0 & 0xFF) != NewGroup || ((w2 & 0x0800) != 0) != (NewGroup > 0))) return tERROR;
  return tOK;
}

// Moves one module to a new group, station or both, and answers true only when the stored words
// read back as asked. For 05.12 to 07.20 it goes by 05.20 if nobody answers there, else by 07.12,
// else under a temporary item text. Negative arguments leave that part as it is.
bool TVornCtrl::ChangeAddress(const TSel* Sel, int NewGroup, int NewStnAddr) {
  sChangeAddressError.clear();
  auto refuse = [this](const QString& why) {
    sChangeAddressError = why;
    return false;
  };
  if (!Sel) return refuse(QStringLiteral("No module given."));
  if (NewGroup < 0) NewGroup = -1;
  if (NewStnAddr < 0) NewStnAddr = -1;
  // Nothing to change: writing -1 as a station would make the module unreachable.
  if (NewGroup < 0 && NewStnAddr < 0) return refuse(QStringLiteral("No new group or station given."));
  // Station 0 is every station and groups end at 63: a module written there
  // cannot be reached any more.
  if (NewStnAddr == 0 || NewStnAddr > 63)
    return refuse(QStringLiteral("Station %1 is not a module address: give 1 to 63.").arg(NewStnAddr));
  if (NewGroup > 63)
    return refuse(QStringLiteral("Group %1 does not exist: give 0 (no group) to 63.").arg(NewGroup));
  if (Sel->Group() < 0 || Sel->StnAddr() == 0)
    return refuse(
        QStringLiteral("Name the module by its own group and station, not by all groups or stations."));

  TSel S(*Sel);
  QString item;
  if (!SingleOut(S, item)) return false;
  const QString from = addrText(S);

  // Where the module must answer in the end, and the first step that failed.
  TSel Final(S);
  if (NewGroup >= 0) Final.SetGroup(NewGroup);
  if (NewStnAddr >= 0) Final.SetStnAddr(NewStnAddr);
  const QString to = addrText(Final);
  QString failed;
  // Only records the first failure. The write itself is an argument and has run before step is
  // entered, which is why later steps are guarded by failed.isEmpty() at the call.
  auto step = [&failed](const QString& what, TVornStatus st) {
    if (st != tOK && failed.isEmpty()) failed = QStringLiteral("%1 failed (%2).").arg(what, statusWord(st));
  };
  auto finish = [&](const TSel& at) {
    // The read-back decides, not the steps: a write that took effect but whose answer was lost
    // still counts as success. A recorded step failure is used to explain a check that did not
    // pass.
    const TVornStatus st = CheckAddress(at, NewGroup, NewStnAddr);
    if (st == tOK) return true;
    sChangeAddressError = failed.isEmpty()
                              ? QStringLiteral("The module does not answer at %1 as it should (%2).")
                                    .arg(addrText(at), statusWord(st))
                              : failed + QStringLiteral(" The module did not reach %1.").arg(to);
    return false;
  };

  if (NewGroup < 0) {
    step(QStringLiteral("Writing the station address at %1").arg(from), WriteStationAddress(&S, NewStnAddr));
    return finish(Final);
  }
  if (NewStnAddr < 0) {
    step(QStringLiteral("Writing the group at %1").arg(from), WriteGroup(&S, NewGroup));
    return finish(Final);
  }
  // Both change: by way of an in-between address that nobody answers at.
  quint16 v = 0;
  // Built without an item text, so any module at that address would answer the probe. Only silence
  // counts as free; a garbled answer or a line error rules the route out.
  const TSel viaStation(S.Group(), NewStnAddr);
  if (RamRead(&viaStation, 0, v) == tSILENT) {
    TSel moved(S);
    moved.SetStnAddr(NewStnAddr);
    step(QStringLiteral("Writing the station address at %1").arg(from), WriteStationAddress(&S, NewStnAddr));
    if (failed.isEmpty())
      step(QStringLiteral("Writing the group at %1").arg(addrText(moved)), WriteGroup(&moved, NewGroup));
    return finish(Final);
  }
  const TSel viaGroup(NewGroup, S.StnAddr());
  if (RamRead(&viaGroup, 0, v) == tSILENT) {
    TSel moved(S);
    moved.SetGroup(NewGroup);
    step(QStringLiteral("Writing the group at %1").arg(from), WriteGroup(&S, NewGroup));
    if (failed.isEmpty())
      step(QStringLiteral("Writing the station address at %1").arg(addrText(moved)),
           WriteStationAddress(&moved, NewStnAddr));
    return finish(Final);
  }

  // Both in-between addresses are taken: through a temporary item text that
  // only this module carries.
  if (!NoStrayTempItem()) return false;
  const QString temp = QString::fromLatin1(TempItemText);
  // Taken before WriteItemText, which changes the item in S, so the module can still be looked up
  // under its old address and text if something fails.
  const TSel Orig(S);
  step(QStringLiteral("Writing the temporary item text at %1").arg(from), WriteItemText(&S, temp));
  // Station 0 and, for a module in a group, group -1 match any number. The temporary text alone
  // picks out the module, so the selector stays valid while group and station numbers change
  // beneath it.
  TSel NewSel(S.Group() != 0 ? -1 : 0, 0, QString(), temp);
  const TVornStatus found = failed.isEmpty() ? RamRead(&NewSel, 0, v) : tSILENT;
  if (failed.isEmpty()) step(QStringLiteral("Finding the module by its temporary item text"), found);
  if (failed.isEmpty()) {
    step(QStringLiteral("Writing the group flag"), WriteGroupFlag(&NewSel, NewGroup));
    // The flag write has just moved the module into or out of the grouped modules, so the selector
    // must switch between any group and no group before the next write.
    NewSel.SetGroup(NewGroup > 0 ? -1 : 0);
    if (failed.isEmpty())
      step(QStringLiteral("Writing the group number"), WriteGroupNumber(&NewSel, NewGroup));
    if (failed.isEmpty())
      step(QStringLiteral("Writing the station address"), WriteStationAddress(&NewSel, NewStnAddr));
  }
  // A temporary item that never got written leaves nothing to put back.
  if (!failed.isEmpty() && RamRead(&Orig, 0, v) == tOK) {
    sChangeAddressError = failed + QStringLiteral(" Nothing was changed.");
    return false;
  }
  // The module's own item goes back wherever it answers now.
  TSel back(NewGroup, NewStnAddr, QString(), temp);
  if (RamRead(&back, 0, v) != tOK) {
    back = TSel(-1, 0, QString(), temp);
    if (RamRead(&back, 0, v) != tOK) back = TSel(0, 0, QString(), temp);
  }
  const TVornStatus restored = WriteItemText(&back, item);
  if (restored != tOK) {
    sChangeAddressError = (failed.isEmpty() ? QString() : failed + QLatin1Char(' ')) +
                          QStringLiteral(
                              "Writing the item text back failed (%1): the module is left with the temporary "
                              "item text \"%2\" or a part of it; give it its item text \"%3\" again.")
                              .arg(statusWord(restored), temp, item);
    return false;
  }
  Final.SetItem(item);
  return finish(Final);
}

// The group travels as its number plus 64 and is left out when negative; the station follows as a
// raw byte. Group 5 and station 12 give the bytes 'Q', 'E', 0x0C. The ranges are not checked here,
// so the caller must pass sensible numbers.
TVornStatus TVornCtrl::SeqAddr(const TSel* sel, int NewGroup, int NewAddr) {
  if (!sel) return tERROR;
  QByteArray cmd("Q");
  if (NewGroup >= 0) cmd += char(NewGroup + 64);
  cmd += char(NewAddr);
  TRecMsg rec;
  return SendCommand(sel, cmd, &rec);
}

// Probes the modules without a group and then those in groups, at every station. True needs a
// clean answer from one probe and silence from the other. Group and StnAddr may be changed even
// when the answer is false, so use them only after true.
bool TVornCtrl::OnlyOneModule(int& Group, int& StnAddr) {
  TSel sel(0, 0);
  quint16 v = 0;
  const TVornStatus st1 = RamRead(&sel, 1, v);
  if (st1 == tOK) {
    Group = 0;
    StnAddr = v >> 8;
  }
  sel.SetGroup(-1);
  const TVornStatus st2 = RamRead(&sel, 1, v);
  bool groupRead = true;
  if (st2 == tOK) {
    StnAddr = v >> 8;
    quint16 g = 0;
    // Modules of several groups at one station give the same station word;
    // their group words collide, so only a clean group read proves one.
    groupRead = RamRead(&sel, 0, g) == tOK;
    Group = g & 0xFF;
  }
  return (st1 == tOK && st2 == tSILENT) || (st1 == tSILENT && st2 == tOK && groupRead);
}

// Tests whether anything can be heard on the line. Several modules answering the second probe at
// once still prove that the line works, so a collision there counts as tOK. When neither probe
// succeeds, the status of the first is returned.
TVornStatus TVornCtrl::TryToCom(qint64& measTimeOut) {
  // A closed bus that is wanted is opened again by the read.
  if (fiBusH.load() <= 0 && !bWanted.load()) return tBUSFAIL;
  quint16 v = 0;
  QElapsedTimer t;
  TSel sel(0, 0);
  t.start();
  const TVornStatus st1 = RamRead(&sel, 0, v);
  measTimeOut = t.elapsed();
  sel.SetGroup(-1);
  t.restart();
  const TVornStatus st2 = RamRead(&sel, 0, v);
  measTimeOut = t.elapsed();
  if (st1 == tOK || st2 == tDBL_ADDR || (st2 == tOK && st1 != tSHORTED)) return tOK;
  return st1;
}

// ---------------------------------------------------------------- thin calls

int TVornCtrl::InitVornBus(const QString& port, int baudrate) {
  if (!fDriver) return -1;
  const QByteArray p = port.toLatin1();
  return guarded([&] { return int(fDriver->InitVornBus(p.constData(), baudrate)); }, -1);
}

int TVornCtrl::InitVornNet(const QString& ipAddress, int port, int netTimeout, const QString& serialPort,
                           int baudrate) {
  // Failure here is 0 and not -1; OpenBus turns it into -3, so it is not mistaken for a bad
  // gateway address.
  if (!fDriver) return 0;
  const QByteArray ip = ipAddress.toLatin1();
  const QByteArray sp = serialPort.toLatin1();
  return guarded(
      [&] { return int(fDriver->InitVornNet(ip.constData(), port, netTimeout, sp.constData(), baudrate)); },
      0);
}

// Closes the bus and stops it from being reopened. It takes no lock: OpenBus calls it with Mutex
// already held, and a caller on another thread need not wait for an exchange in progress.
void TVornCtrl::ExitVornBus() {
  // Comes before the handle is looked at. An OpenBus running on another thread checks this flag
  // after it stores its handle, so a bus opened at that very moment is closed as well.
  bWanted = false;
  iTimeoutSet = -1;
  int h = fiBusH.load();
  while (h >= 1) {
    // Whoever swaps the handle for -1 does the closing, so two threads cannot close it twice. The
    // weak form may fail for no reason; it then reloads h and the loop tries again or finds the
    // bus closed.
    if (fiBusH.compare_exchange_weak(h, -1)) {
      if (fDriver) guardedVoid([&] { fDriver->ExitVornBus(h); });
      return;
    }
  }
}

void TVornCtrl::SetVornTimeout(int timeout) {
  // Remembered even when the bus is closed, so it can be set before Setup and is applied at each
  // later open. ExitVornBus forgets it.
  iTimeoutSet = timeout;
  const int h = fiBusH.load();
  if (h <= 0 || !fDriver) return;
  guardedVoid([&] { fDriver->SetVornTimeout(h, timeout); });
}

// Reaches only the handle that is open now and is not remembered; a serial line that is opened
// again takes the number from the settings.
void TVornCtrl::SetNrOfRepeats(int repeats) {
  const int h = fiBusH.load();
  if (h <= 0 || !fDriver) return;
  guardedVoid([&] { fDriver->SetNrOfRepeats(h, repeats); });
}

quint32 TVornCtrl::GetVornVersionEx() {
  if (!fDriver) return 0;
  return guarded([&] { return quint32(fDriver->GetVornVersionEx()); }, quint32(0));
}

void TVornCtrl::InitVornBusErrorMsg(const QString& text) {
  const int h = fiBusH.load();
  if (h <= 0 || !fDriver) return;
  const QByteArray t = text.toLatin1();
  guardedVoid([&] { fDriver->InitVornBusErrorMsg(h, t.constData()); });
}

int TVornCtrl::VornResult() {
  const int h = fiBusH.load();
  if (h <= 0 || !fDriver) return -1;
  return guarded([&] { return int(fDriver->VornResult(h)); }, -1);
}

bool TVornCtrl::VornExists(int groupAddr) {
  const int h = fiBusH.load();
  if (h <= 0 || !fDriver) return false;
  return guarded([&] { return fDriver->VornExists(h, groupAddr) != 0; }, false);
}

void TVornCtrl::SendChar(int ch) {
  const int h = fiBusH.load();
  if (h <= 0 || !fDriver) return;
  guardedVoid([&] { fDriver->SendChar(h, ch); });
}

bool TVornCtrl::CharReceived() {
  const int h = fiBusH.load();
  if (h <= 0 || !fDriver) return false;
  return guarded([&] { return fDriver->CharReceived(h) != 0; }, false);
}

// Answers -1 without an open bus or when the driver throws, and leaves error untouched then, so
// the caller should give it a value beforehand.
int TVornCtrl::GetChar(int& error) {
  const int h = fiBusH.load();
  if (h <= 0 || !fDriver) return -1;
  return guarded(
      [&] {
        int32_t e = 0;
        const int c = fDriver->GetChar(h, &e);
        error = e;
        return c;
      },
      -1);
}

bool TVornCtrl::GetCharEx(int& ch, int& lineStatus, int& modemStatus, bool overrun, qint64& timeStamp) {
  const int h = fiBusH.load();
  if (h <= 0 || !fDriver) return false;
  return guarded(
      [&] {
        // The driver fills fixed-width locals, which are copied out after it returns. If it
        // throws, the caller's variables keep their old values. They are also set when no
        // character came, so the return value must be tested first.
        int32_t c = 0, ls = 0, ms = 0;
        int64_t ts = 0;
        const bool got = fDriver->GetCharEx(h, &c, &ls, &ms, overrun ? 1 : 0, &ts) != 0;
        ch = c;
        lineStatus = ls;
        modemStatus = ms;
        timeStamp = ts;
        return got;
      },
      false);
}

void TVornCtrl::FlushChars() {
  const int h = fiBusH.load();
  if (h <= 0 || !fDriver) return;
  guardedVoid([&] { fDriver->FlushChars(h); });
}
