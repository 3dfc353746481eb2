#pragma once

#include <optional>
#include <string>

#include "linux/ArtworkFetchLocal.h"

namespace sleevora::linux_qt::artwork {

// The picture embedded in a local audio file (ID3v2 in MP3 and FLAC, FLAC and Ogg picture
// blocks, MP4 cover atoms), the front cover when one is marked, else the first picture; none
// when the URL is not a local regular file or holds no picture that looks like one, or the
// picture is above kMaxArtworkBytes. Blocking file reads: call off the main thread.
std::optional<Bytes> readEmbedded(const std::string& trackUrl);

}  // namespace sleevora::linux_qt::artwork
