// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's QTRY_ macros report a failed wait through QTest, which a GoogleTest
// program never hears of: the test returned and passed. Here they wait the
// same way (events running) and fail the GoogleTest test.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <functional>

namespace vorntest {

// Runs events until done() holds or timeoutMs passed; answers done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qSleep(2);
  }
  return true;
}

}  // namespace vorntest

#undef QTRY_VERIFY_WITH_TIMEOUT
#undef QTRY_VERIFY
#undef QTRY_COMPARE_WITH_TIMEOUT
#undef QTRY_COMPARE
#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                     \
  do {                                                                              \
    if (!::vorntest::WaitUntil([&]() -> bool { return bool(expr); }, int(timeout))) \
      ADD_FAILURE() << "still false after " << int(timeout) << " ms: " #expr;       \
  } while (0)
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 5000)
#define QTRY_COMPARE_WITH_TIMEOUT(actual, expected, timeout)                                     \
  do {                                                                                           \
    ::vorntest::WaitUntil([&]() -> bool { return bool((actual) == (expected)); }, int(timeout)); \
    EXPECT_TRUE(bool((actual) == (expected)))                                                    \
        << "not equal after " << int(timeout) << " ms: " #actual << " == " #expected;            \
  } while (0)
#define QTRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 5000)
