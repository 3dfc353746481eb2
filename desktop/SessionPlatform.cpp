#include "desktop/SessionPlatform.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdlib>
#include <string_view>

namespace sleevora::desktop {

namespace {

constexpr const char* kPlatformVariable = "QT_QPA_PLATFORM";
// Qt tries the plugins of a list in order.
constexpr const char* kXWaylandFirst = "xcb;wayland";

bool isSet(const char* value) {
    return value != nullptr && *value != '\0';
}

bool chosenHere = false;

}  // namespace

bool waylandSession(const std::function<const char*(const char*)>& env) {
    // A session started by a display manager says what it is even where WAYLAND_DISPLAY
    // did not reach the program, and Qt then picks Wayland.
    const char* sessionType = env("XDG_SESSION_TYPE");
    return isSet(env("WAYLAND_DISPLAY")) ||
           (sessionType != nullptr && std::string_view(sessionType) == "wayland");
}

std::optional<std::string> preferredPlatform(const std::function<const char*(const char*)>& env) {
    if (isSet(env(kPlatformVariable))) {
        return std::nullopt;
    }
    if (waylandSession(env) && isSet(env("DISPLAY"))) {
        return std::string(kXWaylandFirst);
    }
    return std::nullopt;
}

bool choosePlatform() {
    std::optional<std::string> platform =
        preferredPlatform([](const char* name) { return std::getenv(name); });
    if (!platform) {
        return false;
    }
    qputenv(kPlatformVariable, QByteArray::fromStdString(*platform));
    chosenHere = true;
    return true;
}

void forgetPlatformChoice() {
    if (chosenHere) {
        qunsetenv(kPlatformVariable);
        chosenHere = false;
    }
}

}  // namespace sleevora::desktop
