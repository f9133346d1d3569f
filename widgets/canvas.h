// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A drawing surface over an image, with the few operations the status bar draws with: solid
// fills, text clipped to a rectangle, text measures, a one-pixel bevel, and a lock that nests.
// Colours are TColor values; system colours are resolved with the canvas's palette.

#include "widgets/colors.h"
#include "widgets/rect.h"

#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class QImage;

QRect ToQRect(const TRect& r);

enum TBrushStyle : unsigned char { bsSolid, bsClear };

struct TBrush {
    TColor Color = clBtnFace;
    TBrushStyle Style = bsSolid;
};

struct TFont {
    QFont Face;
    TColor Color = clWindowText;
};

// Where TextRect puts the text's reference point: its top left corner or its top centre.
enum TTextReference : unsigned char { trTopLeft, trTopCenter };

enum TEdge : unsigned char {
    edRaisedInner, // light above and left, shadow below and right
    edSunkenOuter, // shadow above and left, light below and right
};

class TCanvas {
public:
    // Draws into `target`, which must outlive the canvas and keep its size while locked.
    explicit TCanvas(QImage& target);

    TBrush Brush;
    TFont Font;
    TTextReference TextReference = trTopLeft;

    void setPalette(const QPalette& palette) { palette_ = palette; }
    TColor Resolve(TColor color) const { return ColorToRGB(color, palette_); }

    // Holds the painter open and gathers what is drawn until the outermost Unlock. Locks nest
    // (every drawing call takes one too); a depth count is all it needs, since only the UI
    // thread draws.
    void Lock();
    void Unlock();
    bool Locked() const { return depth_ > 0; }
    // While set, the drawing calls draw nothing: for an owner that is about to paint everything
    // over anyway. Read when the outermost lock is taken.
    void setSkipDrawing(bool skip) { skipDrawing_ = skip; }
    // While locked: whether the drawing calls draw (not while skipping, nor into a null image).
    bool Drawing() const { return painter_.isActive(); }
    // What has been drawn since the outermost Lock or since the last call; forgets it, so that it
    // is not reported at Unlock either.
    QRect TakeChanged();

    // Fills `rect` with the brush (when solid), then draws `text` in the font colour at (x, y),
    // clipped to `rect`.
    void TextRect(const TRect& rect, int x, int y, const QString& text);
    void FillRect(const TRect& rect);
    void DrawEdge(const TRect& rect, TEdge edge);
    int TextWidth(const QString& text) const;
    int TextHeight(const QString& text) const;

    // What was drawn since the outermost Lock, reported at the outermost Unlock.
    std::function<void(const QRect&)> OnChange;

private:
    QFontMetrics metrics() const;

    QImage& target_;
    QPainter painter_;
    QPalette palette_;
    int depth_ = 0;
    bool skipDrawing_ = false;
    QRect changed_;
    // The last width measured: a caption is measured several times a second, and shaping the
    // text anew each time costs more than everything else about it.
    struct Measured {
        QFont face;
        QString text;
        int dotsPerMeter = 0;
        int width = 0;
    };
    mutable std::optional<Measured> lastWidth_;
};

// Holds the canvas lock for a scope.
class TCanvasLock {
public:
    explicit TCanvasLock(TCanvas& canvas) : canvas_(canvas) { canvas_.Lock(); }
    ~TCanvasLock() { canvas_.Unlock(); }
    TCanvasLock(const TCanvasLock&) = delete;
    TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
    TCanvas& canvas_;
};
