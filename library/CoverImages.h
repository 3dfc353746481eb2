#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ImageCodec.h"

namespace sleevora::library {

// The picture work behind a stored cover: the square thumbnail, its JPEG, the difference hash
// and the average tint of the full-size artwork, and the same-artwork test. All pure and
// stateless; the first four run on the library's background queue, sameArtwork on the main
// thread.

// The thumbnail side and the JPEG quality every stored cover uses.
inline constexpr int kThumbnailSide = 600;
inline constexpr double kJpegQuality = 0.88;

// width x height pixels covered by image (aspect fill), the overflow cut equally from both
// sides (centre crop); the fourth byte of each pixel is 255. None for an invalid image or size.
std::optional<platform::RgbaImage> makeThumbnail(const platform::RgbaImage& image, int width,
                                                 int height);

// image as JPEG bytes at quality 0.88, or none when the encoder fails.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const platform::ImageCodec& codec,
                                                    const platform::RgbaImage& image);

// 64-bit difference hash: image reduced to 9 x 8 grey; row by row, top first, bit x of a row
// is set when the grey at x is strictly greater than at x + 1, the leftmost comparison in the
// row's highest bit; the top row lands in bits 63 to 56. 0 for an invalid image.
std::uint64_t differenceHash(const platform::RgbaImage& image);

// The mean premultiplied colour as red, green, blue, each a byte value divided by 255.
// 0.5, 0.5, 0.5 for an invalid image.
std::vector<double> averageTint(const platform::RgbaImage& image);

// True when the hashes differ in at most 5 bits and every paired tint component differs by
// strictly less than 0.06; an empty tint never matches.
bool sameArtwork(std::uint64_t hashA, const std::vector<double>& tintA, std::uint64_t hashB,
                 const std::vector<double>& tintB);

}  // namespace sleevora::library
