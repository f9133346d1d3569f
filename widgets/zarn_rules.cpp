// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/zarn_rules.h"

#include <algorithm>
#include <cstdint>

// Pure integer arithmetic that turns a position into a percent, and the percent into caption text
// and the rectangles of the filled and remaining parts. An inverted range gives 0, like an empty
// one.
int PercentOf(int position, int min, int max) {
    const std::int64_t range = std::int64_t(max) - min;
    if (range <= 0)
        return 0;
    return int((std::int64_t(position) - min) * 100 / range);
}

QString CaptionText(TShowStyle style, const QString& caption, int percent) {
    const QString percentText = QString::number(percent) + QLatin1Char('%');
    switch (style) {
    case ssPercent:
        return percentText;
    case ssText:
        return caption;
    case ssBoth:
        return caption + percentText;
    case ssNone:
        break;
    }
    return {};
}

TRect WorkingRect(const TRect& panel, bool barIsLastPanel, int scrollBarHeight) {
    TRect r = panel;
    if (barIsLastPanel)
        r.Right -= scrollBarHeight;
    return r;
}

TRect FilledRect(const TRect& working, int percent) {
    TRect f = working;
    const std::int64_t width = std::int64_t(working.Right) - working.Left;
    // At 33 percent of a width of 201 starting at 10, 6633 / 100 gives 66, so Right is 76.
    f.Right = int(working.Left + percent * width / 100);
    return f;
}

TRect RemainderRect(const TRect& working, const TRect& filled) {
    return {filled.Right, working.Top, working.Right, working.Bottom};
}

int CenteredStart(int start, int end, int extent) {
    // Each half is truncated by itself: 0 to 24 with extent 11 gives 12 - 5 = 7.
    return start + (end - start) / 2 - extent / 2;
}
