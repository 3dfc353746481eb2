#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>

#include <memory>

#include "app/AppModel.h"
#include "menu/MenuModel.h"
#include "menu/UpdatesModel.h"
#include "updates/Updater.h"

class QQmlEngine;
class QScreen;

namespace sleevora::menu {

// The window that drops down from the tray icon: a frameless, always-on-top tool window
// holding MenuBarView, 308 points wide and as tall as its content; on a screen too short
// for it, as tall as the screen allows, the content then scrolling. Dropped down (frameless)
// it closes when it loses focus; shown framed, where there is no tray, it stays open. The
// clear confirmation starts disarmed each time it opens. Main thread only.
//
//     auto window = MenuBarWindow::make(AppModel::sharedPointer(), UpdaterModel::shared(), actions);
//     window->toggleAt(trayIconGeometry);
class MenuBarWindow final : public QQuickWindow {
    Q_OBJECT
public:
    // engine, when given, must outlive the window; otherwise the window has its own.
    static std::unique_ptr<MenuBarWindow> make(std::shared_ptr<app::AppModel> model,
                                               updates::UpdaterModel& updater,
                                               MenuModel::Actions actions,
                                               QQmlEngine* engine = nullptr);

    // The application's window over the shared update model: "Quit Sleevora" ends the
    // application, the can't-hear notice opens the desktop's sound settings. Not yet shown;
    // the caller owns it. Null when the content cannot be built.
    static MenuBarWindow* createForApplication(QQmlEngine& engine, app::AppModel& model);
    ~MenuBarWindow() override;

    // Opens the window under (or above) the given tray icon area, inside that screen's
    // available area, and gives it the keyboard focus. An empty area centres it at the top
    // of the primary screen.
    void openAt(const QRect& anchor);
    // Closes an open window, opens a closed one.
    void toggleAt(const QRect& anchor);

    // The height the place it hangs from leaves it (between a tray icon and the screen's
    // far edge, say); 0 for the whole of its screen. The window is no taller than that.
    void setHeightRoom(int pixels);

    QQuickItem* view() const { return view_; }
    MenuModel& menuModel() { return *menuModel_; }

    // Compiles the window's QML into the engine ahead of the first opening, which then only
    // builds the content: about 30 ms sooner on screen, for the 7 MB that loading Qt Quick
    // Controls keeps resident from then on. Cheap to call again.
    static void preload(QQmlEngine& engine);

    // Registers the menu's QML types; done by make(), and by tests that load parts alone.
    static void registerTypes();

protected:
    bool event(QEvent* event) override;

private:
    MenuBarWindow(std::shared_ptr<app::AppModel> model, updates::UpdaterModel& updater,
                  MenuModel::Actions actions, QQmlEngine* engine);
    void fitContent();
    void followScreen(QScreen* screen);
    // The tallest the window may be on its screen.
    int heightLimit() const;

    QQmlEngine* engine_;
    MenuModel* menuModel_;
    UpdatesModel* updatesModel_;
    QPointer<QQuickItem> view_;
    bool fitting_ = false;
    int heightRoom_ = 0;
    QMetaObject::Connection screenArea_;
};

}  // namespace sleevora::menu
