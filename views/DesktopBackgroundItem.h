#pragma once

#include <QImage>
#include <QQuickItem>
#include <QSize>

namespace sleevora::views {

// The desktop picture behind the tiles where no compositor makes the panel see-through:
// the root window's background cut to the panel's screen, stretched over the item. It is
// drawn in small cells (PictureCells), so a step repaints only the few cells under the
// tiles that moved, each on the GUI thread, and the picture itself is let go once the
// texture holds it.
// GUI (main) thread only, but for the scene graph's own calls.
class DesktopBackgroundItem final : public QQuickItem {
    Q_OBJECT
public:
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
