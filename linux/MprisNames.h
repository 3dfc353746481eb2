#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sleevora::linux_qt {

// Which MPRIS bus names stand for which player role. Spotify is the owner of
// org.mpris.MediaPlayer2.spotify (or a .spotify.instance... name); the other role is the
// first, by bus name, of the other org.mpris.MediaPlayer2.* owners. Players are told apart by
// unique bus owner, so a player that owns two names is one player, and a process that owns a
// Spotify name is Spotify under all its names. Pure functions; any thread.
namespace mpris {

inline constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
inline constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
inline constexpr const char* kSpotifyId = "com.spotify.client";
inline constexpr const char* kOtherId = "com.apple.Music";
// The reply time-out of every call, in milliseconds.
inline constexpr int kTimeoutMs = 1000;

bool isPlayerName(const std::string& busName);
bool isSpotifyName(const std::string& busName);

// One player: its unique owner and the names it owns, in name order.
struct Owner {
    std::string unique;
    std::string firstName;
};

// The owners that play the role `playerId` among `names` (bus name to unique owner; an empty
// owner means the lookup failed), in name order, each owner once. Spotify may have several
// instances; the other role lists its candidates in order, the first being the one meant.
std::vector<Owner> ownersFor(const std::string& playerId,
                             const std::map<std::string, std::string>& names);

// The role of a unique owner among `names`, none when it plays neither.
std::optional<std::string> roleOf(const std::string& unique,
                                  const std::map<std::string, std::string>& names);

// Spotify's track ids: "/com/spotify/track/<id>" gives "spotify:track:<id>", an ad's
// "/com/spotify/ad/<id>" gives "spotify:ad:<id>"; any other id is kept.
std::string normaliseTrackId(const std::string& id);
// Spotify's dead "https://open.spotify.com/image/<id>" artwork form, rewritten to
// "https://i.scdn.co/image/<id>"; any other address is kept.
std::string normaliseArtUrl(const std::string& url);

}  // namespace mpris
}  // namespace sleevora::linux_qt
