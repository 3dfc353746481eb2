#pragma once

#include <QImage>
#include <QRectF>
#include <QSGTexture>
#include <QSize>

class QQuickWindow;
class QSGNode;

namespace sleevora::views {

// A picture drawn as a grid of short cells, one image node each, over one texture that the
// last cell owns. The software renderer repaints a step's area node by node, clipped to
// that node's part of it; where the part is more than one rectangle, Qt's raster engine
// fills it span by span and hands 96 spans or more to its thread pool while the GUI thread
// waits. A cell of 30 lines stays below that with up to three pieces a line, and a part
// that is one rectangle is one blend on the GUI thread. Scene-graph calls only.
//
//     QSGNode* cells = PictureCells::build(*window(), picture, QSGTexture::Nearest);
//     PictureCells::lay(cells, picture.size(), boundingRect());
class PictureCells {
public:
    static constexpr int kWidth = 128;  // device pixels
    static constexpr int kHeight = 30;

    // The cells of the picture, or null for a null picture.
    static QSGNode* build(QQuickWindow& window, const QImage& picture,
                          QSGTexture::Filtering filtering);
    // Puts the cells of a picture of `size` device pixels over `target`, stretched to it.
    static void lay(QSGNode* cells, QSize size, const QRectF& target);
    static void setFiltering(QSGNode* cells, QSGTexture::Filtering filtering);
};

}  // namespace sleevora::views
