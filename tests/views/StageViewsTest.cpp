// links: sleevora::views sleevora::platform_testing Qt6::Test Qt6::Quick
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <memory>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "views/DesktopWindowController.h"
#include "views/DrawnArea.h"
#include "views/LayerDesktop.h"
#include "views/PlacementListModel.h"
#include "views/ShadowImageProvider.h"
#include "views/StageAdapter.h"
#include "tests/app/AppHarness.h"

namespace sleevora::views {
namespace {

using app::fakes::Harness;
using app::fakes::uuid;

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "StageViewsTest";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

TEST(DesktopNames, SharedNamesAreNumberedInOrder) {
    using Names = std::vector<std::string>;
    struct Case {
        Names in;
        Names out;
    } cases[] = {
        {{"Monitor", "Monitor"}, {"Monitor 1", "Monitor 2"}},
        {{"A", "B", "C"}, {"A", "B", "C"}},
        {{"A", "B", "A"}, {"A 1", "B", "A 2"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopWindowController::uniqueNames(c.in), c.out);
    }
}

TEST(DesktopTiming, PresentLeadIsOneFrameOfTheSlowestScreenAtMostAThirtieth) {
    EXPECT_DOUBLE_EQ(DesktopWindowController::presentLeadFor({60, 120}), 1.0 / 60);
    EXPECT_DOUBLE_EQ(DesktopWindowController::presentLeadFor({24}), 1.0 / 30);
    EXPECT_DOUBLE_EQ(DesktopWindowController::presentLeadFor({144}), 1.0 / 144);
    EXPECT_DOUBLE_EQ(DesktopWindowController::presentLeadFor({0}), 1.0 / 30);
}

TEST(DesktopBackground, ScreenAreaKeepsTheCornerAndScalesTheSize) {
    // Qt keeps a screen's top-left corner in device pixels and divides only its size.
    struct Case {
        QRect geometry;
        double ratio;
        QRect native;
    } cases[] = {
        {{0, 0, 1920, 1080}, 1.0, {0, 0, 1920, 1080}},
        {{1920, 0, 640, 512}, 2.0, {1920, 0, 1280, 1024}},
        {{0, 1080, 1024, 576}, 1.25, {0, 1080, 1280, 720}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopWindowController::nativeArea(c.geometry, c.ratio), c.native);
    }
}

TEST(StageGeometry, TileSideRoundsHalfAwayFromZero) {
    EXPECT_EQ(StageAdapter::tileSide(1080, 0.13), 140);
    EXPECT_EQ(StageAdapter::tileSide(800, 0.13), 104);
    EXPECT_EQ(StageAdapter::tileSide(100, 0.125), 13);
    EXPECT_EQ(StageAdapter::tileSide(1080, -0.1), 0);
}

TEST(StageGeometry, ShadowIsFaintBlurredAndFadesOut) {
    QImage shadow = ShadowImageProvider::render(200);
    int pad = ShadowImageProvider::padding(200);
    EXPECT_EQ(pad, 14);  // 3 sigma of a 9-point blur radius
    ASSERT_EQ(shadow.width(), 200 + 2 * pad);
    int centre = shadow.width() / 2;
    EXPECT_NEAR(qAlpha(shadow.pixel(centre, centre)), 71, 1);  // 28 % of 255
    EXPECT_NEAR(qAlpha(shadow.pixel(pad, centre)), 36, 4);  // about half at the tile edge
    EXPECT_LE(qAlpha(shadow.pixel(0, centre)), 1);
}

TEST(PlacementList, FollowsTheSnakeByIdAndLaysRowsOnTheirSlots) {
    application();
    Harness h({}, 3);
    auto& snake = h.model->snake();
    snake.load(h.model->library().covers());
    PlacementListModel list(snake, h.model->libraryPointer());
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<QPointF> centres;
    for (int i = 0; i < 20; ++i) {
        centres.emplace_back(10.0 * i, 5.0 * i);
    }
    list.setSlots(centres);

    auto rows = [&] {
        std::vector<std::pair<qint64, std::string>> out;
        for (int r = 0; r < list.rowCount(); ++r) {
            auto i = list.index(r);
            out.emplace_back(i.data(PlacementListModel::PlacementIdRole).toLongLong(),
                             i.data(PlacementListModel::CoverIdRole).toString().toStdString());
        }
        std::sort(out.begin(), out.end());  // rows are recycled, in no particular order
        return out;
    };
    auto expected = [&] {
        std::vector<std::pair<qint64, std::string>> out;
        for (const auto& p : snake.placements()) {
            out.emplace_back(p.id, p.coverID);
        }
        return out;
    };
    EXPECT_EQ(rows(), expected());

    int removed = 0;
    int inserted = 0;
    int changed = 0;
    QObject::connect(&list, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    QObject::connect(&list, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&list, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    snake.step(h.model->library().covers());
    EXPECT_EQ(rows(), expected());
    // The tail's tile becomes the new head's: one row changes, none is built or destroyed.
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(changed, 1);
    snake.removeCovers({uuid(1)});
    EXPECT_EQ(rows(), expected());
    EXPECT_EQ(removed, 1);
    snake.load(h.model->library().covers());
    EXPECT_EQ(rows(), expected());

    // A placement's slot is its id modulo the slot count: id 25 of 20 slots sits on slot 5.
    EXPECT_EQ(list.slotCentre(25), centres[5]);
    EXPECT_EQ(list.slotCentre(-1), centres[19]);
    QModelIndex head;
    for (int r = 0; r < list.rowCount(); ++r) {
        if (list.index(r).data(PlacementListModel::PlacementIdRole).toLongLong() ==
            snake.placements().back().id) {
            head = list.index(r);
        }
    }
    ASSERT_TRUE(head.isValid());
    auto headSlot = list.slotCentre(snake.placements().back().id);
    EXPECT_DOUBLE_EQ(head.data(PlacementListModel::SlotXRole).toDouble(), headSlot.x());
    EXPECT_TRUE(head.data(PlacementListModel::HasImageRole).toBool());
}

// A model whose covers are solid colours, with one panel drawn by the controller.
struct DrawnStage {
    explicit DrawnStage(int covers, double coverScale = 0.2)
        : h({{"coverScale", coverScale}}, covers, false, [](int i) {
              const std::array<std::uint8_t, 3> colours[] = {
                  {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
              return colours[i % 4];
          }) {
        application();
        h.model->snake().load(h.model->library().covers());
        controller = std::make_unique<DesktopWindowController>(*h.model);
    }

    QImage grab() {
        auto& panel = *controller->panels().front();
        return panel.grabWindow();
    }
    StageAdapter& stage() {
        return *controller->panels().front()->findChild<StageAdapter*>("stage");
    }
    QPointF centre(std::int64_t id) { return stage().placements()->slotCentre(id); }

    Harness h;
    std::unique_ptr<DesktopWindowController> controller;
};

TEST(DesktopStage, OnePanelPerScreenWithTheDisplaysListed) {
    DrawnStage s(2);
    ASSERT_EQ(s.controller->panels().size(), 1u);
    QScreen* screen = QGuiApplication::primaryScreen();
    auto& panel = *s.controller->panels().front();
    EXPECT_EQ(panel.geometry(), screen->geometry());
    EXPECT_TRUE(panel.flags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(panel.flags() & Qt::WindowDoesNotAcceptFocus);
    ASSERT_EQ(s.h.model->displays().size(), 1u);
    EXPECT_EQ(s.h.model->displays()[0].id, DesktopWindowController::displayID(screen));
    EXPECT_DOUBLE_EQ(s.h.model->clock().presentLead,
                     DesktopWindowController::presentLeadFor({screen->refreshRate()}));

    // A stored choice of a display that is not connected falls back to the first one.
    s.h.model->setDisplayChoice("display-gone");
    s.controller->rebuild();
    EXPECT_EQ(s.controller->panels().size(), 1u);
    s.controller->teardown();
    EXPECT_TRUE(s.controller->panels().empty());
}

TEST(DesktopStage, TilesAreDrawnOnTheirSlotsWithTheHeadOnTop) {
    DrawnStage s(3);
    QImage shot = s.grab();
    const auto& placements = s.h.model->snake().placements();
    ASSERT_EQ(placements.size(), 3u);
    int side = s.stage().side();
    EXPECT_EQ(side, StageAdapter::tileSide(QGuiApplication::primaryScreen()->geometry().height(),
                                           0.2));
    // Newest cover (red) is the head, drawn over the middle tile; the tail (blue) shows where
    // no other tile lies over it.
    auto c = [&](std::size_t i) { return s.centre(placements[i].id); };
    auto outerCorner = [&](QPointF of, QPointF awayFrom) {
        QPointF d = of - awayFrom;
        return (of + 0.45 * side * QPointF(d.x() >= 0 ? 1 : -1, d.y() >= 0 ? 1 : -1)).toPoint();
    };
    QPoint tailCorner = outerCorner(c(0), c(1));
    EXPECT_EQ(shot.pixelColor(c(2).toPoint()), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(c(1).toPoint()), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(tailCorner), QColor(Qt::blue));

    // A step moves the tail's cover to a new head one slot further.
    s.h.model->snake().step(s.h.model->library().covers());
    QImage after = s.grab();
    EXPECT_EQ(after.pixelColor(s.centre(placements.back().id).toPoint()), QColor(Qt::blue));
    EXPECT_NE(after.pixelColor(tailCorner), QColor(Qt::blue));

    // A new cover scale re-renders with tiles of the new side.
    s.h.model->setCoverScale(0.1);
    EXPECT_EQ(s.stage().side(), StageAdapter::tileSide(
                                    QGuiApplication::primaryScreen()->geometry().height(), 0.1));
}

// Context switches so far of each thread of Qt's GUI thread pool, by thread id.
std::map<std::string, long> poolThreadSwitches() {
    std::map<std::string, long> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "Thread (pooled)") {
            continue;
        }
        std::ifstream status(task.path() / "status");
        long switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                switches += std::stol(line.substr(line.find(':') + 1));
            }
        }
        out[task.path().filename().string()] = switches;
    }
    return out;
}

// The chain's tiles overlap, and a step repaints only what changed: the tiles under the
// repainted area are drawn in short cells on the GUI thread, never through the span fills
// that Qt's raster engine splits across its thread pool (about 15 pool wake-ups a step when
// every covered tile went that way). Large tiles on a short path, so that some tiles lie
// under both the new head and the old tail.
TEST(DesktopStage, StepsAreDrawnWithoutQtsThreadPool) {
    DrawnStage s(12, 0.2);
    auto& panel = *s.controller->panels().front();
    int frames = 0;
    QObject::connect(&panel, &QQuickWindow::frameSwapped, [&] { ++frames; });
    auto nextFrame = [&] {
        int was = frames;
        QElapsedTimer waited;
        waited.start();
        while (frames == was && waited.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return frames > was;
    };
    panel.requestUpdate();
    ASSERT_TRUE(nextFrame());
    const auto before = poolThreadSwitches();
    const int steps = 20;
    for (int step = 0; step < steps; ++step) {
        s.h.model->snake().step(s.h.model->library().covers());
        ASSERT_TRUE(nextFrame()) << "step " << step;
    }
    long woken = 0;
    for (const auto& [thread, switches] : poolThreadSwitches()) {
        auto was = before.find(thread);
        woken += switches - (was == before.end() ? 0 : was->second);
    }
    EXPECT_EQ(woken, 0);
}

TEST(LayerDesktop, OutputsAreKnownByConnectorAndNamedByDescription) {
    using Output = wayland::OutputInfo;
    std::vector<Output> outputs(4);
    outputs[0].name = "DP-1";
    outputs[0].description = "Dell U2720Q";
    outputs[1].name = "DP-2";
    outputs[1].description = "Dell U2720Q";
    outputs[2].name = "HEADLESS-1";  // no description: the connector names it
    outputs[3].description = " Beamer ";  // no name: known by its place
    const std::vector<app::DisplayInfo> expected = {
        {"display-DP-1", "Dell U2720Q 1"},
        {"display-DP-2", "Dell U2720Q 2"},
        {"display-HEADLESS-1", "HEADLESS-1"},
        {"display-3", "Beamer"},
    };
    EXPECT_EQ(LayerDesktop::displayListFor(outputs), expected);
}

// A stage-like scene: a tile at (100, 50) whose shadow reaches past it up and left, a hidden
// tile and a transparent one, inside plain items that draw nothing themselves.
constexpr const char* kScene = R"(
import QtQuick
Item {
    width: 400; height: 300
    Item {
        x: 100; y: 50
        Rectangle { x: -4; y: -2; width: 28; height: 28; color: "black" }
        Rectangle { width: 20; height: 20; color: "red" }
    }
    Rectangle { x: 300; y: 200; width: 20; height: 20; visible: false }
    Rectangle { x: 300; y: 10; width: 20; height: 20; opacity: 0 }
}
)";

TEST(DrawnArea, EveryVisibleItemWithContentWidenedByAPixel) {
    application();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(qobject_cast<QQuickItem*>(root.get()), nullptr) << component.errorString().toStdString();
    auto* stage = qobject_cast<QQuickItem*>(root.get());

    EXPECT_EQ(drawnArea(stage, 1), QRegion(QRect(95, 47, 30, 30)));
    // At scale 2 the same area in device pixels.
    EXPECT_EQ(drawnArea(stage, 2), QRegion(QRect(191, 95, 58, 58)));
    EXPECT_TRUE(drawnArea(nullptr, 1).isEmpty());
}

// A tile is drawn at its own size: the picture decoded at the tile's side and put on whole
// pixels, each pixel as decoded, with no filtering on the way to the screen.
TEST(DesktopStage, ATileShowsItsPictureDecodedAtItsSizePixelForPixel) {
    Harness h({{"coverScale", 0.2}}, 1);
    application();
    platform::RgbaImage pattern{600, 600, {}};
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 600; ++x) {
            const auto v = static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y) % 31) % 256);
            pattern.pixels.insert(pattern.pixels.end(),
                                  {v, static_cast<std::uint8_t>(255 - v),
                                   static_cast<std::uint8_t>((x + y) % 256), 255});
        }
    }
    const auto bytes = platform::testing::RawImageCodec::encode(pattern);
    std::ofstream(h.dir / "covers" / (uuid(0) + ".jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    h.model->snake().load(h.model->library().covers());
    DesktopWindowController controller(*h.model);
    auto& panel = *controller.panels().front();
    ASSERT_EQ(panel.devicePixelRatio(), 1.0);
    auto* stage = panel.findChild<StageAdapter*>("stage");
    const int side = stage->side();
    auto expected = h.model->library().image(uuid(0))->decode(side, side);
    ASSERT_TRUE(expected);
    // A few slots, whose centres lie between pixels.
    for (int step = 0; step < 4; ++step) {
        QImage shot = panel.grabWindow();
        const auto& placements = h.model->snake().placements();
        ASSERT_EQ(placements.size(), 1u);
        const QPointF centre = stage->placements()->slotCentre(placements[0].id);
        const QPoint corner(static_cast<int>(std::round(centre.x() - side / 2.0)),
                            static_cast<int>(std::round(centre.y() - side / 2.0)));
        int differing = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const std::uint8_t* p =
                    expected->pixels.data() + static_cast<std::size_t>(y * side + x) * 4;
                differing += shot.pixel(corner + QPoint(x, y)) != qRgb(p[0], p[1], p[2]) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0) << "of " << side * side << " pixels at " << centre.x() << ", "
                                << centre.y();
        h.model->snake().step(h.model->library().covers());
    }
}

}  // namespace
}  // namespace sleevora::views
