#pragma once

#include <QObject>
#include <QRegion>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/AppModel.h"
#include "linux/wayland/LayerSurface.h"
#include "linux/wayland/WaylandOutput.h"

class QQmlEngine;
class QQuickItem;
class QQuickRenderControl;
class QQuickWindow;

namespace sleevora::wayland {
class WaylandConnection;
}

namespace sleevora::views {

class StageAdapter;

// The stage of one output on a layer surface: the same Qt Quick stage scene as a desktop
// window's, rendered by Qt's software renderer into the surface's shared-memory buffer. A
// picture is drawn only when the scene changed (a step, a cover, the size) and the
// compositor is ready for one; between steps nothing runs. GUI (main) thread only; lives
// shorter than the connection and the engine.
class LayerPanel final : public QObject {
    Q_OBJECT
public:
    LayerPanel(app::AppModel& model, QQmlEngine& engine, wayland::WaylandConnection& connection,
               const wayland::OutputInfo& output, std::function<void()> closed);
    ~LayerPanel() override;

    const wayland::OutputInfo& output() const { return output_; }
    // Pictures committed so far.
    int pictures() const { return pictures_; }
    QQuickItem* stage() const { return stage_; }

private:
    void configured();
    void buildScene(QSize size);
    void requestPicture();
    void drawPicture();

    app::AppModel& model_;
    QQmlEngine& engine_;
    wayland::OutputInfo output_;
    std::unique_ptr<QQuickRenderControl> control_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* stage_ = nullptr;  // owned here, child of the window's content item
    StageAdapter* adapter_ = nullptr;
    std::unique_ptr<wayland::LayerSurface> surface_;
    QTimer drawSoon_;
    QRegion lastDrawn_;  // where the last picture had content, in buffer pixels
    bool dirty_ = false;
    int pictures_ = 0;
};

}  // namespace sleevora::views
