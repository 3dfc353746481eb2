/*
 * Paints a picture, or a plain colour, as a rounded rectangle. The setters ignore an unchanged
 * value; otherwise they store it, signal and ask for a repaint. paint() keeps a copy scaled to the
 * item's device pixels and makes it again when that size changes.
 */
#include "menu/RoundedImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace sleevora::menu {

RoundedImage::RoundedImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void RoundedImage::setImage(const QImage& image) {
    // Copies of a QImage share a cache key, so setting the same picture again costs nothing. Equal
    // pixels in a separately made image count as a change.
    if (image.cacheKey() == image_.cacheKey() && image.isNull() == image_.isNull()) {
        return;
    }
    image_ = image;
    // paint() rescales on a size mismatch alone, so without this a new picture at the same item
    // size would keep showing the old one.
    scaled_ = QImage();
    emit imageChanged();
    update();
}

void RoundedImage::setRadius(qreal radius) {
    if (radius == radius_) {
        return;
    }
    radius_ = radius;
    emit radiusChanged();
    update();
}

void RoundedImage::setFallbackColor(const QColor& color) {
    if (color == fallbackColor_) {
        return;
    }
    fallbackColor_ = color;
    emit fallbackColorChanged();
    update();
}

void RoundedImage::paint(QPainter* painter) {
    QRectF box(0, 0, width(), height());
    if (box.isEmpty()) {
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    if (image_.isNull()) {
        painter->setBrush(fallbackColor_);
        painter->drawRoundedRect(box, radius_, radius_);
        return;
    }
    qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // In device pixels: a 40×40 item at ratio 1.5 needs a 60×60 copy, which the ratio set below
    // marks as 40 units wide.
    QSize target = (box.size() * scale).toSize();
    if (scaled_.size() != target) {
        scaled_ = image_.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled_.setDevicePixelRatio(scale);
    }
    // A brush of the picture, drawn as the rounded shape: antialiased corners, no clip path.
    QBrush brush(scaled_);
    painter->setBrush(brush);
    painter->drawRoundedRect(box, radius_, radius_);
}

}  // namespace sleevora::menu
