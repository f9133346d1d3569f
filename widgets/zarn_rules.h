// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The progress bar's rules that need no window: percent, caption text and where the parts go.

#include "widgets/rect.h"

#include <QString>

// What the caption shows.
enum TShowStyle : unsigned char { ssNone, ssPercent, ssText, ssBoth };
// How the filled part looks: in the bar colour, or as a raised button-face bevel.
enum TZarnStatusbarStyle : unsigned char { zsbColor, zsbEdged };

// Whole percent of `position` in min..max, truncated toward zero; 0 for an empty range.
// Computed in 64 bits, so any 32-bit range and position give the right value.
int PercentOf(int position, int min, int max);

QString CaptionText(TShowStyle style, const QString& caption, int percent);

// The bar panel's rectangle, less the resize-corner strip when the bar is the last panel.
TRect WorkingRect(const TRect& panel, bool barIsLastPanel, int scrollBarHeight);
// The left `percent` of the working rectangle, rounded down to whole pixels.
TRect FilledRect(const TRect& working, int percent);
// The rest of the working rectangle, right of the filled part.
TRect RemainderRect(const TRect& working, const TRect& filled);

// Where text of `extent` pixels starts when centred between `start` and `end`.
int CenteredStart(int start, int end, int extent);
