// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An image control: shows its own picture stretched over the whole control, without keeping the
// aspect ratio. The picture has a size of its own; drawing into it scales the source to fit.

#include <QImage>
#include <QWidget>

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    // The picture as drawn so far; made when first needed (see StretchDraw).
    const QImage& Picture() const;
    // Replaces the picture as it is, at its own size (for pictures that are not drawn into).
    void setPicture(QImage picture);
    // Scales `source` onto the whole picture; an empty picture is first made at the control's size.
    // The source covers the picture whole, so only the source is kept until the picture is needed:
    // a map drawn at one size and redrawn at another before it is shown costs nothing.
    void StretchDraw(const QImage& source);
    // Gives the picture a new size (0 x 0 too); its contents are redrawn by the next StretchDraw.
    void SetPictureSize(int width, int height);

    // The picture `source` scaled as a paint of the whole control scales it, at `size` (logical
    // pixels) and `devicePixelRatio`, the first paint's: made ahead of time, on any thread.
    static QImage ScaledForPaint(const QImage& source, QSize size, qreal devicePixelRatio);
    // Gives the next paint `scaled`, made by ScaledForPaint from `source`, to copy instead of
    // scaling the picture itself, if the picture is still `source` and the control still of that
    // size. Kept for one paint only.
    void setScaledForPaint(const QImage& source, QImage scaled);

    // Colour of the bottom-left pixel is drawn transparent.
    void setTransparent(bool transparent);
    // Takes the size of the picture (in logical pixels).
    void setAutoSize(bool autoSize);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void pictureChanged();

    QSize size_;             // of the picture
    bool sized_ = false;     // a picture of 0 x 0 that was asked for is not an empty one
    QImage source_;          // last drawn over the whole picture; none: the picture is white
    mutable QImage picture_; // source_ at size_, made on demand
    mutable bool stale_ = false;
    QImage scaled_;         // see setScaledForPaint
    qint64 scaledFrom_ = 0; // the cache key of the picture it was made from
    bool transparent_ = false;
    bool autoSize_ = false;
};
