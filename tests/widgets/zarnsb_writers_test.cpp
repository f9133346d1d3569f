// SPDX-License-Identifier: GPL-3.0-or-later
#include "percent_cases.h"
#include "spy_bar.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using Writes = std::function<void(SpyBar&)>;

// A bar with three panels, the first carrying the bar.
void withPanels(SpyBar& bar) {
    for (int i = 0; i < 3; ++i)
        bar.AddPanel()->setWidth(100);
    // Set once the panels exist, so panel 0 is already there to carry the bar;
    // LoadedFromTheFormDescription sets the number on a bar without panels instead.
    bar.setPanelNumber(0);
}

// The list is captured by value because the returned function runs after the parameter is gone.
// Its values are written one after another to the same bar, so a single call can cross several
// percents.
Writes positions(std::vector<int> values) {
    return [values](SpyBar& b) {
        for (int v : values)
            b.setPosition(v);
    };
}
Writes setMin(int value) {
    return [value](SpyBar& b) { b.setMin(value); };
}
Writes setMax(int value) {
    return [value](SpyBar& b) { b.setMax(value); };
}

} // namespace

// A newly built bar has neither drawn nor reported. The Appearance table depends on these values:
// its no-change writes repeat them, except for PanelNumber, which withPanels has already set to 0.
TEST(ZarnWriters, Defaults) {
    SpyBar bar;
    EXPECT_EQ(bar.Min(), 0);
    EXPECT_EQ(bar.Max(), 100);
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.Percent(), 0);
    EXPECT_EQ(bar.PanelNumber(), -1);
    EXPECT_EQ(bar.BarColor(), clBlue);
    EXPECT_EQ(bar.Caption(), QString());
    EXPECT_EQ(bar.CaptionStyle(), TZarnStatusBar::ssPercent);
    EXPECT_EQ(bar.BarStyle(), TZarnStatusBar::zsbColor);
    EXPECT_FALSE(bar.CenterText());
    EXPECT_EQ(bar.Color(), clBtnFace);
    EXPECT_EQ(bar.drawings, 0);
    EXPECT_TRUE(bar.reported.empty());
}

// The bar's percent is the rule's for every range it takes; a position outside its range counts
// as the nearer end.
TEST(ZarnWriters, PercentOfEachPosition) {
    for (const PercentCase& c : PercentCases) {
        if (c.min >= c.max)
            continue; // a range the bar refuses
        SpyBar bar;
        // From 0..100 to any range: the lower end first unless it lies above the present upper.
        bar.setMin(c.min);
        bar.setMax(c.max);
        // The lower end is written twice because a Min not below the present Max is refused. For
        // 200..300, the first setMin(200) is refused against Max 100, setMax(300) makes the range
        // 0..300, and this call then gets 200 accepted. Where the first call succeeded, this one
        // writes the stored value again.
        bar.setMin(c.min);
        // Asserted, not just expected: a percent worked out over some other range would tell
        // nothing about this case.
        ASSERT_EQ(bar.Min(), c.min);
        ASSERT_EQ(bar.Max(), c.max);
        bar.setPosition(c.position);
        EXPECT_EQ(bar.Percent(), c.percent) << c.position << " in " << c.min << ".." << c.max;
    }
    const struct { int position, percent; } outside[] = {{105, 100}, {-3, 0}};
    for (const auto& c : outside) {
        SpyBar bar;
        bar.setPosition(c.position);
        EXPECT_EQ(bar.Percent(), c.percent) << c.position << " in 0..100";
    }
}

// Range and position writes: where Position ends, and what was drawn and reported.
TEST(ZarnWriters, RangeAndPosition) {
    const Writes slot = positions({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Position p of 9 is p * 100 / 9 rounded down: 5 gives 55 and 8 gives 88. The first write, 0,
    // repeats the stored position, so ten writes give nine drawings and nine reports.
    const std::vector<int> slotPercents{11, 22, 33, 44, 55, 66, 77, 88, 100};
    // A range write sends a Position away from Min back to the new Min: 40 becomes 5 under
    // setMin(5), with one drawing and a report of 0. A refused range leaves everything as it was.
    // Under Max 1000, positions 1, 5 and 9 are all 0 %, so nothing is drawn until 10 reaches 1 %.
    const struct {
        const char* name;
        Writes before, writes;
        int min, max, position, drawings;
        std::vector<int> reported;
    } cases[] = {
        {"above Max stores Max", {}, positions({105}), 0, 100, 100, 1, {100}},
        {"below Min stores Min", positions({40}), positions({-3}), 0, 100, 0, 1, {0}},
        {"Max not above Min", positions({40}), setMax(0), 0, 100, 40, 0, {}},
        {"Min not below Max", positions({40}), setMin(100), 0, 100, 40, 0, {}},
        {"Min 5 from 40", positions({40}), setMin(5), 5, 100, 5, 1, {0}},
        {"Max 200 from 40", positions({40}), setMax(200), 0, 200, 0, 1, {0}},
        {"Max with Position at Min", {}, setMax(50), 0, 50, 0, 0, {}},
        {"Min up to Position", positions({40}), setMin(40), 40, 100, 40, 0, {}},
        {"same whole percent", setMax(1000), positions({1, 5, 9}), 0, 1000, 9, 0, {}},
        {"next whole percent", setMax(1000), positions({1, 5, 9, 10}), 0, 1000, 10, 1, {1}},
        {"a slot, second by second", setMax(9), slot, 0, 9, 9, 9, slotPercents},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpyBar bar;
        withPanels(bar);
        // Rows with no preparation hold an empty function, and calling one would throw.
        if (c.before)
            c.before(bar);
        // Preparation draws and reports too, so the counts start again here and cover the row's
        // own writes alone.
        bar.resetCounts();
        c.writes(bar);
        EXPECT_EQ(bar.Min(), c.min);
        EXPECT_EQ(bar.Max(), c.max);
        EXPECT_EQ(bar.Position(), c.position);
        EXPECT_EQ(bar.drawings, c.drawings);
        EXPECT_EQ(bar.reported, c.reported);
        EXPECT_EQ(bar.invalidations, 0) << "range and position never invalidate";
    }
}

// Appearance writes: a new value invalidates (but for BarColor) and draws at once; the stored
// value again does nothing at all.
TEST(ZarnWriters, Appearance) {
    // The last four rows depart from the rule above: PanelNumber invalidates but draws nothing at
    // once, Position draws without invalidating, and Min and Max do neither while Position is
    // still at its start.
    const struct {
        const char* name;
        Writes change, same;
        bool invalidates;
        int drawings;
    } cases[] = {
        {"BarColor", [](SpyBar& b) { b.setBarColor(0x00FF00); },
         [](SpyBar& b) { b.setBarColor(clBlue); }, false, 1},
        {"Caption", [](SpyBar& b) { b.setCaption(QStringLiteral("x")); },
         [](SpyBar& b) { b.setCaption({}); }, true, 1},
        {"CaptionStyle", [](SpyBar& b) { b.setCaptionStyle(TZarnStatusBar::ssText); },
         [](SpyBar& b) { b.setCaptionStyle(TZarnStatusBar::ssPercent); }, true, 1},
        {"BarStyle", [](SpyBar& b) { b.setBarStyle(TZarnStatusBar::zsbEdged); },
         [](SpyBar& b) { b.setBarStyle(TZarnStatusBar::zsbColor); }, true, 1},
        {"CenterText", [](SpyBar& b) { b.setCenterText(true); },
         [](SpyBar& b) { b.setCenterText(false); }, true, 1},
        {"PanelNumber", [](SpyBar& b) { b.setPanelNumber(1); },
         [](SpyBar& b) { b.setPanelNumber(0); }, true, 0},
        {"Position", [](SpyBar& b) { b.setPosition(50); }, [](SpyBar& b) { b.setPosition(0); },
         false, 1},
        {"Min", [](SpyBar& b) { b.setMin(-10); }, [](SpyBar& b) { b.setMin(0); }, false, 0},
        {"Max", [](SpyBar& b) { b.setMax(10); }, [](SpyBar& b) { b.setMax(100); }, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpyBar bar;
        withPanels(bar);
        bar.resetCounts();
        // Runs first, while the bar still holds its starting values; after the change the same
        // write would be a real one.
        c.same(bar);
        EXPECT_EQ(bar.drawings, 0);
        EXPECT_EQ(bar.invalidations, 0);
        EXPECT_TRUE(bar.reported.empty());
        c.change(bar);
        // Only whether the bar was invalidated matters here, not how often, while drawings are
        // counted exactly.
        EXPECT_EQ(bar.invalidations > 0, c.invalidates);
        EXPECT_EQ(bar.drawings, c.drawings);
    }
}

TEST(ZarnWriters, CaptionRedrawsWhateverItShows) {
    for (TShowStyle style : {TZarnStatusBar::ssNone, TZarnStatusBar::ssPercent}) {
        SpyBar bar;
        withPanels(bar);
        // Set before the counts are reset, since going from the default ssPercent to ssNone
        // invalidates and draws by itself. Neither style shows the caption, yet writing it must
        // still cause one of each.
        bar.setCaptionStyle(style);
        bar.resetCounts();
        bar.setCaption(QStringLiteral("Load"));
        EXPECT_EQ(bar.invalidations, 1);
        EXPECT_EQ(bar.drawings, 1);
    }
}

TEST(ZarnWriters, PanelNumberMakesItsPanelOwnerDrawn) {
    const struct {
        int number;
        TStatusPanelStyle styles[3];
    } cases[] = {
        {0, {psOwnerDraw, psText, psText}},
        {2, {psText, psText, psOwnerDraw}},
        {5, {psText, psText, psText}},
        {-1, {psText, psText, psText}},
    };
    for (const auto& c : cases) {
        SpyBar bar;
        for (int i = 0; i < 3; ++i)
            bar.AddPanel();
        // A number without a panel is kept as given, not clamped: with three panels, 5 reads back
        // as 5 and every panel stays psText.
        bar.setPanelNumber(c.number);
        EXPECT_EQ(bar.PanelNumber(), c.number);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(bar.Panel(i)->Style(), c.styles[i]) << "panel " << i << " for " << c.number;
    }
}

// In the order the window's form description gives them, before its panels exist.
TEST(ZarnWriters, LoadedFromTheFormDescription) {
    SpyBar bar;
    bar.setPanelNumber(0);
    bar.setMax(9);
    bar.setMin(0);
    bar.setCaptionStyle(TZarnStatusBar::ssText);
    EXPECT_EQ(bar.PanelNumber(), 0);
    EXPECT_EQ(bar.Min(), 0);
    EXPECT_EQ(bar.Max(), 9);
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.CaptionStyle(), TZarnStatusBar::ssText);
    EXPECT_TRUE(bar.reported.empty());

    // A stored Position comes after Max and Min, and survives them.
    SpyBar loaded;
    // The range has to come first, as a later range write would send Position back to Min. The one
    // report is 42, from (5 - 2) * 100 / (9 - 2) = 42.8 rounded down, so the two range writes
    // reported nothing.
    loaded.setMax(9);
    loaded.setMin(2);
    loaded.setPosition(5);
    EXPECT_EQ(loaded.Position(), 5);
    EXPECT_EQ(loaded.reported, std::vector<int>{42});
}
