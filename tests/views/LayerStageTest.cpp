// links: sleevora::views sleevora::platform_testing Qt6::Quick
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>

#include "linux/wayland/WaylandConnection.h"
#include "platform/testing/RecordingLog.h"
#include "tests/app/AppHarness.h"
#include "tests/linux/wayland/TestCompositor.h"
#include "views/DesktopWindowController.h"
#include "views/LayerDesktop.h"
#include "views/StageAdapter.h"

namespace sleevora::views {
namespace {

using app::fakes::Harness;
using wayland::testing::Compositor;

// One application serves all tests of the process and is never deleted. argc and argv are static
// because QGuiApplication keeps references to them for its whole life.
QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "LayerStageTest";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        // The graphics API has to be chosen before the first Qt Quick window is created.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

// Solid-colour covers on every output of the tests' compositor, through the controller's
// layer route.
struct LayerStage {
    LayerStage()
        : h({{"coverScale", 0.2}, {"display", std::string("all")}}, 3, false, [](int i) {
              const std::array<std::uint8_t, 3> colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
              return colours[i % 3];
          }) {
        // The application, then the compositor with both outputs, have to be there before the
        // controller is built on the layer route.
        application();
        compositor = std::make_unique<Compositor>(runtime.path());
        // 1280x720 at scale 2 is 640x360 in logical units, which is where the tile side's height
        // of 360 comes from.
        first = compositor->addOutput("TEST-1", 1280, 720, 2);
        second = compositor->addOutput("TEST-2", 1920, 1080, 1);
        h.model->snake().load(h.model->library().covers());
        controller = std::make_unique<DesktopWindowController>(
            *h.model, DesktopWindowController::Route::layerShell, log);
    }
    // The controller goes first, while the compositor its surfaces live on still runs. The runtime
    // directory, declared first, outlasts both.
    ~LayerStage() {
        controller.reset();
        compositor.reset();
    }
    const LayerDesktop& layers() const { return *controller->layers(); }
    // Every shown surface has its first picture.
    bool drawn() {
        // With no panels the loop below would find nothing missing and report a finished stage too
        // early.
        if (layers().panels().empty()) {
            return false;
        }
        for (const auto& panel : layers().panels()) {
            if (panel->pictures() == 0) {
                return false;
            }
        }
        return true;
    }
    // Answers every surface's frame callback.
    void frameDone() {
        for (std::size_t n = 0; n < compositor->records(); ++n) {
            if (compositor->record(n).frame) {
                compositor->sendFrameDone(n);
            }
        }
    }

    QTemporaryDir runtime;
    std::unique_ptr<Compositor> compositor;
    wl_global* first = nullptr;
    wl_global* second = nullptr;
    Harness h;
    std::shared_ptr<platform::testing::RecordingLog> log =
        std::make_shared<platform::testing::RecordingLog>();
    std::unique_ptr<DesktopWindowController> controller;
};

TEST(LayerStage, EveryChosenOutputShowsTheTilesOnePicturePerStep) {
    LayerStage s;
    ASSERT_TRUE(Compositor::runUntil([&] { return s.drawn(); }));
    ASSERT_EQ(s.layers().panels().size(), 2u);
    const std::vector<app::DisplayInfo> displays = {{"display-TEST-1", "Output TEST-1"},
                                                   {"display-TEST-2", "Output TEST-2"}};
    EXPECT_EQ(s.h.model->displays(), displays);
    // One frame of a 50 Hz output, 0.02 s, which is below the cap of a thirtieth.
    EXPECT_DOUBLE_EQ(s.h.model->clock().presentLead, 1.0 / 50);

    // The head (the newest cover, red) on its slot, in the output's device pixels.
    const auto& panel = *s.layers().panels().front();
    auto* adapter = panel.stage()->findChild<StageAdapter*>();
    ASSERT_NE(adapter, nullptr);
    // 360 * 0.2 gives a side of 72 logical pixels.
    EXPECT_EQ(adapter->side(), StageAdapter::tileSide(360, 0.2));
    const auto& placements = s.h.model->snake().placements();
    QPointF head = adapter->placements()->slotCentre(placements.back().id);
    std::size_t surface = 0;
    // Finds the surface of TEST-1, the only output with scale 2; records without a layer are
    // skipped.
    while (s.compositor->record(surface).layer == nullptr || s.compositor->record(surface).scale != 2) {
        ++surface;
    }
    EXPECT_EQ(QColor(s.compositor->picture(surface).pixel((head * 2).toPoint())), QColor(Qt::red));

    // A step: one picture per surface, once the compositor asks for the next.
    int before = panel.pictures();
    s.h.model->snake().step(s.h.model->library().covers());
    // The predicate is never true, so the loop runs for its whole limit and a picture drawn
    // without a frame callback would have time to appear.
    Compositor::runUntil([] { return false; }, 50);
    EXPECT_EQ(panel.pictures(), before);
    s.frameDone();
    ASSERT_TRUE(Compositor::runUntil([&] { return panel.pictures() > before; }));
    // Waits once more, so that a second picture for the same step would be counted.
    Compositor::runUntil([] { return false; }, 50);
    EXPECT_EQ(panel.pictures(), before + 1);
    // Same point as before: the tail's blue cover became the new head one slot further, and its
    // tile overlaps the old head's centre.
    EXPECT_EQ(QColor(s.compositor->picture(surface).pixel((head * 2).toPoint())), QColor(Qt::blue));
}

TEST(LayerStage, OutputsGoneAndSurfacesClosedAreRebuiltAndALostCompositorLoggedOnce) {
    LayerStage s;
    ASSERT_TRUE(Compositor::runUntil([&] { return s.drawn(); }));
    s.compositor->removeOutput(s.second);
    ASSERT_TRUE(Compositor::runUntil([&] { return s.h.model->displays().size() == 1; }));
    // The remaining output has to be drawn again before its surface is picked below.
    ASSERT_TRUE(Compositor::runUntil([&] { return s.drawn(); }));
    EXPECT_EQ(s.layers().panels().size(), 1u);
    EXPECT_EQ(s.layers().panels().front()->output().name, "TEST-1");

    std::size_t made = s.compositor->records();
    // The newest record belongs to the panel that is left.
    s.compositor->closeSurface(made - 1);
    // drawn() alone could still be true for the old panel before the close arrives; a higher
    // record count proves that a new surface was made.
    ASSERT_TRUE(Compositor::runUntil([&] { return s.compositor->records() > made && s.drawn(); }));
    EXPECT_EQ(s.layers().panels().size(), 1u);

    s.compositor->goAway();
    ASSERT_TRUE(Compositor::runUntil([&] { return !s.log->lines().empty(); }));
    // Leaves time for a repeated message, so that the count of one means something.
    Compositor::runUntil([] { return false; }, 50);
    ASSERT_EQ(s.log->lines().size(), 1u);
    EXPECT_EQ(s.log->lines()[0].message, "desktop panel ended: the Wayland compositor went away");
    EXPECT_TRUE(s.layers().panels().empty());
    // The display choice may be assigned later: nothing to rebuild on.
    s.controller->rebuild();
    EXPECT_TRUE(s.layers().panels().empty());
}

}  // namespace
}  // namespace sleevora::views
