#pragma once

namespace sleevora::players {

// What one state read of a running player gave. `stopped` covers every answered state that
// is not playing (paused, stopped, seeking); `unknown` means the player runs but its state
// could not be read; `unasked` means it runs but was not asked because another player had
// already answered playing.
enum class PlayState { playing, stopped, unknown, unasked };

}  // namespace sleevora::players
