// SPDX-License-Identifier: GPL-3.0-or-later
// The bus controller: the one object through which the program talks to the
// bus. Each exchange with the driver library holds the controller's lock, so
// a window and the worker threads it lends its controller to never
// interleave inside an exchange. No operation throws.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <mutex>

#include "bus/VornMsgs.h"
#include "common/VornTypes.h"

class TSettings;
struct TVornDriver;

class TVornCtrl {
 public:
  // caption, text. Shows the message and ends the program (the default
  // prints to stderr and exits with 1).
  using FatalHandler = std::function<void(const QString& caption, const QString& text)>;
  // caption, text of an error dialog with an OK button (default: stderr).
  using DialogHandler = std::function<void(const QString& caption, const QString& text)>;
  // Told when the reason the bus cannot be opened changes (a problem text
  // and its handle code, or "" and 1 when a bus opened again). Called in
  // whatever thread opened the bus, inside its exchange: it must not block
  // and must not call back into a controller.
  using ProblemHandler = std::function<void(const QString& problem, int code)>;

  static constexpr int ReplyRoom = 80;
  static constexpr int MaxParam = 0x3FFF;
  static constexpr const char* TempItemText = "XQTEMPITEM";
  static constexpr int ItemTextParam = 0x110;
  static constexpr int FreeTextParam = 0x120;

  // Without settings the controller makes and loads its own (and owns them);
  // given settings are shared with the giver. Ends the program through the
  // fatal handler when the driver library is not bound.
  explicit TVornCtrl(TSettings* newSettings = nullptr);
  // The same with a given driver binding (tests bind their own libraries).
  TVornCtrl(TSettings* newSettings, const TVornDriver* driver);
  virtual ~TVornCtrl();
  TVornCtrl(const TVornCtrl&) = delete;
  TVornCtrl& operator=(const TVornCtrl&) = delete;

  static void SetFatalHandler(FatalHandler handler);      // empty: the default
  static void SetDialogHandler(DialogHandler handler);    // empty: the default
  static void SetProblemHandler(ProblemHandler handler);  // empty: none
  // The reason the last bus opening of any controller failed ("" after one
  // that worked): what every window shows in its status bar.
  static QString PortProblem();
  // Living controllers.
  static int ControllerCount();

  int BusH() const { return fiBusH.load(); }
  // The driver's result code of the last exchange.
  int LatestError() const { return iLatestError.load(); }
  TSettings* Settings() const { return _Settings; }
  // Copies the given settings into this controller's settings object.
  void SetSettings(const TSettings* newSettings);

  // Opens the bus unless it is open; true when the handle is above 0.
  // From then on the controller keeps the bus open: a line that is lost (the
  // device gone, the port taken) is opened again by the next exchange once
  // it is back, found by the port map's name, until ExitVornBus.
  bool Setup();

  // A status that says the line itself failed (no bus, no open port, a
  // shorted line), not one module.
  static bool IsLineFailure(int status);
  // Why the line cannot be used now, in words a technician can act on (no
  // bus, port in use by another program, device gone, permission denied);
  // empty while it can. Windows show it instead of an empty bus or a
  // silent module.
  QString LineProblem() const;
  // A command that waits for its line (vornctl --reconnect): an exchange
  // that finds the line failed (device gone, port taken, no bus) is tried
  // again every ReopenMs, the port opened again meanwhile, for as long as
  // the waiter, given the reason each time, answers true. Called outside the
  // lock, in the thread of the exchange. Empty: a failed exchange answers
  // at once.
  using LineWaiter = std::function<bool(const QString& problem)>;
  void SetLineWaiter(LineWaiter waiter) { fLineWaiter = std::move(waiter); }
  // Whether this controller's openings count for PortProblem (not a
  // controller that tries other ports than the program's).
  void SetReportsProblems(bool on) { bReportsProblems = on; }
  // The handle code of the last failed opening (VN_ERR_*), 0 while open.
  int OpenError() const { return iOpenError.load(); }
  // The permission text with the command that mends it, for a device.
  static QString PermissionText(const QString& device);

  // "a.b.c.d" from the four 16-bit halves.
  static QString GetVersionString(quint32 dwFileVersionMS, quint32 dwFileVersionLS);
  // The version of the library that was bound ("" when it had none).
  static QString GetVersionString();

  // "Invalid BusH." and the message for the current handle.
  QString InitVornBusErrMsg(bool bShowDialog);
  // The error dialog (the dialog handler) with a port problem's text.
  static void ShowBusError(const QString& text);
  // The message for a handle code alone.
  static QString BusHandleErrorText(int busH);

  // Reads (Param $0000..$3FFF). Without a selector or with Param out of
  // range: tERROR, nothing sent.
  TVornStatus RamRead(const TSel* sel, int Param, quint16& Value);
  TVornStatus RamRead(const TSel* sel, int Param, int& Count, quint16* Values);
  TVornStatus EEPromRead(const TSel* sel, int Param, quint16& Value);
  TVornStatus EEPromRead(const TSel* sel, int Param, int& Count, quint16* Values);
  // Count characters (two hex digits each) from Count div 2 words.
  TVornStatus RamRead(const TSel* sel, int Param, QString& Value, int& Count);
  TVornStatus EEPromRead(const TSel* sel, int Param, QString& Value, int& Count);

  // Writes. Without a selector or with Param out of range: tSILENT.
  TVornStatus RamWrite(const TSel* sel, int Param, quint16 Value);
  TVornStatus EEPromWrite(const TSel* sel, int Param, quint16 Value);
  // C is 'S' (set) or 'R' (reset), Bit 0..15; anything else: tSILENT.
  TVornStatus EEPromWriteBit(const TSel* sel, int Param, char C, int Bit);
  TVornStatus RamWriteBit(const TSel* sel, int Param, char C, int Bit);

  // One raw exchange; InCount: room of Inp on entry, characters received on
  // return. Answers true when the exchange failed.
  bool GeneralMsg(const QByteArray& outp, char* Inp, int& InCount, bool GetReply);
  // One framed command with sign-off $BC; Rec receives the parsed reply.
  TVornStatus SendCommand(const TSel* sel, const QByteArray& command, TRecMsg* Rec);

  // Texts, two characters a word (first in the high byte). Length -1 (any
  // negative): up to the first NUL. ReadText is empty when the first read
  // fails. WriteText writes EEPROM only; without a selector: tSILENT.
  // stop, when given, is asked before each word after the first: a text is
  // up to sixteen exchanges, and a stopped job must end within one.
  QString ReadText(const TSel* sel, int Param, int Length, TMemoryType mem,
                   const std::function<bool()>& stop = {});
  QString EEPromReadText(const TSel* sel, int Param, int Length, const std::function<bool()>& stop = {});
  QString RamReadText(const TSel* sel, int Param, int Length);
  TVornStatus WriteText(const TSel* Sel, int ParStart, int Length, const QString& Str);
  TVornStatus EnquiryTypeText(const TSel* sel, QString& Text);
  TVornStatus EnquiryHelpText(const TSel* sel, int Param, QString& Text1, QString& Text2);
  TVornStatus WriteStationAddress(const TSel* sel, int NewStnAddr);
  TVornStatus WriteGroupNumber(const TSel* sel, int NewGroup);
  TVornStatus WriteGroupFlag(const TSel* sel, int NewGroup);
  // NewGroup (0: no group, 1..63) / NewStnAddr (1..63), -1: keep. The
  // module is singled out by its item text first; the change is refused when
  // more than one module still answers, when another module carries the
  // temporary item text, or for an address no module can be reached at.
  // True when the module's stored address reads back as asked at the new
  // address; false otherwise, with ChangeAddressError() saying why.
  bool ChangeAddress(const TSel* Sel, int NewGroup, int NewStnAddr);
  // Why the last ChangeAddress answered false: the step that failed or the
  // reason it refused (empty after a change that was carried out).
  QString ChangeAddressError() const { return sChangeAddressError; }
  // Sel's item follows the text as it is written (when it had one).
  // The first failed write's status, else tOK.
  TVornStatus WriteItemText(TSel* Sel, const QString& Text);
  TVornStatus SeqAddr(const TSel* sel, int NewGroup, int NewAddr);
  // True when exactly one module answers; then its group (0: none) and station.
  bool OnlyOneModule(int& Group, int& StnAddr);
  // Whether the bus answers; measTimeOut: ms of the second probe.
  TVornStatus TryToCom(qint64& measTimeOut);

  // Thin calls of the driver library; those with a handle use this
  // controller's and do nothing (answering the default) while it is closed.
  int InitVornBus(const QString& port, int baudrate);
  int InitVornNet(const QString& ipAddress, int port, int netTimeout, const QString& serialPort,
                  int baudrate);
  void ExitVornBus();
  void SetVornTimeout(int timeout);
  void SetNrOfRepeats(int repeats);
  quint32 GetVornVersionEx();
  void InitVornBusErrorMsg(const QString& text);
  int VornResult();
  bool VornExists(int groupAddr);
  void SendChar(int ch);
  bool CharReceived();
  int GetChar(int& error);
  bool GetCharEx(int& ch, int& lineStatus, int& modemStatus, bool overrun, qint64& timeStamp);
  void FlushChars();

 private:
  void init(TSettings* newSettings);
  bool OpenBus();
  // Under the lock: opens a bus that is wanted and not open (at most every
  // ReopenMs), after a failed exchange closes a handle whose line is gone.
  void Reopen();
  void LineFailed(int result);
  void ReportProblem();
  QString PortName() const;
  QString DeviceOf(const QString& port) const;
  bool Exchange(const QByteArray& outp, char* Inp, int& InCount, bool GetReply, int& result);
  bool ExchangeOnce(const QByteArray& outp, char* Inp, int& InCount, bool GetReply, int& result);
  TVornStatus ReadReply(const TSel* sel, int Param, int words, TMemoryType mem, TRecMsg& rec, int& Count);
  TVornStatus ReadWord(const TSel* sel, int Param, quint16& Value, TMemoryType mem);
  TVornStatus ReadWords(const TSel* sel, int Param, int& Count, quint16* Values, TMemoryType mem);
  TVornStatus ReadChars(const TSel* sel, int Param, QString& Value, int& Count, TMemoryType mem);
  TVornStatus WriteWord(const TSel* sel, int Param, quint16 Value, TMemoryType mem);
  TVornStatus WriteBit(const TSel* sel, int Param, char C, int Bit, TMemoryType mem);
  TVornStatus WriteGroup(const TSel* at, int NewGroup);
  QString ReadItem(const TSel& at);
  bool SingleOut(TSel& S, QString& item);
  bool NoStrayTempItem();
  TVornStatus CheckAddress(const TSel& at, int NewGroup, int NewStnAddr);

  std::mutex Mutex;
  const TVornDriver* fDriver = nullptr;
  TSettings* _Settings = nullptr;
  bool bOwnSettings = false;
  std::atomic<int> iLatestError{0};
  std::atomic<int> fiBusH{-1};
  // Setup was called and no ExitVornBus since: the bus is to be kept open.
  std::atomic<bool> bWanted{false};
  std::atomic<bool> bReportsProblems{true};
  std::atomic<int> iOpenError{0};
  std::atomic<int> iTimeoutSet{-1};  // the last time-out given, kept over a reopening
  qint64 iLastOpenMs = 0;            // under the lock: when OpenBus last tried
  LineWaiter fLineWaiter;            // set before the jobs start
  static constexpr int ReopenMs = 250;
  // Written and read by the one thread that changes addresses.
  QString sChangeAddressError;
};
