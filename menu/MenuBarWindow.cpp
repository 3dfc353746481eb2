#include "menu/MenuBarWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QtQml>

#include <algorithm>
#include <cmath>
#include <limits>

#include "menu/RoundedImage.h"
#include "menu/SoundSettings.h"

namespace sleevora::menu {
namespace {

constexpr const char* kViewUrl = "qrc:/sleevora/menu/MenuBarView.qml";
// Kept free above and below the window on a screen too short for all of the content.
constexpr int kScreenMarginPixels = 8;
// However short the screen, the window keeps room for a few rows to scroll through.
constexpr int kLeastHeightPixels = 160;

// Layouts work out their size only when polished, which Qt does just before a frame is
// drawn, so after the window was first mapped. Polishing the whole tree here, innermost
// first, gives the size the content will have before the window exists on screen.
void polishTree(QQuickItem* item) {
    const auto children = item->childItems();
    for (QQuickItem* child : children) {
        polishTree(child);
    }
    item->ensurePolished();
}

}  // namespace

void MenuBarWindow::registerTypes() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    qmlRegisterType<RoundedImage>("Sleevora.Menu", 1, 0, "RoundedImage");
    qmlRegisterSingletonType(QUrl("qrc:/sleevora/menu/MenuStyle.qml"), "Sleevora.Menu", 1, 0,
                             "MenuStyle");
    qmlRegisterUncreatableType<CoverListModel>("Sleevora.Menu", 1, 0, "CoverListModel",
                                               "made by the menu model");
}

void MenuBarWindow::preload(QQmlEngine& engine) {
    registerTypes();
    // The engine keeps what it compiled: a later component of the same file reuses it.
    QQmlComponent component(&engine, QUrl(kViewUrl));
    if (component.isError()) {
        qWarning("Sleevora: the menu window could not be compiled: %s",
                 qPrintable(component.errorString()));
    }
}

std::unique_ptr<MenuBarWindow> MenuBarWindow::make(std::shared_ptr<app::AppModel> model,
                                                   updates::UpdaterModel& updater,
                                                   MenuModel::Actions actions, QQmlEngine* engine) {
    registerTypes();
    return std::unique_ptr<MenuBarWindow>(
        new MenuBarWindow(std::move(model), updater, std::move(actions), engine));
}

MenuBarWindow* MenuBarWindow::createForApplication(QQmlEngine& engine, app::AppModel& model) {
    MenuModel::Actions actions{[] { QCoreApplication::quit(); }, [] { SoundSettings::open(); }};
    auto window = make(model.shared_from_this(), updates::UpdaterModel::shared(), std::move(actions),
                       &engine);
    return window->view() ? window.release() : nullptr;
}

MenuBarWindow::MenuBarWindow(std::shared_ptr<app::AppModel> model, updates::UpdaterModel& updater,
                             MenuModel::Actions actions, QQmlEngine* engine)
    : engine_(engine ? engine : new QQmlEngine(this)),
      menuModel_(new MenuModel(std::move(model), std::move(actions), this)),
      updatesModel_(new UpdatesModel(updater, this)) {
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setTitle(QStringLiteral("Sleevora"));
    setColor(QGuiApplication::palette().color(QPalette::Window));

    QQmlComponent component(engine_, QUrl(kViewUrl));
    if (component.isError()) {
        qWarning("Sleevora: the menu window could not be built: %s", qPrintable(component.errorString()));
    }
    QObject* object = component.createWithInitialProperties(
        {{"model", QVariant::fromValue<QObject*>(menuModel_)},
         {"updates", QVariant::fromValue<QObject*>(updatesModel_)}});
    view_ = qobject_cast<QQuickItem*>(object);
    if (!view_) {
        qWarning("Sleevora: the menu window could not be built: %s",
                 qPrintable(component.errorString()));
        delete object;
        return;
    }
    view_->setParentItem(contentItem());
    view_->setParent(this);
    // Queued: fitting lays the content out again, which must not happen while the content's
    // own bindings are being worked out.
    connect(view_, &QQuickItem::implicitHeightChanged, this, &MenuBarWindow::fitContent,
            Qt::QueuedConnection);
    connect(view_, &QQuickItem::heightChanged, this, &MenuBarWindow::fitContent);
    // The screen sets how tall the window may be: follow the window to another screen, and
    // the screen's usable area as panels come and go.
    connect(this, &QWindow::screenChanged, this, &MenuBarWindow::followScreen);
    followScreen(screen());
}

MenuBarWindow::~MenuBarWindow() {
    delete view_;
}

void MenuBarWindow::followScreen(QScreen* screen) {
    disconnect(screenArea_);
    if (screen) {
        screenArea_ = connect(screen, &QScreen::availableGeometryChanged, this,
                              &MenuBarWindow::fitContent);
        // The covers are decoded at the size this screen draws them.
        menuModel_->covers()->setPixelRatio(screen->devicePixelRatio());
    }
    fitContent();
}

int MenuBarWindow::heightLimit() const {
    QScreen* on = screen();
    if (!on) {
        return std::numeric_limits<int>::max();
    }
    // A decorated window's frame takes its share of the screen too; the window manager
    // tells its size once the window is mapped.
    QMargins frame = frameMargins();
    int limit = on->availableGeometry().height() - 2 * kScreenMarginPixels - frame.top() -
                frame.bottom();
    if (heightRoom_ > 0) {
        limit = std::min(limit, heightRoom_ - kScreenMarginPixels);
    }
    return std::max(limit, kLeastHeightPixels);
}

void MenuBarWindow::setHeightRoom(int pixels) {
    if (pixels != heightRoom_) {
        heightRoom_ = pixels;
        fitContent();
    }
}

void MenuBarWindow::fitContent() {
    if (!view_ || fitting_) {
        return;
    }
    fitting_ = true;
    // A size found by polishing can change what an outer layout gives an inner one: repeat
    // until it stands still.
    for (int pass = 0; pass < 4; ++pass) {
        double before = view_->implicitHeight();
        polishTree(view_);
        if (view_->implicitHeight() == before) {
            break;
        }
    }
    // Content taller than the screen allows scrolls inside a window of the screen's height.
    int content = static_cast<int>(std::ceil(view_->implicitHeight()));
    QSize size(static_cast<int>(std::ceil(view_->width())), std::min(content, heightLimit()));
    view_->setHeight(size.height());
    // Minimum and maximum both at that size: no window manager or compositor keeps the
    // window at a size of its own (an earlier, shorter one, say), and none offers to resize
    // it. The larger limit goes first, so the two never cross.
    if (size.height() > maximumHeight() || size.width() > maximumWidth()) {
        setMaximumSize(size);
        setMinimumSize(size);
    } else {
        setMinimumSize(size);
        setMaximumSize(size);
    }
    resize(size);
    fitting_ = false;
}

void MenuBarWindow::openAt(const QRect& anchor) {
    QScreen* screen = anchor.isEmpty() ? QGuiApplication::primaryScreen()
                                       : QGuiApplication::screenAt(anchor.center());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    // Sized for the screen it opens on, and the room the icon leaves, before it is placed.
    if (screen) {
        setScreen(screen);
    }
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, width(), height());
    // Below the icon when the tray is at the top, above it when at the bottom.
    bool below = anchor.center().y() < area.center().y();
    int room = 0;
    if (!anchor.isEmpty() && screen) {
        room = below ? area.bottom() - anchor.bottom() : anchor.top() - area.top();
    }
    heightRoom_ = room;
    fitContent();
    QPoint at;
    if (anchor.isEmpty()) {
        at = QPoint(area.center().x() - width() / 2, area.top());
    } else {
        at = QPoint(anchor.center().x() - width() / 2,
                    below ? anchor.bottom() + 1 : anchor.top() - height());
    }
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width() + 1)));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height() + 1)));
    setPosition(at);
    show();
    raise();
    requestActivate();
}

void MenuBarWindow::toggleAt(const QRect& anchor) {
    if (isVisible()) {
        close();
    } else {
        openAt(anchor);
    }
}

bool MenuBarWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusOut:
        case QEvent::WindowDeactivate:
            if (!flags().testFlag(Qt::FramelessWindowHint)) {
                // Shown as an ordinary window (no tray to drop down from): it stays open.
                break;
            }
            // Closed a moment later, so that whoever opened the window sees it lose the focus
            // first (a tray that tells a closing click from an opening one).
            QMetaObject::invokeMethod(
                this,
                [this] {
                    QWindow* focus = QGuiApplication::focusWindow();
                    // Keep open while one of our own popups has the focus.
                    if (isVisible() && focus != this && (!focus || focus->transientParent() != this)) {
                        close();
                    }
                },
                Qt::QueuedConnection);
            break;
        case QEvent::Hide:
            menuModel_->resetConfirmation();
            break;
        case QEvent::Show:
            // Sent before the window is mapped: a content change still waiting to be fitted
            // is fitted now, so the window manager first sees the final size.
            fitContent();
            break;
        case QEvent::Expose:
            // The frame a window manager put around a decorated window is known from here.
            if (!flags().testFlag(Qt::FramelessWindowHint)) {
                QMetaObject::invokeMethod(this, &MenuBarWindow::fitContent, Qt::QueuedConnection);
            }
            break;
        default:
            break;
    }
    return QQuickWindow::event(event);
}

}  // namespace sleevora::menu
