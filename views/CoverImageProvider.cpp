#include "views/CoverImageProvider.h"

#include <algorithm>

namespace sleevora::views {

CoverImageProvider::CoverImageProvider(std::weak_ptr<library::CoverLibrary> library)
    : QQuickImageProvider(QQuickImageProvider::Image), library_(std::move(library)) {}

QImage CoverImageProvider::toQImage(const platform::RgbaImage& image) {
    if (!image.valid()) {
        return {};
    }
    QImage wrapped(image.pixels.data(), image.width, image.height, image.width * 4,
                   QImage::Format_RGBA8888_Premultiplied);
    return wrapped.copy();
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
    QImage image = toQImage(*picture);
    if (requestedSize.isValid() && requestedSize.width() > 0 && requestedSize.height() > 0) {
        QSize target(std::min(requestedSize.width(), kMaxSide),
                     std::min(requestedSize.height(), kMaxSide));
        if (target != image.size()) {
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    if (size) {
        *size = image.size();
    }
    return image;
}

}  // namespace sleevora::views
