// SPDX-License-Identifier: GPL-3.0-or-later
#include "bar_pixels.h"
#include "spy_bar.h"

#include <QProxyStyle>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr TColor green = RGBColor(0, 160, 0);
constexpr TColor blue = RGBColor(0, 0, 255);

// A style whose horizontal scroll bars are 16 pixels high.
class ScrollBar16 : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        return metric == PM_ScrollBarExtent ? 16 : QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// A bar 19 pixels high with panels of these widths, the bar in panel `number`, bold 13-pixel
// text, and a listener painting owner-drawn panels green before the bar is drawn over them.
struct Bar {
    Bar(std::vector<int> widths, int number, int width = 632) {
        QFont font = bar.font();
        font.setPixelSize(13);
        font.setBold(true);
        bar.setFont(font);
        bar.setStyle(&style);
        bar.resize(width, 19);
        for (int w : widths)
            bar.AddPanel()->setWidth(w);
        bar.setPanelNumber(number);
        bar.setCaptionStyle(TZarnStatusBar::ssNone);
        bar.OnDrawPanel = [](TStatusBar* sender, TStatusPanel*, const TRect& rect) {
            TCanvas& canvas = sender->Canvas();
            const TColor brush = canvas.Brush.Color;
            canvas.Brush.Color = green;
            canvas.FillRect(rect);
            canvas.Brush.Color = brush;
        };
    }
    TColor face() const { return ColorToRGB(clBtnFace, bar.palette()); }
    QImage shot() { return Shot(bar); }

    ScrollBar16 style;
    SpyBar bar;
};

// Rows of the panels, below the two-pixel strip at the top.
QRect Columns(int left, int right) {
    return QRect(QPoint(left, 2), QPoint(right - 1, 18));
}

} // namespace

TEST(ZarnRender, FilledPartEndsAtItsColumn) {
    const struct {
        std::vector<int> widths;
        int number, width, position;
        int left, filledEnd, remainderEnd, panelEnd;
    } cases[] = {
        {{120, 100, 50}, 0, 632, 33, 0, 39, 120, 120},
        {{120, 100, 50}, 0, 632, 0, 0, 0, 120, 120},
        {{120, 100, 50}, 0, 632, 100, 0, 120, 120, 120},
        {{120, 100, 50}, 1, 632, 50, 120, 170, 220, 220},
        // The last panel leaves the scroll-bar strip at its right end alone.
        {{200, 100, 50}, 2, 500, 50, 300, 392, 484, 500},
        {{200, 100, 50}, 2, 500, 100, 300, 484, 484, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "panel " << c.number << " at " << c.position);
        Bar b(c.widths, c.number, c.width);
        b.bar.setPosition(c.position);
        const QImage image = b.shot();
        EXPECT_TRUE(AllOf(image, QRect(0, 0, c.width, 2), b.face()));
        EXPECT_TRUE(AllOf(image, Columns(c.left, c.filledEnd), blue));
        EXPECT_TRUE(AllOf(image, Columns(c.filledEnd, c.remainderEnd), b.face()));
        EXPECT_TRUE(AllOf(image, Columns(c.remainderEnd, c.panelEnd), green));
        EXPECT_EQ(CountOf(image, image.rect(), blue), (c.filledEnd - c.left) * 17);
    }
}

TEST(ZarnRender, TextReadsOnEachPart) {
    const struct {
        TColor barColor, filledText;
    } cases[] = {
        {clBlue, clWhite}, {RGBColor(255, 255, 0), clBlack}, {RGBColor(90, 0, 0), clWhite}};
    for (const auto& c : cases) {
        Bar b({120, 100, 50}, 0);
        b.bar.setBarColor(c.barColor);
        b.bar.setCaptionStyle(TZarnStatusBar::ssText);
        b.bar.setCaption(QStringLiteral("HHHHHHHHHHHH"));
        b.bar.setPosition(50);
        const QImage image = b.shot();
        EXPECT_LT(Distance(Ink(image, Columns(0, 60), c.barColor), c.filledText), 60)
            << std::hex << c.barColor;
        EXPECT_LT(Distance(Ink(image, Columns(60, 120), b.face()), ContrastTextColor(b.face())),
                  60);
    }
}

TEST(ZarnRender, CenterText) {
    const struct {
        bool center;
        int position;
        int textCentre; // -1: no text anywhere
        bool remainderPlain;
    } cases[] = {
        {false, 50, 60, false}, // over the whole bar, a slice in each part
        {true, 50, 30, true},   // over the filled part only
        {true, 0, -1, true},
        {false, 0, 60, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "centred " << c.center << " at " << c.position);
        Bar b({120, 100, 50}, 0);
        b.bar.setCaptionStyle(TZarnStatusBar::ssText);
        b.bar.setCaption(QStringLiteral("HHHH"));
        b.bar.setCenterText(c.center);
        b.bar.setPosition(c.position);
        const QImage image = b.shot();
        const int split = c.position * 120 / 100;
        const QRect inFilled = split > 0 ? InkColumns(image, Columns(0, split), blue) : QRect();
        const QRect inRemainder = InkColumns(image, Columns(split, 120), b.face());
        EXPECT_EQ(inRemainder.isNull() || c.position == 0, c.remainderPlain || c.position == 0);
        const QRect text = inFilled.united(inRemainder);
        if (c.textCentre < 0) {
            EXPECT_TRUE(text.isNull());
            continue;
        }
        ASSERT_FALSE(text.isNull());
        EXPECT_NEAR((text.left() + text.right() + 1) / 2.0, c.textCentre, 1.5);
        if (!c.center && split > 0) {
            EXPECT_FALSE(inFilled.isNull());
            EXPECT_FALSE(inRemainder.isNull());
        }
    }
}

TEST(ZarnRender, EdgedBarHasABevelAboveZero) {
    for (int position : {50, 0}) {
        SCOPED_TRACE(position);
        Bar b({120, 100, 50}, 0);
        b.bar.OnDrawPanel = {};
        b.bar.setBarStyle(TZarnStatusBar::zsbEdged);
        b.bar.setBarColor(RGBColor(255, 0, 0)); // no effect in this style
        b.bar.setPosition(position);
        const QImage image = b.shot();
        const TColor light = ColorToRGB(clBtnHighlight, b.bar.palette());
        const TColor shadow = ColorToRGB(clBtnShadow, b.bar.palette());
        const int end = position * 120 / 100;
        if (end > 0) {
            EXPECT_TRUE(AllOf(image, QRect(0, 2, end - 1, 1), light));
            EXPECT_TRUE(AllOf(image, QRect(0, 2, 1, 16), light));
            EXPECT_TRUE(AllOf(image, QRect(0, 18, end, 1), shadow));
            EXPECT_TRUE(AllOf(image, QRect(end - 1, 3, 1, 16), shadow));
            EXPECT_TRUE(AllOf(image, QRect(1, 3, end - 2, 15), b.face()));
        }
        EXPECT_TRUE(AllOf(image, Columns(end, 120), b.face()));
    }
}

// Each caption style draws the same as the text it stands for.
TEST(ZarnRender, CaptionByStyle) {
    const struct {
        TShowStyle style;
        const char* shown;
    } cases[] = {{TZarnStatusBar::ssBoth, "Load45%"},
                 {TZarnStatusBar::ssPercent, "45%"},
                 {TZarnStatusBar::ssText, "Load"},
                 {TZarnStatusBar::ssNone, ""}};
    for (const auto& c : cases) {
        Bar b({120, 100, 50}, 0), reference({120, 100, 50}, 0);
        b.bar.setCaption(QStringLiteral("Load"));
        b.bar.setCaptionStyle(c.style);
        b.bar.setPosition(45);
        reference.bar.setCaption(QString::fromLatin1(c.shown));
        reference.bar.setCaptionStyle(TZarnStatusBar::ssText);
        reference.bar.setPosition(45);
        EXPECT_EQ(b.shot(), reference.shot()) << c.shown;
    }
    Bar blank({120, 100, 50}, 0);
    blank.bar.setPosition(45);
    EXPECT_TRUE(AllOf(blank.shot(), Columns(0, 54), blue));
}

// A Position write draws the bar panel straight onto the screen; nothing else is repainted.
TEST(ZarnRender, PositionShowsAtOnce) {
    Bar b({120, 100, 50}, 0);
    b.bar.setCaptionStyle(TZarnStatusBar::ssText);
    b.bar.setCaption(QStringLiteral("9:05:06 UTC"));
    b.shot();
    b.bar.resetCounts();
    b.bar.setPosition(70);
    EXPECT_EQ(b.bar.invalidations, 0);
    EXPECT_EQ(b.bar.drawings, 1);
    const QImage image = b.shot();
    EXPECT_EQ(b.bar.drawings, 1) << "showing it drew nothing more";
    EXPECT_FALSE(InkColumns(image, Columns(0, 84), blue).isNull());
    EXPECT_EQ(PixelAt(image, 83, 2), blue);
    EXPECT_EQ(PixelAt(image, 84, 2), b.face());
}

TEST(ZarnRender, PaintWithNothingChangedDrawsInFull) {
    Bar b({120, 100, 50}, 0);
    b.bar.setCaptionStyle(TZarnStatusBar::ssText);
    b.bar.setCaption(QStringLiteral("9:05:06 UTC"));
    b.bar.setPosition(40);
    const QImage first = b.shot();
    b.bar.resetCounts();
    b.bar.Invalidate();
    EXPECT_EQ(b.shot(), first);
    EXPECT_EQ(b.bar.drawings, 1);
}

// From empty straight to full: the filled part is the last remainder, and is drawn all the same.
TEST(ZarnRender, EmptyToFull) {
    Bar b({120, 100, 50}, 0);
    b.shot();
    b.bar.setPosition(100);
    EXPECT_TRUE(AllOf(b.shot(), Columns(0, 120), blue));
    b.bar.Invalidate();
    EXPECT_TRUE(AllOf(b.shot(), Columns(0, 120), blue));
}

TEST(ZarnRender, BarFollowsPanelNumber) {
    const struct {
        int number;
        int left, filledEnd; // at 80 %; no bar when negative
    } cases[] = {{1, 120, 200}, {5, 0, -10}, {-1, 0, -10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        Bar b({120, 100, 50}, 0);
        b.bar.setPosition(50);
        b.shot();
        b.bar.setPanelNumber(c.number);
        b.bar.setPosition(80); // before the bar's new panel has been painted
        EXPECT_TRUE(AllOf(b.shot(), Columns(0, 120), green)) << "panel 0 keeps only the listener's";
        b.bar.setPosition(90);
        const QImage image = b.shot();
        EXPECT_TRUE(AllOf(image, Columns(0, 120), green));
        EXPECT_TRUE(AllOf(image, Columns(c.left, c.filledEnd + 10), blue));
        EXPECT_EQ(CountOf(image, image.rect(), blue), (c.filledEnd + 10 - c.left) * 17);
    }
}

// Text panels are kept between paints while nothing about them changes, and are drawn again
// wherever something was drawn over them: at every step the bar looks as a bar painted afresh.
TEST(ZarnRender, TextPanelsAsIfPaintedAfresh) {
    const auto setUp = [](Bar& b, const QString& caption) {
        b.bar.setCaptionStyle(TZarnStatusBar::ssText);
        b.bar.Panel(1)->setText(QStringLiteral("K6XYZ"));
        b.bar.Panel(2)->setText(QStringLiteral(" Far away"));
        b.bar.Panel(1)->setAlignment(taCenter);
        b.bar.setCaption(caption);
        b.bar.setPosition(30);
    };
    const auto afresh = [&](const QString& caption) {
        Bar fresh({120, 100, 50}, 0);
        setUp(fresh, caption);
        return fresh.shot();
    };
    Bar b({120, 100, 50}, 0);
    setUp(b, QStringLiteral("9:05:06 UTC"));
    EXPECT_EQ(b.shot(), afresh(QStringLiteral("9:05:06 UTC")));

    b.bar.setCaption(QStringLiteral("9:05:07 UTC")); // the clock ticks, the texts stay
    EXPECT_EQ(b.shot(), afresh(QStringLiteral("9:05:07 UTC")));

    // Drawn over from outside a paint: shown at once, then painted over by the next paint.
    TCanvas& canvas = b.bar.Canvas();
    canvas.Brush = {blue, bsSolid};
    canvas.FillRect({150, 2, 400, 19});
    EXPECT_TRUE(AllOf(b.shot(), Columns(150, 400), blue));
    b.bar.setCaption(QStringLiteral("9:05:08 UTC"));
    EXPECT_EQ(b.shot(), afresh(QStringLiteral("9:05:08 UTC")));

    // An owner-drawn panel that once draws beyond its own rectangle, over the text panel before
    // it, which is drawn again at the next paint.
    b.bar.Panel(2)->setStyle(psOwnerDraw);
    bool beyond = true;
    b.bar.OnDrawPanel = [&](TStatusBar* sender, TStatusPanel* panel, const TRect& rect) {
        TCanvas& c = sender->Canvas();
        const TBrush brush = c.Brush;
        c.Brush = {green, bsSolid};
        c.FillRect(beyond && panel->Index() == 2 ? TRect{150, rect.Top, rect.Right, rect.Bottom}
                                                 : rect);
        c.Brush = brush;
    };
    b.bar.Invalidate();
    EXPECT_TRUE(AllOf(b.shot(), Columns(150, 400), green));
    beyond = false;
    b.bar.Invalidate();
    Bar fresh({120, 100, 50}, 0);
    setUp(fresh, QStringLiteral("9:05:08 UTC"));
    fresh.bar.Panel(2)->setStyle(psOwnerDraw);
    EXPECT_EQ(b.shot(), fresh.shot());
}
