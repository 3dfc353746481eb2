#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "linux/ArtworkFetchLocal.h"

namespace sleevora::linux_qt::artwork {

// A real file's tags, picture included, sit in its first or last few megabytes, and a disk
// gives that much within a fraction of a second. A file that is not what its name says (a
// broken download, a sparse file named .mp3) would otherwise be scanned to its end.
inline constexpr std::size_t kMaxTagReadBytes = 8u * 1024u * 1024u;
inline constexpr std::chrono::milliseconds kTagReadBudget{1000};

// The picture embedded in a local audio file (ID3v2 in MP3 and FLAC, FLAC and Ogg picture
// blocks, MP4 cover atoms), the front cover when one is marked, else the first picture; none
// when the URL is not a local regular file or holds no picture that looks like one, or the
// picture is above kMaxArtworkBytes. The file is read no further than `maxBytes` in all and
// for no longer than `budget`; what lies beyond counts as missing. Blocking file reads: call
// off the main thread and off the player queue.
std::optional<Bytes> readEmbedded(const std::string& trackUrl,
                                  std::size_t maxBytes = kMaxTagReadBytes,
                                  std::chrono::milliseconds budget = kTagReadBudget);

}  // namespace sleevora::linux_qt::artwork
