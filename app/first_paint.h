// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One piece of start-up work that waits for the first picture.

#include <functional>

class QWidget;

// Runs `work` once, as soon as `widget` has been painted for the first time: what can wait does
// not delay the first picture.
void RunAfterFirstPaint(QWidget* widget, std::function<void()> work);
