#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sleevora::library {

// Replaces path with bytes so that a reader, or the program after a crash at any point, sees
// either the old file whole or the new one whole: the bytes go to a temporary file in the same
// folder, are flushed to disk, and the temporary file is renamed over path. False on any
// error, with the old file left in place, the temporary file removed and errno telling the
// cause. Any thread.
bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The name of the file that a temporary file named name stood in for while it was written, or
// none when name is not a temporary file's. Only a process killed mid-write leaves one behind.
std::optional<std::string> temporaryFileTarget(std::string_view name);

// The whole regular file, or none when it cannot be opened or read, is larger than maxBytes,
// or is not a regular file (a FIFO, a device or a folder); never blocks on what it opens.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path,
                                                       std::uintmax_t maxBytes);

}  // namespace sleevora::library
