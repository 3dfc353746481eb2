/*
 * Runs a small Wayland server for the tests and keeps one record per client surface. The
 * constructor sets up the socket and globals and then starts the thread, which dispatches client
 * requests and the tests' tasks in one loop, so display and records need no lock. Request handlers
 * write into the records; the test reads copies of them and triggers events through tasks, for
 * which it waits. After goAway() the loop ends, and no further task may be queued because nothing
 * would run it.
 */
#pragma once

// A compositor of the tests' own for the stage's Wayland side (libwayland-server), on a
// thread of its own: it does what headless compositors can't be told to (take an output away,
// close a surface, hold a picture, go away) and records what the client asked for.

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QString>

#include <wayland-server.h>

// The generated header uses namespace as a parameter name, which C++ doesn't allow. The macro must
// be undone right after it, before the first real namespace.
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-server-protocol.h"
#undef namespace

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sleevora::wayland::testing {

// Globals for surfaces, shared memory, outputs and layer-shell. The test reaches it only
// through call(), which runs on the compositor's thread.
class Compositor {
public:
    // One per wl_surface, in the order of creation. A record stays when the client destroys its
    // surface, so indexes don't shift. Requests are noted on arrival and not held back until the
    // commit.
    struct Surface {
        wl_resource* resource = nullptr;
        wl_resource* layer = nullptr;
        wl_resource* attached = nullptr;
        wl_resource* frame = nullptr;
        std::vector<QRect> damage;  // of the last commit
        int commits = 0;
        int scale = 1;
        bool inputRegionEmpty = false;
        // 99 is no value of the protocol for either field, so a test can tell a request for 0 from
        // no request at all.
        uint32_t layerKind = 99, anchor = 0, keyboard = 99;
        int32_t zone = 0;
        std::string name;
        bool configured = false;
    };

    // Changes the environment of the whole process, so a client must connect after this and one
    // compositor should live at a time.
    explicit Compositor(const QString& runtimeDir) {
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toUtf8());
        qputenv("WAYLAND_DISPLAY", "sleevora-test");
        display_ = wl_display_create();
        wl_display_add_socket(display_, "sleevora-test");
        wl_display_init_shm(display_);
        // Version 4 of the compositor brings damage in buffer pixels, the kind of damage recorded
        // here.
        wl_global_create(display_, &wl_compositor_interface, 4, this, &Compositor::bindCompositor);
        wl_global_create(display_, &zwlr_layer_shell_v1_interface, 4, this, &Compositor::bindLayerShell);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        wl_event_loop_add_fd(wl_display_get_event_loop(display_), wake_, WL_EVENT_READABLE,
                             &Compositor::runTasks, this);
        // Started last: until then the display is used by the constructing thread alone,
        // afterwards by this one.
        thread_ = std::thread([this] {
            while (running_) {
                // Waits at most 20 ms, so a change of running_ is noticed even when no client or
                // task wakes the loop.
                wl_event_loop_dispatch(wl_display_get_event_loop(display_), 20);
                // A task may have run goAway() during the dispatch. Otherwise the flush sends the
                // events which handlers and tasks have queued for the clients.
                if (display_) {
                    wl_display_flush_clients(display_);
                }
            }
        });
    }
    ~Compositor() {
        if (display_) {
            goAway();
        }
        // The descriptor is closed only after the join, as the loop watches it until then.
        thread_.join();
        close(wake_);
    }

    // Runs `f` on the compositor's thread and returns what it returns.
    template <typename F>
    auto call(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A packaged_task can't be copied, which std::function asks for, so the list holds a
            // small lambda that refers to it.
            tasks_.emplace_back([&task] { task(); });
        }
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        return result.get();
    }

    wl_global* addOutput(const std::string& name, int width, int height, int scale) {
        return call([=, this] {
            // The global keeps this pointer for later binds. The list holds pointers, so the
            // address stays the same as it grows, and removeOutput() leaves the Output itself
            // alive.
            auto* output = new Output{name, width, height, scale};
            outputs_.emplace_back(output);
            output->global =
                wl_global_create(display_, &wl_output_interface, 4, output, &Compositor::bindOutput);
            return output->global;
        });
    }
    void removeOutput(wl_global* global) {
        call([global] { wl_global_destroy(global); });
    }
    void goAway() {
        call([this] {
            // The loop reads this after the current dispatch and ends. The resources have no
            // destroy callbacks, so destroying the clients doesn't reach for the records cleared
            // just before.
            running_ = false;
            surfaces_.clear();
            wl_display_destroy_clients(display_);
            wl_display_destroy(display_);
            display_ = nullptr;
        });
    }

    // Runs the client's main loop until `done` holds (or `ms` milliseconds went by).
    static bool runUntil(const std::function<bool()>& done, int ms = 3000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::size_t records() {
        return call([this] { return surfaces_.size(); });
    }
    // What the client did with its n-th surface so far.
    Surface record(std::size_t n) {
        // An index past the end gives a default record instead of an error, so a test can ask
        // before the surface exists. The copy is made on the compositor's thread.
        return call([this, n] { return n < surfaces_.size() ? *surfaces_[n] : Surface{}; });
    }
    // The client must have asked for a frame first. A callback fires once, so it is destroyed
    // after its event; the next frame request stores a new one.
    void sendFrameDone(std::size_t n) {
        call([this, n] {
            Surface& s = *surfaces_.at(n);
            wl_callback_send_done(s.frame, 0);
            wl_resource_destroy(s.frame);
            s.frame = nullptr;
        });
    }
    void release(wl_resource* buffer) {
        call([buffer] { wl_buffer_send_release(buffer); });
    }
    // Needs a surface which still has its layer role.
    void closeSurface(std::size_t n) {
        call([this, n] { zwlr_layer_surface_v1_send_closed(surfaces_.at(n)->layer); });
    }
    // The picture of the surface's attached buffer.
    QImage picture(std::size_t n) {
        return call([this, n] {
            wl_shm_buffer* shm = wl_shm_buffer_get(surfaces_.at(n)->attached);
            if (!shm) {
                return QImage();
            }
            // This QImage only borrows the shared memory, which the client may draw into again or
            // unmap. The copy gives the test pixels of its own.
            return QImage(static_cast<const uchar*>(wl_shm_buffer_get_data(shm)),
                          wl_shm_buffer_get_width(shm), wl_shm_buffer_get_height(shm),
                          wl_shm_buffer_get_stride(shm), QImage::Format_ARGB32_Premultiplied)
                .copy();
        });
    }

private:
    static int runTasks(int fd, uint32_t, void* data) {
        auto* self = static_cast<Compositor*>(data);
        // One read takes the whole count and sets it to 0. Several writes can thus end in a single
        // wake-up, which is why all waiting tasks are run here.
        uint64_t count = 0;
        (void)!read(fd, &count, sizeof count);
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            // The tasks are taken out under the lock but run without it, so other threads can
            // queue more meanwhile.
            tasks.swap(self->tasks_);
        }
        for (auto& task : tasks) {
            task();
        }
        return 0;
    }

    struct Output {
        std::string name;
        int width, height, scale;
        wl_global* global = nullptr;
    };

    static Compositor* self(wl_resource* r) { return static_cast<Compositor*>(wl_resource_get_user_data(r)); }
    static void destroyResource(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

    static void bindCompositor(wl_client* client, void* data, uint32_t version, uint32_t id) {
        // The tables of handlers are static because libwayland keeps only a pointer to them. Their
        // entries must stand in the order of the protocol's requests.
        static const struct wl_compositor_interface impl = {&createSurface, &createRegion};
        wl_resource* r = wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(r, &impl, data, nullptr);
    }
    // A region is tracked only as empty or not: its user data starts as null, and the first add
    // request sets it. Subtracting changes nothing.
    static void createRegion(wl_client* client, wl_resource* compositor, uint32_t id) {
        static const struct wl_region_interface impl = {
            &destroyResource,
            [](wl_client*, wl_resource* r, int32_t, int32_t, int32_t, int32_t) {
                wl_resource_set_user_data(r, r);  // no longer empty
            },
            [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {}};
        wl_resource* r = wl_resource_create(client, &wl_region_interface, wl_resource_get_version(compositor), id);
        wl_resource_set_implementation(r, &impl, nullptr, nullptr);
    }
    // Works for a wl_surface and for its layer surface, since both carry the same record as user
    // data.
    static Surface* surface(wl_resource* r) { return static_cast<Surface*>(wl_resource_get_user_data(r)); }
    static void createSurface(wl_client* client, wl_resource* compositor, uint32_t id) {
        static const struct wl_surface_interface impl = {
            &destroyResource,
            [](wl_client*, wl_resource* r, wl_resource* buffer, int32_t, int32_t) {
                surface(r)->attached = buffer;
            },
            [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
            [](wl_client* c, wl_resource* r, uint32_t callback) {
                surface(r)->frame = wl_resource_create(c, &wl_callback_interface, 1, callback);
            },
            [](wl_client*, wl_resource*, wl_resource*) {},
            [](wl_client*, wl_resource* r, wl_resource* region) {
                // A null region means the whole surface takes input, so it doesn't count as empty.
                surface(r)->inputRegionEmpty = region && wl_resource_get_user_data(region) == nullptr;
            },
            [](wl_client*, wl_resource* r) {
                Surface* s = surface(r);
                ++s->commits;
                // The first commit with a layer role is answered with a size, once only. It is 640
                // by 360 whatever the output, which suits 1280 by 720 at scale 2.
                if (s->layer && !s->configured) {
                    s->configured = true;
                    zwlr_layer_surface_v1_send_configure(s->layer, 7, 640, 360);
                }
            },
            [](wl_client*, wl_resource*, int32_t) {},
            [](wl_client*, wl_resource* r, int32_t scale) { surface(r)->scale = scale; },
            [](wl_client*, wl_resource* r, int32_t x, int32_t y, int32_t w, int32_t h) {
                surface(r)->damage.emplace_back(x, y, w, h);
            },
            [](wl_client*, wl_resource*, int32_t, int32_t) {}};
        auto* s = self(compositor);
        s->surfaces_.push_back(std::make_unique<Surface>());
        Surface* record = s->surfaces_.back().get();
        record->resource = wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
        wl_resource_set_implementation(record->resource, &impl, record, nullptr);
    }

    static void bindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
        static const struct wl_output_interface impl = {&destroyResource};
        auto* output = static_cast<Output*>(data);
        wl_resource* r = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(r, &impl, nullptr, nullptr);
        wl_output_send_geometry(r, 0, 0, 0, 0, 0, "test", "test", 0);
        // The refresh rate is in millihertz: 50000 is 50 Hz.
        wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, output->width, output->height, 50000);
        wl_output_send_scale(r, output->scale);
        // Name and description exist from version 4 of wl_output on, the version offered in
        // addOutput(). The done event comes last, as it tells the client that the set is complete.
        wl_output_send_name(r, output->name.c_str());
        wl_output_send_description(r, ("Output " + output->name).c_str());
        wl_output_send_done(r);
    }

    static void bindLayerShell(wl_client* client, void* data, uint32_t version, uint32_t id) {
        static const struct zwlr_layer_shell_v1_interface impl = {
            [](wl_client* c, wl_resource* shell, uint32_t layerId, wl_resource* surfaceResource,
               wl_resource*, uint32_t layer, const char* name) {
                static const struct zwlr_layer_surface_v1_interface layerImpl = {
                    [](wl_client*, wl_resource*, uint32_t, uint32_t) {},
                    [](wl_client*, wl_resource* r, uint32_t anchor) { surface(r)->anchor = anchor; },
                    [](wl_client*, wl_resource* r, int32_t zone) { surface(r)->zone = zone; },
                    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
                    [](wl_client*, wl_resource* r, uint32_t keyboard) { surface(r)->keyboard = keyboard; },
                    [](wl_client*, wl_resource*, wl_resource*) {},
                    [](wl_client*, wl_resource*, uint32_t) {},
                    [](wl_client*, wl_resource* r) {
                        // Cleared because the record outlives the layer surface and would
                        // otherwise point to a destroyed resource.
                        surface(r)->layer = nullptr;
                        wl_resource_destroy(r);
                    },
                    [](wl_client*, wl_resource*, uint32_t) {}};
                Surface* s = surface(surfaceResource);
                s->layer = wl_resource_create(c, &zwlr_layer_surface_v1_interface,
                                              wl_resource_get_version(shell), layerId);
                wl_resource_set_implementation(s->layer, &layerImpl, s, nullptr);
                s->layerKind = layer;
                // Copied into the record, as the argument lasts only for the request.
                s->name = name;
            },
            &destroyResource};
        wl_resource* r = wl_resource_create(client, &zwlr_layer_shell_v1_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(r, &impl, data, nullptr);
    }

    // Null once goAway() has run, which tells the loop and the destructor that there is nothing
    // left to flush or destroy.
    wl_display* display_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::vector<std::unique_ptr<Surface>> surfaces_;
    int wake_ = -1;
    std::mutex mutex_;  // guards tasks_ alone
    std::vector<std::function<void()>> tasks_;
    // Atomic because it is read in the loop's condition, outside the tasks that call() waits for.
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace sleevora::wayland::testing
