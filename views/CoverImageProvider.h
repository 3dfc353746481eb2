#pragma once

#include <QQuickImageProvider>

#include <memory>

#include "library/CoverLibrary.h"

namespace sleevora::views {

// "image://sleevora-cover/<cover id>": the library's image for the id, scaled with smooth
// interpolation to the requested size (the tile's side in device pixels), so the scene holds
// small textures instead of 600-pixel ones. Synchronous only: the library lives on the GUI
// thread, and the tiles never load asynchronously.
class CoverImageProvider final : public QQuickImageProvider {
public:
    static constexpr const char* kName = "sleevora-cover";
    static constexpr int kMaxSide = 4096;

    explicit CoverImageProvider(std::weak_ptr<library::CoverLibrary> library);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The library's picture as a QImage (premultiplied RGBA), or a null image.
    static QImage toQImage(const platform::RgbaImage& image);

private:
    std::weak_ptr<library::CoverLibrary> library_;
};

}  // namespace sleevora::views
