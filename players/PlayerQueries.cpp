/*
 * Turns the loosely typed replies of player processes into states, track ids and full track
 * records. Both polls run through poll, which stops asking once a player has answered playing,
 * while readAll questions each running player and passes its current track to the reader chosen
 * for its id. The two paths share playerApp, playState, namedTrack and the id builders, so a
 * polled id can be compared with the id from a full read. Artwork downloads run apart from this:
 * the platform answers through a closure made by decodeThen.
 */
#include "players/PlayerQueries.h"

#include <algorithm>

#include "players/TrackLocation.h"

namespace sleevora::players {

namespace {

// The pointer aims into `value`, so a caller that keeps it must hold the reply in a local for as
// long.
const std::string* asString(const ScriptValue& value) {
    return std::get_if<std::string>(&value);
}

// A reply of another type and an object reference that is itself null both come out as null, so
// callers need one check.
std::shared_ptr<ScriptObject> asObject(const ScriptValue& value) {
    if (const auto* object = std::get_if<std::shared_ptr<ScriptObject>>(&value)) {
        return *object;
    }
    return nullptr;
}

ImageRef decodeWith(const platform::ImageCodec& codec, const std::vector<std::uint8_t>& bytes) {
    // Only the header is read to know the bytes are a picture: this runs on the player queue,
    // and on the main thread for downloads, and the library decodes the picture once, on its
    // own background queue, when it prepares it.
    auto header = codec.sniff(bytes);
    if (!header) {
        return nullptr;
    }
    return std::make_shared<const ArtworkImage>(ArtworkImage{bytes, header->width, header->height});
}

std::string stringOrEmpty(const ScriptValue& value) {
    const std::string* text = asString(value);
    return text ? *text : std::string();
}

}  // namespace

const std::vector<std::string> PlayerQueries::kPlayerList = {kSpotify, kMusic};

PlayerQueries::PlayerQueries(std::shared_ptr<PlayerPlatform> platform,
                             std::shared_ptr<const platform::ImageCodec> codec)
    : platform_(std::move(platform)), codec_(std::move(codec)) {}

ImageRef PlayerQueries::decode(const std::vector<std::uint8_t>& bytes) const {
    return decodeWith(*codec_, bytes);
}

// Every id other than kSpotify counts as the other player, as in trackID and readerFor.
std::string PlayerQueries::idPrefix(const std::string& playerId) {
    return playerId == kSpotify ? "spotify:" : "music:";
}

bool PlayerQueries::parsesAsUrl(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) {
            return false;
        }
        return std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos;
    });
}

bool PlayerQueries::isRunning(const std::string& id) {
    // Terminated entries count: a player that is just quitting is still listed.
    return !platform_->runningApplications(id).empty();
}

std::shared_ptr<PlayerHandle> PlayerQueries::playerApp(const std::string& id) {
    auto apps = platform_->runningApplications(id);
    auto app = std::find_if(apps.begin(), apps.end(),
                            [](const RunningApp& a) { return !a.terminated; });
    // When only terminated entries are left, isRunning still says yes, so the player shows up in
    // the results as unknown instead of being absent.
    if (app == apps.end()) {
        return nullptr;
    }
    auto handle = platform_->openHandle(app->process);
    if (!handle || !handle->respondsTo("playerState")) {
        return nullptr;
    }
    // Both are set before the handle is given out: a later request that fails yields no value, and
    // waits at most 60 ticks, which is one second.
    handle->setDelegate(SilentErrors::shared());
    handle->setTimeout(kTimeoutTicks);
    return handle;
}

// Accepts null so that callers can pass on the result of playerApp unchecked.
PlayState PlayerQueries::playState(PlayerHandle* handle) {
    if (!handle) {
        return PlayState::unknown;
    }
    ScriptValue value = handle->valueForKey("playerState");
    const auto* code = std::get_if<std::uint32_t>(&value);
    // lastError speaks only of the latest request, so it has to be asked before anything else is
    // read from the handle. A number that came with an error is not believed.
    if (!code || handle->lastError()) {
        return PlayState::unknown;
    }
    return *code == kPlayingCode ? PlayState::playing : PlayState::stopped;
}

// Skipping the track ids spares the playing player the requests for its track, since they would be
// dropped here anyway.
std::map<std::string, PlayState> PlayerQueries::readStates(const std::vector<std::string>& order) {
    std::map<std::string, PlayState> result;
    for (const auto& [id, polled] : poll(order, TrackIDs::skip)) {
        result[id] = polled.state;
    }
    return result;
}

std::map<std::string, PolledState> PlayerQueries::pollStates(
    const std::vector<std::string>& order) {
    return poll(order, TrackIDs::read);
}

// With Spotify first in `order` and both players running, a playing Spotify leaves the other one
// unasked, while a paused Spotify means both are asked. Each id should appear once, since a repeat
// replaces the earlier answer.
std::map<std::string, PolledState> PlayerQueries::poll(const std::vector<std::string>& order,
                                                       TrackIDs trackIDs) {
    std::map<std::string, PolledState> result;
    for (const auto& id : order) {
        if (!isRunning(id)) {
            continue;
        }
        bool someonePlays = std::any_of(result.begin(), result.end(), [](const auto& entry) {
            return entry.second.state == PlayState::playing;
        });
        if (someonePlays) {
            result[id] = {PlayState::unasked, std::nullopt};
            continue;
        }
        auto handle = playerApp(id);
        PolledState polled{playState(handle.get()), std::nullopt};
        // The handle can be dereferenced here because playState answers unknown, not playing, for
        // a null one.
        if (trackIDs == TrackIDs::read && polled.state == PlayState::playing) {
            polled.trackID = trackID(id, *handle);
        }
        result[id] = polled;
    }
    return result;
}

// Gives none when namedTrack rejects the track, in which case the poll still reports the player as
// playing.
std::optional<std::string> PlayerQueries::trackID(const std::string& id, PlayerHandle& handle) {
    auto track = namedTrack(handle);
    if (!track) {
        return std::nullopt;
    }
    auto& [object, name] = *track;
    if (id == kSpotify) {
        return spotifyID(*object, name);
    }
    return musicID(name, stringOrEmpty(object->valueForKey("artist")));
}

// The returned reader holds a bare `this`, so it must not outlive the queries; readAll uses it up
// within the same call.
PlayerQueries::Reader PlayerQueries::readerFor(const std::string& id) {
    if (id == kSpotify) {
        return [this](ScriptObject& track, const std::string& name) {
            return spotifyReader(track, name);
        };
    }
    return [this](ScriptObject& track, const std::string& name) {
        return musicReader(track, name);
    };
}

// The player list sets the order of the requests only. The map sorts by key, so a caller iterating
// it meets com.apple.Music before com.spotify.client.
std::map<std::string, PlayerRead> PlayerQueries::readAll() {
    std::map<std::string, PlayerRead> result;
    for (const auto& id : kPlayerList) {
        if (isRunning(id)) {
            result[id] = readPlayer(id, readerFor(id));
        }
    }
    return result;
}

PlayerRead PlayerQueries::readPlayer(const std::string& id, const Reader& reader) {
    auto handle = playerApp(id);
    if (!handle) {
        return {PlayState::unknown, std::nullopt};
    }
    PlayState state = playState(handle.get());
    // Leaving here saves further requests to a player that has just failed to answer, each of
    // which could run into the time-out. A stopped state goes on, because such a player can still
    // report a track.
    if (state == PlayState::unknown) {
        return {PlayState::unknown, std::nullopt};
    }
    auto track = namedTrack(*handle);
    if (!track) {
        return {state, std::nullopt};
    }
    return {state, reader(*track->first, track->second)};
}

std::optional<std::pair<std::shared_ptr<ScriptObject>, std::string>> PlayerQueries::namedTrack(
    PlayerHandle& handle) {
    auto track = asObject(handle.valueForKey("currentTrack"));
    if (!track) {
        return std::nullopt;
    }
    ScriptValue nameValue = track->valueForKey("name");
    const std::string* name = asString(nameValue);
    // Rejecting an empty name here is what lets both readers fill in a title that is never empty.
    if (!name || name->empty()) {
        return std::nullopt;
    }
    // A player that has not read the tags yet shows the file name; the tags follow within
    // milliseconds, and a cover stored under the stand-in would be kept for good.
    if (isFileNameStandIn(*name, stringOrEmpty(track->valueForKey("artist")),
                          stringOrEmpty(track->valueForKey("album")),
                          stringOrEmpty(track->valueForKey("location")))) {
        return std::nullopt;
    }
    // The name is copied because the pointer refers to the local reply, which ends with this call.
    return std::make_pair(track, *name);
}

// An id of "abc" gives "spotify:abc". Without a string id the name stands in, and then two tracks
// of the same name share one id.
std::string PlayerQueries::spotifyID(ScriptObject& track, const std::string& name) {
    ScriptValue id = track.valueForKey("id");
    const std::string* idText = asString(id);
    return "spotify:" + (idText ? *idText : name);
}

// "Song" by "Band" gives "music:Song|Band", and a missing artist gives "music:Song|". The album is
// not part of it, so the same song on two albums has one id.
std::string PlayerQueries::musicID(const std::string& name, const std::string& artist) {
    return "music:" + name + "|" + artist;
}

TrackInfo PlayerQueries::spotifyReader(ScriptObject& track, const std::string& name) {
    TrackInfo info;
    ScriptValue url = track.valueForKey("artworkUrl");
    // An address that fails the check is left out, and the rest of the track is still returned.
    if (const std::string* text = asString(url); text && parsesAsUrl(*text)) {
        info.artworkURL = *text;
    }
    info.id = spotifyID(track, name);
    info.artist = stringOrEmpty(track.valueForKey("artist"));
    info.album = stringOrEmpty(track.valueForKey("album"));
    info.title = name;
    return info;
}

// Looks for the picture in a fixed order: the first artwork's data, then the file named by its raw
// data, then the raw data itself. At most one of artworkImage and artworkFile is set.
TrackInfo PlayerQueries::musicReader(ScriptObject& track, const std::string& name) {
    TrackInfo info;
    info.artist = stringOrEmpty(track.valueForKey("artist"));
    ScriptValue artworks = track.valueForKey("artworks");
    // The list pointer may be null even when the type is right, so it is tested before the count
    // is requested.
    if (const auto* list = std::get_if<std::shared_ptr<ElementArray>>(&artworks);
        list && *list && (*list)->count() >= 1) {
        if (auto first = asObject((*list)->objectAtIndex(0))) {
            info.artworkImage = imageFromValue(first->valueForKey("data"));
            if (!info.artworkImage) {
                if (auto raw = asObject(first->valueForKey("rawData"))) {
                    // A picture that only reading the track's file gives is left for later:
                    // this read holds up every player's.
                    ScriptValue fileValue = raw->valueForKey("file");
                    if (const std::string* file = asString(fileValue)) {
                        info.artworkFile = *file;
                    } else {
                        // Reached only when the raw data names no file, so the bytes have to come
                        // from the player itself.
                        info.artworkImage = imageFromValue(raw->get());
                    }
                }
            }
        }
    }
    // Built from the same name and artist as in trackID; a change to one alone would make polls
    // and full reads disagree about the track.
    info.id = musicID(name, info.artist);
    info.album = stringOrEmpty(track.valueForKey("album"));
    info.title = name;
    return info;
}

// An image is passed through as it is, even a null one, while both byte carriers must first be
// recognised by the codec. A number, a string or no value gives null.
ImageRef PlayerQueries::imageFromValue(const ScriptValue& value) {
    if (const auto* image = std::get_if<ImageRef>(&value)) {
        return *image;
    }
    if (const auto* raw = std::get_if<RawBytes>(&value)) {
        return decode(raw->bytes);
    }
    if (const auto* descriptor = std::get_if<Descriptor>(&value)) {
        return decode(descriptor->data);
    }
    return nullptr;
}

// A transport error and bytes that are no picture both reach `done` as null, so the caller cannot
// tell them apart.
PlayerPlatform::FetchDone PlayerQueries::decodeThen(ImageDone done) const {
    // Capture the codec, not this: the answer may come after the queries are gone.
    return [codec = codec_, done = std::move(done)](std::optional<PlayerPlatform::Bytes> bytes) {
        done(bytes ? decodeWith(*codec, *bytes) : nullptr);
    };
}

void PlayerQueries::fetchArtwork(const std::string& url, ImageDone done) {
    platform_->fetch(url, decodeThen(std::move(done)));
}

void PlayerQueries::fetchEmbeddedArtwork(const std::string& file, ImageDone done) {
    platform_->fetchEmbedded(file, decodeThen(std::move(done)));
}

}  // namespace sleevora::players
