/*
 * Derives from one picture what a cover is stored as and recognised by: a cropped thumbnail with
 * its JPEG bytes, and a brightness hash with a mean colour. The hash and the tint are each
 * computed straight from the image they are given, and sameArtwork brings them together, requiring
 * both to agree. An invalid image gives none or a fixed neutral value, so callers need no separate
 * error path.
 */
#include "library/CoverImages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "library/Resample.h"

namespace sleevora::library {

namespace {

constexpr int kHashWidth = 9;
constexpr int kHashHeight = 8;
constexpr int kMaxHashBits = 5;
constexpr double kMaxTintDifference = 0.06;

// Rounds half up, which for the non-negative values here is rounding to nearest.
std::uint8_t toByte(double v) {
    // Clamped before the cast, since converting a double outside the byte range is undefined:
    // 254.6 becomes 255.1 and is held at 255.
    return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
}

}  // namespace

std::optional<platform::RgbaImage> makeThumbnail(const platform::RgbaImage& image, int width,
                                                 int height) {
    if (!image.valid() || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    const double w = image.width;
    const double h = image.height;
    // The larger ratio fills both sides: 1200 x 800 shown at 600 x 600 has ratios 0.5 and 0.75, so
    // s is 0.75 and the region is 800 x 800 from x = 200, y = 0.
    const double s = std::max(width / w, height / h);
    // Drawing at ((W - w s) / 2, (H - h s) / 2) with size (w s, h s) shows this source region.
    SourceRegion region{(w - width / s) / 2.0, (h - height / s) / 2.0, width / s, height / s};
    platform::RgbaImage thumbnail = resampleBytes(image, region, width, height);
    for (std::size_t i = 3; i < thumbnail.pixels.size(); i += 4) {
        thumbnail.pixels[i] = 255;  // no alpha: the fourth byte is skipped
    }
    return thumbnail;
}

std::optional<std::vector<std::uint8_t>> encodeJpeg(const platform::ImageCodec& codec,
                                                    const platform::RgbaImage& image) {
    if (!image.valid()) {
        return std::nullopt;
    }
    auto bytes = codec.encodeJpeg(image, kJpegQuality);
    // Empty output counts as a failure, so a caller never gets a picture of zero bytes.
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    return bytes;
}

std::uint64_t differenceHash(const platform::RgbaImage& image) {
    if (!image.valid()) {
        return 0;
    }
    SourceRegion whole{0.0, 0.0, static_cast<double>(image.width),
                       static_cast<double>(image.height)};
    // Nine columns give eight neighbouring pairs in each of eight rows, which fills the 64 bits
    // exactly.
    std::vector<float> pixels = resample(image, whole, kHashWidth, kHashHeight);
    std::uint8_t grey[kHashHeight][kHashWidth];
    for (int y = 0; y < kHashHeight; ++y) {
        for (int x = 0; x < kHashWidth; ++x) {
            const float* p = pixels.data() + static_cast<std::size_t>(y * kHashWidth + x) * 4;
            const auto r = static_cast<double>(p[0]);
            const auto g = static_cast<double>(p[1]);
            const auto b = static_cast<double>(p[2]);
            // The weights add up to 1, so a neutral pixel keeps its value. Rounding to a byte
            // makes tiny differences compare as equal, and equal neighbours give a 0 bit.
            grey[y][x] = toByte(0.299 * r + 0.587 * g + 0.114 * b);
        }
    }
    std::uint64_t hash = 0;
    for (int y = 0; y < kHashHeight; ++y) {
        std::uint64_t row = 0;
        for (int x = 0; x < kHashWidth - 1; ++x) {
            // Earlier comparisons move up one place each time: greys 90, 80, 80, 95 begin the row
            // with bits 1, 0, 0.
            row = (row << 1) | (grey[y][x] > grey[y][x + 1] ? 1u : 0u);
        }
        hash = (hash << 8) | row;
    }
    return hash;
}

std::vector<double> averageTint(const platform::RgbaImage& image) {
    if (!image.valid()) {
        return {0.5, 0.5, 0.5};
    }
    // Exact mean of the premultiplied components, one row at a time so the sums stay exact.
    double sums[3] = {0.0, 0.0, 0.0};
    // Widened before multiplying, so a very wide image cannot overflow int.
    const auto stride = static_cast<std::size_t>(image.width) * 4;
    for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
        std::uint64_t row[3] = {0, 0, 0};
        const std::uint8_t* p = image.pixels.data() + y * stride;
        for (std::size_t i = 0; i < stride; i += 4) {
            row[0] += p[i];
            row[1] += p[i + 1];
            row[2] += p[i + 2];
        }
        for (int c = 0; c < 3; ++c) {
            sums[c] += static_cast<double>(row[c]);
        }
    }
    const double count = static_cast<double>(image.width) * static_cast<double>(image.height);
    std::vector<double> tint(3);
    for (std::size_t c = 0; c < 3; ++c) {
        // A mean of 127.6 rounds to 128 and is kept as 128 / 255, about 0.502.
        tint[c] = toByte(sums[c] / count) / 255.0;
    }
    return tint;
}

bool sameArtwork(std::uint64_t hashA, const std::vector<double>& tintA, std::uint64_t hashB,
                 const std::vector<double>& tintB) {
    const std::size_t pairs = std::min(tintA.size(), tintB.size());
    if (pairs == 0) {
        return false;
    }
    double difference = 0.0;
    for (std::size_t i = 0; i < pairs; ++i) {
        // The largest single difference counts, not the sum: 0.05 in all three components passes,
        // 0.07 in one alone does not.
        difference = std::max(difference, std::abs(tintA[i] - tintB[i]));
    }
    // XOR leaves a 1 wherever the hashes disagree, so the bit count is their distance: 5 still
    // matches, 6 does not.
    const int distance = std::popcount(hashA ^ hashB);
    return distance <= kMaxHashBits && difference < kMaxTintDifference;
}

}  // namespace sleevora::library
