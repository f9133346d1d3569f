// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/canvas.h"

#include <QImage>
#include <QRect>
#include <utility>

// Draws fills, clipped text and bevels into an image it does not own, gathering the touched area
// into one rectangle. Drawing calls take a nested lock: the outermost opens the painter, and its
// release closes it and passes the area to OnChange, so calls grouped under one lock give at most
// one report.
QRect ToQRect(const TRect& r) {
    return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

TCanvas::TCanvas(QImage& target) : target_(target) {}

void TCanvas::Lock() {
    if (depth_++ == 0) {
        changed_ = QRect();
        if (!target_.isNull() && !skipDrawing_)
            painter_.begin(&target_);
    }
}

QRect TCanvas::TakeChanged() {
    return std::exchange(changed_, QRect());
}

void TCanvas::Unlock() {
    QRect changed;
    if (--depth_ == 0) {
        if (painter_.isActive())
            painter_.end();
        changed = changed_;
    }
    // The painter is closed and the depth is 0 by now, so the listener may lock again; that would
    // reset changed_, hence the local copy.
    if (!changed.isEmpty() && OnChange)
        OnChange(changed);
}

void TCanvas::TextRect(const TRect& rect, int x, int y, const QString& text) {
    TCanvasLock lock(*this);
    if (!rect.HasArea() || !painter_.isActive())
        return;
    const QRect r = ToQRect(rect);
    if (Brush.Style == bsSolid)
        painter_.fillRect(r, ToQColor(Resolve(Brush.Color)));
    if (!text.isEmpty()) {
        painter_.save();
        painter_.setClipRect(r);
        painter_.setFont(Font.Face);
        painter_.setPen(ToQColor(Resolve(Font.Color)));
        const QFontMetrics fm = painter_.fontMetrics();
        // With x 60 and a text 41 wide, the text starts at 60 - 20 = 40.
        const int left = TextReference == trTopCenter ? x - fm.horizontalAdvance(text) / 2 : x;
        // Qt places text by its baseline, while y is the top of the line.
        painter_.drawText(QPoint(left, y + fm.ascent()), text);
        painter_.restore();
    }
    changed_ |= r;
}

void TCanvas::FillRect(const TRect& rect) {
    TCanvasLock lock(*this);
    if (!rect.HasArea() || !painter_.isActive() || Brush.Style != bsSolid)
        return;
    const QRect r = ToQRect(rect);
    painter_.fillRect(r, ToQColor(Resolve(Brush.Color)));
    changed_ |= r;
}

void TCanvas::DrawEdge(const TRect& rect, TEdge edge) {
    TCanvasLock lock(*this);
    if (!rect.HasArea() || !painter_.isActive())
        return;
    const QColor light = ToQColor(Resolve(clBtnHighlight));
    const QColor shadow = ToQColor(Resolve(clBtnShadow));
    const QColor& aboveLeft = edge == edRaisedInner ? light : shadow;
    const QColor& belowRight = edge == edRaisedInner ? shadow : light;
    const QRect r = ToQRect(rect);
    painter_.fillRect(QRect(r.left(), r.top(), r.width(), 1), aboveLeft);
    painter_.fillRect(QRect(r.left(), r.top(), 1, r.height()), aboveLeft);
    // Drawn after the top and left lines, so the top right and bottom left corners take the lower
    // right colour.
    painter_.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), belowRight);
    painter_.fillRect(QRect(r.right(), r.top(), 1, r.height()), belowRight);
    changed_ |= r;
}

QFontMetrics TCanvas::metrics() const {
    return target_.isNull() ? QFontMetrics(Font.Face) : QFontMetrics(Font.Face, &target_);
}

int TCanvas::TextWidth(const QString& text) const {
    const int dotsPerMeter = target_.isNull() ? 0 : target_.dotsPerMeterX();
    // The resolution is part of the key because the image behind the reference can change, and
    // widths depend on it.
    if (!lastWidth_ || lastWidth_->text != text || lastWidth_->dotsPerMeter != dotsPerMeter ||
        lastWidth_->face != Font.Face)
        lastWidth_ = Measured{Font.Face, text, dotsPerMeter, metrics().horizontalAdvance(text)};
    return lastWidth_->width;
}

int TCanvas::TextHeight(const QString&) const {
    return metrics().height();
}
