// SPDX-License-Identifier: GPL-3.0-or-later
// send: a hand-made message, once or repeated, with the replies and their
// response times.
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "cli/CliBus.h"
#include "cli/CliJson.h"
#include "tools/sendchar/model/SendCharModel.h"

namespace vornctl {
namespace {

QString ResultText(int result) {
  if (result >= 0 && result <= 7) return StatusText(TVornStatus(result));
  // The driver's codes past the status list: never an "OK".
  if (result == 8) return QStringLiteral("bus busy (another master on the line never left it free)");
  return QStringLiteral("line failure (driver result %1)").arg(result);
}

// Through a gateway a garbled reply comes back as silent with its bytes.
QString ResultText(const TSendResult& r) {
  return r.result == tSILENT && !r.reply.isEmpty() ? StatusText(tDBL_ADDR) : ResultText(r.result);
}

QString MsText(double ms) {
  // A negative time means none was measured; 3.5 becomes "3.50 ms".
  return ms < 0 ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(ms, 0, 'f', 2);
}

void Print(const TSendResult& r, bool json) {
  if (json) {
    QJsonObject o;
    o["sent"] = sendchar::HexBytes(r.wire);
    o["checksum"] = QStringLiteral("%1").arg(r.checkSum, 2, 16, QLatin1Char('0')).toUpper();
    o["status"] = r.failed ? ResultText(r) : StatusText(tOK);
    o["ok"] = !r.failed;
    o["reply"] = sendchar::HexBytes(r.reply);
    o["chars"] = r.charLine;
    if (r.responseMs >= 0)
      o["responseMs"] = r.responseMs;
    else
      o["responseMs"] = QJsonValue::Null;
    PrintJsonDocument(o, true);
    return;
  }
  Out(QStringLiteral("> ") + sendchar::HexBytes(r.wire));
  if (r.reply.isEmpty())
    Out(QStringLiteral("< -  %1").arg(ResultText(r)));
  else
    Out(QStringLiteral("< %1  %2  %3%4")
            .arg(r.hexLine.trimmed(), r.charLine, MsText(r.responseMs),
                 r.failed ? QStringLiteral("  (") + ResultText(r) + QLatin1Char(')') : QString()));
}

int Send(const QCommandLineParser& p, TBus& bus) {
  const QString line = p.positionalArguments().join(QLatin1Char(' '));
  if (line.trimmed().isEmpty()) {
    Err("give the message as hexadecimal byte pairs, e.g. C0 05 05 BC (text in single quotes: C0'AB')");
    return exUsage;
  }
  // The line is checked before the bus is opened.
  QByteArray bytes;
  QString error;
  if (!sendchar::LineToBytes(line, bytes, &error)) {
    Err(error);
    return exUsage;
  }
  TCheckSumMode mode = csCorrect;
  QString typed;
  const QString cs = p.value("checksum").trimmed();
  if (cs.isEmpty() || cs == "correct") {
    mode = csCorrect;
  } else if (cs == "random") {
    mode = csRandom;
  } else if (cs == "skip") {
    mode = csSkip;
  } else {
    mode = csTyped;
    typed = cs.startsWith('$') ? cs.mid(1) : cs.startsWith("0x", Qt::CaseInsensitive) ? cs.mid(2) : cs;
    quint8 b = 0;
    QString shown;
    QRandomGenerator unused;
    if (typed.isEmpty() || !sendchar::CheckSumByte(csTyped, bytes, typed, unused, b, shown)) {
      Err(QStringLiteral("--checksum takes correct, random, skip or a byte XX in hexadecimal, not \"%1\"")
              .arg(cs));
      return exUsage;
    }
  }
  int count = 0;
  if (p.isSet("count") && !ParseNumber(p.value("count"), 1, 100000000, count)) {
    Err("--count takes a number of 1 or more");
    return exUsage;
  }
  const bool repeat = p.isSet("repeat");
  if (count == 0) count = repeat ? 0 : 1;

  if (int r = OpenBus(p, bus)) return r;
  TSendCharModel model(bus.ctrl.get());
  model.SetLine(0, line);
  model.SetAutoLine(0);
  model.SetCheckSumMode(mode);
  model.SetCheckSumText(typed);
  if (repeat) {
    const QString given = p.value("repeat");
    const QString corrected = model.SetIntervalText(given);
    if (corrected != given.trimmed())
      Err(QStringLiteral("repeat interval corrected to %1 ms").arg(corrected));
  }

  const bool json = p.isSet("json");
  int sent = 0, replies = 0, refused = 0;
  bool noBus = false;
  QObject::connect(&model, &TSendCharModel::Sent, [&](const TSendResult& r) {
    if (r.outcome != TSendResult::soSent) {
      Err(r.error);
      noBus = true;
      model.SetAutoRepeat(false);
      return;
    }
    ++sent;
    if (!r.reply.isEmpty()) ++replies;
    // A reply that is no good (a refusal, $BF) is a failed message.
    if (!r.reply.isEmpty() && r.failed) ++refused;
    Print(r, json);
    if (count > 0 && sent >= count) model.SetAutoRepeat(false);
  });

  model.SendText(line, 0);
  if (!noBus && (count == 0 || sent < count) && !Interrupted()) {
    model.SetAutoRepeat(true);
    RunUntil([&] { return !model.AutoRepeat(); }, [&] { model.SetAutoRepeat(false); });
  }
  model.Stop();
  if (sent > 1 || Interrupted()) Err(QStringLiteral("%1 sent, %2 answered").arg(sent).arg(replies));
  if (noBus || replies == 0 || refused > 0) return exFailed;
  // A run that only Ctrl-C ends has ended as asked.
  const bool endless = repeat && p.value("count").isEmpty();
  return Interrupted() && !endless ? exFailed : exOk;
}

QList<QCommandLineOption> SendOptions() {
  return {
      ReconnectOption(),

      {"checksum", "The checksum byte: correct (default), random (1 to 254), skip (a zero byte) or XX (hex).",
       "mode"},
      {"repeat", "Send again every MS milliseconds (10 to 9999) until Ctrl-C.", "ms"},
      {"count", "Stop after N messages (without --repeat they go every 20 ms).", "n"},
      {"json", "One JSON object per message."},
  };
}

}  // namespace

QList<TCommand> SendCharCommands() {
  return {
      {"send", "HEX...", "send a hand-made message and show the replies",
       "Sends the bytes given as hexadecimal pairs exactly as written, followed by\n"
       "a checksum byte, and prints each reply in hexadecimal and as characters\n"
       "(\"-\" for codes below 32 or above 122) with its response time: from the\n"
       "end of the message to the first reply byte, by the driver's time stamps.\n"
       "Blanks are left out; text between single quotes is sent as its character\n"
       "codes (C0'AB' sends C0 41 42); a single digit at the end is a byte of its\n"
       "own. The correct checksum covers the bytes after the first, up to the first\n"
       "sign-off ($B8 to $BF). With --repeat the message goes again every MS ms\n"
       "until Ctrl-C (or --count messages); the exit code is 0 when a reply came and\n"
       "none was a refusal ($BF) or otherwise not good, 1 otherwise.",
       &SendOptions, &Send},
  };
}

}  // namespace vornctl
