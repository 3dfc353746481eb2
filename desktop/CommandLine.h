#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace sleevora::desktop {

// What the program says and how it ends when its command line or its session leaves nothing
// to run: printed on the terminal before anything needs a display, so a wrong call ends with
// a sentence and status 1 instead of an abort inside the toolkit.
struct CommandLineAnswer {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// --help and --version are answered; Qt's own options (-platform, -display, -session and the
// others it reads) pass through to Qt; anything else is refused. Without DISPLAY and
// WAYLAND_DISPLAY there is no session to show the program in, unless a platform that needs
// none was chosen (QT_QPA_PLATFORM or -platform, such as "offscreen") or -display names one.
// Where Qt would open an X display and has no other platform to fall back on, the display
// must answer (`xAnswers`, given the display's name): a stale DISPLAY from an old session
// ends with a sentence too. None when the program is to run. `args` is argv without the
// program's name; `env` reads one environment variable (null when unset).
std::optional<CommandLineAnswer> answerCommandLine(
    std::span<const char* const> args, const std::function<const char*(const char*)>& env,
    const std::function<bool(const std::string&)>& xAnswers);

// Whether an X server accepts a connection at `display`.
bool xDisplayAnswers(const std::string& display);

}  // namespace sleevora::desktop
