// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON documents of vornctl: every one carries "schema" (the version of
// its layout) and "command"; a module is {"group":G,"station":S}.
#pragma once
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "bus/VornMsgs.h"

namespace vornctl {

// Raised when a field changes meaning or goes away, not when one is added.
constexpr int kJsonSchema = 1;

// The command whose documents follow (set once by main).
void SetJsonCommand(const QString& command);

// {"group":5,"station":7} (group 0: no group).
QJsonObject JsonModule(const TSel& sel);
// The same from a name the program prints ("5.7", "05.07", "5:07"); null
// when the text names no module.
QJsonValue JsonModule(const QString& name);

// The modules of a list of names ("5:07" ...) as module objects; a name
// that names no module stays as it is.
QJsonArray JsonModules(const QStringList& names);

// One document on standard output with "schema" and "command" added, on one
// line (compact: a stream of documents) or indented.
void PrintJsonDocument(QJsonObject o, bool compact);

}  // namespace vornctl
