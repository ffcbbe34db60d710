// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/CliBus.h"

namespace vornctl {
namespace {

int iOutErrno = 0;  // the first reason a write to standard output failed

bool Check(bool ok) {
  if (!ok && iOutErrno == 0) iOutErrno = errno ? errno : EIO;
  return ok;
}

}  // namespace

bool WriteOut(const QByteArray& data) {
  if (data.isEmpty()) return iOutErrno == 0;
  return Check(std::fwrite(data.constData(), 1, size_t(data.size()), stdout) == size_t(data.size()));
}

bool FlushOut() {
  return Check(std::fflush(stdout) == 0);
}

bool FinishOut() {
  FlushOut();
  if (iOutErrno == EPIPE) return true;
  if (iOutErrno == 0) {
    // A write that failed unchecked still leaves its mark on the stream.
    if (!std::ferror(stdout)) return true;
    Err(QStringLiteral("cannot write the output"));
    return false;
  }
  Err(QStringLiteral("cannot write the output: %1").arg(QString::fromLocal8Bit(std::strerror(iOutErrno))));
  return false;
}

}  // namespace vornctl
