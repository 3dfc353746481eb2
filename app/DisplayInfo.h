#pragma once

#include <string>

namespace sleevora::app {

// One display choice: a connected display, or the id "all" for every display.
struct DisplayInfo {
    static constexpr const char* kAll = "all";

    std::string id;    // stable display id, or "all"
    std::string name;  // the display's name for the menu, unique among the connected ones

    bool operator==(const DisplayInfo&) const = default;
};

}  // namespace sleevora::app
