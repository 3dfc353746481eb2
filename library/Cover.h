#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sleevora::library {

// One collected album: a plain value, identified by id. Equality covers all eight fields.
struct Cover {
    std::string id;   // upper-case canonical UUID; also the JPEG's file name without ".jpg"
    std::string key;  // album key when first stored (albumKey)
    std::string title;
    std::string artist;
    std::string album;
    std::uint64_t hash = 0;    // difference hash of the full-size artwork
    std::vector<double> tint;  // average red, green, blue, each 0 to 1
    double lastPlayed = 0.0;   // wall-clock seconds since 2001-01-01 00:00:00 UTC

    bool operator==(const Cover&) const = default;
};

}  // namespace sleevora::library
