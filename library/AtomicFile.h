#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace sleevora::library {

// Replaces path with bytes so that a reader, or the program after a crash at any point, sees
// either the old file whole or the new one whole: the bytes go to a temporary file in the same
// folder, are flushed to disk, and the temporary file is renamed over path. False on any
// error, with the old file left in place and the temporary file removed. Any thread.
bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The whole file, or none when it cannot be opened or read, or is larger than maxBytes.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path,
                                                       std::uintmax_t maxBytes);

}  // namespace sleevora::library
