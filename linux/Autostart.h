#pragma once

#include <filesystem>

#include "platform/LoginItem.h"

namespace sleevora::linux_qt {

// Opening at login as an XDG autostart entry: the file sleevora.desktop in
// $XDG_CONFIG_HOME/autostart. Registered means the file exists and is not marked Hidden.
// Main thread only.
class Autostart final : public platform::LoginItem {
public:
    // executable is what the entry starts; folder defaults to $XDG_CONFIG_HOME/autostart.
    explicit Autostart(std::filesystem::path executable, std::filesystem::path folder = {});

    bool isEnabled() const override;
    std::optional<std::string> setEnabled(bool enabled) override;

    const std::filesystem::path& entryPath() const { return entry_; }

private:
    std::filesystem::path executable_;
    std::filesystem::path entry_;
};

}  // namespace sleevora::linux_qt
