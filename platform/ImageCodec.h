#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sleevora::platform {

// A decoded picture: width x height pixels, four bytes each (red, green, blue, alpha), rows
// top first with no padding. Colour components are premultiplied by alpha, so a reduction
// that averages them darkens transparent parts towards black as drawing onto black would.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    bool valid() const {
        return width > 0 && height > 0 &&
               pixels.size() == static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height) * 4;
    }
    bool operator==(const RgbaImage&) const = default;
};

// What a picture's header says about it, read without decoding any pixel: its size in pixels,
// or 0 by 0 when the format does not give it cheaply.
struct ImageHeader {
    int width = 0;
    int height = 0;
    bool operator==(const ImageHeader&) const = default;
};

// The header of JPEG, PNG, GIF, WebP or BMP bytes: none when the bytes are empty, above
// ImageCodec::kMaxEncodedBytes, of none of these formats, too short for their header, or of a
// size that is empty or above ImageCodec::kMaxPixels, and for JPEG data cut off before its end
// marker. Pure; any thread.
std::optional<ImageHeader> sniffImageHeader(std::span<const std::uint8_t> bytes);

// Decodes artwork bytes and encodes JPEG. Artwork comes from outside the program, so decode()
// refuses input above kMaxEncodedBytes, and pictures above kMaxPixels by reading only their
// header, before any full decode. Both calls are pure and safe on any thread.
class ImageCodec {
public:
    static constexpr std::size_t kMaxEncodedBytes = 16u * 1024u * 1024u;
    static constexpr std::int64_t kMaxPixels = 40'000'000;

    virtual ~ImageCodec() = default;

    // The picture in bytes (JPEG, PNG or any format the codec reads), or none when the bytes
    // are empty, too large, truncated or not a picture.
    virtual std::optional<RgbaImage> decode(std::span<const std::uint8_t> bytes) const = 0;

    // Whether the bytes look like a picture decode() reads, from their header alone: cheap
    // enough for any thread, so the one full decode can wait for a background queue. A
    // picture that passes may still fail to decode.
    virtual std::optional<ImageHeader> sniff(std::span<const std::uint8_t> bytes) const {
        return sniffImageHeader(bytes);
    }

    // Like decode(), for callers that keep no more than a picture of minSidePixels on its
    // shorter side: the codec may hand the picture back reduced while decoding, its aspect
    // kept and its shorter side no smaller than minSidePixels (a picture already as small
    // comes back whole), so that no full-size picture is kept. The limits apply to the full
    // size.
    virtual std::optional<RgbaImage> decodeReduced(std::span<const std::uint8_t> bytes,
                                                   int minSidePixels) const {
        (void)minSidePixels;
        return decode(bytes);
    }

    // One JPEG image; quality runs from 0 (smallest) to 1 (best). Alpha is ignored.
    virtual std::optional<std::vector<std::uint8_t>> encodeJpeg(const RgbaImage& image,
                                                                double quality) const = 0;
};

}  // namespace sleevora::platform
