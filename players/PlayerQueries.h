#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ImageCodec.h"
#include "players/PlayState.h"
#include "players/PlayerPlatform.h"
#include "players/PlayerRead.h"
#include "players/PolledState.h"
#include "players/ScriptValue.h"
#include "players/TrackInfo.h"

namespace sleevora::players {

// Reads the two supported players through the platform's scripting operations: whether each
// runs, whether it plays, and its current track with artwork or artwork address. Keeps no
// state between calls. readStates and readAll block on player requests (up to about one
// second each) and run on the watcher's player queue only; fetchArtwork is called on the
// main thread and answers there.
//
//     PlayerQueries queries(platform, codec);
//     auto states = queries.readStates(PlayerQueries::kPlayerList);   // player queue
//     if (states.count(PlayerQueries::kSpotify)) { ... }
class PlayerQueries {
public:
    static constexpr const char* kSpotify = "com.spotify.client";
    static constexpr const char* kMusic = "com.apple.Music";
    // The player list, always in this order.
    static const std::vector<std::string> kPlayerList;
    // The four-character state code 'kPSP': playing.
    static constexpr std::uint32_t kPlayingCode = 0x6B505350;
    // Reply time-out of every request, in ticks of 1/60 second.
    static constexpr int kTimeoutTicks = 60;

    using Reader = std::function<TrackInfo(ScriptObject& track, const std::string& name)>;
    using ImageDone = std::function<void(ImageRef)>;

    PlayerQueries(std::shared_ptr<PlayerPlatform> platform,
                  std::shared_ptr<const platform::ImageCodec> codec);

    // State poll in the given order; holds exactly the running players.
    std::map<std::string, PlayState> readStates(const std::vector<std::string>& order);
    // The same poll, which also reads the current track id of the player that answers
    // playing (one more request to that player only).
    std::map<std::string, PolledState> pollStates(const std::vector<std::string>& order);
    // Full read of every running player, in the player list's order.
    std::map<std::string, PlayerRead> readAll();
    // Main thread: downloads and decodes artwork; done gets null on any failure.
    void fetchArtwork(const std::string& url, ImageDone done);
    // Main thread: the picture embedded in a track's local file (TrackInfo::artworkFile),
    // read off the player queue; done gets null on any failure.
    void fetchEmbeddedArtwork(const std::string& file, ImageDone done);

    // The id prefix of a player's tracks ("spotify:" or "music:").
    static std::string idPrefix(const std::string& playerId);

    // The steps the reads are made of, public for tests.
    std::shared_ptr<PlayerHandle> playerApp(const std::string& id);
    PlayState playState(PlayerHandle* handle);
    PlayerRead readPlayer(const std::string& id, const Reader& reader);
    TrackInfo spotifyReader(ScriptObject& track, const std::string& name);
    TrackInfo musicReader(ScriptObject& track, const std::string& name);
    // The current track of a handle and its name, none when there is none with a readable
    // name (also when the name only stands in for the file's missing tags).
    std::optional<std::pair<std::shared_ptr<ScriptObject>, std::string>> namedTrack(
        PlayerHandle& handle);
    ImageRef imageFromValue(const ScriptValue& value);

    // Whether the text is a well-formed URL string (no blanks, controls or characters that
    // URLs never hold bare).
    static bool parsesAsUrl(const std::string& text);

private:
    enum class TrackIDs { skip, read };
    std::map<std::string, PolledState> poll(const std::vector<std::string>& order,
                                            TrackIDs trackIDs);
    std::optional<std::string> trackID(const std::string& id, PlayerHandle& handle);
    static std::string spotifyID(ScriptObject& track, const std::string& name);
    static std::string musicID(const std::string& name, const std::string& artist);
    bool isRunning(const std::string& id);
    Reader readerFor(const std::string& id);

    ImageRef decode(const std::vector<std::uint8_t>& bytes) const;
    PlayerPlatform::FetchDone decodeThen(ImageDone done) const;

    std::shared_ptr<PlayerPlatform> platform_;
    std::shared_ptr<const platform::ImageCodec> codec_;
};

}  // namespace sleevora::players
