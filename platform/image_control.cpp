#include "platform/image_control.h"

#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(QImage picture) {
    picture_ = std::move(picture);
    sized_ = true;
    if (transparent_ && !picture_.isNull()) {
        const QRgb key = picture_.pixel(0, picture_.height() - 1);
        picture_ = picture_.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < picture_.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture_.scanLine(y));
            for (int x = 0; x < picture_.width(); ++x)
                if ((row[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                    row[x] = 0;
        }
    }
    pictureChanged();
}

void TImage::StretchDraw(const QImage& source) {
    if (sized_ && picture_.size() == source.size()) {
        // One picture pixel per source pixel: the picture is the source, shared, not copied.
        picture_ = source;
        pictureChanged();
        return;
    }
    if (!sized_ || picture_.format() != QImage::Format_RGB32) {
        const QSize size = sized_ ? picture_.size() : this->size();
        picture_ = QImage(size, QImage::Format_RGB32);
        picture_.fill(Qt::white);
        sized_ = true;
    }
    if (!picture_.isNull()) {
        QPainter p(&picture_);
        p.drawImage(picture_.rect(), source);
    }
    pictureChanged();
}

void TImage::SetPictureSize(int width, int height) {
    if (sized_ && picture_.size() == QSize(width, height))
        return;
    sized_ = true;
    QImage resized(width, height, QImage::Format_RGB32);
    resized.fill(Qt::white);
    picture_ = std::move(resized);
    pictureChanged();
}

void TImage::SetTransparent(bool transparent) {
    transparent_ = transparent;
    SetPicture(picture_);
}

void TImage::SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    pictureChanged();
}

void TImage::pictureChanged() {
    if (autoSize_ && !picture_.isNull())
        resize(picture_.size());
    // A full picture covers the control: nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent, !picture_.isNull() && !transparent_);
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull() || width() <= 0 || height() <= 0)
        return;
    // Scaled as it is painted, so only the part being repainted is scaled: a blink of the marker
    // costs a few pixels, and no scaled copy of the map is kept.
    // A transparent picture is a sprite: smoothing would blend its edge with the key colour.
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !transparent_);
    painter.drawImage(rect(), picture_);
}
