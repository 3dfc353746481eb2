#include "views/DesktopBackgroundItem.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>

#include <algorithm>

namespace sleevora::views {

namespace {

// The cells of a picture of this size, row by row.
template <class F>
void forEachCell(QSize size, F&& f) {
    constexpr int w = DesktopBackgroundItem::kCellWidth;
    constexpr int h = DesktopBackgroundItem::kCellHeight;
    for (int y = 0; y < size.height(); y += h) {
        for (int x = 0; x < size.width(); x += w) {
            f(QRect(x, y, std::min(w, size.width() - x), std::min(h, size.height() - y)));
        }
    }
}

}  // namespace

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
        old = nullptr;
        pictureChanged_ = false;
        if (!picture_.isNull() && window()) {
            old = new QSGNode;
            forEachCell(pictureSize_, [&](const QRect& cell) {
                QSGImageNode* node = window()->createImageNode();
                node->setTexture(window()->createTextureFromImage(picture_.copy(cell)));
                node->setOwnsTexture(true);
                node->setFiltering(QSGTexture::Nearest);
                old->appendChildNode(node);
            });
        }
        picture_ = QImage();
    }
    if (!old || pictureSize_.isEmpty()) {
        return old;
    }
    // Device pixels of the picture onto the item's own (stretched) coordinates.
    double sx = width() / pictureSize_.width();
    double sy = height() / pictureSize_.height();
    QSGNode* child = old->firstChild();
    forEachCell(pictureSize_, [&](const QRect& cell) {
        if (!child) {
            return;
        }
        static_cast<QSGImageNode*>(child)->setRect(
            QRectF(cell.x() * sx, cell.y() * sy, cell.width() * sx, cell.height() * sy));
        child = child->nextSibling();
    });
    return old;
}

}  // namespace sleevora::views
