#include "app/unit1.h"
#include "bar_pixels.h"
#include "fake_clock.h"
#include "map_fixture.h"
#include "platform/error_report.h"

#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

constexpr std::int64_t at(int h, int m, int s, int ms) {
    return utcMsOf(2024, 6, 21) + ((h * 60 + m) * 60 + s) * std::int64_t(1000) + ms;
}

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
    SetErrorReportHandler([](const QString& error) { ADD_FAILURE() << error.toStdString(); });
    FakeClock clock(at(9, 5, 0, 4));
    TForm1 form(clock);
    form.Timer1->stop();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    for (std::int64_t t : {at(9, 5, 0, 4), at(9, 5, 0, 504), at(9, 5, 6, 4)}) {
        clock.set(t);
        form.Timer1Timer();
    }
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
    SetErrorReportHandler({});
}
