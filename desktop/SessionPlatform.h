#pragma once

#include <functional>
#include <optional>
#include <string>

namespace sleevora::desktop {

// The Qt platform plugin to ask for before the application object exists. In a Wayland
// session (see waylandSession()) with an X server reachable (DISPLAY set), XWayland: there
// the menu window drops down where asked, and where the compositor offers no layer-shell
// (GNOME) the desktop panel can be kept below every window, on every workspace, with clicks
// passing through, none of which Qt can ask a Wayland compositor for. Wayland stays as the
// fallback for an X server that does not answer. A platform the user chose (QT_QPA_PLATFORM)
// always wins, and outside a Wayland session nothing is asked for.
//
// `env` reads one environment variable (null when unset).
std::optional<std::string> preferredPlatform(const std::function<const char*(const char*)>& env);

// Whether this is a Wayland session: WAYLAND_DISPLAY is set or, where it did not reach the
// program (some autostart paths), XDG_SESSION_TYPE is "wayland". The one test for the
// platform choice and for the desktop panel's route.
bool waylandSession(const std::function<const char*(const char*)>& env);

// Applies preferredPlatform() to this process; returns whether it asked for one. Call first
// thing in main(). forgetPlatformChoice() takes the choice back out of the environment once
// the application object exists, so programs started from here choose for themselves.
bool choosePlatform();
void forgetPlatformChoice();

}  // namespace sleevora::desktop
