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

// The formats the platform's own sniffer knows: for these its answer stands.
bool sniffedByPlatform(const QByteArray& format) {
    return format == "jpeg" || format == "png" || format == "gif" || format == "webp" ||
           format == "bmp";
}

// An image reader over bytes that stay the caller's, its format told by the content. With no
// device opened, the reader knows no format and so refuses the bytes.
class BytesReader {
public:
    explicit BytesReader(std::span<const std::uint8_t> bytes)
        : data_(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<qsizetype>(bytes.size()))),
          buffer_(&data_) {
        if (buffer_.open(QIODevice::ReadOnly)) {
            reader_.setDevice(&buffer_);
        }
        reader_.setDecideFormatFromContent(true);
    }
    QImageReader& reader() { return reader_; }

    // The size the header gives, when it gives one within the pixel limit.
    std::optional<QSize> size() {
        const QSize size = reader_.size();
        if (!size.isValid() || size.isEmpty() ||
            static_cast<std::int64_t>(size.width()) * size.height() > platform::ImageCodec::kMaxPixels) {
            return std::nullopt;
        }
        return size;
    }

private:
    QByteArray data_;
    QBuffer buffer_;
    QImageReader reader_;
};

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

std::optional<platform::ImageHeader> QtImageCodec::sniff(
    std::span<const std::uint8_t> bytes) const {
    if (auto header = platform::sniffImageHeader(bytes)) {
        return header;
    }
    if (bytes.empty() || bytes.size() > kMaxEncodedBytes) {
        return std::nullopt;
    }
    // Any other format a plugin reads, by the reader's own header parsing.
    BytesReader bytesReader(bytes);
    const QByteArray format = bytesReader.reader().format();
    if (format.isEmpty() || sniffedByPlatform(format)) {
        return std::nullopt;
    }
    const auto size = bytesReader.size();
    if (!size) {
        return std::nullopt;
    }
    return platform::ImageHeader{size->width(), size->height()};
}

std::optional<platform::RgbaImage> QtImageCodec::decodeReduced(std::span<const std::uint8_t> bytes,
                                                     int minSidePixels) const {
    // Refuses what is too large, JPEG data cut off before its end (which the reader would fill
    // in with grey) and bytes of no format at all, before the reader is set up.
    if (!sniff(bytes)) {
        return std::nullopt;
    }
    BytesReader bytesReader(bytes);
    QImageReader& reader = bytesReader.reader();
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        return std::nullopt;
    }
    // The header alone gives the size; a picture of unknown size is not decoded either.
    const auto headerSize = bytesReader.size();
    if (!headerSize) {
        return std::nullopt;
    }
    const QSize size = *headerSize;
    if (minSidePixels > 0 && size.width() > minSidePixels && size.height() > minSidePixels) {
        // Reduced while decoding, so the full-size picture is never kept: the shorter side
        // becomes minSidePixels, the longer one is rounded up so it stays at least that.
        const double scale =
            static_cast<double>(minSidePixels) / std::min(size.width(), size.height());
        const auto side = [scale, minSidePixels](int full) {
            return std::max(minSidePixels, static_cast<int>(std::ceil(full * scale - 1e-9)));
        };
        reader.setScaledSize(QSize(side(size.width()), side(size.height())));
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
