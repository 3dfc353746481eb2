/*
 * Turns a screen rectangle into positions evenly spaced along a figure-eight. samples() evaluates
 * the curve at equal parameter steps, which are unequal distances apart, so the constructor
 * measures the closed polyline through those points and walks it once, interpolating one slot per
 * equal share of its length.
 */
#include "stage/InfinityPath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace sleevora::stage {

namespace {

// The largest |sin t cos t / (1 + sin^2 t)|, 1 / (2 sqrt 2): the figure's vertical reach per
// unit of ay.
constexpr double kPeakHeight = 0.35355339059327373;
constexpr double kMinHeightScale = 2.8284271247461903;  // 1 / kPeakHeight
constexpr double kExtentShare = 0.86;
constexpr double kMarginPoints = 24.0;

double distance(InfinityPath::Point a, InfinityPath::Point b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

}  // namespace

std::vector<InfinityPath::Point> InfinityPath::samples(Rect rect, double sidePoints) {
    const double w = rect.width;
    const double h = rect.height;
    const double cx = rect.x + w / 2.0;
    const double cy = rect.y + h / 2.0;
    const double margin = 0.5 * sidePoints + kMarginPoints;
    // For a width of 1920 and a side of 200 the margin is 124, so hx is 0.86 * (960 - 124) =
    // 718.96.
    const double hx = kExtentShare * (w / 2.0 - margin);
    const double hy = kExtentShare * (h / 2.0 - margin);
    const double ax = hx >= 1.0 ? hx : 1.0;
    // Dividing by the peak height makes the curve's highest point reach hy; an area too small for
    // that still gets a reach of 1.
    const double ay = hy >= 1.0 ? hy / kPeakHeight : kMinHeightScale;

    std::vector<Point> points(kSampleCount);
    for (int i = 0; i < kSampleCount; ++i) {
        // The factor is 1 / 2048 and must match kSampleCount, or the samples would not cover
        // exactly one turn.
        const double t = i * 0.00048828125 * 2.0 * std::numbers::pi;
        const double s = std::sin(t);
        const double c = std::cos(t);
        const double d = 1.0 + s * s;
        points[static_cast<std::size_t>(i)] = {cx + ax * c / d, cy - ay * s * c / d};
    }
    return points;
}

InfinityPath::InfinityPath(Rect rect, double sidePoints, double spacingPoints) {
    const std::vector<Point> p = samples(rect, sidePoints);
    const std::size_t count = p.size();

    // Cumulative length of the closed polyline: lengths[k] runs from point 0 to point k, and
    // lengths[count] closes the loop back to point 0.
    std::vector<double> lengths(count + 1, 0.0);
    for (std::size_t k = 0; k < count; ++k) {
        lengths[k + 1] = lengths[k] + distance(p[k], p[(k + 1) % count]);
    }
    const double total = lengths[count];

    // A length of 1000 with spacing 240 rounds to 4, which is raised to 8 slots, 125 apart.
    const double n = std::round(total / std::max(1.0, spacingPoints));
    const int slotCount = std::max(kMinSlotCount, static_cast<int>(n));
    const double step = total / slotCount;

    slots.reserve(static_cast<std::size_t>(slotCount));
    std::size_t j = 0;
    for (int k = 0; k < slotCount; ++k) {
        const double a = k * step;
        // j never moves back because a only grows, and its bound keeps lengths[j + 1] inside the
        // array.
        while (j < count - 1 && lengths[j + 1] < a) {
            ++j;
        }
        const double span = lengths[j + 1] - lengths[j];
        const double f = span > 0.0 ? (a - lengths[j]) / span : 0.0;
        const Point from = p[j];
        const Point to = p[(j + 1) % count];
        slots.push_back({from.x + f * (to.x - from.x), from.y + f * (to.y - from.y)});
    }
}

}  // namespace sleevora::stage
