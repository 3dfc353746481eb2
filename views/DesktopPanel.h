#pragma once

#include <QQuickView>

namespace sleevora::views {

// One borderless desktop window for one screen: frameless, never focused, click-through,
// kept at the bottom of the stack. It never takes keyboard focus or becomes the active
// window. GUI (main) thread only.
class DesktopPanel final : public QQuickView {
    Q_OBJECT
public:
    static constexpr Qt::WindowFlags kFlags = Qt::Window | Qt::FramelessWindowHint |
                                              Qt::WindowDoesNotAcceptFocus |
                                              Qt::WindowTransparentForInput |
                                              Qt::WindowStaysOnBottomHint |
                                              Qt::NoDropShadowWindowHint;

    DesktopPanel(QQmlEngine* engine, QScreen* screen);
};

}  // namespace sleevora::views
