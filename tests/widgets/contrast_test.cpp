// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/colors.h"
#include "widgets/zarnsb.h"

#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

namespace {

// The application's palette with another button face, for as long as it lives.
class ButtonFace {
public:
    // The old palette is copied first because setPalette changes the whole application, and later
    // tests would otherwise run with this face.
    explicit ButtonFace(QColor face) : saved_(QApplication::palette()) {
        QPalette p = saved_;
        p.setColor(QPalette::Button, face);
        QApplication::setPalette(p);
    }
    ~ButtonFace() { QApplication::setPalette(saved_); }

private:
    QPalette saved_;
};

} // namespace

// Rows come in pairs one step either side of a limit. With red and blue at 0, green 191 takes
// black text and 190 takes white. With green at 190 or less the channel sum decides: 0 + 190 + 193
// = 383 takes black, 382 takes white.
TEST(Contrast, Boundaries) {
    const struct {
        TColor background, text;
    } cases[] = {
        {clBlue, clWhite},
        {clBlack, clWhite},
        {clWhite, clBlack},
        {RGBColor(0, 191, 0), clBlack}, // green alone decides
        {RGBColor(0, 190, 0), clWhite},
        {RGBColor(0, 190, 192), clWhite}, // sum 382
        {RGBColor(0, 190, 193), clBlack}, // sum 383
        {RGBColor(255, 0, 128), clBlack}, // sum 383, green low
        {RGBColor(255, 0, 127), clWhite}, // sum 382
        {RGBColor(212, 208, 200), clBlack},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContrastTextColor(c.background), c.text) << std::hex << c.background;
}

TEST(Contrast, SystemColourReadsAsTheColourItStandsFor) {
    const struct {
        QColor face;
        TColor text;
    } cases[] = {{QColor(212, 208, 200), clBlack}, {QColor(40, 40, 60), clWhite}};
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so the saved palette is back before the next face is set
        // and before the checks after the loop.
        ButtonFace face(c.face);
        EXPECT_EQ(ColorToRGB(clBtnFace), FromQColor(c.face));
        EXPECT_EQ(ContrastTextColor(clBtnFace), c.text) << c.face.name().toStdString();
    }
    for (TColor system : {clBtnFace, clBtnShadow, clBtnHighlight, clWindowText})
        EXPECT_EQ(ContrastTextColor(system), ContrastTextColor(ColorToRGB(system)));
}

// The palette's twelve channel values all differ, so a swapped role or channel shows. It is passed
// in, which keeps the application's own palette out of the result. Plain colours come back
// unchanged, and the flag with 99, which matches no system colour, gives black.
TEST(Contrast, ColorToRGB) {
    QPalette p;
    p.setColor(QPalette::Button, QColor(1, 2, 3));
    p.setColor(QPalette::Dark, QColor(4, 5, 6));
    p.setColor(QPalette::Light, QColor(7, 8, 9));
    p.setColor(QPalette::WindowText, QColor(10, 11, 12));
    const struct {
        TColor in, out;
    } cases[] = {
        {clBtnFace, RGBColor(1, 2, 3)},
        {clBtnShadow, RGBColor(4, 5, 6)},
        {clBtnHighlight, RGBColor(7, 8, 9)},
        {clWindowText, RGBColor(10, 11, 12)},
        {clBlue, clBlue},
        {0x00123456, 0x00123456},
        {SystemColorFlag | 99, clBlack},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColorToRGB(c.in, p), c.out) << std::hex << c.in;
    // The named colours are the colours their names say; the system ones need resolving.
    EXPECT_EQ(ToQColor(clBlue), QColor(Qt::blue));
    EXPECT_EQ(ToQColor(clWhite), QColor(Qt::white));
    EXPECT_EQ(ToQColor(clBlack), QColor(Qt::black));
    for (TColor system : {clBtnFace, clBtnShadow, clBtnHighlight, clWindowText})
        EXPECT_TRUE(IsSystemColor(system)) << std::hex << system;
    // White has every channel full, and even that must not be taken for the system flag.
    for (TColor plain : {clBlue, clWhite, clBlack, RGBColor(255, 255, 255)})
        EXPECT_FALSE(IsSystemColor(plain)) << std::hex << plain;
}
