// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of vornctl: number and address parsing, the texts of the
// statuses, the progress bar and the receiver of the threads' reports.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <functional>

#include "bus/VornMsgs.h"
#include "common/VornTypes.h"
#include "threads/SearchThreads.h"
#include "threads/ToolsReceiver.h"

namespace vornctl {

// Exit codes.
enum TExit { exOk = 0, exFailed = 1, exUsage = 2 };

// "$1F", "0x1f" (hexadecimal) or "31" (decimal), within lo..hi.
bool ParseNumber(const QString& text, int lo, int hi, int& out);
// "FIRST" or "FIRST-LAST" (FIRST <= LAST), within lo..hi.
bool ParseRange(const QString& text, int lo, int hi, int& first, int& last);
// "G.S" (group 0..63, 0 = no group; station 1..63) or "S" (no group).
bool ParseModule(const QString& text, TSel& sel);
// "02.03" (the form used in every output line).
QString ModuleName(const TSel& sel);
QString Hex4(int value);

QString StatusText(TVornStatus st);
QString DownloadStatusText(int status);
QString UploadStatusText(int status);

// A one-line bar on stderr, drawn only when stderr is a terminal (not TERM=dumb).
class TProgressBar {
 public:
  TProgressBar();
  bool Enabled() const { return bOn; }
  void Show(qint64 done, qint64 total, const QString& label);
  void Clear();

 private:
  bool bOn;
  bool bShown = false;
  int iLastPermille = -1;
  QElapsedTimer fSince;
};

// Receives the threads' reports and hands them to the command.
class TCliReceiver : public TToolsReceiver {
 public:
  std::function<void(int code, qintptr lParam, const QString& text)> onTools;
  std::function<void(const TCfgRec& rec)> onRecord;

  void ToolsMessage(int code, qintptr lParam) override;
  void CopyData(int id, const void* data, int size) override;
};

// Runs the main thread's events until done() holds. A Ctrl-C (or SIGTERM)
// meanwhile calls onInterrupt once; the loop still waits for done().
void InstallInterruptHandler();
bool Interrupted();
void RunUntil(const std::function<bool()>& done, const std::function<void()>& onInterrupt);

}  // namespace vornctl
