/*
 * Converts the cover list to JSON text and back, keeping its order. Both directions spell out the
 * same eight keys, so a key changed in one must change in the other. Reading parses the text,
 * checks each object with readCover and then drops repeated ids; the first bad object ends the
 * read with none.
 */
#include "library/CoverIndex.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "library/Uuid.h"

namespace sleevora::library {

namespace {

// Leaves out untouched on failure and reports it through the result, so a missing key is told
// apart from an empty string, which is accepted.
bool readString(const nlohmann::json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

std::optional<Cover> readCover(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    Cover cover;
    if (!readString(object, "id", cover.id) || !isUuid(cover.id) ||
        !readString(object, "key", cover.key) || !readString(object, "title", cover.title) ||
        !readString(object, "artist", cover.artist) ||
        !readString(object, "album", cover.album)) {
        return std::nullopt;
    }
    auto hash = object.find("hash");
    // The parser marks whole numbers without a minus sign as unsigned, so -1 and 5.0 are refused.
    // Reading the hash as an integer keeps all 64 bits, which a double could not hold.
    if (hash == object.end() || !hash->is_number_unsigned()) {
        return std::nullopt;
    }
    cover.hash = hash->get<std::uint64_t>();
    auto tint = object.find("tint");
    if (tint == object.end() || !tint->is_array()) {
        return std::nullopt;
    }
    for (const auto& component : *tint) {
        if (!component.is_number()) {
            return std::nullopt;
        }
        cover.tint.push_back(component.get<double>());
    }
    auto lastPlayed = object.find("lastPlayed");
    if (lastPlayed == object.end() || !lastPlayed->is_number()) {
        return std::nullopt;
    }
    cover.lastPlayed = lastPlayed->get<double>();
    return cover;
}

}  // namespace

std::string encodeCoverIndex(const std::vector<Cover>& covers) {
    // The ordered type writes keys in the order they are set below; the plain one would sort them
    // by name.
    auto array = nlohmann::ordered_json::array();
    for (const Cover& cover : covers) {
        nlohmann::ordered_json object;
        object["id"] = cover.id;
        object["key"] = cover.key;
        object["title"] = cover.title;
        object["artist"] = cover.artist;
        object["album"] = cover.album;
        object["hash"] = cover.hash;
        object["tint"] = cover.tint;
        object["lastPlayed"] = cover.lastPlayed;
        array.push_back(std::move(object));
    }
    // Track text comes from the players and may hold invalid UTF-8: replace it rather than
    // throw, so a bad title never stops the index from being written.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<Cover>> decodeCoverIndex(std::string_view text) {
    // The last argument turns exceptions off: broken text gives a discarded value, tested next.
    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_array()) {
        return std::nullopt;
    }
    std::vector<Cover> covers;
    covers.reserve(json.size());
    std::set<std::string> seen;
    for (const auto& object : json) {
        auto cover = readCover(object);
        if (!cover) {
            return std::nullopt;
        }
        // The set copies the id before the cover is moved from, and insertion fails for a repeat,
        // so the first entry wins.
        if (seen.insert(cover->id).second) {
            covers.push_back(std::move(*cover));
        }
    }
    return covers;
}

}  // namespace sleevora::library
