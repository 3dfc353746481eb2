/*
 * Sorts bus names into player roles from a map the caller supplies, and rewrites Spotify's track
 * ids and artwork addresses. ownersFor does the sorting; roleOf runs it for each role and looks
 * for one owner in the results, so the two agree for the same map. Nothing is kept between calls,
 * so an answer is only as current as the map passed in.
 */
#include "linux/MprisNames.h"

#include <set>

namespace sleevora::linux_qt::mpris {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool isPlayerName(const std::string& busName) {
    // The bare prefix is no player: at least one character must follow its final dot.
    return startsWith(busName, kPrefix) && busName.size() > std::string(kPrefix).size();
}

bool isSpotifyName(const std::string& busName) {
    const std::string spotify = std::string(kPrefix) + "spotify";
    // A plain prefix test would be too wide: "spotify.instance42" matches here, while a player
    // named "spotifyd" does not and stays a candidate for the other role.
    return busName == spotify || startsWith(busName, spotify + ".instance");
}

std::vector<Owner> ownersFor(const std::string& playerId,
                             const std::map<std::string, std::string>& names) {
    // Gathered over the whole map first, because a Spotify process may own another player name
    // that sorts before its Spotify one. Empty owners are left out, or one failed Spotify lookup
    // would hide every other player whose lookup failed.
    std::set<std::string> spotifyOwners;
    for (const auto& [name, owner] : names) {
        if (isSpotifyName(name) && !owner.empty()) {
            spotifyOwners.insert(owner);
        }
    }
    const bool wantSpotify = playerId == kSpotifyId;
    if (!wantSpotify && playerId != kOtherId) {
        return {};
    }
    std::vector<Owner> result;
    std::set<std::string> seen;
    // std::map iterates in name order.
    for (const auto& [name, owner] : names) {
        if (!isPlayerName(name) || isSpotifyName(name) != wantSpotify) {
            continue;
        }
        if (!wantSpotify && spotifyOwners.count(owner)) {
            continue;
        }
        // A failed owner lookup stays listed under its name: the player is quitting.
        const std::string& identity = owner.empty() ? name : owner;
        // Two names of owner ":1.7" give one entry under the earlier name; two names with failed
        // lookups give two.
        if (seen.insert(identity).second) {
            result.push_back({owner, name});
        }
    }
    return result;
}

std::optional<std::string> roleOf(const std::string& unique,
                                  const std::map<std::string, std::string>& names) {
    // An empty owner marks a failed lookup in the map, so without this test it would match the
    // first such entry and take its role.
    if (unique.empty()) {
        return std::nullopt;
    }
    for (const auto& owner : ownersFor(kSpotifyId, names)) {
        if (owner.unique == unique) {
            return std::string(kSpotifyId);
        }
    }
    auto others = ownersFor(kOtherId, names);
    // Only the front candidate counts: with ":1.5" first and ":1.9" second, ":1.9" has no role.
    // When the front lookup failed, its empty owner matches nothing and the next one does not move
    // up.
    if (!others.empty() && others.front().unique == unique) {
        return std::string(kOtherId);
    }
    return std::nullopt;
}

std::string normaliseTrackId(const std::string& id) {
    const std::string track = "/com/spotify/track/";
    const std::string ad = "/com/spotify/ad/";
    if (startsWith(id, track) && id.size() > track.size()) {
        return "spotify:track:" + id.substr(track.size());
    }
    if (startsWith(id, ad) && id.size() > ad.size()) {
        return "spotify:ad:" + id.substr(ad.size());
    }
    return id;
}

std::string normaliseArtUrl(const std::string& url) {
    const std::string dead = "https://open.spotify.com/image/";
    if (startsWith(url, dead) && url.size() > dead.size()) {
        return "https://i.scdn.co/image/" + url.substr(dead.size());
    }
    return url;
}

}  // namespace sleevora::linux_qt::mpris
