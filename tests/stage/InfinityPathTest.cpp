// links: sleevora::stage
#include "stage/InfinityPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace sleevora::stage {
namespace {

using Point = InfinityPath::Point;

// Perimeter of the closed polyline through the points: the modulo joins the last point back to the
// first, so the closing segment counts too. An empty list gives 0, as the loop body never runs.
double length(const std::vector<Point>& p) {
    double total = 0.0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        const Point& a = p[k];
        const Point& b = p[(k + 1) % p.size()];
        total += std::hypot(b.x - a.x, b.y - a.y);
    }
    return total;
}

TEST(InfinityPath, FigureForA1000By600Area) {
    // The expected numbers fit together: half the area less the margin is 426 by 226, and 0.86 of
    // each is 366.36 and 194.36. ay is hy times 2 * sqrt(2).
    const InfinityPath::Rect rect{0, 0, 1000, 600};
    auto points = InfinityPath::samples(rect, 100);
    ASSERT_EQ(points.size(), 2048u);
    // margin 74, hx = 366.36, hy = 194.36, ay = 549.73.
    EXPECT_NEAR(points[0].x, 500 + 366.36, 1e-9);
    EXPECT_NEAR(points[0].y, 300, 1e-9);
    // A quarter of the 2048 samples apart: 0 is the right tip, 512 and 1536 cross at the centre,
    // 1024 is the left tip.
    EXPECT_NEAR(points[512].x, 500, 1e-9);
    EXPECT_NEAR(points[512].y, 300, 1e-9);
    EXPECT_NEAR(points[1024].x, 500 - 366.36, 1e-9);
    EXPECT_NEAR(points[1536].x, 500, 1e-9);
    // The path first rises on screen.
    EXPECT_LT(points[1].y, points[0].y);
    double top = 1e9, bottom = -1e9;
    for (const Point& p : points) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // Looser than 1e-9 because the true extreme may fall between two samples.
    EXPECT_NEAR(300 - top, 194.36, 0.01);
    EXPECT_NEAR(bottom - 300, 194.36, 0.01);

    InfinityPath path(rect, 100, 24);
    const double total = length(points);
    // Rounding to a whole number of slots lets the loop close evenly, so the real step differs
    // slightly from 24.
    ASSERT_EQ(path.slots.size(), static_cast<std::size_t>(std::lround(total / 24)));
    EXPECT_EQ(path.slots[0], points[0]);
    // Evenly spaced by arc length: neighbouring slots sit one step apart, give or take the
    // difference between a chord and its arc.
    const double step = total / static_cast<double>(path.slots.size());
    for (std::size_t k = 1; k < path.slots.size(); ++k) {
        const Point& a = path.slots[k - 1];
        const Point& b = path.slots[k];
        EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), step, 0.05 * step) << k;
    }
    // Slots run in the same direction as the samples, upwards first, as y grows downwards.
    EXPECT_LT(path.slots[1].y, path.slots[0].y);
}

TEST(InfinityPath, OffsetAreasMoveTheFigure) {
    InfinityPath a({0, 0, 1000, 600}, 100, 24);
    InfinityPath b({1920, 40, 1000, 600}, 100, 24);
    ASSERT_EQ(a.slots.size(), b.slots.size());
    // Slot 5 stands for any slot: moving the area shifts x by 1920 and y by 40, leaving shape and
    // count alone.
    EXPECT_NEAR(b.slots[5].x - a.slots[5].x, 1920, 1e-9);
    EXPECT_NEAR(b.slots[5].y - a.slots[5].y, 40, 1e-9);
    EXPECT_EQ(a, InfinityPath({0, 0, 1000, 600}, 100, 24));
    EXPECT_FALSE(a == InfinityPath({0, 0, 1000, 600}, 100, 30));
}

TEST(InfinityPath, AlwaysAtLeastEightSlotsAndAFigureOfAtLeastOnePoint) {
    struct Case {
        InfinityPath::Rect rect;
        double side;
        double spacing;
    };
    // A spacing of 1e6 would round to no slots and a spacing of 0 would divide by zero, so both
    // need the lower limits.
    const Case cases[] = {
        {{0, 0, 10, 10}, 100, 24},     // smaller than the cover
        {{0, 0, 1000, 600}, 100, 1e6},  // huge spacing
        {{0, 0, 0, 0}, 0, 0},           // nothing at all
    };
    for (const Case& c : cases) {
        InfinityPath path(c.rect, c.side, c.spacing);
        EXPECT_GE(path.slots.size(), 8u);
        for (const Point& p : path.slots) {
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        }
    }
    EXPECT_EQ(InfinityPath({0, 0, 1000, 600}, 100, 1e6).slots.size(), 8u);
    // A tiny area: half-extents of 1 point, slot 0 the right tip.
    InfinityPath tiny({0, 0, 10, 10}, 100, 24);
    // Centre 5 plus the half-extent 1 gives 6.
    EXPECT_NEAR(tiny.slots[0].x, 6.0, 1e-12);
    EXPECT_NEAR(tiny.slots[0].y, 5.0, 1e-12);
    auto points = InfinityPath::samples({0, 0, 10, 10}, 100);
    double reach = 0;
    for (const Point& p : points) {
        reach = std::max(reach, std::abs(p.y - 5.0));
    }
    EXPECT_NEAR(reach, 1.0, 1e-3);
}

TEST(InfinityPath, SpacingBelowOneCountsAsOne) {
    const InfinityPath::Rect rect{0, 0, 400, 300};
    const double total = length(InfinityPath::samples(rect, 40));
    InfinityPath path(rect, 40, 0.25);
    // Dividing by 0.25 would give about four times as many slots.
    EXPECT_EQ(path.slots.size(), static_cast<std::size_t>(std::lround(total)));
    EXPECT_EQ(path, InfinityPath(rect, 40, 1.0));
}

}  // namespace
}  // namespace sleevora::stage
