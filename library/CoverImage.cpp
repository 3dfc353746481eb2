#include "library/CoverImage.h"

#include <algorithm>

#include "library/Resample.h"

namespace sleevora::library {

CoverImage::CoverImage(std::shared_ptr<const platform::ImageCodec> codec,
                       std::vector<std::uint8_t> bytes, int width, int height)
    : codec_(std::move(codec)), bytes_(std::move(bytes)), width_(width), height_(height) {}

std::optional<platform::RgbaImage> CoverImage::decode(int width, int height) const {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || !codec_) {
        return std::nullopt;
    }
    auto decoded = codec_->decodeReduced(bytes_, std::max(width, height));
    if (!decoded || !decoded->valid()) {
        return std::nullopt;
    }
    if (decoded->width == width && decoded->height == height) {
        return decoded;
    }
    const SourceRegion whole{0.0, 0.0, static_cast<double>(decoded->width),
                             static_cast<double>(decoded->height)};
    platform::RgbaImage out;
    out.width = width;
    out.height = height;
    const auto rowFloats = static_cast<std::size_t>(width) * 4;
    out.pixels.resize(rowFloats * static_cast<std::size_t>(height));
    resampleRows(*decoded, whole, width, height, [&](int y, const float* row) {
        std::uint8_t* bytes = out.pixels.data() + static_cast<std::size_t>(y) * rowFloats;
        std::transform(row, row + rowFloats, bytes, [](float v) {
            return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
        });
    });
    return out;
}

}  // namespace sleevora::library
