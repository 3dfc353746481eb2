/*
 * Walks an item tree and unites the scaled scene rectangles of what can draw into one region.
 */
#include "views/DrawnArea.h"

#include <QQuickItem>

namespace sleevora::views {

namespace {

void collect(const QQuickItem* item, qreal scale, QRegion& area) {
    // Hiding or fading out an item takes its children along, so the whole branch is skipped.
    if (!item->isVisible() || item->opacity() <= 0) {
        return;
    }
    if (item->flags().testFlag(QQuickItem::ItemHasContents) && item->width() > 0 &&
        item->height() > 0) {
        QRectF r = item->mapRectToScene(item->boundingRect());
        QRectF device(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale);
        // Rounded outwards, then widened: 10.2 to 20.6 becomes 10 to 21, then 9 to 22.
        area += device.toAlignedRect().adjusted(-1, -1, 1, 1);
    }
    for (const QQuickItem* child : item->childItems()) {
        collect(child, scale, area);
    }
}

}  // namespace

QRegion drawnArea(const QQuickItem* root, qreal scale) {
    QRegion area;
    if (root) {
        collect(root, scale, area);
    }
    return area;
}

}  // namespace sleevora::views
