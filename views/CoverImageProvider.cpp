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
    // In the raster pixmap's own formats, so the scene's texture shares these pixels instead
    // of converting a copy; an opaque cover, as every JPEG is, is then drawn without blending.
    bool opaque = true;
    for (std::size_t i = 3; i < image.pixels.size() && opaque; i += 4) {
        opaque = image.pixels[i] == 255;
    }
    return wrapped.convertToFormat(opaque ? QImage::Format_RGB32
                                          : QImage::Format_ARGB32_Premultiplied);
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
