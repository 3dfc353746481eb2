#pragma once

class QQmlEngine;
class QQuickWindow;

namespace sleevora::app {
class AppModel;
}

namespace sleevora::desktop {

// The one place the application gets its menu-bar window from: a window holding the
// menu's content, bound to the model, not yet shown. The tray decides its flags and place.
// Returns null when the window cannot be built. GUI thread only.
QQuickWindow* createMenuBarWindow(QQmlEngine& engine, app::AppModel& model);

}  // namespace sleevora::desktop
