#pragma once

#include <string>

namespace sleevora::desktop {

// Whether this desktop can hold the covers' panel below every window, and how: where the
// Wayland compositor offers layer-shell, as a layer surface of the program's own (whatever Qt
// platform its windows use); otherwise as a desktop window on X11 or XWayland. Where it cannot, no
// panel is made at all (a panel above the user's windows would hide them and take their
// clicks); the tray icon and the menu window stay, and the reason is logged once and shown
// in the menu window.
struct PanelSupport {
    // What decides it, read from the running session.
    struct Session {
        std::string platform;        // the Qt platform plugin in use: "xcb", "wayland", ...
        bool waylandSession = false;  // WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE=wayland
        bool xDisplay = false;       // DISPLAY is set
        std::string currentDesktop;  // XDG_CURRENT_DESKTOP, a colon-separated list
        bool swaySocket = false;     // SWAYSOCK is set: started inside sway
        bool layerShell = false;     // the session's compositor offers zwlr_layer_shell_v1
    };

    bool supported = true;
    std::string logLine;  // one line for the system log, naming the reason
    std::string note;     // one short line for the menu window
    bool layerShell = false;  // the panels are layer surfaces

    static PanelSupport decide(const Session& session);
    // The session of this process; needs the application object. In a Wayland session it
    // asks the compositor for its globals.
    static Session current();
};

}  // namespace sleevora::desktop
