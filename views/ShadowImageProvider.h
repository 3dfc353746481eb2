#pragma once

#include <QQuickImageProvider>

namespace sleevora::views {

// "image://sleevora-shadow/<side>": the drop shadow of a side x side tile, drawn once per
// side, and the last one drawn is shared by every tile that asks for it: black at 28 % opacity, blurred by a Gaussian whose blur
// radius is 0.045 x side (sigma half of it), with room for the blur on every edge. Made on
// the CPU so the stage needs no shader effects and renders with the software backend.
// Requested by the stage's items on the GUI thread only.
class ShadowImageProvider final : public QQuickImageProvider {
public:
    static constexpr const char* kName = "sleevora-shadow";
    static constexpr double kOpacity = 0.28;
    static constexpr double kBlurFraction = 0.045;
    static constexpr double kOffsetFraction = 0.02;
    static constexpr int kMaxSide = 4096;

    ShadowImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // Pixels of blur room on each edge around a tile of this side.
    static int padding(int side);
    static QImage render(int side);

private:
    int lastSide_ = 0;
    QImage last_;
};

}  // namespace sleevora::views
