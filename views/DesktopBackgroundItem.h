#pragma once

#include <QImage>

#include "views/PictureCellsItem.h"

namespace sleevora::views {

// The desktop picture behind the tiles where no compositor makes the panel see-through:
// the root window's background cut to the panel's screen, stretched over the item. It is
// drawn in small cells (PictureCells), so a step repaints only the few cells under the
// tiles that moved, each on the GUI thread, and the picture itself is let go once the
// texture holds it.
// GUI (main) thread only, but for the scene graph's own calls.
class DesktopBackgroundItem final : public PictureCellsItem {
    Q_OBJECT
public:
    explicit DesktopBackgroundItem(QQuickItem* parent = nullptr);

    // The picture in device pixels; a null image shows nothing.
    void setPicture(QImage picture);
    bool hasPicture() const { return !pictureSize().isEmpty(); }
};

}  // namespace sleevora::views
