// SPDX-License-Identifier: GPL-3.0-or-later
// The image control's picture scaled ahead of its first paint: the same pixels as scaling it in
// the paint, and used only while it fits.
#include "widgets/image_control.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

// A picture with detail in every pixel, as a map has: smoothing shows in every one.
QImage detailedPicture(QSize size) {
    QImage picture(size, QImage::Format_BGR888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * y) % 251, (x ^ y) % 256));
    return picture;
}

// The control as it paints itself onto a surface of this pixel ratio.
QImage painted(TImage& control, qreal ratio) {
    QImage surface((QSizeF(control.size()) * ratio).toSize(), QImage::Format_RGB32);
    surface.setDevicePixelRatio(ratio);
    surface.fill(Qt::gray);
    control.render(&surface);
    return surface;
}

} // namespace

TEST(ImageControl, PictureScaledAheadPaintsAsThePaintScalesIt) {
    const QImage map = detailedPicture({900, 450});
    // The window's map at the pixel ratios a screen has; at 1.5 an even height, or no whole
    // number of pixels fits it.
    const struct {
        qreal ratio;
        QSize size;
    } cases[] = {{1, {632, 409}}, {2, {632, 409}}, {1.5, {632, 410}}};
    for (const auto& [ratio, size] : cases) {
        SCOPED_TRACE(ratio);
        TImage control;
        control.resize(size);
        control.SetPictureSize(map.width(), map.height());
        control.StretchDraw(map);
        const QImage scaledInPaint = painted(control, ratio);
        control.setScaledForPaint(map, TImage::ScaledForPaint(map, control.size(), ratio));
        EXPECT_EQ(painted(control, ratio), scaledInPaint);
    }
}

TEST(ImageControl, PictureScaledAheadOnlyWhileItFits) {
    const QImage map = detailedPicture({90, 45});
    const QImage other = detailedPicture({90, 45});
    // Stands for the scaled picture: one colour, so that its use shows.
    auto marked = [](QSize logical, qreal ratio) {
        QImage scaled((QSizeF(logical) * ratio).toSize(), QImage::Format_RGB32);
        scaled.setDevicePixelRatio(ratio);
        scaled.fill(Qt::magenta);
        return scaled;
    };
    const struct {
        const char* what;
        QSize size; // of the control
        const QImage& madeFrom;
        QSize madeAt;
        qreal madeRatio;
        qreal paintRatio;
        bool used;
    } cases[] = {
        {"fits", {63, 41}, map, {63, 41}, 1, 1, true},
        {"fits at twice the pixels", {63, 41}, map, {63, 41}, 2, 2, true},
        {"fits at a fractional ratio", {64, 42}, map, {64, 42}, 1.5, 1.5, true},
        {"no whole number of pixels", {63, 41}, map, {63, 41}, 1.5, 1.5, false},
        {"from another picture", {63, 41}, other, {63, 41}, 1, 1, false},
        {"for another size", {63, 41}, map, {64, 41}, 1, 1, false},
        {"for another pixel ratio", {63, 41}, map, {63, 41}, 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TImage control;
        control.resize(c.size);
        control.SetPictureSize(map.width(), map.height());
        control.StretchDraw(map);
        const QImage scaledInPaint = painted(control, c.paintRatio);
        control.setScaledForPaint(c.madeFrom, marked(c.madeAt, c.madeRatio));
        const QImage first = painted(control, c.paintRatio);
        if (c.used) {
            EXPECT_EQ(first.pixelColor(first.width() / 2, first.height() / 2), QColor(Qt::magenta));
        } else {
            EXPECT_EQ(first, scaledInPaint);
        }
        EXPECT_EQ(painted(control, c.paintRatio), scaledInPaint) << "kept for one paint only";
    }
}

TEST(ImageControl, NothingScaledAheadWithoutAPictureOrASize) {
    EXPECT_TRUE(TImage::ScaledForPaint(QImage(), {632, 409}, 1).isNull());
    EXPECT_TRUE(TImage::ScaledForPaint(detailedPicture({9, 4}), {0, 409}, 1).isNull());
}
