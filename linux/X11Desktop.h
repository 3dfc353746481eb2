#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <optional>

class QWindow;

namespace sleevora::linux_qt {

// What a desktop-level window needs from an X11 session that Qt does not offer: the desktop
// window type, the EWMH states that keep it below every window on every virtual desktop and
// out of taskbars and pagers, click-through on the window manager's frame, whether a
// compositor runs, and the root window's background picture for pseudo-transparency.
// Every call is a no-op (or gives none) when the application does not run on X11.
// GUI thread only.
class X11Desktop final {
public:
    // True when Qt runs on the xcb platform.
    static bool available();

    // Before the first show: creates the native window and marks it as a desktop window that
    // is sticky, below, skipped by taskbar and pager, on every desktop.
    static void prepare(QWindow& window);
    // After the window is mapped or reframed: asks the window manager again for the same
    // states (as a client message to the root window, which is what a running manager
    // listens to) and empties the input shape of any frame the manager put around it.
    static void settle(QWindow& window);

    // True when a compositing manager owns the screen's _NET_WM_CM_S selection.
    static bool compositorRunning();

    // The root window's background cut to `nativeArea` (root coordinates in device pixels):
    // the picture published as _XROOTPMAP_ID or ESETROOT_PMAP_ID, tiled from the root's
    // origin where it is smaller than the area, as the server paints it; with no usable
    // picture published, the pattern the server paints there itself, read through the
    // composite extension. None when neither can be read, and for a root of one plain
    // colour with no picture published, which rootColour gives.
    static std::optional<QImage> rootBackground(const QRect& nativeArea);
    // `tile` repeated from the origin over the plane, cut to `area`. Pure.
    static QImage tiled(const QImage& tile, const QRect& area);
    // A tile larger than this many pixels is not read (no screen needs one).
    static constexpr qint64 kMaxTilePixels = 16LL * 1024 * 1024;
    // The root window's own background colour at `nativeAt` (root coordinates in device
    // pixels): what the server paints where no picture is set (xsetroot -solid), or none
    // when it cannot be read.
    static std::optional<QColor> rootColour(const QPoint& nativeAt);

    // The foreground colour the system tray asks icons to use (_NET_SYSTEM_TRAY_COLORS on
    // the tray's selection owner), or none when no tray names one.
    static std::optional<QColor> trayForeground();
};

}  // namespace sleevora::linux_qt
