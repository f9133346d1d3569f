// SPDX-License-Identifier: GPL-3.0-or-later
#include "bar_pixels.h"
#include "map_fixture.h"
#include "window_fixture.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

// The bar on its own, set up as the window sets up its own, showing `caption` at `position`.
QImage ReferenceBar(const TZarnStatusBar& like, const QString& caption, int position) {
    TZarnStatusBar bar;
    bar.setFont(like.font());
    bar.setPalette(like.palette());
    bar.resize(like.size());
    bar.AddPanel()->setWidth(120);
    bar.AddPanel();
    bar.setPanelNumber(0);
    bar.setMax(9);
    bar.setCaptionStyle(TZarnStatusBar::ssText);
    bar.setCaption(caption);
    bar.setPosition(position);
    return Shot(bar);
}

} // namespace

// After the ticks at seconds 0 and 6 of a slot, panel 0 shows the UTC time over a bar two
// thirds full.
TEST(StatusBarInWindow, ClockOverTheSlotProgress) {
    MapFolder folder;
    TestWindow w(TestDayAt(9, 5, 0, 4));
    TForm1& form = *w.form;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    for (std::int64_t t : {TestDayAt(9, 5, 0, 4), TestDayAt(9, 5, 0, 504), TestDayAt(9, 5, 6, 4)})
        w.TickAt(t);
    TZarnStatusBar& bar = *form.StatusBar;
    EXPECT_EQ(bar.Caption(), QStringLiteral("9:05:06 UTC"));
    EXPECT_EQ(bar.Percent(), 66);

    const QImage shown = Shot(form).copy(bar.geometry());
    const QRect panel0(0, 0, 120, 19);
    EXPECT_EQ(shown.copy(panel0), ReferenceBar(bar, bar.Caption(), 6).copy(panel0));
    const TColor blue = RGBColor(0, 0, 255);
    EXPECT_GT(CountOf(shown, QRect(78, 2, 1, 17), blue), 0);
    EXPECT_EQ(CountOf(shown, QRect(79, 0, 41, 19), blue), 0);
    EXPECT_LT(Distance(Ink(shown, QRect(0, 2, 79, 17), blue), clWhite), 60);
    const TColor face = ColorToRGB(clBtnFace, bar.palette());
    EXPECT_LT(Distance(Ink(shown, QRect(79, 2, 41, 17), face), clBlack), 60);
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join(QLatin1Char('\n')).toStdString();
}
