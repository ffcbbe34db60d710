// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/memsetup/model/MemSetupInfo.h"

#include <QLocale>
#include <utility>

#include "bus/VornCtrls.h"
#include "threads/BaseThread.h"

namespace MemSetupInfo {

// Works out what a write to a module's first three parameters changes, carries out writes, and
// puts their outcome and the module's details into words. The overload taking a controller reads
// the old RAM words and passes them to this one, so it must run before WriteAndReadBack replaces
// them. The result of that call goes to WriteOutcome, which words the bus statuses through
// StatusText. Nothing is kept between calls, and each function that takes a controller accepts a
// null one.
TWriteAnalysis AnalyseWrite(int P, quint16 V, TMemoryType mem, quint16 ramW0, quint16 ramW2) {
  TWriteAnalysis a;
  switch (P) {
    case AddrParam:
      // The restart value is no address, so its bits must not be read as a group or baud code.
      if (V == RestartValue) break;
      // With ramW0 $0904, ramW2 $0800 and V $0805, the group becomes 5. For EEPROM the baud code
      // also changes, from 9 to 8; a RAM write reports no baud change.
      if ((ramW2 & 0x0F00) == 0x0800 && (V & 0xFF) != (ramW0 & 0xFF)) a.NewGroup = V & 0xFF;
      if (mem == mtEEPROM && (V & 0x0F00) != (ramW0 & 0x0F00)) a.NewBaudCode = (V >> 8) & 0xF;
      break;
    case StationParam:
      // Reported without a comparison, even when the station stays the same, so no old word is
      // needed.
      a.NewStnAddr = V >> 8;
      break;
    case ModeParam:
      // Switching the group mode on brings in the group already in word 0: $0912 gives group 18.
      // Leaving that mode reports group 0.
      if ((V & 0x0F00) != (ramW2 & 0x0F00)) a.NewGroup = (V & 0x0F00) == 0x0800 ? (ramW0 & 0xFF) : 0;
      break;
    default:
      break;
  }
  return a;
}

TWriteAnalysis AnalyseWrite(TVornCtrl* ctrl, const TSel& sel, int P, quint16 V, TMemoryType mem) {
  // Writes that cannot change address, baud rate or group return here without any bus traffic.
  if (!ctrl || (P == AddrParam && V == RestartValue) || P < 0 || P > ModeParam) return {};
  if (P == StationParam) return AnalyseWrite(P, V, mem, 0, 0);
  quint16 w0 = 0, w2 = 0;
  // Both words are read for parameter 0 as well as 2, since either analysis compares with both.
  // The first failed read ends the loop.
  for (const auto& [param, word] : {std::pair<int, quint16*>{ModeParam, &w2}, {AddrParam, &w0}}) {
    const TVornStatus st = ctrl->RamRead(&sel, param, *word);
    if (st != tOK) {
      TWriteAnalysis failed;
      // The two texts go in with a single arg call, so a percent sign and digit in the module's
      // name is not taken for a placeholder.
      failed.Error = QStringLiteral("Not written: parameter %1 of %2 could not be read first (%3)")
                         .arg(param)
                         .arg(sel.ToALongString(), StatusText(st));
      return failed;
    }
  }
  return AnalyseWrite(P, V, mem, w0, w2);
}

TWriteResult WriteAndReadBack(TVornCtrl* ctrl, const TSel& sel, int P, quint16 V, TMemoryType mem,
                              bool readBack) {
  TWriteResult r;
  // Without a controller both statuses stay tNOT_DEFINED.
  if (!ctrl) return r;
  r.Write = mem == mtEEPROM ? ctrl->EEPromWrite(&sel, P, V) : ctrl->RamWrite(&sel, P, V);
  // Read back even after a failed write, so that WriteOutcome can tell what the module holds then.
  if (readBack) r.Read = mem == mtEEPROM ? ctrl->EEPromRead(&sel, P, r.Held) : ctrl->RamRead(&sel, P, r.Held);
  return r;
}

static QString Hex4(int v) {
  return QStringLiteral("$%1").arg(v & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

QString WriteOutcome(int P, quint16 V, const TWriteResult& r) {
  const QString param = QStringLiteral("Parameter ") + Hex4(P);
  QString held;
  // Used by the refusal message below; the mismatch message names the held value itself.
  if (r.Read == tOK) held = QStringLiteral("; the module holds ") + Hex4(r.Held);
  if (r.Write != tOK)
    return param + QStringLiteral(": write of ") + Hex4(V) + QStringLiteral(" refused (") +
           StatusText(r.Write) + QLatin1Char(')') + held;
  if (r.Read == tOK && r.Held != V)
    return param + QStringLiteral(": ") + Hex4(V) + QStringLiteral(" written, but the module holds ") +
           Hex4(r.Held);
  // tNOT_DEFINED is what a skipped read leaves behind. It is not a failure, so a good write
  // without read-back gives an empty line.
  if (r.Read != tOK && r.Read != tNOT_DEFINED)
    return param + QStringLiteral(" written; reading it back failed (") + StatusText(r.Read) +
           QLatin1Char(')');
  return QString();
}

QString StatusText(TVornStatus st) {
  switch (st) {
    case tOK:
      return QStringLiteral("OK");
    case tSILENT:
      return QStringLiteral("no answer");
    case tBUSFAIL:
      return QStringLiteral("no bus");
    case tBADBUSHANDLE:
      return QStringLiteral("the bus is not open");
    case tNOTSUPPORTED:
      return QStringLiteral("not supported");
    case tSHORTED:
      return QStringLiteral("the bus is shorted");
    case tERROR:
      return QStringLiteral("refused or a bad reply");
    case tDBL_ADDR:
      return QStringLiteral("more than one module answered");
    // Shares the text below with values outside the enumeration.
    case tNOT_DEFINED:
      break;
  }
  return QStringLiteral("undefined error");
}

QString Caption(TVornCtrl* ctrl, const TSel& sel, bool shortName) {
  quint16 w0 = 0;
  // This read both tests whether the module answers and fetches the word that supplies the group
  // below. The null test must stay in front of the calls.
  if (!ctrl || !ctrl->Setup() || ctrl->RamRead(&sel, AddrParam, w0) != tOK) return sel.ToALongString();
  QString group;
  // With a group master the group comes from the selection; otherwise the module's own words
  // decide, and it stays empty if they show no group.
  if (TBaseThread::HasGroupMaster(ctrl, &sel)) {
    group = QStringLiteral("Group: %1").arg(sel.Group(), 2, 10, QLatin1Char('0'));
  } else {
    quint16 w2 = 0;
    if (ctrl->RamRead(&sel, ModeParam, w2) == tOK && (w2 & 0x0800))
      group = QStringLiteral("Group: %1").arg(w0 & 0xFF, 2, 10, QLatin1Char('0'));
  }
  quint16 w1 = 0;
  ctrl->RamRead(&sel, StationParam, w1);
  // The station is the high byte: $0C00 gives "Station: 12".
  const QString station = QStringLiteral("Station: %1").arg(w1 >> 8, 2, 10, QLatin1Char('0'));
  QString type;
  ctrl->EnquiryTypeText(&sel, type);
  QString plc, item;
  if (!shortName) {
    plc = QStringLiteral("PLC: ") + ctrl->EEPromReadText(&sel, PlcParam, 31);
    item = QStringLiteral("Item: ") + ctrl->EEPromReadText(&sel, ItemParam, 31);
  }
  // Empty parts are joined too, so each still adds its blank.
  return QStringList{group, station, QStringLiteral("Type: ") + type, plc, item}.join(QLatin1Char(' '));
}

QString InfoText(TVornCtrl* ctrl, const TSel& sel, const QString& sep, TMemoryType mem, TBase base,
                 int startParam, int stopParam, const QDateTime& now) {
  const QString nl = QStringLiteral("\r\n");
  QString t = QStringLiteral("Module:") + sep + sel.ToALongString() + nl;
  if (ctrl) {
    QString type;
    // The type line is left out when the enquiry fails, while the three text lines are written
    // whatever the reads return.
    if (ctrl->EnquiryTypeText(&sel, type) == tOK) t += QStringLiteral("Type:") + sep + type + nl;
    t += QStringLiteral("Plc:") + sep + ctrl->EEPromReadText(&sel, PlcParam, 31) + nl;
    t += QStringLiteral("Item:") + sep + ctrl->EEPromReadText(&sel, ItemParam, 31) + nl;
    t += QStringLiteral("Text:") + sep + ctrl->EEPromReadText(&sel, TextParam, 31) + nl;
  }
  t += QStringLiteral("Memory:") + sep +
       (mem == mtEEPROM ? QStringLiteral("EEPROM") : QStringLiteral("RAM")) + nl;
  QString range;
  // toUpper is meant for the digits but also raises the word between them, which is then put back:
  // 32 and 111 give "$0020 to $006F".
  if (base == HEX)
    range = QStringLiteral("$%1 to $%2")
                .arg(startParam, 4, 16, QLatin1Char('0'))
                .arg(stopParam, 4, 16, QLatin1Char('0'))
                .toUpper()
                .replace(QLatin1String(" TO "), QLatin1String(" to "));
  else
    range = QStringLiteral("%1 to %2").arg(startParam).arg(stopParam);
  t += QStringLiteral("Saved parameter:") + sep + range + nl;
  t += QStringLiteral("Time:") + sep + QLocale::system().toString(now, QLocale::ShortFormat) + nl + nl;
  return t;
}

bool DoubleAddressed(TVornCtrl* ctrl, const TSel& sel) {
  quint16 w = 0;
  // Other failures, such as no answer, give false as well, so false does not prove that the
  // address is unique.
  return ctrl && ctrl->RamRead(&sel, AddrParam, w) == tDBL_ADDR;
}

QString TextAt(TVornCtrl* ctrl, const TSel& sel, int P, TMemoryType mem) {
  QString t;
  if (ctrl) t = mem == mtEEPROM ? ctrl->EEPromReadText(&sel, P, 200) : ctrl->RamReadText(&sel, P, 200);
  // A missing controller and an empty text give the same answer.
  return t.isEmpty() ? QStringLiteral("No text found") : t;
}

}  // namespace MemSetupInfo
