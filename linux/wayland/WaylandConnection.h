#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linux/wayland/WaylandOutput.h"

class QSocketNotifier;
struct wl_compositor;
struct wl_display;
struct wl_registry;
struct wl_shm;
struct zwlr_layer_shell_v1;
struct zxdg_output_manager_v1;

namespace sleevora::wayland {

// The program's own connection to the Wayland compositor of the session, apart from whatever
// Qt platform the windows use: its globals (compositor, shared memory, layer-shell,
// xdg-output) and its outputs. Events are read on the main loop through a socket notifier.
// When the compositor goes away the connection is dead for good: `onLost` runs once, later.
// GUI (main) thread only.
class WaylandConnection final : public QObject {
public:
    // The session's compositor (WAYLAND_DISPLAY, else wayland-0), with its globals read; null
    // where none answers.
    static std::unique_ptr<WaylandConnection> open();
    // Whether the session's compositor offers layer-shell, asked on a connection of its own.
    static bool sessionOffersLayerShell();

    ~WaylandConnection() override;

    bool hasLayerShell() const { return layerShell_ != nullptr; }
    bool alive() const { return alive_; }
    // The outputs told about so far, in the order the compositor announced them.
    std::vector<OutputInfo> outputs() const;
    WaylandOutput* output(uint32_t global) const;

    // Runs after an output comes, goes or changes; later, from the main loop.
    std::function<void()> onOutputsChanged;
    std::function<void()> onLost;

    wl_display* display() const { return display_; }
    wl_compositor* compositor() const { return compositor_; }
    wl_shm* shm() const { return shm_; }
    zwlr_layer_shell_v1* layerShell() const { return layerShell_; }
    // Sends what was asked; a failure ends the connection.
    void flush();

private:
    explicit WaylandConnection(wl_display* display);
    friend struct RegistryEvents;
    void readEvents();
    void lose();
    void outputsChanged();

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    zxdg_output_manager_v1* xdgOutputs_ = nullptr;
    std::vector<std::unique_ptr<WaylandOutput>> outputs_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool alive_ = true;
    bool changePending_ = false;
};

}  // namespace sleevora::wayland
