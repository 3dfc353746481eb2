#pragma once

#include <filesystem>

namespace sleevora::platform {

// The XDG base folders, from the environment with the standard fallbacks under $HOME.
// A relative value in the environment is ignored, as the XDG rules require.
std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path stateHome();   // $XDG_STATE_HOME or ~/.local/state
std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config

}  // namespace sleevora::platform
