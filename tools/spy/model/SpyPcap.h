// SPDX-License-Identifier: GPL-3.0-or-later
// A capture as a pcap file (microsecond time stamps, link type DLT_USER0),
// one packet per message in the order the messages came, so that it opens in
// packet analysers beside other traffic of the same time. A message where the
// driver lost bytes (receive overrun) has an original length one above its
// captured length: analysers show it as cut short.
#pragma once

#include <QByteArray>
#include <QString>

class TVSpyTree;

namespace SpyPcap {

// DLT_USER0: a link type for private use.
inline constexpr quint32 LinkType = 147;

// startWallUs: wall-clock time of the capture's time 0 in microseconds since
// 1970 (0 when unknown: the packets keep their times since the start).
QByteArray FileHeader();
QByteArray Packet(qint64 timeUs, const QByteArray& bytes, bool lost = false);
QByteArray Capture(const TVSpyTree& list, qint64 startWallUs);
// Written through the safe file writer: the old file stays on any error.
// CanWrite: whether the name can be written at all (checked before a
// capture, so that a capture is not lost at its end); false with error.
bool CanWrite(const QString& fileName, QString* error);
bool Write(const QString& fileName, const TVSpyTree& list, qint64 startWallUs, QString* error);

}  // namespace SpyPcap
