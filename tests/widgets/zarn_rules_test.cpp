// SPDX-License-Identifier: GPL-3.0-or-later
#include "percent_cases.h"
#include "widgets/zarn_rules.h"

#include <gtest/gtest.h>

// Checks the bar's arithmetic without a widget: percent from position, caption from style, then
// the panel's split and the centring of text. Each test walks a table of inputs and expected
// results. Percents are cut, not rounded, so 8 of 0..9 is 88.
TEST(ZarnRules, Percent) {
    for (const PercentCase& c : PercentCases)
        EXPECT_EQ(PercentOf(c.position, c.min, c.max), c.percent)
            << c.position << " in " << c.min << ".." << c.max;
}

TEST(ZarnRules, CaptionText) {
    const struct {
        TShowStyle style;
        const char* text;
    } cases[] = {{ssNone, ""}, {ssPercent, "45%"}, {ssText, "Load"}, {ssBoth, "Load45%"}};
    for (const auto& c : cases)
        EXPECT_EQ(CaptionText(c.style, QStringLiteral("Load"), 45), QString::fromLatin1(c.text));
    // The percent style needs no caption: an empty one still gives the number.
    EXPECT_EQ(CaptionText(ssPercent, {}, 100), QStringLiteral("100%"));
}

// The three rules chain, each taking the previous result. In the fifth row the last panel gives up
// 16 pixels, 500 to 484, and half of the remaining 184 is 92, so the fill ends at 392. Fractions
// are cut: 33% of 120 is 39.6, giving 39.
TEST(ZarnRules, Parts) {
    const struct {
        TRect panel;
        bool last;
        int percent;
        TRect working, filled, remainder;
    } cases[] = {
        {{0, 0, 120, 19}, false, 33, {0, 0, 120, 19}, {0, 0, 39, 19}, {39, 0, 120, 19}},
        {{0, 0, 120, 19}, false, 0, {0, 0, 120, 19}, {0, 0, 0, 19}, {0, 0, 120, 19}},
        {{0, 0, 120, 19}, false, 100, {0, 0, 120, 19}, {0, 0, 120, 19}, {120, 0, 120, 19}},
        {{0, 2, 120, 19}, false, 66, {0, 2, 120, 19}, {0, 2, 79, 19}, {79, 2, 120, 19}},
        {{300, 2, 500, 19}, true, 50, {300, 2, 484, 19}, {300, 2, 392, 19}, {392, 2, 484, 19}},
        // A last panel narrower than the strip: inverted, so nothing is drawn.
        {{300, 2, 310, 19}, true, 50, {300, 2, 294, 19}, {300, 2, 297, 19}, {297, 2, 294, 19}},
    };
    for (const auto& c : cases) {
        const TRect working = WorkingRect(c.panel, c.last, 16);
        const TRect filled = FilledRect(working, c.percent);
        EXPECT_EQ(working, c.working) << c.panel.Right << " at " << c.percent;
        EXPECT_EQ(filled, c.filled) << c.panel.Right << " at " << c.percent;
        EXPECT_EQ(RemainderRect(working, filled), c.remainder) << c.panel.Right;
    }
}

// The results fit halving the span and the extent separately: 120 / 2 - 51 / 2 is 60 - 25 = 35,
// where halving the difference, 69, would give 34. An extent wider than the span starts before it,
// hence -3.
TEST(ZarnRules, CenteredStart) {
    const struct {
        int start, end, extent, result;
    } cases[] = {{0, 120, 51, 35}, {0, 19, 13, 3}, {2, 19, 15, 3}, {0, 40, 0, 20}, {0, 0, 7, -3}};
    for (const auto& c : cases)
        EXPECT_EQ(CenteredStart(c.start, c.end, c.extent), c.result) << c.start << ".." << c.end;
}
