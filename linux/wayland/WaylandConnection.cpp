/*
 * Keeps one client connection to the session's Wayland compositor: binds the globals it announces,
 * follows outputs as they come and go, and reads the socket from the Qt main loop. open() connects
 * and waits two round trips; from then on the notifier drives readEvents(), which dispatches to
 * the registry and output listeners and then flushes. Failures in reading or flushing meet in
 * lose(), which clears alive_. Both callbacks are put off by a zero timer, so they run outside
 * event dispatch.
 */
#include "linux/wayland/WaylandConnection.h"

#include <QSocketNotifier>
#include <QTimer>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "linux/wayland/LayerShellProtocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace sleevora::wayland {

namespace {

// Binds at the lower of the two versions: offered 6 and wanted 4 gives 4, offered 3 gives 3.
// Asking for more than was announced is a protocol error.
template <typename T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface* interface, uint32_t offered,
        uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

}  // namespace

struct RegistryEvents {
    // For all kinds but wl_output the first global wins and a second is ignored; each wl_output
    // gets an entry of its own.
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
        auto* self = static_cast<WaylandConnection*>(data);
        const std::string_view kind(interface);
        if (kind == wl_compositor_interface.name && !self->compositor_) {
            self->compositor_ = bind<wl_compositor>(registry, name, &wl_compositor_interface, version, 4);
        } else if (kind == wl_shm_interface.name && !self->shm_) {
            self->shm_ = bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
        } else if (kind == zwlr_layer_shell_v1_interface.name && !self->layerShell_) {
            self->layerShell_ =
                bind<zwlr_layer_shell_v1>(registry, name, &zwlr_layer_shell_v1_interface, version, 4);
        } else if (kind == zxdg_output_manager_v1_interface.name && !self->xdgOutputs_) {
            self->xdgOutputs_ = bind<zxdg_output_manager_v1>(
                registry, name, &zxdg_output_manager_v1_interface, version, 3);
            // Globals may come in any order. Outputs announced before the manager are caught up
            // here; later ones get it when they are added, where a manager still null is ignored.
            for (auto& output : self->outputs_) {
                output->describeWith(self->xdgOutputs_);
            }
        } else if (kind == wl_output_interface.name) {
            auto* output = bind<wl_output>(registry, name, &wl_output_interface, version, 4);
            self->outputs_.push_back(std::make_unique<WaylandOutput>(
                output, name, [self] { self->outputsChanged(); }));
            self->outputs_.back()->describeWith(self->xdgOutputs_);
        }
    }

    // A removal carries only the registry name, so one that matches no output changes nothing
    // here. Erasing destroys the WaylandOutput, and pointers to it from output() must not be used
    // afterwards.
    static void globalRemove(void* data, wl_registry*, uint32_t name) {
        auto* self = static_cast<WaylandConnection*>(data);
        auto& outputs = self->outputs_;
        auto gone = std::remove_if(outputs.begin(), outputs.end(),
                                   [name](const auto& o) { return o->info().global == name; });
        if (gone != outputs.end()) {
            outputs.erase(gone, outputs.end());
            self->outputsChanged();
        }
    }
};

namespace {

const wl_registry_listener kRegistryListener = {&RegistryEvents::global,
                                                &RegistryEvents::globalRemove};

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        return nullptr;
    }
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    // The globals, then the outputs' first descriptions.
    if (wl_display_roundtrip(display) < 0 || wl_display_roundtrip(display) < 0) {
        return nullptr;
    }
    auto* raw = connection.get();
    connection->notifier_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(display),
                                                              QSocketNotifier::Read);
    connect(connection->notifier_.get(), &QSocketNotifier::activated, raw,
            [raw] { raw->readEvents(); });
    return connection;
}

bool WaylandConnection::sessionOffersLayerShell() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        return false;
    }
    bool offered = false;
    wl_registry* registry = wl_display_get_registry(display);
    // The listener writes to a local through its data pointer, which holds because the registry is
    // destroyed before this function returns.
    static const wl_registry_listener probe = {
        [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
            if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
                *static_cast<bool*>(data) = true;
            }
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &probe, &offered);
    if (wl_display_roundtrip(display) < 0) {
        offered = false;
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

WaylandConnection::WaylandConnection(wl_display* display) : display_(display) {
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
}

// Proxies must go before the display they belong to is disconnected, and the notifier goes first
// since it watches that display's socket.
WaylandConnection::~WaylandConnection() {
    notifier_.reset();
    outputs_.clear();
    if (xdgOutputs_) {
        zxdg_output_manager_v1_destroy(xdgOutputs_);
    }
    if (layerShell_) {
        // Older layer-shell versions have no destroy request, so there only the client's proxy is
        // freed.
        if (zwlr_layer_shell_v1_get_version(layerShell_) >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION) {
            zwlr_layer_shell_v1_destroy(layerShell_);
        } else {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(layerShell_));
        }
    }
    if (shm_) {
        wl_shm_destroy(shm_);
    }
    if (compositor_) {
        wl_compositor_destroy(compositor_);
    }
    if (registry_) {
        wl_registry_destroy(registry_);
    }
    if (alive_) {
        wl_display_flush(display_);
    }
    wl_display_disconnect(display_);
}

// Outputs still waiting for their first done are left out, whereas output() finds them too.
std::vector<OutputInfo> WaylandConnection::outputs() const {
    std::vector<OutputInfo> list;
    for (const auto& output : outputs_) {
        if (output->known()) {
            list.push_back(output->info());
        }
    }
    return list;
}

WaylandOutput* WaylandConnection::output(uint32_t global) const {
    for (const auto& output : outputs_) {
        if (output->info().global == global) {
            return output.get();
        }
    }
    return nullptr;
}

void WaylandConnection::readEvents() {
    if (!alive_) {
        return;
    }
    // The socket is readable: this reads without waiting, then runs the handlers.
    if (wl_display_dispatch(display_) < 0) {
        lose();
        return;
    }
    flush();
}

void WaylandConnection::flush() {
    // EAGAIN means the socket's buffer is full: what is unsent stays queued for a later flush.
    if (alive_ && wl_display_flush(display_) < 0 && errno != EAGAIN) {
        lose();
    }
}

void WaylandConnection::lose() {
    if (!alive_) {
        return;
    }
    alive_ = false;
    // A closed socket stays readable, so an enabled notifier would fire again and again.
    notifier_->setEnabled(false);
    // With this as context, the call is dropped if the connection is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (onLost) {
            onLost();
        }
    });
}

// Folds a burst into one call: three outputs changing in the same dispatch start one timer.
void WaylandConnection::outputsChanged() {
    if (changePending_) {
        return;
    }
    changePending_ = true;
    // Handlers may rebuild what the event being dispatched belongs to: never from inside.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the handler runs, so a change it causes is announced again.
        changePending_ = false;
        if (alive_ && onOutputsChanged) {
            onOutputsChanged();
        }
    });
}

}  // namespace sleevora::wayland
