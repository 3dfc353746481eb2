// links: sleevora::wayland Qt6::Core Qt6::Gui
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <wayland-client.h>

#include <memory>
#include <string>
#include <vector>

#include "linux/wayland/LayerSurface.h"
#include "linux/wayland/WaylandConnection.h"
#include "tests/linux/wayland/TestCompositor.h"

namespace sleevora::wayland {
namespace {

// QCoreApplication keeps references to argc and argv, so they must live as long as it does; hence
// the statics. It is made on the first call and shared by all tests of the process, which may hold
// only one.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "LayerSurfaceTest";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

using testing::Compositor;

// Gives each test its own compositor, one output of 1280 by 720 at scale 2, and a client connected
// to it. Client code runs on the test's thread and the compositor on another, so a test must call
// settle() or runUntil() before it looks at what the other side did.
class LayerSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(runtime_.isValid());
        // The compositor's constructor sets the environment variables that name the socket, so it
        // must come before the client's open(). The output is added in between, so that it is
        // already announced when the client connects.
        compositor_ = std::make_unique<Compositor>(runtime_.path());
        output_ = compositor_->addOutput("TEST-1", 1280, 720, 2);
        connection_ = WaylandConnection::open();
        ASSERT_NE(connection_, nullptr);
    }
    void TearDown() override {
        // The client disconnects while the compositor still runs to receive it.
        connection_.reset();
        compositor_.reset();
    }

    // The compositor has seen all the client sent, and the client all it answered.
    void settle() {
        // The roundtrip returns once the compositor has handled the earlier requests;
        // processEvents then runs what that left waiting in the Qt loop.
        wl_display_roundtrip(connection_->display());
        QCoreApplication::processEvents();
    }

    // Puts a surface on the first output, at scale 2. The counters are optional, but one that is
    // passed must outlive the surface, as the handlers keep its address.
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
        // In a helper an ASSERT leaves only the helper: the test itself goes on after the failure.
        ASSERT_NE(picture, nullptr);
        picture->fill(Qt::transparent);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                // Surface points are doubled to buffer pixels: {10, 10} paints the pixels 20 to 39
                // both ways, so the tests find red at (25, 25).
                picture->setPixel(at.x() * 2 + x, at.y() * 2 + y, 0xffff0000);
            }
        }
        s.commitPicture(damage);
    }

    // Members are destroyed from the last to the first, so the directory with the socket goes
    // after the compositor and the connection.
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
    // The compositor sends 50000, in thousandths of a hertz.
    EXPECT_DOUBLE_EQ(info.refreshRate, 50.0);

    int configured = 0;
    auto stage = surface(&configured);
    ASSERT_TRUE(compositor_->runUntil([&] { return configured == 1; }));
    Compositor::Surface record = compositor_->record(0);
    EXPECT_EQ(record.layerKind, ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM);
    EXPECT_EQ(record.anchor, 15u);  // all four edges
    EXPECT_EQ(record.zone, -1);
    // The record starts at 99, so a 0 here shows that the client really asked for no keyboard.
    EXPECT_EQ(record.keyboard, 0u);
    EXPECT_TRUE(record.inputRegionEmpty);
    EXPECT_EQ(record.name, "sleevora-stage");
    EXPECT_EQ(record.scale, 2);
    // The compositor configures 640 by 360, which at scale 2 is a buffer of 1280 by 720.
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
    // Kept only as a handle, to tell later which buffer is attached and to release it.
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
    // The record's list grows with every damage request, so the newest rectangle is the last.
    EXPECT_EQ(compositor_->record(0).damage.back(), QRect(200, 200, 20, 20));

    // The first comes back: the third picture is drawn there, brought up to the second.
    compositor_->release(first);
    // Sent after the release: events reach the client in order, so the buffer is free again by the
    // time the frame is told.
    compositor_->sendFrameDone(0);
    ASSERT_TRUE(compositor_->runUntil([&] { return frames == 2; }));
    QImage* third = stage->beginPicture();
    ASSERT_NE(third, nullptr);
    // Nothing is drawn or damaged in the third picture, so the red and green squares checked below
    // can come only from bringing the old buffer up to date.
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
    // At least one, as the number of calls for one new output is not fixed here.
    ASSERT_TRUE(compositor_->runUntil([&] { return changes >= 1; }));
    EXPECT_EQ(connection_->outputs()[1].name, "TEST-2");
    EXPECT_EQ(connection_->outputs()[1].width, 1920);

    int closed = 0;
    auto stage = surface(nullptr, nullptr, &closed);
    // The close event needs the layer surface on the compositor's side, so the client's requests
    // must have arrived first.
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
    // Gives a protocol error caused by the destruction time to come back before alive() is read.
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
    // Another turn of the loop, in which a second report of the loss would be counted.
    settle();
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(connection_->alive());
    EXPECT_FALSE(stage->canDraw());
    // The surface uses the connection, so it goes first, here with the connection already lost.
    stage.reset();
    connection_.reset();
}

}  // namespace
}  // namespace sleevora::wayland
