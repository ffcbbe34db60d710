// A capture as a pcap file (microsecond time stamps, link type DLT_USER0),
// one packet per message in the order the messages came, so that it opens in
// packet analysers beside other traffic of the same time.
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
QByteArray Packet(qint64 timeUs, const QByteArray& bytes);
QByteArray Capture(const TVSpyTree& list, qint64 startWallUs);
// Written through the safe file writer: the old file stays on any error.
bool Write(const QString& fileName, const TVSpyTree& list, qint64 startWallUs, QString* error);

}  // namespace SpyPcap
