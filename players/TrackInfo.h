#pragma once

#include <optional>
#include <string>

#include "players/ScriptValue.h"

namespace sleevora::players {

// One track as read from a player. `id` identifies the track across reads ("spotify:..." or
// "music:..."); `title` is never empty. Spotify gives an artwork address, the other player
// the artwork itself, or the local file it is embedded in. A plain value: copied across queues.
struct TrackInfo {
    std::string id;
    std::string title;
    std::string artist;
    std::string album;
    std::optional<std::string> artworkURL;
    ImageRef artworkImage;  // null when the track has no artwork image
    // The other player only, when it gives no picture of its own: the track's local file,
    // whose embedded picture is read once the track becomes current, on a queue other than
    // the one that reads the players (a file can take long to read).
    std::optional<std::string> artworkFile;
};

}  // namespace sleevora::players
