#pragma once

#include <vector>

namespace sleevora::stage {

// The slots of the figure-eight for one screen area: positions evenly spaced by arc length
// along a lemniscate centred in the area, in view coordinates (origin top left, y down).
// Slot 0 is the right tip; from there the path rises towards the centre, crosses it, reaches
// the left tip and comes back. Always at least 8 slots. A plain value; any thread.
//
//     InfinityPath path({0, 0, 1920, 1080}, side, 0.24 * side);
//     auto where = path.slots[placement.id % path.slots.size()];
class InfinityPath {
public:
    struct Point {
        double x = 0.0;
        double y = 0.0;
        bool operator==(const Point&) const = default;
    };
    struct Rect {
        double x = 0.0;
        double y = 0.0;
        double width = 0.0;
        double height = 0.0;
    };

    static constexpr int kSampleCount = 2048;
    static constexpr int kMinSlotCount = 8;

    // rect is the screen area, sidePoints the cover side and spacingPoints the wanted distance
    // between neighbouring slots (below 1 counts as 1).
    InfinityPath(Rect rect, double sidePoints, double spacingPoints);

    // The 2048 points of the figure, point 0 at the right tip.
    static std::vector<Point> samples(Rect rect, double sidePoints);

    bool operator==(const InfinityPath&) const = default;

    std::vector<Point> slots;
};

}  // namespace sleevora::stage
