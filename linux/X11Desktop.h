#pragma once

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>

#include <functional>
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
    // After the window is mapped: asks the window manager again for the same states (as a
    // client message to the root window, which is what a running manager listens to) and
    // empties the input shape of any frame the manager put around the window.
    static void settle(QWindow& window);

    // True when a compositing manager owns the screen's _NET_WM_CM_S selection.
    static bool compositorRunning();

    // The root window's background picture (_XROOTPMAP_ID or ESETROOT_PMAP_ID) cut to
    // `nativeArea` (root coordinates in device pixels), or none when no picture is set.
    static std::optional<QImage> rootBackground(const QRect& nativeArea);

    // The foreground colour the system tray asks icons to use (_NET_SYSTEM_TRAY_COLORS on
    // the tray's selection owner), or none when no tray names one.
    static std::optional<QColor> trayForeground();
};

// Calls onChange whenever the root window's background picture property changes. Installs
// itself as a native event filter for as long as it lives. GUI thread only.
class RootBackgroundWatcher final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit RootBackgroundWatcher(std::function<void()> onChange, QObject* parent = nullptr);
    ~RootBackgroundWatcher() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> onChange_;
    unsigned rootPixmapAtom_ = 0;
    unsigned setrootPixmapAtom_ = 0;
};

}  // namespace sleevora::linux_qt
