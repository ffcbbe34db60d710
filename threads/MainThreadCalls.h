// SPDX-License-Identifier: GPL-3.0-or-later
// Calls that worker threads have run in the main thread, waited for or not.
//
// Everything a worker hands over travels in a queue under a std::mutex and
// the main thread is woken through an eventfd, so the hand-over is visible to
// ThreadSanitizer (Qt's own cross-thread queues are not: the library is not
// instrumented). The calls run from a posted event of the main thread, so
// nested event loops there (a controller's Stop) go on running them.
#pragma once

#include <QtGlobal>
#include <functional>

namespace vornthreads {

// Makes the dispatcher. Call in the main thread (receivers and threads do
// when they are made) before any worker needs it.
void EnsureMainThreadCalls();

// Whether the caller is the main thread (the application's thread).
bool IsMainThread();

// Runs fn in the main thread and waits; answers fn's answer. In the main
// thread itself a direct call. False when there is no main thread to run it
// (no application) or the call was dropped (DropCallsFor).
bool RunInMainThread(const std::function<bool()>& fn, quint64 target = 0);

// Queues fn for the main thread and returns at once.
void PostToMainThread(std::function<void()> fn);

// Main thread: runs the calls waiting now, without going through the event
// loop, so a wait loop inside a call (a controller's Stop in a report
// handler) serves the other workers whatever event dispatcher runs.
void RunPendingMainThreadCalls();

// Main thread: the waiting calls made for target end unrun with false.
void DropCallsFor(quint64 target);

}  // namespace vornthreads
