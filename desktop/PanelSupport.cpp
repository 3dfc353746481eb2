/*
 * Reads the session's facts into a plain struct, then picks the panel's route from that struct
 * alone, so the decision can be run on any made-up session. The tests go in order: layer-shell
 * first, then the two refusals, and what is left gets an ordinary desktop window.
 */
#include "desktop/PanelSupport.h"

#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "desktop/SessionPlatform.h"
#include "linux/wayland/WaylandConnection.h"

namespace sleevora::desktop {

namespace {

// Wayland compositors whose X window manager ignores the desktop window type and the
// "below" state: there an X window with them is an ordinary window over the others.
constexpr std::array<const char*, 1> kNoDesktopLayer{"sway"};

std::string lowered(std::string text) {
    // The unsigned char parameter matters: tolower() is undefined for negative values other than
    // EOF, which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The first entry of the compositor table named in XDG_CURRENT_DESKTOP, if any.
std::string compositorWithoutDesktopLayer(const PanelSupport::Session& session) {
    // Whole entries are compared after lowering: "Sway:wlroots" yields "sway" and matches, while
    // "swayfx" would not.
    std::stringstream names(lowered(session.currentDesktop));
    std::string name;
    while (std::getline(names, name, ':')) {
        for (const char* known : kNoDesktopLayer) {
            if (name == known) {
                return known;
            }
        }
    }
    // Catches sway when the desktop list does not name it; an empty result means no such
    // compositor was found.
    return session.swaySocket ? "sway" : "";
}

PanelSupport unsupported(std::string logLine, std::string note) {
    // Filled by position, so the order follows the struct's fields; layerShell keeps its default
    // of false.
    return {false, std::move(logLine), std::move(note)};
}

}  // namespace

PanelSupport PanelSupport::decide(const Session& session) {
    if (session.waylandSession && session.layerShell) {
        PanelSupport layer;
        layer.layerShell = true;
        return layer;
    }
    // Searching backwards from position 0 makes this a prefix test, so "wayland-egl" counts too.
    // Here xDisplay only selects the wording; both cases refuse.
    if (session.platform.rfind("wayland", 0) == 0) {
        return unsupported(session.xDisplay
                               ? "no desktop panel: running on Wayland instead of the "
                                 "session's XWayland, and a Wayland window cannot be kept "
                                 "below the others"
                               : "no desktop panel: this Wayland session has no X server "
                                 "(XWayland), and a Wayland window cannot be kept below "
                                 "the others",
                           session.xDisplay ? "Covers need XWayland, not Wayland."
                                            : "Covers need XWayland on this desktop.");
    }
    if (session.waylandSession) {
        std::string compositor = compositorWithoutDesktopLayer(session);
        if (!compositor.empty()) {
            return unsupported("no desktop panel: the compositor " + compositor +
                                   " keeps no window below the others",
                               compositor + " can't keep the covers below windows.");
        }
    }
    // The defaults mean supported without layer-shell. Sessions outside Wayland end here too,
    // whatever their desktop list says.
    return {};
}

PanelSupport::Session PanelSupport::current() {
    Session session;
    session.platform = QGuiApplication::platformName().toStdString();
    session.waylandSession = waylandSession([](const char* name) { return std::getenv(name); });
    session.xDisplay = !qEnvironmentVariableIsEmpty("DISPLAY");
    session.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toStdString();
    session.swaySocket = !qEnvironmentVariableIsEmpty("SWAYSOCK");
    // Uses the flag set above, and outside a Wayland session the short circuit skips asking a
    // compositor.
    session.layerShell = session.waylandSession && wayland::WaylandConnection::sessionOffersLayerShell();
    return session;
}

}  // namespace sleevora::desktop
