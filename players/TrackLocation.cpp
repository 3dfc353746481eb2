/*
 * Extracts the file name from a track's location and uses it to recognise a title that is merely
 * that name.
 */
#include "players/TrackLocation.h"

#include <optional>

namespace sleevora::players {

namespace {

std::optional<int> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

}  // namespace

std::string locationFileName(const std::string& location) {
    // A bare path is taken as it is; only a URL is encoded and may carry a query.
    bool isUrl = location.find("://") != std::string::npos;
    std::string path = isUrl ? location.substr(0, location.find_first_of("?#")) : location;
    size_t slash = path.rfind('/');
    std::string encoded = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!isUrl) {
        return encoded;
    }
    std::string name;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 1 < encoded.size()) {
            auto hi = hexDigit(encoded[i + 1]);
            auto lo = i + 2 < encoded.size() ? hexDigit(encoded[i + 2]) : std::nullopt;
            // "%20" gives 2 * 16 + 0 = 32, a blank. An incomplete or invalid escape such as "%2"
            // at the end or "%zz" is kept as written.
            if (hi && lo) {
                name += static_cast<char>(*hi * 16 + *lo);
                i += 2;
                continue;
            }
        }
        name += encoded[i];
    }
    return name;
}

bool isFileNameStandIn(const std::string& title, const std::string& artist,
                       const std::string& album, const std::string& location) {
    // Without the test for an empty title, an empty title would match an empty location.
    return artist.empty() && album.empty() && !title.empty() && title == locationFileName(location);
}

}  // namespace sleevora::players
