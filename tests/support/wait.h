// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting on the event loop for something a test expects to happen soon.

#include <QTest>
#include <chrono>

// Runs the event loop until `done` holds; whether it did within `limit` (generous by default:
// the machine may be busy, and a test that passes waits no longer than it must).
template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    return QTest::qWaitFor(done, int(limit.count()));
}
