// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliJson.h"

#include <QJsonDocument>
#include <cstdio>

#include "cli/CliJobs.h"
#include "cli/CliOutput.h"

namespace vornctl {

namespace {
QString& Command() {
  static QString c;
  return c;
}
}  // namespace

void SetJsonCommand(const QString& command) {
  Command() = command;
}

QJsonObject JsonModule(const TSel& sel) {
  QJsonObject o;
  o["group"] = qMax(0, sel.Group());
  o["station"] = sel.StnAddr();
  return o;
}

QJsonValue JsonModule(const QString& name) {
  TSel sel;
  if (!ParseModule(name.trimmed(), sel)) return QJsonValue();
  return JsonModule(sel);
}

QJsonArray JsonModules(const QStringList& names) {
  QJsonArray a;
  for (const QString& n : names) {
    const QJsonValue m = JsonModule(n);
    a.append(m.isNull() ? QJsonValue(n) : m);
  }
  return a;
}

void PrintJsonDocument(QJsonObject o, bool compact) {
  o["schema"] = kJsonSchema;
  if (!Command().isEmpty()) o["command"] = Command();
  QByteArray text = QJsonDocument(o).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented);
  if (compact) text += '\n';
  WriteOut(text);
  FlushOut();
}

}  // namespace vornctl
