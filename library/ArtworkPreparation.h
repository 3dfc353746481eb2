#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ImageCodec.h"

namespace sleevora::library {

// What the library keeps of new artwork: the thumbnail's JPEG bytes, and the hash and tint
// of the full-size picture.
struct PreparedArtwork {
    std::vector<std::uint8_t> jpeg;
    std::uint64_t hash = 0;
    std::vector<double> tint;
};

// Decodes artwork (refused when too large, truncated or not a picture), makes the 600 x 600
// thumbnail and its JPEG, then hashes and tints the full-size picture. None when the artwork
// cannot be decoded or the thumbnail or its JPEG cannot be made. Pure; runs on the library's
// background queue.
std::optional<PreparedArtwork> prepareArtwork(const platform::ImageCodec& codec,
                                              std::span<const std::uint8_t> artwork);

}  // namespace sleevora::library
