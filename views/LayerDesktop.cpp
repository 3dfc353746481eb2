/*
 * Opens one Wayland connection and builds a panel for each chosen output. Changed outputs and a
 * closed panel both lead to rebuild through the same single-shot timer, at once for the first and
 * after a delay for the second. Losing the connection or tearing down drops the panels.
 */
#include "views/LayerDesktop.h"

#include <QString>

#include "linux/wayland/WaylandConnection.h"
#include "views/DesktopWindowController.h"

namespace sleevora::views {

namespace {

// A compositor that closes a surface again at once gets it back at most this often.
constexpr int kReopenDelayMs = 500;

}  // namespace

LayerDesktop::LayerDesktop(app::AppModel& model, QQmlEngine& engine,
                           std::shared_ptr<platform::SystemLog> log)
    : model_(model), engine_(engine), log_(std::move(log)),
      connection_(wayland::WaylandConnection::open()) {
    pendingRebuild_.setSingleShot(true);
    connect(&pendingRebuild_, &QTimer::timeout, this, [this] { rebuild(); });
    if (!connected()) {
        if (log_) {
            log_->write(platform::LogLevel::error, "desktop",
                        "no desktop panel: the Wayland compositor did not answer or offers no "
                        "layer-shell surfaces");
        }
        // With no connection connected() stays false, so rebuild makes nothing and displayList is
        // empty.
        connection_.reset();
        return;
    }
    connection_->onOutputsChanged = [this] { outputsChanged(); };
    connection_->onLost = [this] { lost(); };
}

LayerDesktop::~LayerDesktop() {
    teardown();
}

bool LayerDesktop::connected() const {
    // The pointer is tested first because it is null after a failed start or a loss.
    return connection_ && connection_->alive() && connection_->hasLayerShell() &&
           connection_->compositor() && connection_->shm();
}

std::vector<app::DisplayInfo> LayerDesktop::displayListFor(
    const std::vector<wayland::OutputInfo>& outputs) {
    std::vector<std::string> names;
    for (const auto& output : outputs) {
        QString description = QString::fromStdString(output.description).trimmed();
        // Two outputs with neither description nor name end up as "Display 1" and "Display 2".
        names.push_back(!description.isEmpty() ? description.toStdString()
                        : !output.name.empty() ? output.name
                                               : std::string("Display"));
    }
    names = DesktopWindowController::uniqueNames(names);
    std::vector<app::DisplayInfo> list;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        list.push_back({DesktopWindowController::connectorID(outputs[i].name, i), names[i]});
    }
    return list;
}

std::vector<app::DisplayInfo> LayerDesktop::displayList() const {
    return connected() ? displayListFor(connection_->outputs()) : std::vector<app::DisplayInfo>{};
}

void LayerDesktop::rebuild() {
    // A rebuild called directly also covers the pending one.
    pendingRebuild_.stop();
    panels_.clear();
    if (stopped_ || !connected()) {
        return;
    }
    std::vector<wayland::OutputInfo> outputs = connection_->outputs();
    // Kept even if no output is chosen, since outputsChanged compares against it.
    builtFor_ = outputs;
    std::vector<app::DisplayInfo> list = displayListFor(outputs);
    if (list != model_.displays()) {
        model_.setDisplays(list);
    }
    std::string choice = model_.resolvedDisplayChoice();
    std::vector<wayland::OutputInfo> chosen;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // list was made from outputs in the same order, so one index serves both.
        if (choice == app::DisplayInfo::kAll || list[i].id == choice) {
            chosen.push_back(outputs[i]);
        }
    }
    if (chosen.empty()) {
        return;
    }
    std::vector<double> rates;
    for (const auto& output : chosen) {
        rates.push_back(output.refreshRate);
    }
    model_.clock().presentLead = DesktopWindowController::presentLeadFor(rates);
    for (const auto& output : chosen) {
        // Only starts the timer, so a panel is not destroyed inside its own callback.
        panels_.push_back(std::make_unique<LayerPanel>(
            model_, engine_, *connection_, output,
            [this] { pendingRebuild_.start(kReopenDelayMs); }));
    }
}

void LayerDesktop::outputsChanged() {
    if (!stopped_ && connected() && connection_->outputs() != builtFor_) {
        // Restarting with 0 also cuts short a reopen delay still running.
        pendingRebuild_.start(0);
    }
}

void LayerDesktop::lost() {
    if (log_) {
        log_->write(platform::LogLevel::error, "desktop",
                    "desktop panel ended: the Wayland compositor went away");
    }
    pendingRebuild_.stop();
    // The panels were given a reference to the connection, so they go before it.
    panels_.clear();
    // Not from inside the connection's own handler.
    QTimer::singleShot(0, this, [this] { connection_.reset(); });
}

void LayerDesktop::teardown() {
    // Nothing sets this back: a later rebuild only clears and returns.
    stopped_ = true;
    pendingRebuild_.stop();
    panels_.clear();
}

}  // namespace sleevora::views
