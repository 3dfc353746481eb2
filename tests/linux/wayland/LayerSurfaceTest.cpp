// links: sleevora::wayland Qt6::Core Qt6::Gui
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <wayland-client.h>
#include <wayland-server.h>

#define namespace name_space
#include "wlr-layer-shell-unstable-v1-server-protocol.h"
#undef namespace

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "linux/wayland/LayerSurface.h"
#include "linux/wayland/WaylandConnection.h"

namespace sleevora::wayland {
namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "LayerSurfaceTest";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// A compositor of the test's own, on a thread of its own: globals for surfaces, shared
// memory, outputs and layer-shell, and a record of what the client asked for. The test
// reaches it only through call(), which runs on the compositor's thread.
class Compositor {
public:
    struct Surface {
        wl_resource* resource = nullptr;
        wl_resource* layer = nullptr;
        wl_resource* attached = nullptr;
        wl_resource* frame = nullptr;
        std::vector<QRect> damage;  // of the last commit
        int commits = 0;
        int scale = 1;
        bool inputRegionEmpty = false;
        uint32_t layerKind = 99, anchor = 0, keyboard = 99;
        int32_t zone = 0;
        std::string name;
        bool configured = false;
    };

    explicit Compositor(const QString& runtimeDir) {
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toUtf8());
        qputenv("WAYLAND_DISPLAY", "sleevora-test");
        display_ = wl_display_create();
        wl_display_add_socket(display_, "sleevora-test");
        wl_display_init_shm(display_);
        wl_global_create(display_, &wl_compositor_interface, 4, this, &Compositor::bindCompositor);
        wl_global_create(display_, &zwlr_layer_shell_v1_interface, 4, this, &Compositor::bindLayerShell);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        wl_event_loop_add_fd(wl_display_get_event_loop(display_), wake_, WL_EVENT_READABLE,
                             &Compositor::runTasks, this);
        thread_ = std::thread([this] {
            while (running_) {
                wl_event_loop_dispatch(wl_display_get_event_loop(display_), 20);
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
            tasks_.emplace_back([&task] { task(); });
        }
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        return result.get();
    }

    wl_global* addOutput(const std::string& name, int width, int height, int scale) {
        return call([=, this] {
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
            running_ = false;
            surfaces_.clear();
            wl_display_destroy_clients(display_);
            wl_display_destroy(display_);
            display_ = nullptr;
        });
    }

    // Runs the client's main loop until `done` holds (or two seconds).
    static bool runUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 2000) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // What the client did with its n-th surface so far.
    Surface record(std::size_t n) {
        return call([this, n] { return n < surfaces_.size() ? *surfaces_[n] : Surface{}; });
    }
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
            return QImage(static_cast<const uchar*>(wl_shm_buffer_get_data(shm)),
                          wl_shm_buffer_get_width(shm), wl_shm_buffer_get_height(shm),
                          wl_shm_buffer_get_stride(shm), QImage::Format_ARGB32_Premultiplied)
                .copy();
        });
    }

private:
    static int runTasks(int fd, uint32_t, void* data) {
        auto* self = static_cast<Compositor*>(data);
        uint64_t count = 0;
        (void)!read(fd, &count, sizeof count);
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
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
        static const struct wl_compositor_interface impl = {&createSurface, &createRegion};
        wl_resource* r = wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(r, &impl, data, nullptr);
    }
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
                surface(r)->inputRegionEmpty = region && wl_resource_get_user_data(region) == nullptr;
            },
            [](wl_client*, wl_resource* r) {
                Surface* s = surface(r);
                ++s->commits;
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
        wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, output->width, output->height, 50000);
        wl_output_send_scale(r, output->scale);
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
                        surface(r)->layer = nullptr;
                        wl_resource_destroy(r);
                    },
                    [](wl_client*, wl_resource*, uint32_t) {}};
                Surface* s = surface(surfaceResource);
                s->layer = wl_resource_create(c, &zwlr_layer_surface_v1_interface,
                                              wl_resource_get_version(shell), layerId);
                wl_resource_set_implementation(s->layer, &layerImpl, s, nullptr);
                s->layerKind = layer;
                s->name = name;
            },
            &destroyResource};
        wl_resource* r = wl_resource_create(client, &zwlr_layer_shell_v1_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(r, &impl, data, nullptr);
    }

    wl_display* display_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::vector<std::unique_ptr<Surface>> surfaces_;
    int wake_ = -1;
    std::mutex mutex_;  // guards tasks_ alone
    std::vector<std::function<void()>> tasks_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

class LayerSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(runtime_.isValid());
        compositor_ = std::make_unique<Compositor>(runtime_.path());
        output_ = compositor_->addOutput("TEST-1", 1280, 720, 2);
        connection_ = WaylandConnection::open();
        ASSERT_NE(connection_, nullptr);
    }
    void TearDown() override {
        connection_.reset();
        compositor_.reset();
    }

    // The compositor has seen all the client sent, and the client all it answered.
    void settle() {
        wl_display_roundtrip(connection_->display());
        QCoreApplication::processEvents();
    }

    std::unique_ptr<LayerSurface> surface(int* configured = nullptr, int* frames = nullptr,
                                          int* closed = nullptr) {
        WaylandOutput* output = connection_->output(connection_->outputs().at(0).global);
        return std::make_unique<LayerSurface>(
            *connection_, output->output(), 2, "sleevora-stage",
            LayerSurface::Handlers{[configured] { configured && ++*configured; },
                                   [frames] { frames && ++*frames; },
                                   [closed] { closed && ++*closed; }});
    }
    // Draws a picture: the whole surface clear, a red square at `at` (surface points).
    void draw(LayerSurface& s, QPoint at, const QRegion& damage) {
        QImage* picture = s.beginPicture();
        ASSERT_NE(picture, nullptr);
        picture->fill(Qt::transparent);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                picture->setPixel(at.x() * 2 + x, at.y() * 2 + y, 0xffff0000);
            }
        }
        s.commitPicture(damage);
    }

    QTemporaryDir runtime_;
    std::unique_ptr<Compositor> compositor_;
    wl_global* output_ = nullptr;
    std::unique_ptr<WaylandConnection> connection_;
};

TEST_F(LayerSurfaceTest, ABottomLayerOverTheWholeOutputThatTakesNoInput) {
    ASSERT_EQ(connection_->outputs().size(), 1u);
    OutputInfo info = connection_->outputs()[0];
    EXPECT_EQ(info.name, "TEST-1");
    EXPECT_EQ(info.description, "Output TEST-1");
    EXPECT_EQ(info.scale, 2);
    EXPECT_DOUBLE_EQ(info.refreshRate, 50.0);

    int configured = 0;
    auto stage = surface(&configured);
    ASSERT_TRUE(compositor_->runUntil([&] { return configured == 1; }));
    Compositor::Surface record = compositor_->record(0);
    EXPECT_EQ(record.layerKind, ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM);
    EXPECT_EQ(record.anchor, 15u);  // all four edges
    EXPECT_EQ(record.zone, -1);
    EXPECT_EQ(record.keyboard, 0u);
    EXPECT_TRUE(record.inputRegionEmpty);
    EXPECT_EQ(record.name, "sleevora-stage");
    EXPECT_EQ(record.scale, 2);
    EXPECT_EQ(stage->size(), QSize(640, 360));

    // The first picture damages everything, at twice the surface's size.
    draw(*stage, {10, 10}, QRegion(QRect(0, 0, 1, 1)));
    settle();
    EXPECT_EQ(compositor_->record(0).damage, std::vector<QRect>{QRect(0, 0, 1280, 720)});
    EXPECT_EQ(compositor_->picture(0).pixel(25, 25), 0xffff0000u);
}

TEST_F(LayerSurfaceTest, PicturesWaitForTheFrameAndKeepWhatTheyDidNotRedraw) {
    int configured = 0;
    int frames = 0;
    auto stage = surface(&configured, &frames);
    ASSERT_TRUE(compositor_->runUntil([&] { return configured == 1; }));

    draw(*stage, {10, 10}, {});
    settle();
    wl_resource* first = compositor_->record(0).attached;
    // Not before the compositor's frame callback.
    EXPECT_FALSE(stage->canDraw());
    EXPECT_EQ(stage->beginPicture(), nullptr);
    compositor_->sendFrameDone(0);
    ASSERT_TRUE(compositor_->runUntil([&] { return frames == 1; }));
    ASSERT_TRUE(stage->canDraw());

    // The first picture is still held: the second goes into another buffer, which starts as
    // the first picture; only the damaged square is drawn anew there.
    QImage* second = stage->beginPicture();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pixel(25, 25), 0xffff0000u);
    for (int y = 200; y < 220; ++y) {
        for (int x = 200; x < 220; ++x) {
            second->setPixel(x, y, 0xff00ff00);
        }
    }
    stage->commitPicture(QRegion(QRect(200, 200, 20, 20)));
    settle();
    EXPECT_NE(compositor_->record(0).attached, first);
    EXPECT_EQ(compositor_->record(0).damage.back(), QRect(200, 200, 20, 20));

    // The first comes back: the third picture is drawn there, brought up to the second.
    compositor_->release(first);
    compositor_->sendFrameDone(0);
    ASSERT_TRUE(compositor_->runUntil([&] { return frames == 2; }));
    QImage* third = stage->beginPicture();
    ASSERT_NE(third, nullptr);
    stage->commitPicture({});
    settle();
    EXPECT_EQ(compositor_->record(0).attached, first);
    QImage shown = compositor_->picture(0);
    EXPECT_EQ(shown.pixel(25, 25), 0xffff0000u);
    EXPECT_EQ(shown.pixel(210, 210), 0xff00ff00u);
    EXPECT_EQ(shown.pixel(600, 600), 0u);
}

TEST_F(LayerSurfaceTest, OutputsComingAndGoingAndASurfaceClosedAreTold) {
    int changes = 0;
    connection_->onOutputsChanged = [&] { ++changes; };
    wl_global* second = compositor_->addOutput("TEST-2", 1920, 1080, 1);
    ASSERT_TRUE(compositor_->runUntil([&] { return connection_->outputs().size() == 2; }));
    ASSERT_TRUE(compositor_->runUntil([&] { return changes >= 1; }));
    EXPECT_EQ(connection_->outputs()[1].name, "TEST-2");
    EXPECT_EQ(connection_->outputs()[1].width, 1920);

    int closed = 0;
    auto stage = surface(nullptr, nullptr, &closed);
    settle();
    compositor_->closeSurface(0);
    ASSERT_TRUE(compositor_->runUntil([&] { return closed == 1; }));
    EXPECT_TRUE(stage->closed());
    EXPECT_FALSE(stage->canDraw());

    compositor_->removeOutput(second);
    compositor_->removeOutput(output_);
    ASSERT_TRUE(compositor_->runUntil([&] { return connection_->outputs().empty(); }));
    // The surface on an output that went is destroyed without a fault.
    stage.reset();
    settle();
    EXPECT_TRUE(connection_->alive());
}

TEST_F(LayerSurfaceTest, ACompositorThatGoesAwayIsToldOnceAndTakesNothingWithIt) {
    int lost = 0;
    connection_->onLost = [&] { ++lost; };
    int configured = 0;
    auto stage = surface(&configured);
    ASSERT_TRUE(compositor_->runUntil([&] { return configured == 1; }));
    compositor_->goAway();
    ASSERT_TRUE(compositor_->runUntil([&] { return lost == 1; }));
    settle();
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(connection_->alive());
    EXPECT_FALSE(stage->canDraw());
    stage.reset();
    connection_.reset();
}

}  // namespace
}  // namespace sleevora::wayland
