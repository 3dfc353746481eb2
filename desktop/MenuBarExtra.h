#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace sleevora::desktop {

// The program's presence in the panel: a tray icon titled "Sleevora" with the figure-eight,
// whose click drops the menu-bar window down from the icon (or up, from a panel at the
// bottom) and whose next click, or a click elsewhere, puts it away. Where the desktop has no
// tray, the window opens at launch as an ordinary window, so the program stays reachable.
// GUI thread only.
class MenuBarExtra final : public QObject {
    Q_OBJECT
public:
    using WindowFactory = std::function<QQuickWindow*()>;

    explicit MenuBarExtra(WindowFactory makeWindow, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    // Shows the icon when a tray is there, else opens the window as an ordinary window.
    void show();
    // Opens the window (from the icon when there is one); a second launch lands here.
    void openWindow();
    void toggleWindow();

    bool trayVisible() const;
    // The panel's theme may have changed: the glyph follows it.
    void refreshIcon();
    QQuickWindow* window() const { return window_; }

    // Where a window of this size goes for an icon at `icon` on a screen whose usable area
    // is `area`: centred under the icon, or above it when the icon sits in the lower half,
    // kept inside the area.
    static QRect dropDownGeometry(const QRect& icon, QSize window, const QRect& area);
    // The height that leaves a window hanging from that icon: from the icon to the far edge
    // of the area, or the whole area when the icon lies outside it (a panel that keeps its
    // own strip of the screen).
    static int dropDownRoom(const QRect& icon, const QRect& area);

private:
    QQuickWindow* ensureWindow(bool popup);
    QRect iconGeometry() const;
    void placeUnderIcon();
    void setHeightRoom(int pixels);

    WindowFactory makeWindow_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<QQuickWindow> window_;
    bool popupStyle_ = false;
    qint64 hiddenAtMs_ = 0;
    QRect anchor_;  // the icon the open window hangs from

};

}  // namespace sleevora::desktop
