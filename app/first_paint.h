// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One piece of start-up work that waits for the first picture, but not for ever.

#include <chrono>
#include <functional>

class QWidget;

// How long start-up work waits for a first paint that does not come: a window that opens
// minimised, covered or on no screen at all is never painted (nor a widget that other widgets
// cover), and its work must still be done, well before the first slot start.
inline constexpr std::chrono::milliseconds FirstPaintWaitLimit{1000};

// Runs `work` once, as soon as `widget` has been painted for the first time, so that what can
// wait does not delay the first picture; or, when no paint has come within `limit` of this call,
// then.
void RunAfterFirstPaint(QWidget* widget, std::function<void()> work,
                        std::chrono::milliseconds limit = FirstPaintWaitLimit);
