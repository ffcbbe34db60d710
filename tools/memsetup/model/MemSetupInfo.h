// SPDX-License-Identifier: GPL-3.0-or-later
// What the memory setup window (and vornctl) ask a module besides polling:
// the caption, the export header, the double-address check and the analysis
// of a write to the module's own address and baud-rate parameters.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include "bus/VornMsgs.h"
#include "common/VornTypes.h"

class TVornCtrl;

// What a write of parameter P changes besides the value.
struct TWriteAnalysis {
  int NewGroup = -1;     // group change to this group
  int NewStnAddr = -1;   // station change to this station
  int NewBaudCode = -1;  // baud-rate change to this code (3 = 300 ... 9 = 19200)
  // A read the analysis needs failed: the write must not go ahead (a word
  // taken as 0 could look like a baud or group change). Says why.
  QString Error;
  bool Any() const { return NewGroup >= 0 || NewStnAddr >= 0 || NewBaudCode >= 0; }
  bool operator==(const TWriteAnalysis&) const = default;
};

namespace MemSetupInfo {

// Parameters of the module's address and its texts.
inline constexpr int AddrParam = 0;     // low byte group, bits 8..11 baud code
inline constexpr int StationParam = 1;  // high byte station
inline constexpr int ModeParam = 2;     // bits 8..11 the group mode ($0800: has a group)
inline constexpr int PlcParam = 256;
inline constexpr int ItemParam = 272;
inline constexpr int TextParam = 288;
inline constexpr quint16 RestartValue = 0xFFFF;

// From the RAM words 0 and 2 as they were before the write.
TWriteAnalysis AnalyseWrite(int P, quint16 V, TMemoryType mem, quint16 ramW0, quint16 ramW2);
// The same, reading the words it needs from the module's RAM.
TWriteAnalysis AnalyseWrite(TVornCtrl* ctrl, const TSel& sel, int P, quint16 V, TMemoryType mem);

// What a write did: the write's status, and the value read back after it
// (from the same memory) with that read's status.
struct TWriteResult {
  TVornStatus Write = tNOT_DEFINED;
  TVornStatus Read = tNOT_DEFINED;
  quint16 Held = 0;
};
// Writes V to P and reads P back; readBack false skips the read (a module
// that restarts or moves with the write).
TWriteResult WriteAndReadBack(TVornCtrl* ctrl, const TSel& sel, int P, quint16 V, TMemoryType mem,
                              bool readBack = true);
// One line on the outcome for the status bar: empty when the module holds
// what was written.
QString WriteOutcome(int P, quint16 V, const TWriteResult& r);
// A bus status in words.
QString StatusText(TVornStatus st);

// The window's title: group, station, type, PLC and item parts (without the
// last two with shortName); the module's long text when parameter 0 cannot
// be read.
QString Caption(TVornCtrl* ctrl, const TSel& sel, bool shortName);
// The export header, each line ending with a line break, the last one
// followed by an empty line.
QString InfoText(TVornCtrl* ctrl, const TSel& sel, const QString& sep, TMemoryType mem, TBase base,
                 int startParam, int stopParam, const QDateTime& now);
// A RAM read of parameter 0 answers a double address.
bool DoubleAddressed(TVornCtrl* ctrl, const TSel& sel);
// Up to 200 characters of text at P ("No text found" when there is none).
QString TextAt(TVornCtrl* ctrl, const TSel& sel, int P, TMemoryType mem);

}  // namespace MemSetupInfo
