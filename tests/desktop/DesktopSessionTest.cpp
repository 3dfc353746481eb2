// links: sleevora::desktop Qt6::Core
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "desktop/PanelSupport.h"
#include "desktop/SessionPlatform.h"

namespace sleevora::desktop {
namespace {

using Env = std::map<std::string, std::string>;

// Reads the variables of `vars` as the process environment would (null when unset).
std::function<const char*(const char*)> reader(const Env& vars) {
    // The reader holds a reference to the map and returns pointers into its strings, so the map
    // must outlive the reader and stay unchanged while a result is in use.
    return [&vars](const char* name) -> const char* {
        auto it = vars.find(name);
        // An unset variable gives null but an empty one gives "", which lets the tables below tell
        // the two apart.
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

TEST(SessionPlatform, XWaylandInWaylandSessionsUnlessTheUserChose) {
    struct Case {
        const char* what;
        Env env;
        // Empty means that Qt's own choice is left alone.
        std::optional<std::string> platform;
    };
    // A platform is suggested only when three things hold: the session is Wayland by its socket or
    // its type, DISPLAY is not empty, and QT_QPA_PLATFORM is unset or empty. Qt tries the names in
    // "xcb;wayland" from left to right, so Wayland remains the fallback.
    const Case cases[] = {
        {"GNOME or KDE on Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         "xcb;wayland"},
        {"the user's choice wins",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
         std::nullopt},
        {"an empty choice is no choice",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", ""}},
         "xcb;wayland"},
        {"a Wayland session whose socket name did not come along",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, "xcb;wayland"},
        {"an X11 session by its type", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
         std::nullopt},
        {"Wayland without an X server", {{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},
        {"an empty X display", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, std::nullopt},
        {"an X11 session", {{"DISPLAY", ":0"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(preferredPlatform(reader(c.env)), c.platform);
    }
}

TEST(SessionPlatform, AWaylandSessionByItsSocketOrItsType) {
    // Either sign is enough: a socket name that is not empty, or the session type "wayland". The
    // second row has only the type, and the third shows that an empty socket name counts as none.
    const std::pair<Env, bool> cases[] = {
        {{{"WAYLAND_DISPLAY", "wayland-1"}}, true},
        {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "x11"}}, false},
        {{{"XDG_SESSION_TYPE", "tty"}}, false},
    };
    for (const auto& [vars, wayland] : cases) {
        // The message names only the alphabetically first variable of the row, so the second row
        // would show up as DISPLAY.
        EXPECT_EQ(waylandSession(reader(vars)), wayland) << vars.begin()->first;
    }
}

TEST(PanelSupport, LayerSurfacesWhereTheCompositorOffersThem) {
    using Session = PanelSupport::Session;
    struct Case {
        const char* what;
        Session session;
        bool layerShell;
    };
    // The session's values are, in order: Qt's platform, whether the session is Wayland, whether
    // an X server is there, the desktop's name, whether it was started inside sway, and whether
    // the compositor offers layer-shell. The last row sets that final flag and still expects
    // false, because without a Wayland session it must be ignored.
    const Case cases[] = {
        {"sway through XWayland", {"xcb", true, true, "sway", true, true}, true},
        {"sway without XWayland", {"wayland", true, false, "sway", true, true}, true},
        {"KDE prefers layer-shell to XWayland", {"xcb", true, true, "KDE", false, true}, true},
        {"KDE with Wayland chosen", {"wayland", true, true, "KDE", false, true}, true},
        {"GNOME offers none: XWayland", {"xcb", true, true, "GNOME", false, false}, false},
        {"an X11 session asks no compositor", {"xcb", false, true, "", false, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelSupport support = PanelSupport::decide(c.session);
        EXPECT_TRUE(support.supported);
        EXPECT_EQ(support.layerShell, c.layerShell);
        // A supported session leaves nothing to explain, neither in the log nor in the menu.
        EXPECT_EQ(support.logLine, "");
        EXPECT_EQ(support.note, "");
    }
}

TEST(PanelSupport, NoPanelWhereItCannotStayBelowWindows) {
    using Session = PanelSupport::Session;
    struct Case {
        const char* what;
        Session session;
        bool supported;
        const char* note;
    };
    // These rows leave out the layer-shell flag, so the decision rests on X alone. The desktop's
    // name is split at colons and compared whole, ignoring case: "foo:Sway" matches but "swaylike"
    // does not. Under Wayland the note depends on whether an X server is there: without one the
    // desktop needs XWayland, with one the chosen platform is the obstacle.
    const Case cases[] = {
        {"X11", {"xcb", false, true, "", false}, true, ""},
        {"GNOME through XWayland", {"xcb", true, true, "GNOME", false}, true, ""},
        {"KDE through XWayland", {"xcb", true, true, "KDE", false}, true, ""},
        {"sway through XWayland", {"xcb", true, true, "sway", false}, false,
         "sway can't keep the covers below windows."},
        {"sway named in a list", {"xcb", true, true, "foo:Sway", false}, false,
         "sway can't keep the covers below windows."},
        {"started inside sway, desktop unnamed", {"xcb", true, true, "", true}, false,
         "sway can't keep the covers below windows."},
        {"a name that only contains sway", {"xcb", true, true, "swaylike", false}, true, ""},
        {"Wayland without XWayland", {"wayland", true, false, "GNOME", false}, false,
         "Covers need XWayland on this desktop."},
        {"Wayland chosen although XWayland is there", {"wayland", true, true, "KDE", false},
         false, "Covers need XWayland, not Wayland."},
        {"Wayland's EGL variant", {"wayland-egl", true, false, "", false}, false,
         "Covers need XWayland on this desktop."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelSupport support = PanelSupport::decide(c.session);
        EXPECT_EQ(support.supported, c.supported);
        EXPECT_EQ(support.note, c.note);
        // The log names the reason in one line, the note fits the menu's one line.
        EXPECT_EQ(support.logLine.empty(), c.supported);
        EXPECT_EQ(support.logLine.find('\n'), std::string::npos);
        // The longest note in the table, the one about sway, has 41 characters.
        EXPECT_LE(support.note.size(), 48u);
        EXPECT_FALSE(support.layerShell);
    }
}

}  // namespace
}  // namespace sleevora::desktop
