#include "linux/QtImageCodec.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace sleevora::linux_qt {

namespace {

// JPEG data ends with the end-of-image marker FF D9, possibly followed by padding. Qt's reader
// accepts data cut off earlier and fills the missing rows with grey, so such data is refused.
bool jpegIsComplete(std::span<const std::uint8_t> bytes) {
    std::size_t end = bytes.size();
    while (end > 0 && (bytes[end - 1] == 0x00 || bytes[end - 1] == '\n' ||
                       bytes[end - 1] == '\r' || bytes[end - 1] == ' ')) {
        --end;
    }
    return end >= 2 && bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9;
}

}  // namespace

QtImageCodec::QtImageCodec() {
    // Qt's own allocation cap (128 MB by default) would refuse pictures below our pixel limit;
    // ours is checked first, so raise Qt's to just above it.
    static std::once_flag once;
    std::call_once(once, [] {
        const auto megabytes = static_cast<int>(kMaxPixels * 4 / (1024 * 1024) + 16);
        QImageReader::setAllocationLimit(std::max(QImageReader::allocationLimit(), megabytes));
    });
}

std::optional<platform::RgbaImage> QtImageCodec::decode(std::span<const std::uint8_t> bytes) const {
    return decodeReduced(bytes, 0);
}

std::optional<platform::RgbaImage> QtImageCodec::decodeReduced(std::span<const std::uint8_t> bytes,
                                                     int minSidePixels) const {
    if (bytes.empty() || bytes.size() > kMaxEncodedBytes) {
        return std::nullopt;
    }
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        return std::nullopt;
    }
    // The header alone gives the size; a picture of unknown size is not decoded either.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() ||
        static_cast<std::int64_t>(size.width()) * size.height() > kMaxPixels) {
        return std::nullopt;
    }
    if (format == "jpeg" && !jpegIsComplete(bytes)) {
        return std::nullopt;
    }
    if (format == "jpeg" && minSidePixels > 0) {
        // The decoder's own DCT scaling skips most of the work for large pictures; it is
        // chosen so that the reader needs no further rescaling of its own.
        int factor = 8;
        while (factor > 1 && (size.width() / factor < minSidePixels ||
                              size.height() / factor < minSidePixels)) {
            factor /= 2;
        }
        if (factor > 1) {
            reader.setScaledSize(QSize(size.width() / factor, size.height() / factor));
        }
    }
    QImage image;
    if (!reader.read(&image) || image.isNull() ||
        static_cast<std::int64_t>(image.width()) * image.height() > kMaxPixels) {
        return std::nullopt;
    }
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    image.convertTo(QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) {
        return std::nullopt;
    }

    platform::RgbaImage out;
    out.width = image.width();
    out.height = image.height();
    const auto rowBytes = static_cast<std::size_t>(out.width) * 4;
    out.pixels.resize(rowBytes * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y) {
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * rowBytes,
                    image.constScanLine(y), rowBytes);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> QtImageCodec::encodeJpeg(const platform::RgbaImage& image,
                                                                  double quality) const {
    if (!image.valid()) {
        return std::nullopt;
    }
    // RGBX: the fourth byte of each pixel is ignored, as JPEG has no alpha.
    const QImage view(image.pixels.data(), image.width, image.height, image.width * 4,
                      QImage::Format_RGBX8888);
    QByteArray data;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)));
    if (!writer.write(view) || data.isEmpty()) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

}  // namespace sleevora::linux_qt
