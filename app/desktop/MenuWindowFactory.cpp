/*
 * Hands the engine and the model to MenuBarWindow::createForApplication and returns the result as
 * a plain QQuickWindow pointer.
 */
#include "app/desktop/MenuWindowFactory.h"

#include <QQmlEngine>
#include <QQuickWindow>

#include "app/AppModel.h"
#include "menu/MenuBarWindow.h"

namespace sleevora::app::desktop {

QQuickWindow* createMenuBarWindow(QQmlEngine& engine, AppModel& model) {
    return menu::MenuBarWindow::createForApplication(engine, model);
}

}  // namespace sleevora::app::desktop
