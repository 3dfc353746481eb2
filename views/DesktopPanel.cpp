/*
 * Fixes the window's flags, screen and title, and makes the root object follow the window's size.
 */
#include "views/DesktopPanel.h"

namespace sleevora::views {

DesktopPanel::DesktopPanel(QQmlEngine* engine, QScreen* screen) : QQuickView(engine, nullptr) {
    setFlags(kFlags);
    setScreen(screen);
    setTitle(QStringLiteral("Sleevora Desktop"));
    setResizeMode(QQuickView::SizeRootObjectToView);
}

}  // namespace sleevora::views
