#include "app/desktop/MenuWindowFactory.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include "app/AppModel.h"

namespace sleevora::app::desktop {

QQuickWindow* createMenuBarWindow(QQmlEngine& engine, AppModel&) {
    // Placeholder content until the menu-bar window lands: the name and a quit button.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/sleevora/app/MenuPlaceholder.qml")));
    QObject* object = component.create();
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        delete object;
        return nullptr;
    }
    return window;
}

}  // namespace sleevora::app::desktop
