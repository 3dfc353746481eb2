// sleevora-demo-wallpaper [--tile] IMAGE: makes IMAGE (scaled to the screen, or with --tile
// at its own size, which the server repeats from the root's origin) the root window's
// background and publishes it as _XROOTPMAP_ID and ESETROOT_PMAP_ID, as wallpaper setters
// do, so programs drawing pseudo-transparent windows find it. The pixmap outlives this
// process; the one it replaces is freed.

#include <QImage>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : 0;
    std::free(reply);
    return a;
}

xcb_pixmap_t property(xcb_connection_t* c, xcb_window_t root, xcb_atom_t name) {
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, name, XCB_ATOM_PIXMAP, 0, 1), nullptr);
    xcb_pixmap_t p = 0;
    if (reply && xcb_get_property_value_length(reply) >= 4) {
        p = *static_cast<xcb_pixmap_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const bool tile = argc == 3 && std::strcmp(argv[1], "--tile") == 0;
    if (argc != 2 && !tile) {
        std::fprintf(stderr, "usage: %s [--tile] IMAGE\n", argv[0]);
        return 2;
    }
    const char* file = argv[argc - 1];
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    QImage image(QString::fromLocal8Bit(file));
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", file);
        return 1;
    }
    int w = tile ? image.width() : screen->width_in_pixels;
    int h = tile ? image.height() : screen->height_in_pixels;
    image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32);

    // A fresh client whose resources stay after it exits.
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h));
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    int rows = std::max(1, static_cast<int>((xcb_get_maximum_request_length(c) * 4 - 64) /
                                            static_cast<uint32_t>(w * 4)));
    for (int y = 0; y < h; y += rows) {
        int n = std::min(rows, h - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(w),
                      static_cast<uint16_t>(n), 0, static_cast<int16_t>(y), 0, screen->root_depth,
                      static_cast<uint32_t>(w * n * 4), image.constScanLine(y));
    }
    xcb_atom_t rootId = atom(c, "_XROOTPMAP_ID");
    xcb_atom_t esetroot = atom(c, "ESETROOT_PMAP_ID");
    xcb_pixmap_t old = property(c, screen->root, esetroot);
    if (old && old == property(c, screen->root, rootId)) {
        xcb_kill_client(c, old);
    }
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, rootId, XCB_ATOM_PIXMAP, 32, 1,
                        &pixmap);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, esetroot, XCB_ATOM_PIXMAP, 32, 1,
                        &pixmap);
    xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    xcb_free_gc(c, gc);
    // A round trip makes sure the server has taken every request before the client goes.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    int failed = xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (failed) {
        std::fprintf(stderr, "the display refused the picture (error %d)\n", failed);
        return 1;
    }
    return 0;
}
