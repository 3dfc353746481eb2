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

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    if (it.rem <= 0) {
        return XCB_WINDOW_NONE;
    }
    return it.data->root;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    return reply->atom;
}

std::vector<xcb_window_t> framesAround(xcb_connection_t* c, xcb_window_t window) {
    std::vector<xcb_window_t> frames;
    xcb_window_t root = rootWindow(c);
    xcb_window_t current = window;
    // The frame chain is short (one or two windows); the bound guards a broken tree.
    for (int depth = 0; depth < 8; ++depth) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, current), &error));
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

std::optional<xcb_pixmap_t> rootPixmap(xcb_connection_t* c) {
    xcb_window_t root = rootWindow(c);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        xcb_atom_t property = atom(c, name);
        if (property == XCB_ATOM_NONE) {
            continue;
        }
        auto cookie = xcb_get_property(c, 0, root, property, XCB_ATOM_PIXMAP, 0, 1);
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
            xcb_pixmap_t pixmap = *static_cast<const xcb_pixmap_t*>(
                xcb_get_property_value(reply.get()));
            if (pixmap != XCB_PIXMAP_NONE) {
                return pixmap;
            }
        }
    }
    return std::nullopt;
}

// The pixmap's pixels in area (inside the pixmap), opaque, or none when the server refuses.
std::optional<QImage> readPixmap(xcb_connection_t* c, xcb_pixmap_t pixmap, const QRect& area) {
    QImage out(area.size(), QImage::Format_RGB32);
    // Row bands keep each reply well under the server's request limits.
    const int bandRows = std::max(1, (4 << 20) / (area.width() * 4));
    for (int y = area.top(); y <= area.bottom(); y += bandRows) {
        const int rows = std::min(bandRows, area.bottom() + 1 - y);
        auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap,
                                    static_cast<int16_t>(area.left()), static_cast<int16_t>(y),
                                    static_cast<uint16_t>(area.width()),
                                    static_cast<uint16_t>(rows), ~0u);
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(c, cookie, &error));
        std::free(error);
        if (!image) {
            return std::nullopt;
        }
        const uint8_t* data = xcb_get_image_data(image.get());
        const int length = xcb_get_image_data_length(image.get());
        const int stride = area.width() * 4;
        if (length < stride * rows) {
            return std::nullopt;
        }
        for (int r = 0; r < rows; ++r) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y - area.top() + r));
            const auto* source = reinterpret_cast<const uint32_t*>(data + r * stride);
            for (int x = 0; x < area.width(); ++x) {
                line[x] = 0xFF000000u | (source[x] & 0x00FFFFFFu);
            }
        }
    }
    return out;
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
    uint32_t allDesktops = 0xFFFFFFFFu;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(c);
}

void X11Desktop::settle(QWindow& window) {
    xcb_connection_t* c = connection();
    if (!c || !window.handle()) {
        return;
    }
    auto id = static_cast<xcb_window_t>(window.winId());
    constexpr uint32_t kAdd = 1;
    constexpr uint32_t kSourceApplication = 1;
    xcb_atom_t state = atom(c, "_NET_WM_STATE");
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

std::optional<QImage> X11Desktop::rootBackground(const QRect& nativeArea) {
    xcb_connection_t* c = connection();
    if (!c || nativeArea.isEmpty()) {
        return std::nullopt;
    }
    std::optional<xcb_pixmap_t> pixmap = rootPixmap(c);
    if (!pixmap) {
        return std::nullopt;
    }
    // A picture freed by its setter leaves a dangling id: an error here, kept from Qt's log.
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, *pixmap), &error));
    std::free(error);
    if (!geometry || (geometry->depth != 24 && geometry->depth != 32) || geometry->width == 0 ||
        geometry->height == 0) {
        return std::nullopt;
    }
    const QRect whole(0, 0, geometry->width, geometry->height);
    if (whole.contains(nativeArea)) {
        return readPixmap(c, *pixmap, nativeArea);
    }
    // Smaller than the area (a 64 x 64 tile, or a picture for a smaller screen): the server
    // tiles a root background from the root's origin, and so does this.
    if (static_cast<qint64>(whole.width()) * whole.height() > kMaxTilePixels) {
        return std::nullopt;
    }
    std::optional<QImage> tile = readPixmap(c, *pixmap, whole);
    if (!tile) {
        return std::nullopt;
    }
    return tiled(*tile, nativeArea);
}

QImage X11Desktop::tiled(const QImage& tile, const QRect& area) {
    QImage out(area.size(), QImage::Format_RGB32);
    const int w = tile.width();
    const int h = tile.height();
    auto wrap = [](int v, int n) { return ((v % n) + n) % n; };
    for (int y = 0; y < area.height(); ++y) {
        const auto* source =
            reinterpret_cast<const QRgb*>(tile.constScanLine(wrap(area.top() + y, h)));
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        // Whole runs of the tile's row, the first and the last cut where the area cuts them.
        for (int x = 0; x < area.width();) {
            const int from = wrap(area.left() + x, w);
            const int run = std::min(w - from, area.width() - x);
            std::memcpy(line + x, source + from, static_cast<std::size_t>(run) * sizeof(QRgb));
            x += run;
        }
    }
    return out;
}

std::optional<QColor> X11Desktop::rootColour(const QPoint& nativeAt) {
    xcb_connection_t* c = connection();
    if (!c) {
        return std::nullopt;
    }
    // The server keeps no readable record of a plain background colour, but a window with
    // a parent-relative background is painted with it: map a one-pixel one on top, read
    // it and take it away in the same burst of requests.
    xcb_window_t root = rootWindow(c);
    xcb_window_t probe = xcb_generate_id(c);
    const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, static_cast<int16_t>(nativeAt.x()),
                      static_cast<int16_t>(nativeAt.y()), 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, probe);
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, probe, 0, 0, 1, 1, ~0u);
    xcb_destroy_window(c, probe);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(c, cookie, &error));
    std::free(error);
    xcb_flush(c);
    if (!image || (image->depth != 24 && image->depth != 32) ||
        xcb_get_image_data_length(image.get()) < 4) {
        return std::nullopt;
    }
    uint32_t pixel = 0;
    std::memcpy(&pixel, xcb_get_image_data(image.get()), sizeof pixel);
    return QColor(QRgb(0xFF000000u | (pixel & 0x00FFFFFFu)));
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
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12) {
        return std::nullopt;
    }
    // Foreground first, each channel 16 bits wide.
    const auto* rgb = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QColor(QRgba64::fromRgba64(static_cast<quint16>(rgb[0]), static_cast<quint16>(rgb[1]),
                                         static_cast<quint16>(rgb[2]), 0xFFFF));
}

}  // namespace sleevora::linux_qt
