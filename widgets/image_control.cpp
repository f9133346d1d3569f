// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/image_control.h"

#include <QPainter>
#include <cmath>
#include <utility>

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::setPicture(QImage picture) {
    if (transparent_ && !picture.isNull()) {
        const QRgb key = picture.pixel(0, picture.height() - 1);
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                if ((row[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                    row[x] = 0;
        }
    }
    size_ = picture.size();
    sized_ = true;
    source_ = std::move(picture);
    pictureChanged();
}

void TImage::StretchDraw(const QImage& source) {
    if (!sized_) {
        size_ = size();
        sized_ = true;
    }
    source_ = source;
    pictureChanged();
}

void TImage::SetPictureSize(int width, int height) {
    if (sized_ && size_ == QSize(width, height))
        return;
    size_ = QSize(width, height);
    sized_ = true;
    source_ = QImage();
    pictureChanged();
}

const QImage& TImage::Picture() const {
    if (!stale_)
        return picture_;
    stale_ = false;
    if (size_.isEmpty()) {
        picture_ = QImage();
    } else if (source_.size() == size_) {
        picture_ = source_; // one picture pixel per source pixel: shared, not copied
    } else {
        picture_ = QImage(size_, QImage::Format_RGB32);
        picture_.fill(Qt::white);
        if (!source_.isNull())
            QPainter(&picture_).drawImage(picture_.rect(), source_);
    }
    return picture_;
}

void TImage::setTransparent(bool transparent) {
    transparent_ = transparent;
    setPicture(Picture());
}

void TImage::setAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    pictureChanged();
}

void TImage::pictureChanged() {
    picture_ = QImage();
    stale_ = true;
    if (autoSize_ && !size_.isEmpty())
        resize(size_);
    // A full picture covers the control: nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent, !size_.isEmpty() && !transparent_);
    update();
}

namespace {

// How every paint draws the picture: scaled over the whole control; smoothly, unless the picture
// is a sprite, whose edge smoothing would blend with the key colour.
void drawScaled(QPainter& painter, const QRect& control, const QImage& picture, bool transparent) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !transparent);
    painter.drawImage(control, picture);
}

// Whether an image of this pixel ratio is drawn by `transform` one pixel onto one pixel of the
// surface.
bool onePixelForOne(const QTransform& transform, qreal devicePixelRatio) {
    return transform.type() <= QTransform::TxScale && transform.m11() == devicePixelRatio &&
           transform.m22() == devicePixelRatio && transform.dx() == std::round(transform.dx()) &&
           transform.dy() == std::round(transform.dy());
}

} // namespace

QImage TImage::ScaledForPaint(const QImage& source, QSize size, qreal devicePixelRatio) {
    if (source.isNull() || size.isEmpty())
        return {};
    QImage scaled((QSizeF(size) * devicePixelRatio).toSize(), QImage::Format_RGB32);
    scaled.setDevicePixelRatio(devicePixelRatio);
    scaled.fill(Qt::black);
    QPainter painter(&scaled);
    drawScaled(painter, QRect(QPoint(0, 0), size), source, false);
    return scaled;
}

void TImage::setScaledForPaint(const QImage& source, QImage scaled) {
    scaledFrom_ = source.cacheKey();
    scaled_ = std::move(scaled);
}

void TImage::paintEvent(QPaintEvent*) {
    const QImage scaled = std::exchange(scaled_, QImage());
    if (Picture().isNull() || width() <= 0 || height() <= 0)
        return;
    // Scaled as it is painted, so only the part being repainted is scaled: a blink of the marker
    // costs a few pixels, and no scaled copy of the map is kept.
    QPainter painter(this);
    if (!scaled.isNull() && !transparent_ && scaledFrom_ == Picture().cacheKey() &&
        scaled.deviceIndependentSize() == QSizeF(size()) &&
        onePixelForOne(painter.deviceTransform(), scaled.devicePixelRatio())) {
        painter.drawImage(QPoint(0, 0), scaled);
        return;
    }
    drawScaled(painter, rect(), Picture(), transparent_);
}
