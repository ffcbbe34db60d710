// SPDX-License-Identifier: GPL-3.0-or-later
// spy: the bus spy on the command line, with the window's capture thread and
// list: every message printed as it completes, the log file written as it
// goes, a pcap file at the end.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "cli/CliBus.h"
#include "cli/CliJson.h"
#include "tools/spy/model/SpyLog.h"
#include "tools/spy/model/SpyPcap.h"
#include "tools/spy/model/SpyThreads.h"
#include "tools/spy/model/SpyVTrees.h"

namespace vornctl {
namespace {

// Complete: the checksum after the first sign-off has come.
bool Complete(const QByteArray& m) {
  // The sign-off alone is not enough: with it at index 5, a message of 6 bytes gives false and one
  // of 7 bytes gives true. Without a sign-off the answer is false, so an unfinished message is
  // held back.
  for (qsizetype i = 0; i < m.size(); ++i)
    if (TSpyFramer::IsSignOff(quint8(m[i]))) return i + 1 < m.size();
  return false;
}

// Takes the capture's notifications and keeps what the summary needs. ToolsMessage only records
// state and calls the hooks that Spy sets; CopyData stores, logs and prints the records. Spy polls
// stopped and lineDied to learn how far the run has come.
class TSpyRun : public TToolsReceiver {
 public:
  TVSpyTree list;
  TSpyLog log;
  TSpyThreadCtrl* ctrl = nullptr;
  bool json = false;
  bool stopped = false;
  // Once set, CopyData leaves the log alone, so the failure is reported once, and the run ends
  // with exFailed.
  bool logFailed = false;
  bool reconnect = false;
  QString lineLost;  // the failure that ended the run or is waited out
  // Stays set after the line has come back. Whether the line is lost at this moment is told by
  // lineLost, which is emptied then.
  bool lineDied = false;
  int lineLosses = 0;  // waited out with --reconnect: gaps in the capture
  qint64 lostMs = 0;   // the time without a line
  QElapsedTimer lostSince;
  qint64 overrunRows = 0;
  // Fetched from ctrl with the first record, while it is still 0, and handed to the pcap writer at
  // the end.
  qint64 startWallUs = 0;
  qint64 bytes = 0;
  int bad = 0;
  int printed = 0;  // rows (in capture order) printed so far
  std::function<void()> onLogError;
  std::function<void()> onLineLost;

  void ToolsMessage(int code, qintptr lParam) override {
    if (code == tmSpyStopped) stopped = true;
    if (code == tmSpyLineLost) {
      // For this code lParam points to a QString, which is copied here; a null pointer gives the
      // general text.
      lineLost = lParam ? *reinterpret_cast<const QString*>(lParam) : QStringLiteral("the line failed");
      lineDied = true;
      ++lineLosses;
      lostSince.start();
      if (onLineLost) onLineLost();
    }
    if (code == tmSpyLineBack) {
      Err(QStringLiteral("the line is back; capturing again"));
      // The emptied text is what lets a run with --reconnect end as complete: Spy takes a text
      // left here as a line that is still lost.
      lineLost.clear();
      // The timer is valid only between a loss and the return, so a return without a loss before
      // it adds nothing.
      if (lostSince.isValid()) lostMs += lostSince.elapsed();
      lostSince.invalidate();
    }
  }

  void CopyData(int id, const void* data, int size) override {
    // The size is compared before the cast below, which would otherwise read past a shorter block.
    if (id != cdSpyRecord || size != int(sizeof(tVornDataRec))) return;
    if (startWallUs == 0 && ctrl) startWallUs = ctrl->ZeroWallTimeUs();
    const TSpyNodeRec rec = TSpyNodeRec::FromRecord(*static_cast<const tVornDataRec*>(data));
    bytes += rec.Count;
    // The count grows with each record that has overruns, but only the first one is announced; the
    // total follows in the summary.
    if (rec.Overruns > 0 && ++overrunRows == 1)
      Err(QStringLiteral("bytes lost (receive overrun) before message %1: the driver's queue overflowed")
              .arg(rec.No));
    const int row = list.AddData(&rec);
    // Flushed after each record, so that the log can be followed during the capture. The test of
    // logFailed comes first and keeps a failed log from being written, and reported, again.
    if (log.IsOpen() && !logFailed && (!log.Write(list, row) || !log.Flush())) {
      logFailed = true;
      if (onLogError) onLogError();
    }
    // Rows before the newest are finished; the newest when its checksum came.
    const int last = list.RowCount() - 1;
    while (printed < last) Print(printed++);
    // The newest row can go out early, and printed then steps past it so that it does not come
    // twice. With four rows and printed at 2, the loop prints row 2, and row 3 follows here only
    // if its checksum is in.
    if (printed == last && Complete(list.BytesOfId(last))) Print(printed++);
  }

  // Prints what CopyData held back, even a last message that never completed. Called when no more
  // records are to come.
  void Flush() {
    while (printed < list.RowCount()) Print(printed++);
  }

  void Print(int id) {
    const QByteArray m = list.BytesOfId(id);
    const qint32 st = TVSpyTree::CheckMessage(reinterpret_cast<const quint8*>(m.constData()), int(m.size()));
    // Wrong checksums are counted while printing, so the total is right only after Flush.
    if (st & 2) ++bad;
    const QString details = list.DetailsOfId(id);
    const qint64 t = list.TimeOfId(id);
    const QString hex =
        TVSpyTree::MessageText(reinterpret_cast<const quint8*>(m.constData()), int(m.size())).trimmed();
    const qint64 no = list.NoOfId(id);
    if (json) {
      QJsonObject o;
      o["no"] = no;
      o["time"] = TVSpyTree::TimeText(t);
      o["timeUs"] = t;
      o["bytes"] = hex;
      o["checksum"] = (st & 2) ? "wrong" : "right";
      o["start"] = (st & 256) != 0;
      if (list.StatusOfId(id) & TVSpyTree::StatusOverrun) o["overrun"] = true;
      o["details"] = details;
      PrintJsonDocument(o, true);
    } else {
      // The hex column is 3 * 14 - 1 = 41 wide, room for 14 two-digit bytes with a space between
      // them; longer messages push the details to the right. LOST takes precedence over BAD,
      // though such a row still counts in bad.
      Out(QStringLiteral("%1  %2  %3  %4%5")
              .arg(no, 6)
              .arg(TVSpyTree::TimeText(t), 14)
              .arg((list.StatusOfId(id) & TVSpyTree::StatusOverrun) ? QStringLiteral("LOST")
                   : (st & 2)                                       ? QStringLiteral("BAD ")
                                                                    : QStringLiteral("ok  "))
              .arg(hex.leftJustified(3 * 14 - 1))
              .arg(details.isEmpty() ? QString() : QStringLiteral("  ") + details));
    }
  }
};

// Whatever can be refused is checked before the capture starts. Then come the capture, the rest of
// the rows, the pcap file and the summary, in that order, since the summary reports the results of
// the steps before it.
int Spy(const QCommandLineParser& p, TBus& bus) {
  if (!p.positionalArguments().isEmpty()) {
    Err("spy takes no arguments");
    return exUsage;
  }
  int seconds = 0;
  // Without the option seconds stays 0, which the wait loop below takes as no time limit.
  if (p.isSet("duration") && !ParseNumber(p.value("duration"), 1, 864000, seconds)) {
    Err("--duration takes a number of seconds (1 to 864000)");
    return exUsage;
  }
  // Refused before a gateway is tried, and after, when the settings file
  // is in net mode.
  const char* kNoNet = "the spy listens on a serial line; it does not work through a network gateway";
  if (p.isSet("net")) {
    Err(kNoNet);
    return exFailed;
  }
  if (int r = OpenBus(p, bus)) return r;
  if (bus.settings->ComMode() == Net) {
    Err(kNoNet);
    return exFailed;
  }
  TSpyRun run;
  run.json = p.isSet("json");
  const QString logFile = p.value("log");
  const QString pcapFile = p.value("pcap");
  // A reconnect option, where the command has one: wait out a lost line.
  run.reconnect = p.optionNames().contains(QStringLiteral("reconnect"));
  if (!logFile.isEmpty() && !run.log.Open(logFile, run.list)) {
    Err(QStringLiteral("could not create the log file: %1").arg(run.log.ErrorString()));
    return exFailed;
  }
  // Refused now, not after the capture: the capture would be lost.
  if (QString why; !pcapFile.isEmpty() && !SpyPcap::CanWrite(pcapFile, &why)) {
    Err(QStringLiteral("could not write the pcap file: %1").arg(why));
    return exFailed;
  }
  // Declared after run and so destroyed before it: the receiver outlives the controller that was
  // given its address.
  TSpyThreadCtrl spy;
  run.ctrl = &spy;
  run.onLogError = [&] {
    Err(QStringLiteral("could not write the log file, the capture stops: %1").arg(run.log.ErrorString()));
    spy.Stop();
  };
  // With --reconnect the capture is left running and only the message is shown; otherwise the loss
  // stops it.
  run.onLineLost = [&] {
    if (run.reconnect) {
      Err(QStringLiteral("the line is lost: %1; waiting for it (Ctrl-C ends)").arg(run.lineLost));
      return;
    }
    Err(QStringLiteral("the line is lost, the capture stops: %1").arg(run.lineLost));
    spy.Stop();
  };
  if (!spy.Start(bus.ctrl.get(), &run)) {
    Err("the capture did not start");
    return exFailed;
  }
  // Said once the receive queue was emptied and the first cycle ran: from
  // then on every character on the line is captured.
  RunUntil([&] { return spy.PollingCycles() > 0 || run.stopped || run.lineDied; }, [&] { spy.Stop(); });
  if (!run.stopped) Err(QStringLiteral("capturing on %1; Ctrl-C ends").arg(bus.settings->ToString(true)));
  // Started only after the wait above, so --duration does not include the time the capture took to
  // get going.
  QElapsedTimer since;
  since.start();
  bool asked = false;
  RunUntil(
      [&] {
        // The condition is evaluated again and again; asked makes the elapsed time call Stop only
        // once.
        if (seconds > 0 && !asked && since.elapsed() >= qint64(seconds) * 1000) {
          asked = true;
          spy.Stop();
        }
        // The stop message alone does not end the wait: the controller must also be back in
        // tWaiting before the list and the log are finished.
        return run.stopped && spy.Status() == tWaiting;
      },
      [&] { spy.Stop(); });
  // Must come before the summary, which reads the count of wrong checksums that Print keeps.
  run.Flush();
  run.log.Close();

  // A run that lost its line, or bytes, did not capture what the line
  // carried.
  bool ok =
      !run.logFailed && (!run.lineDied || run.reconnect) && run.lineLost.isEmpty() && run.overrunRows == 0;
  QString pcapError;
  // Written even when the capture is already known to be incomplete, so that what did arrive is
  // kept; a failure here only adds to the bad result.
  if (!pcapFile.isEmpty() && !SpyPcap::Write(pcapFile, run.list, run.startWallUs, &pcapError)) {
    Err(QStringLiteral("could not write the pcap file: %1").arg(pcapError));
    ok = false;
  }
  if (run.json) {
    QJsonObject o;
    o["messages"] = run.list.RowCount();
    o["characters"] = run.bytes;
    o["wrongChecksums"] = run.bad;
    o["overrunMessages"] = run.overrunRows;
    // A loss that was waited out leaves lineLost empty and shows up only in the counts below; this
    // entry is for a loss that ended the run or still lasted at its end.
    if (!run.lineLost.isEmpty() || (run.lineDied && !run.reconnect)) o["lineLost"] = run.lineLost;
    if (run.lineLosses > 0) {
      o["lineLosses"] = run.lineLosses;
      o["lineLostMs"] = run.lostMs;
    }
    if (!logFile.isEmpty() && !run.logFailed) o["log"] = logFile;
    if (!pcapFile.isEmpty()) o["pcap"] = pcapFile;
    o["complete"] = ok;
    PrintJsonDocument(o, true);
  } else {
    QString s = QStringLiteral("captured %1 messages (%2 bytes), %3 with a wrong checksum")
                    .arg(run.list.RowCount())
                    .arg(run.bytes)
                    .arg(run.bad);
    if (run.overrunRows > 0)
      s += QStringLiteral("; bytes lost (receive overrun) in %1 message(s)").arg(run.overrunRows);
    if (run.lineDied && (!run.reconnect || !run.lineLost.isEmpty()))
      s += QStringLiteral("; the line was lost: %1").arg(run.lineLost);
    else if (run.lineLosses > 0)
      // Waited out, but nothing of the line was captured meanwhile.
      s += QStringLiteral("; the line was lost %1 time(s), %2 s in all: nothing was captured then")
               .arg(run.lineLosses)
               .arg(double(run.lostMs) / 1000.0, 0, 'f', 1);
    if (!logFile.isEmpty() && !run.logFailed) s += QStringLiteral("; log %1").arg(logFile);
    if (!pcapFile.isEmpty() && pcapError.isEmpty()) s += QStringLiteral("; pcap %1").arg(pcapFile);
    Out(s);
  }
  return ok ? exOk : exFailed;
}

// Spy looks these options up by their names as strings, so a name changed here must be changed
// there too.
QList<QCommandLineOption> SpyOptions() {
  return {ReconnectOption(),
          {"log", "Write the messages to this log file as they come (an existing file is replaced).", "file"},
          {"pcap", "At the end, write the capture to this pcap file (link type USER0, 147).", "file"},
          {"duration", "End after this many seconds instead of waiting for Ctrl-C.", "seconds"},
          {"json", "Print one JSON object per message, and one for the summary."}};
}

}  // namespace

QList<TCommand> SpyCommands() {
  return {
      {"spy", "", "watch the traffic on the bus with time stamps",
       "Listens on the serial line without sending anything and prints every message\n"
       "as it completes: its number, its time since the first character (seconds and\n"
       "microseconds), whether its checksum is right, its characters in hex and what\n"
       "it means. Ctrl-C ends the capture and prints what was captured.",
       &SpyOptions, &Spy},
  };
}

}  // namespace vornctl
