#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <vector>

namespace sleevora::linux_qt {

// The X11 desktop's changes a desktop-level window follows: the root window's background
// picture, a compositing manager coming or going (_NET_WM_CM_S0 changing owner), and the
// window manager putting a new frame around a window or giving a frame its input back.
// Installs itself as a native event filter for as long as it lives; does nothing when the
// application does not run on X11. GUI thread only.
class X11DesktopEvents final : public QObject, public QAbstractNativeEventFilter {
public:
    struct Handlers {
        std::function<void()> backgroundChanged;
        std::function<void()> compositorChanged;
    };

    explicit X11DesktopEvents(Handlers handlers, QObject* parent = nullptr);
    ~X11DesktopEvents() override;

    // Keeps the window click-through on whatever frame it gets: each time it is reparented
    // (a window manager starting or being replaced) and whenever a frame's input shape
    // comes back, the frames' input shapes are emptied again.
    void keepClickThrough(QWindow& window);
    void forgetWindows();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void reframe(QWindow& window);

    Handlers handlers_;
    QTimer backgroundSettle_;
    QTimer compositorSettle_;
    std::uint32_t rootPixmapAtom_ = 0;
    std::uint32_t setrootPixmapAtom_ = 0;
    std::uint32_t compositorAtom_ = 0;
    std::uint8_t selectionNotify_ = 0;  // 0: XFixes missing
    std::uint8_t shapeNotify_ = 0;      // 0: Shape missing
    std::vector<QPointer<QWindow>> windows_;
    std::vector<std::uint32_t> frames_;
};

}  // namespace sleevora::linux_qt
