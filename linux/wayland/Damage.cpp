/*
 * Compares two pictures row by row with memcmp and looks at single pixels only in rows that
 * differ, widening one column span per band as it goes.
 */
#include "linux/wayland/Damage.h"

#include <algorithm>
#include <cstring>

namespace sleevora::wayland {

QRegion changedRegion(const QImage& before, const QImage& after, int bandRows) {
    // The scan below reads four bytes per pixel, so any other depth is reported as changed all
    // over.
    if (before.size() != after.size() || before.format() != after.format() ||
        before.depth() != 32) {
        return QRegion(QRect(QPoint(0, 0), after.size()));
    }
    const int width = after.width();
    const int height = after.height();
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    bandRows = std::max(1, bandRows);
    QRegion changed;
    for (int top = 0; top < height; top += bandRows) {
        const int bottom = std::min(height, top + bandRows);
        int first = width;
        int last = -1;
        for (int y = top; y < bottom; ++y) {
            const auto* a = reinterpret_cast<const quint32*>(before.constScanLine(y));
            const auto* b = reinterpret_cast<const quint32*>(after.constScanLine(y));
            if (std::memcmp(a, b, rowBytes) == 0) {
                continue;
            }
            int x = 0;
            // Both scans stop at the span found so far, as only columns outside it can widen it.
            // With width 10, a row differing at 3 and 7 gives the span 3 to 7, five columns wide;
            // a later row differing only at 5 leaves it alone.
            while (x < first && a[x] == b[x]) {
                ++x;
            }
            first = std::min(first, x);
            int z = width - 1;
            while (z > last && a[z] == b[z]) {
                --z;
            }
            last = std::max(last, z);
        }
        if (last >= first) {
            changed += QRect(first, top, last - first + 1, bottom - top);
        }
    }
    return changed;
}

}  // namespace sleevora::wayland
