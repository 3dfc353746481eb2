#include "views/CoverImageProvider.h"

#include <algorithm>

namespace sleevora::views {

CoverImageProvider::CoverImageProvider(std::weak_ptr<library::CoverLibrary> library)
    : QQuickImageProvider(QQuickImageProvider::Image), library_(std::move(library)) {}

QImage CoverImageProvider::toQImage(const platform::RgbaImage& image) {
    if (!image.valid()) {
        return {};
    }
    const QImage wrapped(image.pixels.data(), image.width, image.height, image.width * 4,
                         QImage::Format_RGBA8888_Premultiplied);
    // In the raster pixmap's own premultiplied format, so the scene's texture shares these
    // pixels instead of converting a copy. Never as an opaque format, although every JPEG is
    // opaque: the software renderer cuts an opaque tile out of everything below it, and the
    // tiles and the desktop picture under the overlapping chain would then be drawn through
    // clips of many rectangles, which Qt's raster engine fills span by span and, for more
    // than 96 lines, splits across its thread pool while the GUI thread waits. Drawn whole
    // under a plain rectangle, each is one blend on the GUI thread, and the opaque pixels of
    // a cover still replace what lies below them.
    return wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage CoverImageProvider::requestImage(const QString& id, QSize* size,
                                        const QSize& requestedSize) {
    auto library = library_.lock();
    if (!library) {
        return {};
    }
    auto picture = library->image(id.toStdString());
    if (!picture) {
        return {};
    }
    // Decoded at the size the tile draws (its side in device pixels), so the scene holds small
    // textures and draws them unscaled; without a size, at the picture's own.
    QSize target(picture->width(), picture->height());
    if (requestedSize.isValid() && requestedSize.width() > 0 && requestedSize.height() > 0) {
        target = QSize(std::min(requestedSize.width(), kMaxSide),
                       std::min(requestedSize.height(), kMaxSide));
    }
    auto decoded = picture->decode(target.width(), target.height());
    QImage image = decoded ? toQImage(*decoded) : QImage();
    if (size) {
        *size = image.size();
    }
    return image;
}

}  // namespace sleevora::views
