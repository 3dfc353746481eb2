#pragma once

#include "platform/ImageCodec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sleevora::linux_qt {

// Artwork that is read, not downloaded: a file:// URL, a bare absolute path or a data: URI.
// Only regular files are read (no devices, pipes or folders), and nothing larger than
// kMaxArtworkBytes; the bytes are handed on only when their content looks like a picture,
// whatever the name says. Blocking file reads: call off the main thread. Pure otherwise; any
// thread.
namespace artwork {

// The codec refuses anything larger, so reading more would be wasted.
inline constexpr std::size_t kMaxArtworkBytes = platform::ImageCodec::kMaxEncodedBytes;
using Bytes = std::vector<std::uint8_t>;

// True for the forms read here (file://, a bare absolute path, data:).
bool isLocal(const std::string& url);
// The local path of a file:// URL or a bare absolute path; none for anything else.
std::optional<std::string> localPath(const std::string& url);
// The artwork bytes behind a local form; none when unreadable, too large, not a regular file
// or not a picture.
std::optional<Bytes> readLocal(const std::string& url);
// A regular file's bytes, at most `cap` of them; none otherwise.
std::optional<Bytes> readRegularFile(const std::string& path, std::size_t cap);
// What tells one local artwork source from another without reading it: for a data: URI its
// length and a hash of its text, for a local path the path with the file's device, inode,
// size and modification and change times. None when the URL is neither, or names nothing.
std::optional<std::string> sourceIdentity(const std::string& url);
// Whether the bytes begin like a JPEG, PNG, GIF, WebP or BMP picture.
bool looksLikeImage(const Bytes& bytes);

}  // namespace artwork
}  // namespace sleevora::linux_qt
