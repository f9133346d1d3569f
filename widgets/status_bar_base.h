// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A status bar: a row of panels along the bottom of a window. Text panels show their text;
// owner-drawn panels are handed to DrawPanel on every paint. Everything is painted into an image
// of the bar's own, so the canvas can be drawn on at any moment: what is drawn is shown by the
// next paint, which copies only the changed rectangle to the screen. The image also keeps what
// each text panel shows, so a paint draws a text panel again only when something about it has
// changed: the owner-drawn ones, a clock say, change far more often.

#include "widgets/canvas.h"
#include "widgets/colors.h"

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TStatusBar;

enum TAlignment : unsigned char { taLeftJustify, taRightJustify, taCenter };
enum TStatusPanelStyle : unsigned char { psText, psOwnerDraw };

class TStatusPanel {
public:
    QString Text() const { return text_; }
    void setText(const QString& text);
    TAlignment Alignment() const { return alignment_; }
    void setAlignment(TAlignment alignment);
    // The last panel reaches to the right end of the bar whatever its width.
    int Width() const { return width_; }
    void setWidth(int width);
    TStatusPanelStyle Style() const { return style_; }
    void setStyle(TStatusPanelStyle style);
    // Position in the bar, from 0 at the left.
    int Index() const { return index_; }

private:
    friend class TStatusBar;
    TStatusPanel(TStatusBar& owner, int index) : owner_(owner), index_(index) {}

    TStatusBar& owner_;
    int index_;
    QString text_;
    TAlignment alignment_ = taLeftJustify;
    int width_ = 50;
    TStatusPanelStyle style_ = psText;
};

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);
    ~TStatusBar() override;

    TStatusPanel* AddPanel();
    // Null when there is no panel of that index.
    TStatusPanel* Panel(int index) const;
    int PanelCount() const { return int(panels_.size()); }
    // Where the paint puts the panel: below a two-pixel strip, down to the bottom of the bar.
    TRect PanelRectOf(int index) const;

    // The bar's background colour.
    TColor Color() const { return color_; }
    void setColor(TColor color);

    // Height of a horizontal scroll bar in the bar's style; the last panel keeps that much at
    // its right end free for the window's resize corner.
    int ScrollBarHeight() const;

    // Drawing on it outside a paint asks for a paint of just what it changed.
    TCanvas& Canvas() { return canvas_; }

    // The whole bar is painted again, owner-drawn panels through DrawPanel.
    virtual void Invalidate();

    // Paints an owner-drawn panel instead of the plain fill, when assigned.
    std::function<void(TStatusBar* sender, TStatusPanel* panel, const TRect& rect)> OnDrawPanel;

protected:
    // Called for every owner-drawn panel on every paint, the canvas locked and set to the bar's
    // font and a solid button-face brush.
    virtual void DrawPanel(TStatusPanel* panel, const TRect& rect);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What a text panel's pixels in the image show.
    struct DrawnText {
        QString text;
        TRect rect;
        TAlignment alignment;
        bool operator==(const DrawnText&) const = default;
    };

    void paintPanels();
    void drawTextPanel(const TStatusPanel& panel, const TRect& rect);
    void fitBacking();
    void setStale();
    // The image no longer shows the text panels as drawn, where `area` (all of them: null) was
    // drawn over or everything they are drawn with changed.
    void forgetDrawnText(const QRect& area = {});

    std::vector<std::unique_ptr<TStatusPanel>> panels_;
    TColor color_ = clBtnFace;
    QImage backing_;
    TCanvas canvas_{backing_};
    std::vector<std::optional<DrawnText>> drawnText_; // by panel index
    bool stale_ = true; // the image must be painted anew before it is shown
    bool painting_ = false;
};
