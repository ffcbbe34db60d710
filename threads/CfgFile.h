// SPDX-License-Identifier: GPL-3.0-or-later
// PLC program files (".cfg"): the character reader used by the download and
// the writer used by the upload. Both work on 8-bit text; line breaks mean
// nothing to the reader.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtGlobal>

#include "common/VornTypes.h"

// What the first character of a file says about it.
enum TCfgKind {
  ckNotProgram,  // anything else, or an empty file
  ckProgram,     // starts with a block marker
  ckWithHeader   // starts with "M": skip up to the first block marker
};

TCfgKind CfgKindOf(int firstChar);  // firstChar -1: empty file
bool CfgIsBlockMarker(int c);

// One step of the reader: one character taken from the file, plus the
// separator that follows a completed value word.
struct TCfgStep {
  bool bValue = false;      // a value word is complete and is to be written
  bool bDiscarded = false;  // a value word was completed and dropped by "."
  bool bParamWord = false;  // a block's first parameter number is complete
  TMemoryType Memory = mtRAM;
  int Param = 0;  // where the value goes
  quint16 Value = 0;
};

class TCfgReader {
 public:
  // The device must be open for reading; the reader does not own it.
  explicit TCfgReader(QIODevice* dev);

  // For a file with a header: drops every character up to the first block
  // marker, which stays to be taken next. False when there is none.
  bool SkipHeader();

  // Takes the next character. False at the end of the file.
  bool Next(TCfgStep& step);

  // Characters taken so far (skipped header text and separators excluded).
  int Taken() const { return iTaken; }

 private:
  int GetC();

  QIODevice* fDev;
  int iPending = -1;  // a character put back by SkipHeader
  int iTaken = 0;
  bool bInBlock = false;
  TMemoryType fMemory = mtRAM;
  bool bExpectParam = false;
  bool bSkipSeparator = false;
  int iDigits = 0;
  quint16 wWord = 0;
  int iParam = 0;
};

// Writes the upload form: the header line, then four upper-case hex digits
// and a blank per word, a line break after every sixteen words.
class TSafeFile;

class TCfgWriter {
 public:
  explicit TCfgWriter(QIODevice* dev) : fDev(dev) {}
  explicit TCfgWriter(TSafeFile* file) : fFile(file) {}
  bool WriteHeader(TMemoryType mem, int firstParam);
  bool WriteValue(quint16 value);

  static QByteArray Header(TMemoryType mem, int firstParam);
  static QByteArray Value(quint16 value);  // without the line break

 private:
  bool Put(const QByteArray& bytes);

  QIODevice* fDev = nullptr;
  TSafeFile* fFile = nullptr;
  int iOnLine = 0;
};
