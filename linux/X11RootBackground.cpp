// The root window's background as X11Desktop reads it: the picture a wallpaper setter
// publishes, or else what the server itself paints there, and the root's plain colour.

#include "linux/X11Desktop.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include "linux/X11Xcb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sleevora::linux_qt {

namespace {

using xcb::atom;
using xcb::connection;
using xcb::Reply;
using xcb::rootWindow;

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

// True when the server can redirect a window to a pixmap of its own and name that pixmap
// (the composite extension, 0.2 or later).
bool windowPixmapsOffered(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, &xcb_composite_id);
    if (!data || !data->present) {
        return false;
    }
    Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
        c, xcb_composite_query_version(c, 0, 4), nullptr));
    return version && (version->major_version > 0 || version->minor_version >= 2);
}

// A window over `area` (root coordinates) that the server paints with the root's background
// as it lies there, unmanaged; not yet mapped.
xcb_window_t parentRelativeWindow(xcb_connection_t* c, xcb_window_t root, const QRect& area) {
    xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, static_cast<int16_t>(area.x()),
                      static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                      static_cast<uint16_t>(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    return window;
}

// The root's background over `area` (root coordinates) as the server paints it, whatever
// it is: a pattern set with no picture published (xsetroot -bitmap or -mod, a window
// manager's own), a plain colour, or a picture. The protocol cannot read a window's
// background back, so a window of the area's size with the root's background paints it:
// redirected by hand, it lives in a pixmap of its own that is never shown, so it hides
// nothing on the screen and no window above spoils it. None without the extension or when
// the server refuses.
std::optional<QImage> paintedBackground(xcb_connection_t* c, const QRect& area) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen || (screen->root_depth != 24 && screen->root_depth != 32) ||
        !windowPixmapsOffered(c)) {
        return std::nullopt;
    }
    xcb_window_t window = parentRelativeWindow(c, screen->root, area);
    // A compositing manager that redirects the root's children by hand already holds this
    // window: mapped then, it would show on the screen. Checked before the map.
    xcb_generic_error_t* refused = xcb_request_check(
        c, xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_MANUAL));
    std::optional<QImage> image;
    if (!refused) {
        // Lowest of the root's children: a redirected window that goes while its pixmap is
        // still named (this connection closing between the two) leaves its area exposed,
        // and under this one lies only the root.
        const uint32_t below = XCB_STACK_MODE_BELOW;
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
        xcb_map_window(c, window);
        xcb_clear_area(c, 0, window, 0, 0, 0, 0);
        xcb_pixmap_t pixmap = xcb_generate_id(c);
        refused = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap));
        if (!refused) {
            image = readPixmap(c, pixmap, QRect(QPoint(0, 0), area.size()));
            xcb_free_pixmap(c, pixmap);
        }
    }
    std::free(refused);
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return image;
}

bool oneColour(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        if (std::any_of(line, line + image.width(), [&](QRgb p) { return p != first; })) {
            return false;
        }
    }
    return true;
}

// The published picture (_XROOTPMAP_ID or ESETROOT_PMAP_ID) over `nativeArea`, tiled where
// it is smaller, or none when no usable picture is published.
std::optional<QImage> publishedBackground(xcb_connection_t* c, const QRect& nativeArea) {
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
    if (static_cast<qint64>(whole.width()) * whole.height() > X11Desktop::kMaxTilePixels) {
        return std::nullopt;
    }
    std::optional<QImage> tile = readPixmap(c, *pixmap, whole);
    if (!tile) {
        return std::nullopt;
    }
    return X11Desktop::tiled(*tile, nativeArea);
}

}  // namespace

std::optional<QImage> X11Desktop::rootBackground(const QRect& nativeArea) {
    xcb_connection_t* c = connection();
    if (!c || nativeArea.isEmpty()) {
        return std::nullopt;
    }
    // A published picture is what pseudo-transparent programs agree on; a pattern set
    // without one, or a picture whose setter has gone, is still what the server paints.
    if (std::optional<QImage> picture = publishedBackground(c, nativeArea)) {
        return picture;
    }
    std::optional<QImage> painted = paintedBackground(c, nativeArea);
    if (painted && oneColour(*painted)) {
        // The usual root with no wallpaper: its colour (rootColour) draws it with no
        // screen-sized picture held in textures.
        return std::nullopt;
    }
    return painted;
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
    if (std::optional<QImage> pixel = paintedBackground(c, QRect(nativeAt, QSize(1, 1)))) {
        return QColor(pixel->pixel(0, 0));
    }
    // Without window pixmaps: a window with a parent-relative background is painted with
    // the root's, so map a one-pixel one on top, read it and take it away in the same
    // burst of requests.
    xcb_window_t probe = parentRelativeWindow(c, rootWindow(c), QRect(nativeAt, QSize(1, 1)));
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

}  // namespace sleevora::linux_qt
