// SPDX-License-Identifier: GPL-3.0-or-later
// Download of a PLC program file into a list of modules, upload of a module's
// memory range into such a file, and the controller that runs one of them at
// a time.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>

#include "bus/VornMsgs.h"
#include "common/VornTypes.h"
#include "threads/BaseThread.h"
#include "threads/BaseThreadCtrls.h"

enum class TAbort { tNo, tAll, tCurrent };
using TDLAbort = TAbort;
using TULAbort = TAbort;

enum class TLoadStatus { tNothing, tDownloading, tUploading };

// Result of one module's download (report 44). A failure's cause, which the
// number alone does not tell (an unreadable file, a parameter the file cannot
// address, a lost connection, a refused write), comes as a text in report 47
// just before it.
enum TDownloadResult : int {
  dlOk = 1,       // the whole file was written
  dlStopped = 0,  // the thread was told to stop (or the file could not be read)
  dlAbortedAll = -1,
  dlAbortedCurrent = -2,
  dlNoAnswer = -3,  // no answer to the first read, or a write was refused
  dlNoFile = -4,
  dlNotProgram = -5,
};

// Result of an upload.
enum TUploadResult : int {
  ulOk = 1,
  ulStopped = 0,  // told to stop, or the file could not be written
  ulAbortedAll = -1,
  ulAbortedCurrent = -2,
  ulReadFailed = -3,
};

// Texts of the reports 42 and 52 (the file name and the module follow).
inline constexpr const char* DownloadingFileText = "Downloading file:";
inline constexpr const char* UploadingFileText = "Uploading file: ";

// Names of the private abort-current messages.
inline constexpr const char* PAR_DL_ABORT_CURRENT = "PAR_DL_ABORT_CURRENT";
inline constexpr const char* PAR_UL_ABORT_CURRENT = "PAR_UL_ABORT_CURRENT";

// What the read-back after a module's download found (report 46): every
// parameter the file holds is read again and compared with its last written
// value; the held-back 0, 1, 17 and 18 after the end sequence, 17 in EEPROM
// wherever it came.
struct TDlVerifyResult {
  int Checked = 0;       // parameters read back
  int Mismatches = 0;    // read back with another value
  int ReadFailures = 0;  // could not be read back
  int FirstParam = -1;   // the first mismatch or failure
  TMemoryType FirstMemory = mtRAM;
  quint16 FirstWritten = 0;
  quint16 FirstRead = 0;
  bool FirstReadFailed = false;
  qint64 ElapsedMs = 0;  // the whole download of the module, read-back included
  int Written = 0;       // parameters written
  // What the end sequence wrote on its own ("EEPROM $0011 = $0000, ..."),
  // and what the file holds that is not read back (a restart command).
  QString EndSequence;
  QString NotChecked;
  // Stopped or aborted before every parameter was read back: not a check.
  bool Interrupted = false;
  int ToCheck = 0;

  bool Ok() const { return !Interrupted && Mismatches == 0 && ReadFailures == 0; }
  // One line: "all 120 parameters read back as written (310 parameters/s)",
  // or "Read-back failed: " with the count and the first mismatch.
  QString Text() const;
};

// The end of a whole download: what loaded, what failed and why.
struct TDlSummary {
  int Loaded = 0;
  int Failed = 0;
  int NotLoaded = 0;
  QStringList Failures;  // "module: why", in list order

  // "Download ended: 2 loaded, 1 failed, 1 not loaded"
  QString Counts() const;
  // The counts, then each failure: ". 00.07: Read-back failed: ..."
  QString Text() const;
};

// The text of report 48 for a module whose run state was cleared and not
// put back; "may be halted" when the clearing write got no answer.
QString ProgramHaltedText(bool sure, quint16 runState);

struct TCfgULRec {
  TMemoryType MemoryType = mtRAM;
  qint32 StartModuleAddr = 0;
  qint32 StopModuleAddr = 0;  // included
};

// What the download and the upload share: the abort-all message of their
// kind, a private abort-current message, and the Abort flag they set.
class TLoadThread : public TBaseThread {
  Q_OBJECT
 public:
  qintptr ThreadWndProc(int msg, qintptr wParam, qintptr lParam) override;

 protected:
  TLoadThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const char* abortAll, const char* abortCurrent);

  // The text of reports 42 and 52: the label, the file's name without its
  // folder and the word before the module, then the module's long text.
  static QString FileText(const char* label, const QString& fileName, const char* to, const TSel& sel);

  std::atomic<int> Abort{int(TAbort::tNo)};

 private:
  int iMsgAbortAll = 0;
  int iMsgAbortCurrent = 0;
};

class TLoadDLThread : public TLoadThread {
  Q_OBJECT
 public:
  TLoadDLThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const QString& fileName, const QList<TSel>& list,
                bool verify = false);
  ~TLoadDLThread() override;

  // The text of report 42 for a module.
  static QString ModuleText(const QString& fileName, const TSel& sel);

 protected:
  void Execute() override;

 private:
  void DownloadList();
  int DownloadFile(const TSel& sel);
  // The status of a failed exchange, its cause noted.
  int Failed(TVornStatus st, const char* what, TMemoryType mem, int param);
  void VerifyWrites(const TSel& sel, TDlVerifyResult& r);

  QList<TSel> List;
  QString FileName;
  bool bVerify = false;
  // The last value written to each parameter of the module being loaded.
  QMap<int, quint16> fRamWritten, fEepromWritten;
  // The held-back parameters of the file as the end sequence wrote them.
  struct TEndWrite {
    TMemoryType Memory;
    int Param;
    quint16 Value;
  };
  QList<TEndWrite> fHeldWritten;
  QString sEndSequence;  // what the end sequence wrote that the file does not hold
  QString sNotChecked;
  QString sCause;   // of the module's failure, for report 47
  QString sHalted;  // the program left halted, for report 48
};

class TLoadULThread : public TLoadThread {
  Q_OBJECT
 public:
  TLoadULThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const QString& fileName, const TSel& sel,
                const TCfgULRec& rec);
  ~TLoadULThread() override;

  // The text of report 52.
  static QString ModuleText(const QString& fileName, const TSel& sel);
  // Where an upload that did not end keeps what it read: "NAME.partial.cfg".
  static QString PartialFileName(const QString& fileName);

 protected:
  void Execute() override;

 private:
  int Upload();
  void SendCause(const QString& text);

  TSel Sel;
  TCfgULRec CfgUlRec;
  QString FileName;
};

class TLoadThreadsCtrl : public TBaseThreadCtrls {
  Q_OBJECT
 public:
  explicit TLoadThreadsCtrl(QObject* parent = nullptr) : TBaseThreadCtrls(parent) {}

  // Refuse without a controller, an empty list or module, a receiver that
  // does not live, or while a thread of this controller runs.
  // verify: read every written parameter back after each module (report 46).
  bool StartDownload(TVornCtrl* ctrl, TToolsReceiver* receiver, const QString& fileName,
                     const QList<TSel>* SelList, bool verify = false);
  bool StartUpload(TVornCtrl* ctrl, TToolsReceiver* receiver, const QString& fileName, const TSel* Sel,
                   const TCfgULRec& rec);

  // Sends the running thread its abort message and waits for it to be
  // handled; nothing without a running thread or with TAbort::tNo.
  void Abort(TAbort what);
  // Abort with tAll; does not wait for the thread to end. True.
  bool Stop() override;

  TLoadStatus IntStatus() const { return iIntStatus; }

 private:
  TLoadStatus iIntStatus = TLoadStatus::tNothing;
};
