#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ImageCodec.h"

namespace sleevora::library {

// A stored cover's picture as its file's bytes, decoded only when it is drawn and then at the
// size it is drawn: twenty covers cost their JPEG files' size, not 1.4 MB each decoded, and the
// views keep only the small copies they show. Immutable once made; any thread.
//
//     auto picture = library->image(id);
//     auto tile = picture->decode(140, 140);  // 140 x 140 pixels, stretched
class CoverImage {
public:
    // The bytes must hold a picture the codec decodes; width and height are its own size.
    CoverImage(std::shared_ptr<const platform::ImageCodec> codec, std::vector<std::uint8_t> bytes,
               int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t byteCount() const { return bytes_.size(); }

    // The picture stretched over width x height pixels, premultiplied RGBA: reduced while it
    // is decoded where the format makes that cheap (JPEG by 2, 4 or 8), then averaged by area,
    // or enlarged by linear interpolation. None for a size that is not positive or above
    // kMaxSide, or when the bytes fail to decode.
    std::optional<platform::RgbaImage> decode(int width, int height) const;

    static constexpr int kMaxSide = 4096;

private:
    std::shared_ptr<const platform::ImageCodec> codec_;
    std::vector<std::uint8_t> bytes_;
    int width_;
    int height_;
};

}  // namespace sleevora::library
