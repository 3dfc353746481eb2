#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/DesktopHandle.h"
#include "app/DisplayInfo.h"
#include "linux/ScreenSleepWatch.h"
#include "platform/SystemLog.h"
#include "views/DesktopPanel.h"

class QQmlEngine;
class QScreen;

namespace sleevora::linux_qt {
class X11DesktopEvents;
}

namespace sleevora::views {

class LayerDesktop;

// Owns the desktop panels: one per chosen screen, each hosting a stage view of the snake.
// Rebuilds them at construction, on every screen change (added, removed, moved, resized,
// panels changed) and when the model's display choice is assigned; keeps the model's display
// list current and sets the beat clock's presentLead to one frame of the slowest chosen
// screen. With a compositor the panels are see-through; without one they draw the root
// window's background picture behind the tiles (or its plain colour where it has no
// readable picture) and follow its changes. A compositor coming or going rebuilds them in
// the other mode. Where the Wayland compositor offers layer-shell the panels are layer
// surfaces on the chosen outputs instead (LayerDesktop), showing the same stage scene. Given
// screen sources, it tells the model whether the screen sleeps (ScreenSleepWatch) until it
// is torn down. GUI (main) thread only; owned by the application model.
class DesktopWindowController final : public QObject, public app::DesktopHandle {
    Q_OBJECT
public:
    // How the panels reach the screen: a desktop window per screen, or a layer surface per
    // output of the session's Wayland compositor.
    enum class Route { window, layerShell };

    using ScreenSources = linux_qt::ScreenSleepWatch::Sources;

    explicit DesktopWindowController(app::AppModel& model, Route route = Route::window,
                                     std::shared_ptr<platform::SystemLog> log = nullptr,
                                     std::optional<ScreenSources> screen = std::nullopt);
    ~DesktopWindowController() override;

    void rebuild() override;
    void teardown() override;

    // The screen's stable id: from its EDID identity (manufacturer, model and serial) when
    // the platform gives one, else "display-" and its connector name (or its position).
    static std::string displayID(QScreen* screen);
    std::vector<app::DisplayInfo> displayList() const;
    // "display-" and the connector's name (or, without one, the screen's position), in plain
    // characters.
    static std::string connectorID(const std::string& name, std::size_t position);

    // Names made unique: a name shared by several screens gets " 1", " 2", ... in order.
    static std::vector<std::string> uniqueNames(const std::vector<std::string>& names);
    // One frame of the slowest screen, never longer than 1/30 s.
    static double presentLeadFor(const std::vector<double>& refreshRates);
    // The screen's area in the root window's device pixels, from Qt's screen geometry, which
    // keeps the top-left corner in device pixels and divides only the size by the ratio.
    static QRect nativeArea(const QRect& geometry, double devicePixelRatio);

    const std::vector<std::unique_ptr<DesktopPanel>>& panels() const { return panels_; }
    // The layer route's panels; null on the window route.
    const LayerDesktop* layers() const { return layers_.get(); }

private:
    std::unique_ptr<DesktopPanel> makePanel(QScreen* screen, int index);
    void observeScreens();
    void refreshBackgrounds();
    void followCompositor();
    static bool compositorMakesSeeThrough();

    app::AppModel& model_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<LayerDesktop> layers_;
    std::vector<std::unique_ptr<DesktopPanel>> panels_;
    QList<QMetaObject::Connection> screenObserver_;
    std::unique_ptr<linux_qt::X11DesktopEvents> events_;
    std::unique_ptr<linux_qt::ScreenSleepWatch> screenSleep_;
    QTimer pendingRebuild_;
    bool observing_ = false;
    bool seeThrough_ = true;  // the mode the panels were built in
};

}  // namespace sleevora::views
