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

    // Like decode(), for callers that only reduce the picture further: the codec may hand
    // the picture back already reduced by a whole factor where its format makes that cheap
    // (JPEG by 2, 4 or 8 while decoding), as long as both sides stay at least minSidePixels
    // or the picture's own sides, whichever is smaller. The limits apply to the full size.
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
