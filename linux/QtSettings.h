#pragma once

#include <filesystem>
#include <memory>

#include "platform/SettingsStore.h"

class QSettings;

namespace sleevora::linux_qt {

// The user's defaults in one QSettings file, by default
// $XDG_CONFIG_HOME/Sleevora/Sleevora.conf. The file stores text, so a value counts as a
// number when its whole text reads as a finite number and as a bool when it reads "true" or
// "false". Every write is synced to disk at once. Main thread only.
class QtSettings final : public platform::SettingsStore {
public:
    QtSettings();
    explicit QtSettings(const std::filesystem::path& file);
    ~QtSettings() override;

    std::optional<double> number(const std::string& key) const override;
    std::optional<bool> boolean(const std::string& key) const override;
    std::optional<std::string> text(const std::string& key) const override;

    void setNumber(const std::string& key, double value) override;
    void setBoolean(const std::string& key, bool value) override;
    void setText(const std::string& key, const std::string& value) override;
    bool writeFailed() const override { return writeFailed_; }

private:
    void sync();

    std::unique_ptr<QSettings> settings_;
    bool writeFailed_ = false;
};

}  // namespace sleevora::linux_qt
