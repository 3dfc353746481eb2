// links: sleevora::wayland Qt6::Gui
#include "linux/wayland/Damage.h"

#include <gtest/gtest.h>

#include <vector>

namespace sleevora::wayland {
namespace {

// The fill is needed because a new QImage starts with undefined pixels, which would show up as
// changes.
QImage blank(QSize size = {100, 80}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Lists the rectangles one by one, so a comparison also sees how the region is divided.
std::vector<QRect> rects(const QRegion& region) {
    return {region.begin(), region.end()};
}

TEST(Damage, OneRectanglePerBandFromTheFirstToTheLastChangedColumn) {
    const QImage before = blank();
    struct Case {
        const char* what;
        std::vector<QPoint> changed;
        std::vector<QRect> damage;
    };
    // Bands are 32 rows high. Columns 3 to 90 inclusive make a width of 88, and the 80 rows leave
    // 80 - 64 = 16 for the last band.
    const Case cases[] = {
        {"nothing changed", {}, {}},
        {"one pixel", {{7, 9}}, {QRect(7, 0, 1, 32)}},
        {"the first and last columns", {{0, 40}, {99, 63}}, {QRect(0, 32, 100, 32)}},
        {"two pixels of one band", {{3, 5}, {90, 30}}, {QRect(3, 0, 88, 32)}},
        {"two bands, the last one short", {{10, 1}, {20, 79}},
         {QRect(10, 0, 1, 32), QRect(20, 64, 1, 16)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Shares its pixels with before until the first setPixel, which detaches the copy and
        // leaves before clear.
        QImage after = before;
        for (QPoint p : c.changed) {
            after.setPixel(p, 0xff336699);
        }
        QRegion damage = changedRegion(before, after, 32);
        QRegion expected;
        for (const QRect& rect : c.damage) {
            expected += rect;
        }
        EXPECT_EQ(damage, expected);
        for (QPoint p : c.changed) {
            EXPECT_TRUE(damage.contains(p));
        }
    }
}

TEST(Damage, PicturesOfAnotherSizeDifferEverywhere) {
    EXPECT_EQ(rects(changedRegion(blank({50, 40}), blank())), std::vector<QRect>{QRect(0, 0, 100, 80)});
    // Same size but another pixel format: this too counts as a change of the whole picture.
    QImage rgb(100, 80, QImage::Format_RGB32);
    rgb.fill(Qt::black);
    EXPECT_EQ(rects(changedRegion(rgb, blank())), std::vector<QRect>{QRect(0, 0, 100, 80)});
}

}  // namespace
}  // namespace sleevora::wayland
