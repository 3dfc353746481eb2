#pragma once

#include <QQuickImageProvider>

#include <memory>

#include "library/CoverLibrary.h"

namespace sleevora::views {

// "image://sleevora-cover/<cover id>": the library's picture for the id, decoded at the
// requested size (the tile's side in device pixels) and averaged down to it, so the scene
// holds small textures that it draws at their own size. Synchronous only: the library lives
// on the GUI thread, and the tiles never load asynchronously.
class CoverImageProvider final : public QQuickImageProvider {
public:
    static constexpr const char* kName = "sleevora-cover";
    static constexpr int kMaxSide = library::CoverImage::kMaxSide;

    explicit CoverImageProvider(std::weak_ptr<library::CoverLibrary> library);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The library's picture as a premultiplied ARGB32 QImage, or a null image.
    static QImage toQImage(const platform::RgbaImage& image);

private:
    std::weak_ptr<library::CoverLibrary> library_;
};

}  // namespace sleevora::views
