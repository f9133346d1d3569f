// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/zarnsb.h"

#include <QScopedValueRollback>

TColor ContrastTextColor(TColor background) {
    const TColor rgb = ColorToRGB(background);
    if (GreenOf(rgb) > 190)
        return clBlack;
    // Light enough overall: the sum is above half of 3 x 255.
    if (RedOf(rgb) + GreenOf(rgb) + BlueOf(rgb) >= 383)
        return clBlack;
    return clWhite;
}

TZarnStatusBar::TZarnStatusBar(QWidget* parent) : TStatusBar(parent) {}

void TZarnStatusBar::setBarColor(TColor color) {
    if (color == barColor_)
        return;
    barColor_ = color;
    forcedRepaint();
}

void TZarnStatusBar::setMax(int value) {
    if (value <= min_ || value == max_)
        return;
    max_ = value;
    setPosition(min_);
}

void TZarnStatusBar::setMin(int value) {
    if (value >= max_ || value == min_)
        return;
    min_ = value;
    setPosition(value);
}

void TZarnStatusBar::setPosition(int value) {
    if (value < min_)
        value = min_;
    if (value > max_)
        value = max_;
    if (value == position_)
        return;
    position_ = value;
    const int percent = Percent();
    if (percent == lastPercent_)
        return;
    lastPercent_ = percent;
    PaintBar(panelRect_);
    if (OnPercentChanged)
        OnPercentChanged(this, percent);
}

void TZarnStatusBar::setPanelNumber(int number) {
    if (number == panelNumber_)
        return;
    panelNumber_ = number;
    if (TStatusPanel* panel = Panel(number))
        panel->setStyle(psOwnerDraw);
    // The old panel is no longer the bar's: nothing is drawn until the new one has been painted.
    panelRect_ = {};
    Invalidate();
}

void TZarnStatusBar::setCaption(const QString& caption) {
    if (caption == caption_)
        return;
    caption_ = caption;
    Invalidate();
    forcedRepaint();
}

void TZarnStatusBar::setCaptionStyle(TShowStyle style) {
    if (style == captionStyle_)
        return;
    captionStyle_ = style;
    Invalidate();
    forcedRepaint();
}

void TZarnStatusBar::setBarStyle(TZarnStatusbarStyle style) {
    if (style == barStyle_)
        return;
    barStyle_ = style;
    Invalidate();
    forcedRepaint();
}

void TZarnStatusBar::setCenterText(bool center) {
    if (center == centerText_)
        return;
    centerText_ = center;
    Invalidate();
    forcedRepaint();
}

void TZarnStatusBar::forcedRepaint() {
    const QScopedValueRollback forcing(forceRepaint_, true);
    PaintBar(panelRect_);
}

void TZarnStatusBar::DrawPanel(TStatusPanel* panel, const TRect& rect) {
    TStatusBar::DrawPanel(panel, rect);
    if (panel->Index() != panelNumber_)
        return;
    panelRect_ = rect;
    PaintBar(rect);
}

void TZarnStatusBar::PaintBar(const TRect& rect) {
    const TRect working = WorkingRect(rect, PanelCount() - 1 == panelNumber_, ScrollBarHeight());
    const int percent = Percent();
    const QString text = CaptionText(captionStyle_, caption_, percent);
    TCanvas& canvas = Canvas();
    TCanvasLock lock(canvas);

    // The edged bar keeps the brush it finds: button face after a paint or a drawing.
    if (barStyle_ == zsbColor)
        canvas.Brush.Color = barColor_;
    canvas.Brush.Style = bsSolid;
    canvas.Font.Color =
        ContrastTextColor(canvas.Resolve(barStyle_ == zsbColor ? barColor_ : canvas.Brush.Color));

    const TRect filled = FilledRect(working, percent);
    // Only a drawing with no filled part may be skipped: a filled part that coincides with the
    // last remainder is a bar gone from empty to full, and must be shown.
    if (filled == lastRect_ && !forceRepaint_ && !filled.HasArea())
        return;

    const TRect remainder = RemainderRect(working, filled);
    // Measuring the caption is the dear part of a drawing. Where nothing would show, it is left
    // out: before the bar panel is first painted, or while the whole bar waits to be painted anew.
    const bool shows = canvas.Drawing() && (filled.HasArea() || remainder.HasArea());
    int x = 0, y = 0;
    canvas.TextReference = centerText_ ? trTopCenter : trTopLeft;
    if (shows && centerText_) {
        x = filled.Left + (filled.Right - filled.Left) / 2;
        y = CenteredStart(filled.Top, filled.Bottom, canvas.TextHeight(QStringLiteral("Wg")));
    } else if (shows) {
        // One caption centred on the whole bar; each part shows its own slice of it.
        x = CenteredStart(working.Left, working.Right, canvas.TextWidth(text));
        y = CenteredStart(working.Top, working.Bottom, canvas.TextHeight(text));
    }
    canvas.TextRect(filled, x, y, text);

    canvas.Brush.Color = clBtnFace;
    if (barStyle_ == zsbColor)
        canvas.Font.Color = ContrastTextColor(canvas.Resolve(Color()));
    if (centerText_)
        canvas.FillRect(remainder);
    else
        canvas.TextRect(remainder, x, y, text);

    lastRect_ = remainder;
    if (barStyle_ == zsbEdged && lastPercent_ > 0)
        canvas.DrawEdge(filled, edRaisedInner);
}
