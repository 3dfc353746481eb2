/*
 * Passes the QML engine and the application model straight to the menu window's own factory
 * function.
 */
#include "desktop/MenuWindowFactory.h"

#include <QQmlEngine>
#include <QQuickWindow>

#include "app/AppModel.h"
#include "menu/MenuBarWindow.h"

namespace sleevora::desktop {

QQuickWindow* createMenuBarWindow(QQmlEngine& engine, app::AppModel& model) {
    return menu::MenuBarWindow::createForApplication(engine, model);
}

}  // namespace sleevora::desktop
