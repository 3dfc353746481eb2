#pragma once

#include <optional>
#include <string>

#include "players/ScriptValue.h"

namespace sleevora::players {

// One track as read from a player. `id` identifies the track across reads ("spotify:..." or
// "music:..."); `title` is never empty. Spotify gives an artwork address, the other player
// the artwork itself. A plain value: copied across queues.
struct TrackInfo {
    std::string id;
    std::string title;
    std::string artist;
    std::string album;
    std::optional<std::string> artworkURL;
    ImageRef artworkImage;  // null when the track has no artwork image
};

}  // namespace sleevora::players
