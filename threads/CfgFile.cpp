// SPDX-License-Identifier: GPL-3.0-or-later
#include "threads/CfgFile.h"

#include "common/SafeFile.h"

namespace {

// Reads program text character by character into parameter numbers and values, and writes words
// back in the same hex form. Next keeps the block, the digit count and the running parameter
// number between calls, so one reader must take the file in order.
int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool CfgIsBlockMarker(int c) {
  return c == 'R' || c == 'r' || c == 'P' || c == 'p';
}

TCfgKind CfgKindOf(int firstChar) {
  if (CfgIsBlockMarker(firstChar)) return ckProgram;
  if (firstChar == 'M' || firstChar == 'm') return ckWithHeader;
  return ckNotProgram;
}

TCfgReader::TCfgReader(QIODevice* dev) : fDev(dev) {}

int TCfgReader::GetC() {
  if (iPending >= 0) {
    const int c = iPending;
    iPending = -1;
    return c;
  }
  char c;
  if (!fDev || !fDev->getChar(&c)) return -1;
  // Without the cast a byte 0xFF could become -1 and pass for the end of the file.
  return static_cast<unsigned char>(c);
}

bool TCfgReader::SkipHeader() {
  for (;;) {
    const int c = GetC();
    if (c < 0) return false;
    if (CfgIsBlockMarker(c)) {
      iPending = c;
      return true;
    }
  }
}

bool TCfgReader::Next(TCfgStep& step) {
  step = TCfgStep();
  const int c = GetC();
  if (c < 0) return false;
  ++iTaken;

  // After "12R0010" the parameter number is 0x1200, and "10" begins the next word.
  if (CfgIsBlockMarker(c)) {
    // Digits already collected stay: they continue into the next word.
    bInBlock = true;
    fMemory = (c == 'R' || c == 'r') ? mtRAM : mtEEPROM;
    bExpectParam = true;
    return true;
  }
  const int d = HexDigit(c);
  if (d < 0) return true;  // ignored
  // Ignored characters do not reset the count, so "1A 2F" still gives 0x1A2F.
  wWord = static_cast<quint16>((wWord << 4) | d);
  if (++iDigits < 4) return true;

  iDigits = 0;
  const quint16 word = wWord;
  wWord = 0;
  if (!bInBlock) return true;  // only when a caller skipped the kind check
  if (bExpectParam) {
    bExpectParam = false;
    iParam = word;
    step.bParamWord = true;
    step.Memory = fMemory;
    step.Param = iParam;
    return true;
  }

  step.Memory = fMemory;
  step.Param = iParam;
  step.Value = word;
  // In "R0010 1111.2222" the dropped 1111 leaves iParam at 0x0010, so 2222 goes there, and the
  // character after 2222 is left for the next call.
  if (bSkipSeparator) {
    bSkipSeparator = false;
  } else if (GetC() == '.') {
    // The separator is consumed whatever it is; only "." matters.
    bSkipSeparator = true;
    step.bDiscarded = true;
    return true;
  }
  step.bValue = true;
  ++iParam;
  return true;
}

QByteArray TCfgWriter::Header(TMemoryType mem, int firstParam) {
  QByteArray h(mem == mtRAM ? "R" : "P");
  // The mask keeps the number to four digits: 31 in RAM gives "R001F".
  h += QByteArray::number(firstParam & 0xFFFF, 16).toUpper().rightJustified(4, '0');
  h += "\r\n";
  return h;
}

QByteArray TCfgWriter::Value(quint16 value) {
  return QByteArray::number(value, 16).toUpper().rightJustified(4, '0') + ' ';
}

bool TCfgWriter::Put(const QByteArray& bytes) {
  if (fFile) return fFile->Write(bytes);
  // A short write counts as a failure, as does having no target.
  return fDev && fDev->write(bytes) == bytes.size();
}

bool TCfgWriter::WriteHeader(TMemoryType mem, int firstParam) {
  iOnLine = 0;
  return Put(Header(mem, firstParam));
}

bool TCfgWriter::WriteValue(quint16 value) {
  QByteArray v = Value(value);
  // The sixteenth word keeps its blank before the line break; WriteHeader restarts the count.
  if (++iOnLine == 16) {
    iOnLine = 0;
    v += "\r\n";
  }
  return Put(v);
}
