/*
 * Judges the command line and the session before Qt gets either, and yields a finished answer only
 * when the program should not start. One pass over the arguments returns at the first one that
 * settles the matter, and otherwise collects the platform and display that are in force. Those two
 * then decide whether a session is required and whether an X server has to be probed. The
 * environment and the probe come in as functions, so the decision itself opens no connection.
 */
#include "desktop/CommandLine.h"

#include <xcb/xcb.h>

#include <array>
#include <string_view>

#include "desktop/SessionPlatform.h"
#include "updates/Updater.h"

namespace sleevora::desktop {

namespace {

constexpr const char* kHelp =
    "Usage: sleevora [--help] [--version]\n\n"
    "Collects the covers of the albums you play and draws them on the desktop,\n"
    "moving with the music. Sleevora lives in the tray; starting it again while it\n"
    "runs opens its window.\n\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n";

// The options QCoreApplication, QGuiApplication, QApplication and the xcb plugin take out of
// the command line, with one dash or two; the first group takes a value.
constexpr std::array<std::string_view, 16> kQtOptionsWithValue{
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowtitle", "title", "qwindowicon", "icon", "session", "style", "stylesheet", "display",
    "name", "visual"};
constexpr std::array<std::string_view, 6> kQtFlags{"reverse", "testability", "widgetcount",
                                                    "sync", "nograb", "dograb"};

// An empty variable counts the same as an unset one.
bool isSet(const char* value) {
    return value != nullptr && *value != '\0';
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::string_view known : names) {
        if (known == name) {
            return true;
        }
    }
    return false;
}

// The platforms that show windows in the user's session; the rest (offscreen, minimal, vnc,
// eglfs, linuxfb) need no DISPLAY nor WAYLAND_DISPLAY.
bool needsSession(std::string_view platform) {
    return platform.empty() || platform.starts_with("xcb") || platform.starts_with("wayland");
}

// Qt's default platform outside a Wayland session, and a list naming xcb alone, open the
// X display with nothing to try after it.
bool opensXOnly(std::string_view platform, bool waylandSession) {
    // "xcb" gives true, while "xcb;wayland" gives false because the list leaves a second platform
    // to try.
    return platform.empty() ? !waylandSession
                            : platform.starts_with("xcb") && platform.find(';') == platform.npos;
}

CommandLineAnswer refuse(std::string text) {
    return CommandLineAnswer{1, std::string(), "sleevora: " + std::move(text) + "\n"};
}

}  // namespace

std::optional<CommandLineAnswer> answerCommandLine(
    std::span<const char* const> args, const std::function<const char*(const char*)>& env,
    const std::function<bool(const std::string&)>& xAnswers) {
    // The environment only supplies starting values; a later -platform or -display replaces them,
    // and the last one given wins.
    std::string_view platform = isSet(env("QT_QPA_PLATFORM")) ? env("QT_QPA_PLATFORM") : "";
    const char* display = env("DISPLAY");
    bool displayNamed = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A null entry becomes an empty string, which has no dash and is refused below as an
        // unexpected argument.
        std::string_view arg = args[i] ? args[i] : "";
        if (arg == "--version") {
            auto info = updates::buildInformation();
            return CommandLineAnswer{
                0,
                "Sleevora " +
                    info.value(updates::UpdaterModel::kShortVersionKey, std::string()) +
                    " (build " + info.value(updates::UpdaterModel::kBuildKey, std::string()) +
                    ")\n",
                std::string()};
        }
        if (arg == "--help" || arg == "-h") {
            return CommandLineAnswer{0, kHelp, std::string()};
        }
        std::string_view name = arg;
        if (name.starts_with("--")) {
            name.remove_prefix(2);
        } else if (name.starts_with("-")) {
            // A lone "-" leaves an empty name here, which matches no list and is refused as
            // unknown.
            name.remove_prefix(1);
        } else {
            return refuse("unexpected argument " + std::string(arg) + "; see --help");
        }
        // qmljsdebugger carries its value after the equals sign, in the same argument, so nothing
        // more is skipped.
        if (name.starts_with("qmljsdebugger=") || contains(kQtFlags, name)) {
            continue;
        }
        if (!contains(kQtOptionsWithValue, name)) {
            return refuse("unknown option " + std::string(arg) + "; see --help");
        }
        if (i + 1 >= args.size() || !args[i + 1]) {
            return refuse("option " + std::string(arg) + " needs a value; see --help");
        }
        // Steps over the value so that it is not judged as an argument itself: in "-title --help",
        // "--help" is the title and no help is printed.
        ++i;
        if (name == "platform") {
            platform = args[i];
        }
        if (name == "display") {
            displayNamed = true;
            display = args[i];
        }
    }
    if (needsSession(platform) && !displayNamed && !isSet(display) &&
        !isSet(env("WAYLAND_DISPLAY"))) {
        return refuse("no graphical session (DISPLAY and WAYLAND_DISPLAY are unset)");
    }
    // The probe comes last in the condition, so a connection is tried only when the cheaper tests
    // leave X as the sole choice. isSet also ensures that the pointer is not null before it
    // becomes a string.
    if (isSet(display) && opensXOnly(platform, waylandSession(env)) && !xAnswers(display)) {
        return refuse("cannot open display " + std::string(display) +
                      " (no X server answers there)");
    }
    return std::nullopt;
}

bool xDisplayAnswers(const std::string& display) {
    // xcb_connect returns a connection object even on failure, never null, so the error has to be
    // asked for and the object released in both cases.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

}  // namespace sleevora::desktop
