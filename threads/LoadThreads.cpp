// SPDX-License-Identifier: GPL-3.0-or-later
#include "threads/LoadThreads.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "bus/VornCtrls.h"
#include "common/SafeFile.h"
#include "threads/CfgFile.h"

namespace {

// The run state of the module's program; cleared while a file is loaded.
constexpr int RunStateParam = 18;
// Its presence in a file clears EEPROM 17 at the end.
constexpr int NotedParam = 128;
// The highest parameter a frame can address.
constexpr int LastParam = 0x3FFF;
// Both memories of a module in full are some 170 KB of text.
constexpr qint64 MaxProgramFileBytes = qint64(16) << 20;

// Names a parameter for the reports, in hexadecimal with at least four digits: parameter 17 in
// EEPROM gives "EEPROM $0011".
QString ParamText(TMemoryType mem, int param) {
  return QStringLiteral("%1 $%2").arg(
      mem == mtRAM ? QStringLiteral("RAM") : QStringLiteral("EEPROM"),
      QString::number(param, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

// A parameter kept back until the end sequence. bCame tells a value of 0 in the file from a
// parameter that did not come at all.
struct THeld {
  bool bCame = false;
  quint16 Value = 0;
  TMemoryType Memory = mtRAM;
};

TVornStatus WriteTo(TVornCtrl* ctrl, const TSel& sel, TMemoryType mem, int param, quint16 value) {
  return mem == mtRAM ? ctrl->RamWrite(&sel, param, value) : ctrl->EEPromWrite(&sel, param, value);
}

}  // namespace

// ------------------------------------------------------------ both kinds

TLoadThread::TLoadThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const char* abortAll,
                         const char* abortCurrent)
    : TBaseThread(ctrl, receiver),
      iMsgAbortAll(RegisterWindowMessage(QLatin1String(abortAll))),
      iMsgAbortCurrent(RegisterWindowMessage(QLatin1String(abortCurrent))) {}

// Only sets the flag. The loops of the download and the upload look at it between exchanges, so an
// abort takes effect after the current exchange, not in the middle of it.
qintptr TLoadThread::ThreadWndProc(int msg, qintptr wParam, qintptr lParam) {
  if (msg == iMsgAbortAll) {
    Abort = int(TAbort::tAll);
    return 1;
  }
  if (msg == iMsgAbortCurrent) {
    Abort = int(TAbort::tCurrent);
    return 1;
  }
  return TBaseThread::ThreadWndProc(msg, wParam, lParam);
}

// The three texts go in with one arg() call, so a "%1" or "%3" in a file's name is left as it
// stands.
QString TLoadThread::FileText(const char* label, const QString& fileName, const char* to, const TSel& sel) {
  return QStringLiteral("%1 %2 %3")
             .arg(QLatin1String(label), QFileInfo(fileName).fileName(), QLatin1String(to)) +
         sel.ToALongString();
}

// ---------------------------------------------------------------- download

TLoadDLThread::TLoadDLThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const QString& fileName,
                             const QList<TSel>& list, bool verify)
    : TLoadThread(ctrl, receiver, PAR_DL_ABORT_ALL, PAR_DL_ABORT_CURRENT),
      List(list),
      FileName(fileName),
      bVerify(verify) {
  // Sent while the object is being made, so the receiver gets it before the thread is started; the
  // destructor sends its counterpart.
  SendToReceiver(tmDlCreated, 0);
}

TLoadDLThread::~TLoadDLThread() {
  SendToReceiver(tmDlDestroyed, 0);
}

QString TLoadDLThread::ModuleText(const QString& fileName, const TSel& sel) {
  return FileText(DownloadingFileText, fileName, "To:", sel);
}

void TLoadDLThread::Execute() {
  TBaseThread::Execute();
  if (!Terminated()) DownloadList();
}

// Loads the modules one after the other. The list goes on after dlOk and dlAbortedCurrent, and any
// other status ends it: if the second of three modules gives dlNoAnswer, the third is not tried.
// For each module the read-back result, the cause and the halted text are sent before the module's
// end, so the receiver has them when the status arrives.
void TLoadDLThread::DownloadList() {
  SendToReceiver(tmDlListStart, 0);
  for (const TSel& sel : std::as_const(List)) {
    if (Terminated()) return;
    const QString text = ModuleText(FileName, sel);
    SendToReceiver(tmDlModuleStart, reinterpret_cast<qintptr>(&text));
    QElapsedTimer took;
    took.start();
    // All of this describes one module. Left from the module before, it would put wrong values
    // into the read-back and an old cause into the reports.
    fRamWritten.clear();
    fEepromWritten.clear();
    fHeldWritten.clear();
    sEndSequence.clear();
    sNotChecked.clear();
    sCause.clear();
    sHalted.clear();
    const int status = DownloadFile(sel);
    // The read-back comes before the restart below, which makes the module start again from its
    // EEPROM: RAM values could then differ from those written.
    if (bVerify && status == dlOk && !Terminated()) {
      TDlVerifyResult r;
      VerifyWrites(sel, r);
      r.ElapsedMs = took.elapsed();
      SendToReceiver(tmDlVerified, reinterpret_cast<qintptr>(&r));
    }
    // An abort of the whole list that came while the module's end sequence
    // ran still holds for the modules after it.
    int current = int(TAbort::tCurrent);
    // Changes the flag only if it is tCurrent at that instant. A separate test and store could
    // wipe out a tAll that arrives between the two.
    Abort.compare_exchange_strong(current, int(TAbort::tNo));
    if (!sCause.isEmpty()) SendToReceiver(tmDlCause, reinterpret_cast<qintptr>(&sCause));
    if (!sHalted.isEmpty()) SendToReceiver(tmDlHalted, reinterpret_cast<qintptr>(&sHalted));
    SendToReceiver(tmDlModuleEnd, status);
    // A module given up by the user is not restarted.
    if (status == dlAbortedCurrent) continue;
    if (status == dlOk) {
      // The module restarts from its EEPROM.
      VornCtrl->RamWrite(&sel, 0, 0xFFFF);
      // An abort of the list that came too late to stop this module: it is reported as loaded and
      // restarted, and the list ends here.
      if (Abort.load() == int(TAbort::tAll)) return;
      continue;
    }
    return;
  }
}

// Works in four stages: see that the module answers, read and check the whole file, write its
// values with the program halted, then run the end sequence. Returns before the first value is
// written leave the module's parameters as they were. Returns from the write loop after that leave
// sHalted set, which DownloadList() reports.
int TLoadDLThread::DownloadFile(const TSel& sel) {
  VornCtrl->Setup();
  quint16 word = 0;
  if (const TVornStatus st = VornCtrl->RamRead(&sel, 0, word); st != tOK)
    return Failed(st, "read of", mtRAM, 0);

  QFile file(FileName);
  // Tells a missing file, which has its own status, from one that is there but cannot be read,
  // which needs a cause text.
  auto unreadable = [&] {
    if (!QFileInfo::exists(FileName)) return int(dlNoFile);
    sCause = QStringLiteral("the file cannot be read: %1").arg(file.errorString());
    return int(dlStopped);
  };
  // Catches a folder, for example. A name that does not exist passes this test and ends as
  // dlNoFile when the open fails.
  if (!QFileInfo(FileName).isFile() && QFileInfo::exists(FileName)) {
    sCause = QStringLiteral("the file cannot be read: not a regular file");
    return dlStopped;
  }
  if (!file.open(QIODevice::ReadOnly)) return unreadable();
  // The module gets the file as it was when its download began: a file saved
  // or cut short meanwhile (an editor writing in place) is not mixed in.
  QByteArray text = file.read(MaxProgramFileBytes + 1);
  if (file.error() != QFileDevice::NoError) return unreadable();
  file.close();
  // One byte more than the limit was asked for, so a file that is too long shows without being
  // read in full: 16777216 bytes pass, 16777217 do not.
  if (text.size() > MaxProgramFileBytes) {
    sCause = QStringLiteral("the file holds more than %1 MB: it is no PLC program file")
                 .arg(MaxProgramFileBytes >> 20);
    return dlNotProgram;
  }
  // An editor's byte-order mark is not part of the program.
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  // -1 stands for an empty file. The cast keeps a first byte of 0xFF at 255; as a signed char it
  // would be -1 too.
  const TCfgKind kind = CfgKindOf(text.isEmpty() ? -1 : static_cast<unsigned char>(text.front()));
  if (kind == ckNotProgram) return dlNotProgram;

  auto pastLast = [](int p) {
    return QStringLiteral("parameter $%1 in the file is past $3FFF")
        .arg(QString::number(p, 16).toUpper().rightJustified(4, QLatin1Char('0')));
  };
  {
    // A damaged file is refused before the module is touched: a half
    // written module would be left with its program halted.
    QBuffer scan(&text);
    scan.open(QIODevice::ReadOnly);
    TCfgReader pre(&scan);
    if (kind == ckWithHeader && !pre.SkipHeader()) {
      // A header and no program (a file cut short): nothing to load.
      sCause = QStringLiteral("the file holds a header and no block (R or P)");
      return dlNotProgram;
    }
    // Runs through all the steps and looks only at the parameter numbers. A bad number gives the
    // same status as a silent module, so the cause text has to tell them apart.
    for (TCfgStep s; pre.Next(s);) {
      if (s.bValue && (s.Param < 0 || s.Param > LastParam)) {
        sCause = pastLast(s.Param) + QStringLiteral("; nothing was written");
        return dlNoAnswer;
      }
    }
  }
  // The second pass reads the same bytes as the first, so what was checked above still holds, and
  // the result of SkipHeader() needs no second look.
  QBuffer snapshot(&text);
  snapshot.open(QIODevice::ReadOnly);
  TCfgReader reader(&snapshot);
  if (kind == ckWithHeader) reader.SkipHeader();

  THeld held[19];  // indexed by parameter: 0, 1, 17 and 18 are used
  bool came128 = false;
  // Set at the first value. A file without values never halts the program, and then there is no
  // run state to put back.
  bool bSaved = false;
  quint16 runState = 0;
  TCfgStep step;
  for (;;) {
    if (Terminated()) return dlStopped;
    // Looked at before each step, also once more after the last value, so an abort can still
    // prevent the end sequence. Once that has begun it runs to its end.
    const TAbort abort = TAbort(Abort.load());
    if (abort == TAbort::tAll) return dlAbortedAll;
    if (abort == TAbort::tCurrent) return dlAbortedCurrent;
    if (!reader.Next(step)) break;
    if (step.bValue) {
      if (!bSaved) {
        // The program is halted while it is loaded; its run state is put
        // back at the end.
        quint16 v = 0;
        // A run state that cannot be read counts as 0, so the program is then left stopped at the
        // end.
        if (VornCtrl->RamRead(&sel, RunStateParam, v) != tOK) v = 0;
        // Keeps bit $0020 and turns any set bit of the low four into 1: $0023 becomes $0021, $0004
        // becomes $0001 and $0010 becomes 0.
        runState = quint16((v & 0x0020) | ((v & 0x000F) ? 0x0001 : 0));
        const bool halted = VornCtrl->RamWrite(&sel, RunStateParam, 0) == tOK;
        // Said unless the end sequence runs.
        sHalted = ProgramHaltedText(halted, runState);
        bSaved = true;
      }
      // 0, 1, 17 and 18 are written only at the end.
      const int p = step.Param;
      if (p < 0 || p > LastParam) {
        sCause = pastLast(p);
        return dlNoAnswer;
      }
      // Written at once, 18 could change the run state and a $FFFF to RAM 0 would restart the
      // module while the file is only half loaded. If one of the four comes twice, the later value
      // and its memory replace the earlier.
      if (p == 0 || p == 1 || p == 17 || p == RunStateParam) {
        held[p] = {true, step.Value, step.Memory};
      } else {
        // Noted for either memory. The value itself is written now like the others; only its
        // effect on EEPROM 17 waits for the end.
        if (p == NotedParam) came128 = true;
        if (const TVornStatus st = WriteTo(VornCtrl, sel, step.Memory, p, step.Value); st != tOK)
          return Failed(st, "write of", step.Memory, p);
        (step.Memory == mtRAM ? fRamWritten : fEepromWritten).insert(p, step.Value);
      }
    }
    // Sent for every step, also for one that carries no value.
    SendToReceiver(tmDlProgress, reader.Taken());
  }

  // The whole file was taken, so the text for a download that broke off no longer applies.
  sHalted.clear();
  auto hex = [](quint16 v) { return QStringLiteral("$%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); };
  QStringList own;  // what the end sequence writes that the file does not hold
  // Sorts the writes by where their value comes from: those of the file go to fHeldWritten and are
  // read back, those added here are only named in the text.
  auto endWrite = [&](TMemoryType mem, int p, quint16 v, bool inFile) {
    WriteTo(VornCtrl, sel, mem, p, v);
    if (inFile)
      fHeldWritten.append({mem, p, v});
    else
      own << ParamText(mem, p) + QStringLiteral(" = ") + hex(v);
  };
  // When the file sets 18, EEPROM 17 is written first, with 0 if the file has none, and the saved
  // run state is dropped in favour of the file's. A file with RAM 18 = 1 and no 17 thus gives
  // EEPROM $0011 = $0000, then RAM $0012 = $0001.
  if (held[18].bCame) {
    endWrite(mtEEPROM, 17, held[17].bCame ? held[17].Value : 0, held[17].bCame);
    endWrite(held[18].Memory, 18, held[18].Value, true);
  } else {
    // Without 18 in the file, EEPROM 17 is written only if the file holds 17, or cleared if it
    // holds 128; otherwise it keeps its value.
    if (held[17].bCame)
      endWrite(mtEEPROM, 17, held[17].Value, true);
    else if (came128)
      endWrite(mtEEPROM, 17, 0, false);
    // The run state put back is what the module had: not said.
    if (bSaved) WriteTo(VornCtrl, sel, mtRAM, RunStateParam, runState);
  }
  for (int p : {0, 1}) {
    if (!held[p].bCame) continue;
    // Only this value in RAM is the restart. $FFFF for EEPROM 0 is written and read back like any
    // other value.
    if (held[p].Memory == mtRAM && p == 0 && held[p].Value == 0xFFFF) {
      // A restart, not a value: nothing to read back.
      WriteTo(VornCtrl, sel, mtRAM, 0, 0xFFFF);
      sNotChecked = QStringLiteral("RAM $0000 = $FFFF restarts the module");
      continue;
    }
    endWrite(held[p].Memory, p, held[p].Value, true);
  }
  // 17 goes to EEPROM whichever memory the file names, so the user is told when that differs from
  // the file.
  if (held[17].bCame && held[17].Memory == mtRAM)
    own.prepend(QStringLiteral("the file's RAM $0011 to EEPROM $0011"));
  sEndSequence = own.join(QStringLiteral(", "));
  return dlOk;
}

// Turns a failed exchange into a cause such as "the module refused the write of EEPROM $0020". The
// status is dlNoAnswer in every case; for tSILENT no cause is set, so no cause report is sent. The
// switch has no default, so a new status must be given its case here.
int TLoadDLThread::Failed(TVornStatus st, const char* what, TMemoryType mem, int param) {
  const QString at = QStringLiteral("%1 %2").arg(QLatin1String(what), ParamText(mem, param));
  switch (st) {
    case tOK:
    case tSILENT:
      break;  // the status's own text says it
    case tBUSFAIL:
    case tBADBUSHANDLE:
      sCause = QStringLiteral("the connection to the bus was lost (%1)").arg(at);
      break;
    case tSHORTED:
      sCause = QStringLiteral("the bus line is shorted (%1)").arg(at);
      break;
    case tDBL_ADDR:
      sCause = QStringLiteral("more than one module answered (%1)").arg(at);
      break;
    case tERROR:
    case tNOTSUPPORTED:
    case tNOT_DEFINED:
      sCause = QStringLiteral("the module refused the %1").arg(at);
      break;
  }
  return dlNoAnswer;
}

// Reads every parameter written back, RAM in blocks of up to 16 over runs of
// written parameters (one by one when a block is refused), EEPROM one by one.
void TLoadDLThread::VerifyWrites(const TSel& sel, TDlVerifyResult& r) {
  // The maps hold each parameter once, however often the file sets it. With 100 in RAM, 15 in
  // EEPROM and 3 held back, 118 are to be checked.
  r.Written = int(fRamWritten.size() + fEepromWritten.size());
  r.ToCheck = r.Written + int(fHeldWritten.size());
  // Ctrl-C and the Stop button end it within one exchange.
  auto stop = [this] { return Terminated() || Abort.load() != int(TAbort::tNo); };
  // Counts a parameter as checked even if its read failed, so Checked falls short of ToCheck only
  // when the read-back was stopped. Details are kept for the first deviation alone.
  auto compare = [&](int p, TMemoryType mem, quint16 want, bool ok, quint16 got) {
    ++r.Checked;
    if (ok && got == want) return;
    (ok ? r.Mismatches : r.ReadFailures)++;
    // -1 means none yet; it cannot be a real parameter, as those start at 0.
    if (r.FirstParam < 0) {
      r.FirstParam = p;
      r.FirstMemory = mem;
      r.FirstWritten = want;
      r.FirstRead = got;
      r.FirstReadFailed = !ok;
    }
  };
  // QMap gives its keys in ascending order, which the search for runs below relies on.
  const QList<int> ram = fRamWritten.keys();
  for (qsizetype i = 0; i < ram.size() && !stop();) {
    // With the parameters 5, 6, 7 and 9 the first run is 5 to 7 with n = 3; 9 then forms a run of
    // its own and is read singly.
    qsizetype n = 1;  // the run of consecutive parameters from ram[i], at most 16
    while (i + n < ram.size() && n < 16 && ram[i + n] == ram[i] + n) ++n;
    quint16 block[16] = {};
    int count = int(n);
    // The block is used only if it came in full. Otherwise its parameters are read singly, so that
    // one unreadable parameter does not count against its neighbours.
    if (n > 1 && VornCtrl->RamRead(&sel, ram[i], count, block) == tOK && count == n) {
      for (qsizetype k = 0; k < n; ++k)
        compare(ram[i + k], mtRAM, fRamWritten.value(ram[i + k]), true, block[k]);
    } else {
      for (qsizetype k = 0; k < n && !stop(); ++k) {
        quint16 v = 0;
        const bool ok = VornCtrl->RamRead(&sel, ram[i + k], v) == tOK;
        compare(ram[i + k], mtRAM, fRamWritten.value(ram[i + k]), ok, v);
      }
    }
    // Moves past the whole run even if a stop cut it short; the loop's condition then ends the
    // pass.
    i += n;
  }
  for (auto it = fEepromWritten.constBegin(); it != fEepromWritten.constEnd() && !stop(); ++it) {
    quint16 v = 0;
    const bool ok = VornCtrl->EEPromRead(&sel, it.key(), v) == tOK;
    compare(it.key(), mtEEPROM, it.value(), ok, v);
  }
  // The held-back ones as the end sequence left them.
  for (const TEndWrite& w : std::as_const(fHeldWritten)) {
    if (stop()) break;
    quint16 v = 0;
    const bool ok = (w.Memory == mtRAM ? VornCtrl->RamRead(&sel, w.Param, v)
                                       : VornCtrl->EEPromRead(&sel, w.Param, v)) == tOK;
    compare(w.Param, w.Memory, w.Value, ok, v);
  }
  r.Written += int(fHeldWritten.size());
  // Taken from the counts and not from the flag: a stop that comes after the last read does not
  // spoil a complete check.
  r.Interrupted = r.Checked < r.ToCheck;
  r.EndSequence = sEndSequence;
  r.NotChecked = sNotChecked;
}

// Chooses among three texts in this order: all as written, interrupted, failed. An interrupted
// check is named as such even if it had already found deviations, and then gives their number
// without the first one.
QString TDlVerifyResult::Text() const {
  // 120 parameters in 400 ms give 300 per second. A time of 0 leaves the rate out, which also
  // avoids dividing by zero.
  const QString rate =
      ElapsedMs > 0
          ? QStringLiteral(" (%1 parameters/s)").arg(double(Written) * 1000.0 / double(ElapsedMs), 0, 'f', 0)
          : QString();
  QString extra;
  if (!EndSequence.isEmpty()) extra += QStringLiteral("; the end sequence wrote ") + EndSequence;
  if (!NotChecked.isEmpty()) extra += QStringLiteral("; not read back: ") + NotChecked;
  if (Ok()) return QStringLiteral("all %1 parameters read back as written").arg(Checked) + rate + extra;
  if (Interrupted)
    return QStringLiteral("Read-back interrupted: %1 of %2 parameters read back, %3 not as written")
               .arg(QString::number(Checked), QString::number(ToCheck),
                    QString::number(Mismatches + ReadFailures)) +
           rate + extra;
  auto hex = [](int v) { return QStringLiteral("$%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); };
  QString first = QStringLiteral("%1 %2: written %3, ")
                      .arg(FirstMemory == mtRAM ? QStringLiteral("RAM") : QStringLiteral("EEPROM"),
                           hex(FirstParam), hex(FirstWritten));
  first += FirstReadFailed ? QStringLiteral("not read back") : QStringLiteral("read %1").arg(hex(FirstRead));
  // The two kinds add up to the first number: "3 of 120 parameters not as written (2 differ, 1 not
  // read)".
  return QStringLiteral(
             "Read-back failed: %1 of %2 parameters not as written (%3 differ, %4 not read); first: %5")
             .arg(QString::number(Mismatches + ReadFailures), QString::number(Checked),
                  QString::number(Mismatches), QString::number(ReadFailures), first) +
         rate + extra;
}

QString TDlSummary::Counts() const {
  return QStringLiteral("Download ended: %1 loaded, %2 failed, %3 not loaded")
      .arg(QString::number(Loaded), QString::number(Failed), QString::number(NotLoaded));
}

// Without failures the text is the counts alone, with no full stop after them.
QString TDlSummary::Text() const {
  QString t = Counts();
  if (!Failures.isEmpty()) t += QStringLiteral(". ") + Failures.join(QStringLiteral(". "));
  return t;
}

// The run state is given as four hexadecimal digits, such as $0021, so that the user can write it
// back by hand.
QString ProgramHaltedText(bool sure, quint16 runState) {
  return QStringLiteral(
             "the module's program %1 halted (RAM $0012 = 0): download the file again, or write $%2 to "
             "RAM $0012 to restart it")
      .arg(sure ? QStringLiteral("is") : QStringLiteral("may be"),
           QStringLiteral("%1").arg(runState, 4, 16, QLatin1Char('0')).toUpper());
}

// ------------------------------------------------------------------ upload

TLoadULThread::TLoadULThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const QString& fileName,
                             const TSel& sel, const TCfgULRec& rec)
    : TLoadThread(ctrl, receiver, PAR_UL_ABORT_ALL, PAR_UL_ABORT_CURRENT),
      Sel(sel),
      CfgUlRec(rec),
      FileName(fileName) {
  SendToReceiver(tmUlCreated, 0);
}

TLoadULThread::~TLoadULThread() {
  SendToReceiver(tmUlDestroyed, 0);
}

QString TLoadULThread::ModuleText(const QString& fileName, const TSel& sel) {
  return FileText(UploadingFileText, fileName, "From:", sel);
}

void TLoadULThread::Execute() {
  TBaseThread::Execute();
  if (Terminated()) return;
  // The end is reported for every upload that was begun, whatever its status; a thread told to
  // stop before that sends none.
  const int status = Upload();
  Abort = int(TAbort::tNo);
  SendToReceiver(tmUlEnded, status);
}

// Collects all values in memory first and writes them only after the reading has ended. The status
// then decides where they go: to the target when the range is complete, to the partial file when
// it is not.
int TLoadULThread::Upload() {
  SendToReceiver(tmUlStart, 0);
  const QString text = ModuleText(FileName, Sel);
  SendToReceiver(tmUlFile, reinterpret_cast<qintptr>(&text));

  // Written beside the target and put in its place at the end, so that a
  // crash or a full disk never leaves half a file instead of a good one. The
  // target is opened first so that a file that cannot be written stops the
  // upload before the bus is used.
  TSafeFile file(FileName);
  if (!file.Open()) {
    SendCause(file.ErrorString());
    return ulStopped;
  }
  QList<quint16> values;
  int status = ulOk;
  // Both ends are included: 16 to 20 reads five parameters.
  for (int p = CfgUlRec.StartModuleAddr; p <= CfgUlRec.StopModuleAddr; ++p) {
    if (Terminated()) {
      status = ulStopped;
      break;
    }
    const TAbort abort = TAbort(Abort.load());
    if (abort == TAbort::tAll || abort == TAbort::tCurrent) {
      status = abort == TAbort::tAll ? ulAbortedAll : ulAbortedCurrent;
      break;
    }
    quint16 value = 0;
    const TVornStatus st = CfgUlRec.MemoryType == mtRAM ? VornCtrl->RamRead(&Sel, p, value)
                                                        : VornCtrl->EEPromRead(&Sel, p, value);
    // The first failed read ends the upload. Skipping it would shift the later values, since they
    // are stored without their numbers.
    if (st != tOK) {
      status = ulReadFailed;
      break;
    }
    values.append(value);
    // Carries no position; one report is sent for each value read.
    SendToReceiver(tmUlProgress, 0);
  }
  // Stops writing at the first failure and then leaves out Commit(), so an incomplete file is not
  // put in place. Used for the target and for the partial file, which therefore has the same
  // format.
  auto write = [&](TSafeFile& f) {
    TCfgWriter writer(&f);
    bool ok = writer.WriteHeader(CfgUlRec.MemoryType, CfgUlRec.StartModuleAddr);
    for (quint16 v : values) ok = ok && writer.WriteValue(v);
    return ok && f.Commit();
  };
  if (status == ulOk) {
    if (!write(file)) {
      SendCause(file.ErrorString());
      return ulStopped;
    }
    return status;
  }
  // An upload that did not end never replaces the old file: what was read is
  // kept beside it.
  file.Cancel();
  const QString shown = QDir::toNativeSeparators(FileName);
  // No partial file is made for an empty result.
  if (values.isEmpty()) {
    SendCause(QStringLiteral("nothing was read; \"%1\" is left as it was").arg(shown));
    return status;
  }
  const QString partialName = PartialFileName(FileName);
  TSafeFile partial(partialName);
  // The status stays that of the broken-off reading whether or not the partial file can be saved;
  // only the cause text differs.
  if (!partial.Open() || !write(partial)) {
    SendCause(QStringLiteral("%1; \"%2\" is left as it was").arg(partial.ErrorString(), shown));
    return status;
  }
  SendCause(QStringLiteral("the %1 parameters read are kept in \"%2\"; \"%3\" is left as it was")
                .arg(QString::number(values.size()), QDir::toNativeSeparators(partialName), shown));
  return status;
}

// The report carries the address of the caller's text, so the receiver must copy what it wants to
// keep before it returns.
void TLoadULThread::SendCause(const QString& text) {
  SendToReceiver(tmUlCause, reinterpret_cast<qintptr>(&text));
}

// Stays in the target's folder: "prog.cfg" gives "prog.partial.cfg", "a.b.cfg" gives
// "a.b.partial.cfg", and "prog" without a suffix gives "prog.partial.cfg".
QString TLoadULThread::PartialFileName(const QString& fileName) {
  const QFileInfo fi(fileName);
  const QString suffix = fi.suffix().isEmpty() ? QStringLiteral("cfg") : fi.suffix();
  const QString base = fi.suffix().isEmpty() ? fi.fileName() : fi.completeBaseName();
  return fi.dir().filePath(base + QStringLiteral(".partial.") + suffix);
}

// -------------------------------------------------------------- controller

bool TLoadThreadsCtrl::StartDownload(TVornCtrl* ctrl, TToolsReceiver* receiver, const QString& fileName,
                                     const QList<TSel>* SelList, bool verify) {
  // The pointers are tested before the receiver is used, and CanStart() before Thread is assigned.
  // The thread takes its own copy of the list but only the pointer to ctrl, which must live as
  // long as the thread.
  if (!ctrl || !SelList || SelList->isEmpty() || !receiver ||
      !TToolsReceiver::Exists(receiver->ReceiverHandle()) || !CanStart())
    return false;
  Thread = new TLoadDLThread(ctrl, receiver, fileName, *SelList, verify);
  // Set before the start, because Abort() chooses its message by it. It tells the kind of thread
  // started last and is not set back here when that thread ends.
  iIntStatus = TLoadStatus::tDownloading;
  return TBaseThreadCtrls::Start();
}

bool TLoadThreadsCtrl::StartUpload(TVornCtrl* ctrl, TToolsReceiver* receiver, const QString& fileName,
                                   const TSel* Sel, const TCfgULRec& rec) {
  if (!ctrl || !Sel || !receiver || !TToolsReceiver::Exists(receiver->ReceiverHandle()) || !CanStart())
    return false;
  Thread = new TLoadULThread(ctrl, receiver, fileName, *Sel, rec);
  iIntStatus = TLoadStatus::tUploading;
  return TBaseThreadCtrls::Start();
}

// RegisterWindowMessage() gives the same number for the same name, so the names here must be those
// the thread's constructor registered. Download and upload use different names, hence the choice
// by iIntStatus.
void TLoadThreadsCtrl::Abort(TAbort what) {
  if (!Thread || what == TAbort::tNo) return;
  const char* name = nullptr;
  if (iIntStatus == TLoadStatus::tDownloading)
    name = what == TAbort::tAll ? PAR_DL_ABORT_ALL : PAR_DL_ABORT_CURRENT;
  else if (iIntStatus == TLoadStatus::tUploading)
    name = what == TAbort::tAll ? PAR_UL_ABORT_ALL : PAR_UL_ABORT_CURRENT;
  if (name) SendMessageToThread(RegisterWindowMessage(QLatin1String(name)), 0, 0);
}

bool TLoadThreadsCtrl::Stop() {
  Abort(TAbort::tAll);
  return true;
}
