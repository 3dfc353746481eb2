#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/DesktopHandle.h"
#include "app/DisplayInfo.h"
#include "views/DesktopPanel.h"

class QQmlEngine;
class QScreen;

namespace sleevora::linux_qt {
class RootBackgroundWatcher;
}

namespace sleevora::views {

class DesktopBackgroundProvider;

// Owns the desktop panels: one per chosen screen, each hosting a stage view of the snake.
// Rebuilds them at construction, on every screen change (added, removed, moved, resized,
// panels changed) and when the model's display choice is assigned; keeps the model's display
// list current and sets the beat clock's presentLead to one frame of the slowest chosen
// screen. Without a compositor the panels draw the root window's background picture behind
// the tiles and follow its changes. GUI (main) thread only; owned by the application model.
class DesktopWindowController final : public QObject, public app::DesktopHandle {
    Q_OBJECT
public:
    explicit DesktopWindowController(app::AppModel& model);
    ~DesktopWindowController() override;

    void rebuild() override;
    void teardown() override;

    // The screen's stable id: from its EDID identity (manufacturer, model and serial) when
    // the platform gives one, else "display-" and its connector name (or its position).
    static std::string displayID(QScreen* screen);
    std::vector<app::DisplayInfo> displayList() const;

    // Names made unique: a name shared by several screens gets " 1", " 2", ... in order.
    static std::vector<std::string> uniqueNames(const std::vector<std::string>& names);
    // One frame of the slowest screen, never longer than 1/30 s.
    static double presentLeadFor(const std::vector<double>& refreshRates);

    const std::vector<std::unique_ptr<DesktopPanel>>& panels() const { return panels_; }

private:
    std::unique_ptr<DesktopPanel> makePanel(QScreen* screen, int index);
    void observeScreens();
    void refreshBackgrounds();

    app::AppModel& model_;
    std::unique_ptr<QQmlEngine> engine_;
    DesktopBackgroundProvider* backgrounds_ = nullptr;  // owned by engine_
    std::vector<std::unique_ptr<DesktopPanel>> panels_;
    QList<QMetaObject::Connection> screenObserver_;
    std::unique_ptr<linux_qt::RootBackgroundWatcher> rootWatcher_;
    QTimer pendingRebuild_;
    int backgroundGeneration_ = 0;
    bool observing_ = false;
};

}  // namespace sleevora::views
