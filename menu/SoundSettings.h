#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sleevora::menu {

// Opens the desktop's sound settings, where the user sees whether the sound goes to this
// computer's output: the current desktop's own sound panel when installed, else pavucontrol.
// Programs are started directly with fixed arguments, never through a shell.
class SoundSettings {
public:
    struct Launch {
        QString program;  // absolute path
        QStringList arguments;
        bool operator==(const Launch&) const = default;
    };
    // Finds an installed program by name, giving its absolute path or an empty string.
    using Finder = std::function<QString(const QString& name)>;

    // The panel for the desktops named in currentDesktop (XDG_CURRENT_DESKTOP, a
    // colon-separated list), or none when nothing suitable is installed.
    static std::optional<Launch> choose(const QString& currentDesktop, const Finder& find);

    // Chooses from the environment and the PATH and starts it; false when there is none or it
    // would not start.
    static bool open();
};

}  // namespace sleevora::menu
