#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/DisplayInfo.h"
#include "library/Cover.h"

namespace sleevora::menu {

// The texts and choices the menu window derives from the models on every render.

// The status line under the artist.
std::string statusText(bool isPlaying, bool motionPaused, bool locked);

// The line that says what cannot be kept on disk: covers, settings or both; empty when both
// can be.
std::string storageNote(bool coversCannotBeStored, bool settingsCannotBeStored);

// The caption under the crate for this many covers.
std::string crateCaption(std::size_t coverCount);

// A speed segment's label: "0.5×", else the speed as a whole number and "×".
std::string speedLabel(double speed);

// The sync offset as the settings show it: "+120 ms", "0 ms", "−50 ms".
std::string syncOffsetLabel(int milliseconds);

// A crate tile's help: the album (or the title when the album is empty), " — ", the artist.
std::string coverHelp(const library::Cover& cover);

// The newest cover's tint when it has exactly three components; none means the accent colour.
std::optional<std::array<double, 3>> newestTint(const std::vector<library::Cover>& covers);

struct DisplayOptionInfo {
    std::string id;
    std::string name;
    bool selected = false;
    bool operator==(const DisplayOptionInfo&) const = default;
};

// "all" first ("Both Displays" for exactly two, else "All Displays"), then every display;
// the option whose id is resolved is selected.
std::vector<DisplayOptionInfo> displayOptions(const std::vector<app::DisplayInfo>& displays,
                                              const std::string& resolved);

}  // namespace sleevora::menu
