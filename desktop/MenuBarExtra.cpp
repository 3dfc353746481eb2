#include "desktop/MenuBarExtra.h"

#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

#include "desktop/InfinityIcon.h"
#include "menu/MenuBarWindow.h"

namespace sleevora::desktop {

namespace {

constexpr int kGapPixels = 4;

}  // namespace

MenuBarExtra::MenuBarExtra(WindowFactory makeWindow, QObject* parent)
    : QObject(parent), makeWindow_(std::move(makeWindow)) {}

MenuBarExtra::~MenuBarExtra() {
    delete window_.data();
}

bool MenuBarExtra::trayVisible() const {
    return tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void MenuBarExtra::show() {
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setToolTip(QStringLiteral("Sleevora"));
    refreshIcon();
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick ||
                    reason == QSystemTrayIcon::MiddleClick || reason == QSystemTrayIcon::Context) {
                    toggleWindow();
                }
            });
    tray_->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        ensureWindow(false)->show();
    }
}

void MenuBarExtra::refreshIcon() {
    if (tray_) {
        tray_->setIcon(InfinityIcon::make(InfinityIcon::glyphForPanel()));
    }
}

QQuickWindow* MenuBarExtra::ensureWindow(bool popup) {
    if (!window_) {
        window_ = makeWindow_ ? makeWindow_() : nullptr;
        if (!window_) {
            return nullptr;
        }
        window_->setTitle(QStringLiteral("Sleevora"));
        // The dropped-down window closes itself when the user works elsewhere; the time tells
        // toggleWindow() whether the click that took the focus was on the icon.
        connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible) {
                hiddenAtMs_ = QDateTime::currentMSecsSinceEpoch();
            }
        });
        // The window fits its content, which may grow after it was placed: keep it hanging
        // from the icon.
        connect(window_, &QWindow::heightChanged, this, &MenuBarExtra::placeUnderIcon);
        connect(window_, &QWindow::widthChanged, this, &MenuBarExtra::placeUnderIcon);
    }
    if (popup != popupStyle_ || !window_->isVisible()) {
        popupStyle_ = popup;
        Qt::WindowFlags flags = popup ? (Qt::Tool | Qt::FramelessWindowHint |
                                         Qt::WindowStaysOnTopHint)
                                      : Qt::Window;
        window_->setFlags(flags);
    }
    return window_;
}

QRect MenuBarExtra::iconGeometry() const {
    QRect icon = tray_ ? tray_->geometry() : QRect();
    if (icon.isEmpty()) {
        // Trays that do not say where the icon is: the click was there.
        icon = QRect(QCursor::pos(), QSize(1, 1));
    }
    return icon;
}

QRect MenuBarExtra::dropDownGeometry(const QRect& icon, QSize window, const QRect& area) {
    int x = icon.center().x() - window.width() / 2;
    bool lower = icon.center().y() > area.center().y();
    int y = lower ? icon.top() - kGapPixels - window.height() : icon.bottom() + 1 + kGapPixels;
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - window.width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - window.height()));
    return {QPoint(x, y), window};
}

int MenuBarExtra::dropDownRoom(const QRect& icon, const QRect& area) {
    bool lower = icon.center().y() > area.center().y();
    int room = lower ? icon.top() - kGapPixels - area.top()
                     : area.bottom() - icon.bottom() - kGapPixels;
    return std::clamp(room, 0, area.height());
}

void MenuBarExtra::openWindow() {
    bool popup = trayVisible();
    QQuickWindow* window = ensureWindow(popup);
    if (!window) {
        return;
    }
    anchor_ = popup ? iconGeometry() : QRect();
    if (!popup) {
        setHeightRoom(0);
    }
    placeUnderIcon();
    window->show();
    window->raise();
    window->requestActivate();
}

void MenuBarExtra::placeUnderIcon() {
    if (!window_ || !popupStyle_ || anchor_.isNull()) {
        return;
    }
    QScreen* screen = QGuiApplication::screenAt(anchor_.center());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    window_->setScreen(screen);
    // A window taller than the room beside the icon would cover the icon, or leave the
    // screen: it is made no taller than that room, and its content scrolls.
    setHeightRoom(dropDownRoom(anchor_, screen->availableGeometry()));
    QRect geometry = dropDownGeometry(anchor_, window_->size(), screen->availableGeometry());
    if (geometry != window_->geometry()) {
        window_->setGeometry(geometry);
    }
}

void MenuBarExtra::setHeightRoom(int pixels) {
    if (auto* menuWindow = qobject_cast<menu::MenuBarWindow*>(window_.data())) {
        menuWindow->setHeightRoom(pixels);
    }
}

void MenuBarExtra::toggleWindow() {
    // A click on the icon first takes focus from the window, which hides it; that click
    // is then meant to close, not to reopen.
    bool justHidden = QDateTime::currentMSecsSinceEpoch() - hiddenAtMs_ < 300;
    if (window_ && window_->isVisible()) {
        window_->hide();
        return;
    }
    if (justHidden) {
        return;
    }
    openWindow();
}

}  // namespace sleevora::desktop
