#pragma once

#include <filesystem>
#include <memory>

#include "linux/SettingsIni.h"
#include "platform/SettingsStore.h"
#include "platform/SystemLog.h"

namespace sleevora::linux_qt {

// The user's defaults in one file, by default $XDG_CONFIG_HOME/Sleevora/Sleevora.conf, in
// the INI form QSettings writes (see SettingsIni), so files of earlier versions read as they
// did. The file is read once, as the cover index is: only a regular file (a link to one
// counts), opened without blocking and at most kMaxFileBytes long. Anything else in its place
// (a FIFO, a device, a folder, a huge file) is left alone for the whole run: the defaults are
// used, changes stay in memory, and one log line says why. Every change is written at once,
// atomically, over the file or the file a link points to, and never over something that is
// not a regular file. The file stores text, so a value counts as a number when its whole text
// reads as a finite number and as a bool when it reads "true" or "false". Main thread only.
class QtSettings final : public platform::SettingsStore {
public:
    static constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

    QtSettings();
    explicit QtSettings(const std::filesystem::path& file,
                        std::shared_ptr<platform::SystemLog> log =
                            std::make_shared<platform::StderrLog>());

    std::optional<double> number(const std::string& key) const override;
    std::optional<bool> boolean(const std::string& key) const override;
    std::optional<std::string> text(const std::string& key) const override;

    void setNumber(const std::string& key, double value) override;
    void setBoolean(const std::string& key, bool value) override;
    void setText(const std::string& key, const std::string& value) override;

    bool keepsChanges() const override { return kept_; }

private:
    void load();
    void store();
    void logOnce(const std::string& message);

    std::filesystem::path file_;
    std::shared_ptr<platform::SystemLog> log_;
    SettingsIni ini_;
    // The file found at launch is not one to replace: nothing is written for the whole run.
    bool leftAlone_ = false;
    bool kept_ = true;
    bool failureLogged_ = false;
};

}  // namespace sleevora::linux_qt
