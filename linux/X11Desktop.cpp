/*
 * Uses Qt's own xcb connection to turn a window into a desktop-level one and to read what the
 * compositor and the tray announce. prepare writes the window's properties before it is shown;
 * settle later asks for the same states through messages to the root window and then empties the
 * input shape of the frames around it. The helpers in namespace xcb also serve X11DesktopEvents.
 * The X11Desktop methods fetch the connection anew on each call and give up when there is none.
 */
#include "linux/X11Desktop.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "linux/X11Xcb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sleevora::linux_qt {

namespace xcb {

// Null before the application object exists and on platforms other than X11. The connection
// belongs to Qt, so callers must not close it.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Takes the first screen the server lists, in keeping with the selections ending in S0 used below.
xcb_window_t rootWindow(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    if (it.rem <= 0) {
        return XCB_WINDOW_NONE;
    }
    return it.data->root;
}

// Creates the atom if the server does not know it yet. Each call waits for a reply and nothing is
// cached, so avoid it in code that runs for every event.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    return reply->atom;
}

// Climbs from parent to parent until the root is next. With root > A > B > window the result is B,
// then A; the window itself and the root are left out. If a query fails, for instance because the
// window is gone, the frames found so far are returned.
std::vector<xcb_window_t> framesAround(xcb_connection_t* c, xcb_window_t window) {
    std::vector<xcb_window_t> frames;
    xcb_window_t root = rootWindow(c);
    xcb_window_t current = window;
    // The frame chain is short (one or two windows); the bound guards a broken tree.
    for (int depth = 0; depth < 8; ++depth) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, current), &error));
        // xcb hands an error over to the caller to free; freeing null is harmless when there was
        // none.
        std::free(error);
        if (!tree || tree->parent == root || tree->parent == XCB_WINDOW_NONE) {
            break;
        }
        current = tree->parent;
        frames.push_back(current);
    }
    return frames;
}

void clearInputShapes(xcb_connection_t* c, const std::vector<xcb_window_t>& windows) {
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present) {
        return;
    }
    // Setting the input shape to zero rectangles leaves no area that takes the pointer, so clicks
    // fall through to what lies below. The visible shape is a separate kind and stays as it is.
    for (xcb_window_t window : windows) {
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                             window, 0, 0, 0, nullptr);
    }
    xcb_flush(c);
}

}  // namespace xcb

namespace {

using xcb::atom;
using xcb::connection;
using xcb::Reply;
using xcb::rootWindow;

// The event has room for five values, so data must hold no more than that. The event is only
// queued here; in settle, the query in framesAround sends out whatever is still waiting.
void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type,
                std::initializer_list<uint32_t> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    int i = 0;
    for (uint32_t d : data) {
        event.data.data32[i++] = d;
    }
    xcb_send_event(c, 0, rootWindow(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

}  // namespace

bool X11Desktop::available() {
    return connection() != nullptr;
}

void X11Desktop::prepare(QWindow& window) {
    xcb_connection_t* c = connection();
    if (!c) {
        return;
    }
    // Makes the native window without showing it, so that the properties are in place when the
    // window manager first sees it.
    window.create();
    auto id = static_cast<xcb_window_t>(window.winId());
    xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
    xcb_atom_t desktopType = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, type, XCB_ATOM_ATOM, 32, 1, &desktopType);
    xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_BELOW"),
                           atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                           atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        4, states);
    // In EWMH this value stands for all desktops rather than a desktop number.
    uint32_t allDesktops = 0xFFFFFFFFu;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(c);
}

void X11Desktop::settle(QWindow& window) {
    xcb_connection_t* c = connection();
    // The handle is tested first because winId() would create a native window where there is none
    // yet.
    if (!c || !window.handle()) {
        return;
    }
    auto id = static_cast<xcb_window_t>(window.winId());
    constexpr uint32_t kAdd = 1;
    constexpr uint32_t kSourceApplication = 1;
    xcb_atom_t state = atom(c, "_NET_WM_STATE");
    // A _NET_WM_STATE message can name two states at most, so the four states take two messages.
    sendToRoot(c, id, state,
               {kAdd, atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_BELOW"),
                kSourceApplication, 0});
    sendToRoot(c, id, state,
               {kAdd, atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER"),
                kSourceApplication, 0});
    sendToRoot(c, id, atom(c, "_NET_WM_DESKTOP"), {0xFFFFFFFFu, kSourceApplication, 0, 0, 0});
    xcb::clearInputShapes(c, xcb::framesAround(c, id));
}

bool X11Desktop::compositorRunning() {
    xcb_connection_t* c = connection();
    if (!c) {
        return false;
    }
    xcb_atom_t selection = atom(c, "_NET_WM_CM_S0");
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
}

std::optional<QColor> X11Desktop::trayForeground() {
    xcb_connection_t* c = connection();
    if (!c) {
        return std::nullopt;
    }
    xcb_atom_t selection = atom(c, "_NET_SYSTEM_TRAY_S0");
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    auto cookie = xcb_get_property(c, 0, owner->owner, atom(c, "_NET_SYSTEM_TRAY_COLORS"),
                                   XCB_ATOM_CARDINAL, 0, 12);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    // The request above counts in 32-bit units, but this length is in bytes: 12 bytes are the
    // three channels of the foreground, the only colour needed, so a shorter list of colours is
    // still accepted.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12) {
        return std::nullopt;
    }
    // Foreground first, each channel 16 bits wide.
    const auto* rgb = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QColor(QRgba64::fromRgba64(static_cast<quint16>(rgb[0]), static_cast<quint16>(rgb[1]),
                                         static_cast<quint16>(rgb[2]), 0xFFFF));
}

}  // namespace sleevora::linux_qt
