/*
 * Carries a picture and its filtering from the GUI side to the scene graph. The setters only store
 * the value, raise a flag and call update(); updatePaintNode() later applies what the flags report
 * and lays the cells over the item's current size.
 */
#include "views/PictureCellsItem.h"

#include <QQuickWindow>
#include <QSGNode>

#include "views/PictureCells.h"

namespace sleevora::views {

PictureCellsItem::PictureCellsItem(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
}

void PictureCellsItem::showPicture(QImage picture) {
    picture_ = std::move(picture);
    pictureSize_ = picture_.size();
    pictureChanged_ = true;
    update();
}

void PictureCellsItem::setCellFiltering(QSGTexture::Filtering filtering) {
    if (filtering == filtering_) {
        return;
    }
    filtering_ = filtering;
    filteringChanged_ = true;
    update();
}

void PictureCellsItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Cells lie in the item's own coordinates, so a mere move needs no new layout.
    if (newGeometry.size() != oldGeometry.size()) {
        update();
    }
}

QSGNode* PictureCellsItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    if (pictureChanged_) {
        delete old;
        old = window() ? PictureCells::build(*window(), picture_, filtering_) : nullptr;
        pictureChanged_ = false;
        // The new cells were built with the current filtering, so a pending change is already
        // applied.
        filteringChanged_ = false;
        picture_ = QImage();
    }
    if (filteringChanged_) {
        PictureCells::setFiltering(old, filtering_);
        filteringChanged_ = false;
    }
    // Device pixels of the picture onto the item's own (stretched) coordinates.
    PictureCells::lay(old, pictureSize_, boundingRect());
    return old;
}

}  // namespace sleevora::views
