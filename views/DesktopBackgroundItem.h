#pragma once

#include <QImage>
#include <QQuickItem>
#include <QSize>

namespace sleevora::views {

// The desktop picture behind the tiles where no compositor makes the panel see-through:
// the root window's background cut to the panel's screen, stretched over the item. It is
// drawn as a grid of small textures, so a step repaints only the few cells under the
// tiles that moved, and the picture itself is let go once the textures hold it. A cell is
// short: where a step's repainted area cuts it into more than one rectangle, Qt's raster
// engine fills it span by span and hands fills of 96 spans or more to its thread pool while
// the GUI thread waits; a cell of 30 lines stays below that with up to three pieces a line.
// GUI (main) thread only, but for the scene graph's own calls.
class DesktopBackgroundItem final : public QQuickItem {
    Q_OBJECT
public:
    static constexpr int kCellWidth = 128;  // device pixels
    static constexpr int kCellHeight = 30;

    explicit DesktopBackgroundItem(QQuickItem* parent = nullptr);

    // The picture in device pixels; a null image shows nothing.
    void setPicture(QImage picture);
    bool hasPicture() const { return !pictureSize_.isEmpty(); }

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QImage picture_;     // until the scene graph has made its textures
    QSize pictureSize_;  // the picture shown, in device pixels
    bool pictureChanged_ = false;
};

}  // namespace sleevora::views
