/*
 * Turns plain values from the models into the menu's wording and choices. The functions keep no
 * state and depend on their arguments alone, so MenuModel can call them again on each read. Cover
 * lists are expected newest first.
 */
#include "menu/MenuTexts.h"

#include <cmath>

#include "platform/Format.h"

namespace sleevora::menu {

// The order of the tests sets the priority: stopped playback hides a motion pause, and a motion
// pause hides whether the rhythm is locked.
std::string statusText(bool isPlaying, bool motionPaused, bool locked) {
    if (!isPlaying) {
        return "Paused";
    }
    if (motionPaused) {
        return "Playing, motion paused";
    }
    return locked ? "Moving with the music" : "Finding the rhythm…";
}

std::string storageNote(bool coversCannotBeStored, bool settingsCannotBeStored) {
    if (coversCannotBeStored && settingsCannotBeStored) {
        return "Covers and settings can't be saved to disk.";
    }
    if (coversCannotBeStored) {
        return "New covers can't be saved to disk.";
    }
    if (settingsCannotBeStored) {
        return "Settings can't be saved to disk.";
    }
    return {};
}

std::string crateCaption(std::size_t coverCount) {
    if (coverCount == 0) {
        return "Covers you play land here and on your desktop.";
    }
    // Counts from 20 up share this text, so the caption never reads "21 of 20"; 19 still gives "19
    // of 20 albums collected".
    if (coverCount >= 20) {
        return "20 of 20. New albums replace the oldest.";
    }
    return platform::format("%zu of 20 albums collected", coverCount);
}

std::string speedLabel(double speed) {
    if (speed == 0.5) {
        return "0.5×";
    }
    return platform::format("%lld×", static_cast<long long>(speed));
}

std::string syncOffsetLabel(int milliseconds) {
    if (milliseconds == 0) {
        return "0 ms";
    }
    // A typographic minus, the width of the plus, so the label does not jump as it passes 0.
    return platform::format("%s%d ms", milliseconds > 0 ? "+" : "\u2212",
                            milliseconds > 0 ? milliseconds : -milliseconds);
}

std::string coverHelp(const library::Cover& cover) {
    return (cover.album.empty() ? cover.title : cover.album) + " — " + cover.artist;
}

// The size test guards the three reads below. An older cover's tint never stands in for a missing
// one on the newest.
std::optional<std::array<double, 3>> newestTint(const std::vector<library::Cover>& covers) {
    if (covers.empty() || covers.front().tint.size() != 3) {
        return std::nullopt;
    }
    const auto& t = covers.front().tint;
    return std::array<double, 3>{t[0], t[1], t[2]};
}

// Two displays give three options. When resolved matches neither "all" nor a display's id, no
// option is selected.
std::vector<DisplayOptionInfo> displayOptions(const std::vector<app::DisplayInfo>& displays,
                                              const std::string& resolved) {
    std::vector<DisplayOptionInfo> options;
    options.push_back({app::DisplayInfo::kAll,
                       displays.size() == 2 ? "Both Displays" : "All Displays",
                       resolved == app::DisplayInfo::kAll});
    for (const auto& d : displays) {
        options.push_back({d.id, d.name, d.id == resolved});
    }
    return options;
}

}  // namespace sleevora::menu
