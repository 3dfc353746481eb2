#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace sleevora::wayland {

// What the compositor says of one output.
struct OutputInfo {
    uint32_t global = 0;      // the registry's name for it: the key while it exists
    std::string name;         // "DP-1", "HEADLESS-1": xdg-output's (or wl_output's) name
    std::string description;  // a human-readable description, may be empty
    int width = 0;            // the output's current mode, in pixels
    int height = 0;
    int scale = 1;            // the integer scale buffers are drawn at
    double refreshRate = 0;   // frames per second of the current mode; 0 when unknown

    bool operator==(const OutputInfo&) const = default;
};

// One wl_output with its xdg-output, kept up to date. `changed` runs after each complete set
// of the compositor's events (its "done"), from inside event dispatch.
class WaylandOutput {
public:
    WaylandOutput(wl_output* output, uint32_t global, std::function<void()> changed);
    ~WaylandOutput();
    WaylandOutput(const WaylandOutput&) = delete;
    WaylandOutput& operator=(const WaylandOutput&) = delete;

    void describeWith(zxdg_output_manager_v1* manager);
    const OutputInfo& info() const { return info_; }
    // Told its properties at least once.
    bool known() const { return known_; }
    wl_output* output() const { return output_; }

private:
    friend struct OutputEvents;
    wl_output* output_;
    zxdg_output_v1* xdgOutput_ = nullptr;
    OutputInfo info_;
    std::string outputName_;  // wl_output's own name, where the compositor gives one
    bool known_ = false;
    std::function<void()> changed_;
};

}  // namespace sleevora::wayland
