/*
 * Cuts a picture into image nodes that share one texture, and stretches them over a target
 * rectangle. Building and laying walk the cells in the same order, so the n-th child node belongs
 * to the n-th cell. The size given when laying must therefore be that of the picture the cells
 * were built from.
 */
#include "views/PictureCells.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>

#include <algorithm>

namespace sleevora::views {

namespace {

// The cells of a picture of this size, row by row.
template <class F>
void forEachCell(QSize size, F&& f) {
    // Cells at the right and bottom edges are cut to what is left: 300 x 70 pixels give columns of
    // 128, 128 and 44 and rows of 30, 30 and 10, nine cells in all.
    for (int y = 0; y < size.height(); y += PictureCells::kHeight) {
        for (int x = 0; x < size.width(); x += PictureCells::kWidth) {
            f(QRect(x, y, std::min(PictureCells::kWidth, size.width() - x),
                    std::min(PictureCells::kHeight, size.height() - y)));
        }
    }
}

}  // namespace

QSGNode* PictureCells::build(QQuickWindow& window, const QImage& picture,
                             QSGTexture::Filtering filtering) {
    // Past this check there is at least one cell, so lastChild() below is not null.
    if (picture.isNull()) {
        return nullptr;
    }
    auto* cells = new QSGNode;
    QSGTexture* texture = window.createTextureFromImage(picture);
    forEachCell(picture.size(), [&](const QRect& cell) {
        QSGImageNode* node = window.createImageNode();
        node->setTexture(texture);
        node->setSourceRect(cell);
        node->setFiltering(filtering);
        cells->appendChildNode(node);
    });
    // A parent destroys its children first to last: the last one frees the texture.
    static_cast<QSGImageNode*>(cells->lastChild())->setOwnsTexture(true);
    return cells;
}

void PictureCells::lay(QSGNode* cells, QSize size, const QRectF& target) {
    if (!cells || size.isEmpty()) {
        return;
    }
    // Target units per picture pixel: a picture 256 wide on a target 128 wide gives 0.5, so the
    // second cell starts at 64 and is 64 wide.
    double sx = target.width() / size.width();
    double sy = target.height() / size.height();
    QSGNode* child = cells->firstChild();
    forEachCell(size, [&](const QRect& cell) {
        if (!child) {
            return;
        }
        static_cast<QSGImageNode*>(child)->setRect(QRectF(target.x() + cell.x() * sx,
                                                          target.y() + cell.y() * sy,
                                                          cell.width() * sx, cell.height() * sy));
        child = child->nextSibling();
    });
}

void PictureCells::setFiltering(QSGNode* cells, QSGTexture::Filtering filtering) {
    for (QSGNode* child = cells ? cells->firstChild() : nullptr; child;
         child = child->nextSibling()) {
        static_cast<QSGImageNode*>(child)->setFiltering(filtering);
    }
}

}  // namespace sleevora::views
