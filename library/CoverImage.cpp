/*
 * Turns the kept compressed bytes into pixels of a requested size in two steps: the codec decodes
 * to a reduced size, then the resampler stretches that result to the exact width and height.
 */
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
    // The codec takes one side length, so the larger is passed: 140 x 70 asks for 140.
    auto decoded = codec_->decodeReduced(bytes_, std::max(width, height));
    if (!decoded || !decoded->valid()) {
        return std::nullopt;
    }
    if (decoded->width == width && decoded->height == height) {
        return decoded;
    }
    const SourceRegion whole{0.0, 0.0, static_cast<double>(decoded->width),
                             static_cast<double>(decoded->height)};
    return resampleBytes(*decoded, whole, width, height);
}

}  // namespace sleevora::library
