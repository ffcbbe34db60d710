// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/spy/model/SpyPcap.h"

#include <QtEndian>

#include "common/SafeFile.h"
#include "tools/spy/model/SpyLog.h"
#include "tools/spy/model/SpyVTrees.h"

namespace SpyPcap {

namespace {
// The byte order is fixed as little-endian whatever the host; the magic number in the file header
// tells a reader which order was used.
void Put32(QByteArray& b, quint32 v) {
  char c[4];
  qToLittleEndian(v, c);
  b.append(c, 4);
}
void Put16(QByteArray& b, quint16 v) {
  char c[2];
  qToLittleEndian(v, c);
  b.append(c, 2);
}
}  // namespace

QByteArray FileHeader() {
  QByteArray b;
  Put32(b, 0xA1B2C3D4);  // microsecond time stamps
  Put16(b, 2);
  Put16(b, 4);
  Put32(b, 0);  // GMT
  Put32(b, 0);  // accuracy
  // The snapshot length: the largest captured length a packet should have.
  Put32(b, 65535);
  Put32(b, LinkType);
  return b;
}

// The time is split into seconds and microseconds, so 1500000 becomes 1 and 500000. Both fields
// are unsigned, hence a negative time is raised to 0 first.
QByteArray Packet(qint64 timeUs, const QByteArray& bytes, bool lost) {
  QByteArray b;
  if (timeUs < 0) timeUs = 0;
  Put32(b, quint32(timeUs / 1000000));
  Put32(b, quint32(timeUs % 1000000));
  Put32(b, quint32(bytes.size()));
  // With lost set, a message of 12 bytes is stored as captured length 12, original length 13.
  Put32(b, quint32(bytes.size() + (lost ? 1 : 0)));
  b.append(bytes);
  return b;
}

QByteArray Capture(const TVSpyTree& list, qint64 startWallUs) {
  QByteArray out = FileHeader();
  // The capture's own order, whatever the list is sorted by.
  for (int id = 0; id < list.RowCount(); ++id)
    out += Packet(startWallUs + list.TimeOfId(id), list.BytesOfId(id),
                  (list.StatusOfId(id) & TVSpyTree::StatusOverrun) != 0);
  return out;
}

// The kind of file is checked before TSafeFile is tried. error may be null.
bool CanWrite(const QString& fileName, QString* error) {
  if (const QString kind = TSpyLog::RefusedKind(fileName); !kind.isEmpty()) {
    if (error)
      *error =
          QStringLiteral("%1: %2 is no pcap file; choose a regular file or a new name").arg(fileName, kind);
    return false;
  }
  // The writer's own start: its temporary file beside the name.
  TSafeFile f(fileName);
  if (!f.Open()) {
    if (error) *error = f.ErrorString();
    return false;
  }
  // The trial leaves the name as it was; Write later starts afresh.
  f.Cancel();
  return true;
}

bool Write(const QString& fileName, const TVSpyTree& list, qint64 startWallUs, QString* error) {
  return WriteFileSafely(fileName, Capture(list, startWallUs), error);
}

}  // namespace SpyPcap
