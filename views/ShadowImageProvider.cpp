/*
 * Computes a tile's drop shadow as an image and serves it by the side length given as the
 * request's id. A request is parsed, capped at kMaxSide and answered from the last image if the
 * side is the same; otherwise render() multiplies one blurred edge profile with itself across x
 * and y. padding() sets the margin that the blur needs.
 */
#include "views/ShadowImageProvider.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sleevora::views {

namespace {

// One-dimensional coverage of [pad, pad + side) blurred by a Gaussian of this sigma: the
// blur of a box is separable, so the 2-D shadow is the product of two of these.
std::vector<double> blurredEdge(int length, int pad, int side, double sigma) {
    std::vector<double> out(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        double x = i + 0.5;
        // Without blur the edge is hard; this also avoids dividing by zero below.
        if (sigma <= 0) {
            out[static_cast<std::size_t>(i)] = (x >= pad && x < pad + side) ? 1.0 : 0.0;
            continue;
        }
        double a = (x - pad) / (sigma * std::sqrt(2.0));
        double b = (x - pad - side) / (sigma * std::sqrt(2.0));
        // Close to 1 well inside a box that is wide against sigma, and about 0.5 at its edges.
        out[static_cast<std::size_t>(i)] = 0.5 * (std::erf(a) - std::erf(b));
    }
    return out;
}

}  // namespace

ShadowImageProvider::ShadowImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

int ShadowImageProvider::padding(int side) {
    double sigma = kBlurFraction * side / 2.0;
    // Three sigmas on each edge: a side of 200 has sigma 4.5, so 13.5 rounds up to 14 and the
    // image is 228 wide.
    return static_cast<int>(std::ceil(3.0 * sigma));
}

QImage ShadowImageProvider::render(int side) {
    side = std::clamp(side, 1, kMaxSide);
    int pad = padding(side);
    int length = side + 2 * pad;
    double sigma = kBlurFraction * side / 2.0;
    std::vector<double> edge = blurredEdge(length, pad, side, sigma);
    QImage image(length, length, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < length; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < length; ++x) {
            double alpha = kOpacity * edge[static_cast<std::size_t>(x)] *
                           edge[static_cast<std::size_t>(y)];
            // Black has the same value premultiplied or not, so only alpha varies; at full
            // coverage it is 71, from 0.28 x 255 = 71.4.
            line[x] = qRgba(0, 0, 0, static_cast<int>(std::lround(alpha * 255.0)));
        }
    }
    return image;
}

QImage ShadowImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
    bool ok = false;
    int side = id.toInt(&ok);
    if (!ok || side <= 0) {
        return {};
    }
    side = std::min(side, kMaxSide);
    // lastSide_ starts at 0, which no request that gets here can have, so the first one renders.
    if (side != lastSide_) {
        last_ = render(side);
        lastSide_ = side;
    }
    QImage image = last_;
    if (size) {
        *size = image.size();
    }
    return image;
}

}  // namespace sleevora::views
