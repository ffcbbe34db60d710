// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliJobs.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "cli/CliOutput.h"

namespace vornctl {

namespace {

// Taken back by RunUntil, so that a signal causes one immediate stop request.
std::atomic<bool> gInterruptPending{false};
// Never reset: it drives the repeated stop requests and the answer of Interrupted().
std::atomic<bool> gInterruptSeen{false};

// Sets flags and nothing more, because very little may be called inside a signal handler.
extern "C" void OnSignal(int) {
  gInterruptPending = true;
  gInterruptSeen = true;
}

int TerminalWidth() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

}  // namespace

// Takes decimal, or hex after "$" or "0x": "$1F" gives 31. out is written only on success.
bool ParseNumber(const QString& text, int lo, int hi, int& out) {
  QString t = text.trimmed();
  int base = 10;
  if (t.startsWith('$')) {
    t = t.mid(1);
    base = 16;
  } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    t = t.mid(2);
    base = 16;
  }
  // Tested after the prefix is cut off, so that "$-5" is refused as well as "-5".
  if (t.isEmpty() || t.startsWith('-') || t.startsWith('+')) return false;
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok, base);
  if (!ok || v < lo || v > hi) return false;
  out = int(v);
  return true;
}

// One number stands for a range of one. Both ends may have their own base: "10-$1F" is 10 to 31.
// On failure first and last may already have been overwritten.
bool ParseRange(const QString& text, int lo, int hi, int& first, int& last) {
  const QStringList parts = text.split('-');
  if (parts.size() == 1) {
    if (!ParseNumber(parts[0], lo, hi, first)) return false;
    last = first;
    return true;
  }
  return parts.size() == 2 && ParseNumber(parts[0], lo, hi, first) && ParseNumber(parts[1], lo, hi, last) &&
         first <= last;
}

bool ParseModule(const QString& text, TSel& sel) {
  // GROUP.STATION as typed, or as the program prints it ("05.07", "5:07").
  const QStringList parts = text.split(QRegularExpression(QStringLiteral("[.:]")));
  int group = 0, station = 0;
  if (parts.size() == 1) {
    if (!ParseNumber(parts[0], 1, 63, station)) return false;
  } else if (parts.size() != 2 || !ParseNumber(parts[0], 0, 63, group) ||
             !ParseNumber(parts[1], 1, 63, station)) {
    return false;
  }
  sel.SetGroup(group);
  sel.SetStnAddr(station);
  return true;
}

QString ModuleName(const TSel& sel) {
  // All groups (-1) is shown as 00, the same as no group.
  return QString::asprintf("%.2d.%.2d", qMax(0, sel.Group()), sel.StnAddr());
}

QString Hex4(int value) {
  // Pads to four digits, so 255 becomes "$00FF"; longer numbers are not cut.
  return QLatin1Char('$') + QString::number(value, 16).toUpper().rightJustified(4, '0');
}

QString StatusText(TVornStatus st) {
  // Has no default label, so that a compiler which checks enum switches can point out a status
  // without a text.
  switch (st) {
    case tOK:
      return QStringLiteral("OK");
    case tSILENT:
      return QStringLiteral("no answer");
    case tBUSFAIL:
      return QStringLiteral("no bus (the line does not work)");
    case tBADBUSHANDLE:
      return QStringLiteral("the bus is not open");
    case tNOTSUPPORTED:
      return QStringLiteral("not supported");
    case tSHORTED:
      return QStringLiteral("the bus is shorted");
    case tERROR:
      return QStringLiteral("error, bad reply or refused");
    case tDBL_ADDR:
      return QStringLiteral("more than one module answered");
    case tNOT_DEFINED:
      break;
  }
  return QStringLiteral("undefined error");
}

QString DownloadStatusText(int status) {
  switch (status) {
    case 1:
      return QStringLiteral("downloaded");
    case 0:
      return QStringLiteral("stopped");
    case -1:
      return QStringLiteral("aborted");
    case -2:
      return QStringLiteral("aborted (this module)");
    case -3:
      return QStringLiteral("failed: the module did not answer, or refused a write");
    case -4:
      return QStringLiteral("failed: the file does not exist");
    case -5:
      return QStringLiteral("failed: not a PLC program file");
  }
  return QStringLiteral("status %1").arg(status);
}

// Kept apart from the download texts because the same number can differ in meaning: 0 here also
// covers a file that could not be written.
QString UploadStatusText(int status) {
  switch (status) {
    case 1:
      return QStringLiteral("uploaded");
    case 0:
      return QStringLiteral("failed: stopped, or the file could not be written");
    case -1:
      return QStringLiteral("aborted");
    case -2:
      return QStringLiteral("aborted (this module)");
    case -3:
      return QStringLiteral("failed: a read from the module failed");
  }
  return QStringLiteral("status %1").arg(status);
}

// On standard error while it is a terminal that understands control codes.
TProgressBar::TProgressBar()
    : bOn(isatty(STDERR_FILENO) == 1 && !qEnvironmentVariable("TERM").isEmpty() &&
          qEnvironmentVariable("TERM") != QLatin1String("dumb")) {}

void TProgressBar::Show(qint64 done, qint64 total, const QString& label) {
  if (!bOn) return;
  const int permille = total > 0 ? int(qBound(qint64(0), done * 1000 / total, qint64(1000))) : 0;
  // A terminal needs no more than a few frames a second.
  if (bShown && permille == iLastPermille && fSince.isValid() && fSince.elapsed() < 100) return;
  if (bShown && fSince.isValid() && fSince.elapsed() < 40 && permille != 1000) return;
  iLastPermille = permille;
  fSince.start();
  constexpr int kWidth = 30;
  const int filled = permille * kWidth / 1000;
  QString line = QLatin1Char('[') + QString(filled, '#') + QString(kWidth - filled, '.') + QLatin1Char(']') +
                 QString::asprintf(" %3d%% ", permille / 10);
  const int room = TerminalWidth() - int(line.size()) - 1;
  if (room > 0) line += label.left(room);
  std::fputs(("\r" + line + "\033[K").toLocal8Bit().constData(), stderr);
  std::fflush(stderr);
  bShown = true;
}

void TProgressBar::Clear() {
  if (!bOn || !bShown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  bShown = false;
  iLastPermille = -1;
}

void TCliReceiver::ToolsMessage(int code, qintptr lParam) {
  QString text;
  // lParam is a pointer to a string only for text codes; for others it must not be dereferenced.
  // The text is copied before the callback gets it.
  if (IsTextCode(code) && lParam) text = *reinterpret_cast<const QString*>(lParam);
  if (onTools) onTools(code, lParam, text);
}

void TCliReceiver::CopyData(int id, const void* data, int size) {
  TCfgRec rec;
  if (id == cdFoundModule && CfgRecFromCopyData(data, size, rec) && onRecord) onRecord(rec);
}

void InstallInterruptHandler() {
  // The flags are zero, so without SA_RESTART a blocking system call may end with EINTR after a
  // signal.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // A closed terminal (SIGHUP) or a reader that went away (SIGPIPE, as in
  // "vornctl read ... | head") ends the job as Ctrl-C does, so the bus is
  // closed and its line freed.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

bool Interrupted() {
  return gInterruptSeen.load();
}

// A signal does not leave the loop by itself. It only calls onInterrupt, and the loop goes on
// until done() answers true, so the job can finish its stop in order.
void RunUntil(const std::function<bool()>& done, const std::function<void()>& onInterrupt) {
  // The timer wakes the loop so that a signal is noticed.
  QTimer poll;
  // Without this timer WaitForMoreEvents could block for as long as no event arrives.
  poll.start(50);
  QElapsedTimer since;
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Said again (every 100 ms) until the job ends: a thread may drop a stop
    // that comes between two of its steps.
    const bool again = gInterruptSeen.load() && since.isValid() && since.elapsed() >= 100;
    // exchange clears the flag so the first call is made once per signal. since is invalid until
    // then, so the repeats start only after it.
    if ((gInterruptPending.exchange(false) || again) && onInterrupt) {
      onInterrupt();
      since.start();
    }
  }
}

}  // namespace vornctl
