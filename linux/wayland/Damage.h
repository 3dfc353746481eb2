#pragma once

#include <QImage>
#include <QRegion>

namespace sleevora::wayland {

// The pixels that differ between two pictures of one surface, as one rectangle per band of
// rows (from the first to the last differing column of the band): few rectangles for the
// compositor, and little more than what changed where tiles move. Pictures of different sizes
// or formats differ everywhere. Both in device pixels.
QRegion changedRegion(const QImage& before, const QImage& after, int bandRows = 32);

}  // namespace sleevora::wayland
