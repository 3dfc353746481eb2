#pragma once

#include <QRegion>

class QQuickItem;

namespace sleevora::views {

// Where a scene can have drawn: the scene rectangle of every visible item with content
// under `root` (children outside their parent too), in device pixels at `scale`, each
// widened by a pixel for smoothed edges. A picture's damage is this area in the last picture
// and in the new one: no pixel outside both can have changed.
QRegion drawnArea(const QQuickItem* root, qreal scale);

}  // namespace sleevora::views
