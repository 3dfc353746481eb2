#include "views/DesktopBackgroundItem.h"

#include <QQuickWindow>
#include <QSGNode>

#include "views/PictureCells.h"

namespace sleevora::views {

DesktopBackgroundItem::DesktopBackgroundItem(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
}

void DesktopBackgroundItem::setPicture(QImage picture) {
    picture_ = std::move(picture);
    pictureSize_ = picture_.size();
    pictureChanged_ = true;
    update();
}

void DesktopBackgroundItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        update();
    }
}

QSGNode* DesktopBackgroundItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    if (pictureChanged_) {
        delete old;
        old = window() ? PictureCells::build(*window(), picture_, QSGTexture::Nearest) : nullptr;
        pictureChanged_ = false;
        picture_ = QImage();
    }
    // Device pixels of the picture onto the item's own (stretched) coordinates.
    PictureCells::lay(old, pictureSize_, QRectF(0, 0, width(), height()));
    return old;
}

}  // namespace sleevora::views
