#pragma once

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

#include "app/AppModel.h"
#include "app/DisplayInfo.h"
#include "linux/wayland/WaylandOutput.h"
#include "platform/SystemLog.h"
#include "views/LayerPanel.h"

class QQmlEngine;

namespace sleevora::wayland {
class WaylandConnection;
}

namespace sleevora::views {

// The desktop panels as layer surfaces, where the compositor offers layer-shell: one per
// chosen output, rebuilt when outputs come, go or change, when the display choice is assigned
// and when the compositor closes one. Displays are the outputs, named by their description
// and known by their connector name. A compositor that goes away ends the stage with one log
// line. GUI (main) thread only.
class LayerDesktop final : public QObject {
    Q_OBJECT
public:
    LayerDesktop(app::AppModel& model, QQmlEngine& engine, std::shared_ptr<platform::SystemLog> log);
    ~LayerDesktop() override;

    // Whether the compositor answered and offers layer-shell.
    bool connected() const;
    void rebuild();
    void teardown();
    std::vector<app::DisplayInfo> displayList() const;
    static std::vector<app::DisplayInfo> displayListFor(const std::vector<wayland::OutputInfo>& outputs);

    const std::vector<std::unique_ptr<LayerPanel>>& panels() const { return panels_; }

private:
    void outputsChanged();
    void lost();

    app::AppModel& model_;
    QQmlEngine& engine_;
    std::shared_ptr<platform::SystemLog> log_;
    std::unique_ptr<wayland::WaylandConnection> connection_;
    std::vector<std::unique_ptr<LayerPanel>> panels_;
    std::vector<wayland::OutputInfo> builtFor_;
    QTimer pendingRebuild_;
    bool stopped_ = false;
};

}  // namespace sleevora::views
