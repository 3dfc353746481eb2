#pragma once

#include <string>
#include <string_view>

namespace sleevora::library {

// A track's album key: the folded artist, "|", then the folded album, or "track:" and the
// folded title when the album is empty after folding. Folding removes case and the accents of
// Latin, Greek and Cyrillic letters without any locale, keeps the vowel signs and other marks
// of other scripts (two Hindi or Thai titles that differ in one stay apart), and trims white
// space and line breaks from both ends. Pure; any thread.
//
//     albumKey("Café Trio ", "Nuit", "")  // "cafe trio|nuit"
//     albumKey("Café Trio", "", "Île")    // "cafe trio|track:ile"
std::string albumKey(std::string_view artist, std::string_view album, std::string_view title);

// One string folded as above. Invalid UTF-8 sequences become U+FFFD first.
std::string foldForKey(std::string_view text);

}  // namespace sleevora::library
