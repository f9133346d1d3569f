// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/colors.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

// Resolves system colours against a palette and carries colours between TColor and Qt's QColor.
TColor ColorToRGB(TColor color, const QPalette& palette) {
    if (!IsSystemColor(color))
        return color;
    switch (color) {
    case clWindowText:
        return FromQColor(palette.color(QPalette::WindowText));
    case clBtnFace:
        return FromQColor(palette.color(QPalette::Button));
    case clBtnShadow:
        return FromQColor(palette.color(QPalette::Dark));
    case clBtnHighlight:
        return FromQColor(palette.color(QPalette::Light));
    default:
        return clBlack;
    }
}

TColor ColorToRGB(TColor color) {
    return ColorToRGB(color, QGuiApplication::palette());
}

// Expects a resolved colour: clBtnFace passed as it is would give red 15, its index, with green
// and blue 0.
QColor ToQColor(TColor rgb) {
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

// Alpha is dropped, as TColor has no place for it.
TColor FromQColor(const QColor& color) {
    return RGBColor(color.red(), color.green(), color.blue());
}
