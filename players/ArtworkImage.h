#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace sleevora::players {

// Artwork as a player handed it over: the encoded picture (JPEG, PNG, ...), kept encoded for
// the cover library, which prepares it off the main thread. Only bytes whose header reads
// as a picture become an ArtworkImage; width and height are what the header gave. Immutable and
// shared between copies of a track, so it may cross queues.
struct ArtworkImage {
    std::vector<std::uint8_t> encoded;
    int width = 0;
    int height = 0;
};

using ImageRef = std::shared_ptr<const ArtworkImage>;

}  // namespace sleevora::players
