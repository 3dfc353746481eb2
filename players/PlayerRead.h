#pragma once

#include <optional>

#include "players/PlayState.h"
#include "players/TrackInfo.h"

namespace sleevora::players {

// A full read of one running player: its state and, when it could be read, its current track
// (a paused or stopped player still reports one).
struct PlayerRead {
    PlayState state = PlayState::unknown;
    std::optional<TrackInfo> track;
};

}  // namespace sleevora::players
