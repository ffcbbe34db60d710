// SPDX-License-Identifier: GPL-3.0-or-later
// What a captured message means: the address, command, parameter and value
// of a request, and the answer of a reply read against its request.
#pragma once

#include <QByteArray>
#include <QString>

// msg: the message's characters; request: the request before it on the bus
// (empty when the message is not a reply to one). Empty when the message is
// neither a request nor a reply this program knows.
QString SpyDetails(const QByteArray& msg, const QByteArray& request);
