#pragma once

#include <optional>
#include <string>

#include "players/PlayState.h"

namespace sleevora::players {

// One running player's answer to the state poll. `trackID` is the id of its current track
// when it answered playing and the track could be read, none otherwise; a player that
// never notifies thus still shows a change of track at the next poll.
struct PolledState {
    PlayState state = PlayState::unknown;
    std::optional<std::string> trackID;

    bool operator==(const PolledState&) const = default;
};

}  // namespace sleevora::players
