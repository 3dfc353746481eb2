#pragma once

#include <string>

namespace sleevora::players {

// The file name at the end of a track's location: of a URL percent-decoded and without query
// or fragment ("file:///music/My%20Song.mp3" gives "My Song.mp3"), of a bare path as it is.
// Empty when the location ends in a slash or is empty. Any thread.
std::string locationFileName(const std::string& location);

// Whether `title` is only what a player shows before it has read a file's tags: the file name
// of the track's location, with neither artist nor album.
bool isFileNameStandIn(const std::string& title, const std::string& artist,
                       const std::string& album, const std::string& location);

}  // namespace sleevora::players
