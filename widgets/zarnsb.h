// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A status bar with a progress bar in one of its panels and a caption drawn over the bar. It
// tells a listener when the whole percent changes; the other panels are ordinary panels.

#include "widgets/status_bar_base.h"
#include "widgets/zarn_rules.h"

#include <functional>

class TZarnStatusBar;

// Black or white, whichever reads better on `background`; system colours are resolved first.
TColor ContrastTextColor(TColor background);

// Called with the bar and its new whole percent.
using TProcentChange = std::function<void(TZarnStatusBar* Sender, int Percent)>;

class TZarnStatusBar : public TStatusBar {
    Q_OBJECT
public:
    using enum TShowStyle;
    using enum TZarnStatusbarStyle;

    explicit TZarnStatusBar(QWidget* parent = nullptr);

    // Writing a value equal to the stored one does nothing at all.
    TColor BarColor() const { return barColor_; }
    void setBarColor(TColor color);
    // Min < Max always: a Max not above Min, or a Min not below Max, is ignored. An accepted one
    // moves Position to Min.
    int Max() const { return max_; }
    void setMax(int value);
    int Min() const { return min_; }
    void setMin(int value);
    // Clamped into Min..Max. Draws the bar, then tells the listener, only when the whole percent
    // changes; never invalidates the bar.
    int Position() const { return position_; }
    void setPosition(int value);
    int Percent() const { return PercentOf(position_, min_, max_); }
    // The panel that carries the bar; -1 for none. A panel in range becomes owner-drawn.
    int PanelNumber() const { return panelNumber_; }
    void setPanelNumber(int number);
    // Starts empty.
    QString Caption() const { return caption_; }
    void setCaption(const QString& caption);
    TShowStyle CaptionStyle() const { return captionStyle_; }
    void setCaptionStyle(TShowStyle style);
    TZarnStatusbarStyle BarStyle() const { return barStyle_; }
    void setBarStyle(TZarnStatusbarStyle style);
    // On: the caption is centred on the filled part only, and the rest stays plain.
    bool CenterText() const { return centerText_; }
    void setCenterText(bool center);

    TProcentChange OnPercentChanged;

protected:
    void DrawPanel(TStatusPanel* panel, const TRect& rect) override;
    // Draws the bar into `rect`, the bar panel's rectangle; the next paint shows it.
    virtual void PaintBar(const TRect& rect);

private:
    void forcedRepaint();

    TRect panelRect_; // the bar panel as the last paint handed it over
    TRect lastRect_;  // the remainder of the last drawing
    int max_ = 100;
    int min_ = 0;
    int position_ = 0;
    int panelNumber_ = -1;
    TColor barColor_ = clBlue;
    QString caption_;
    TShowStyle captionStyle_ = ssPercent;
    TZarnStatusbarStyle barStyle_ = zsbColor;
    int lastPercent_ = 0; // the percent last drawn and reported
    bool centerText_ = false;
    bool forceRepaint_ = false;
};
