// links: sleevora::menu sleevora::platform_testing Qt6::Quick
// The menu-bar window's opening with 20 covers in the crate: from the click (the window
// asked to open) to its first frame on screen. The first run of BM_MenuFirstOpen is the
// process's very first opening, as the program's first click is (QML plugins loaded, files
// compiled or read from Qt's disk cache); "Preloaded" is the first opening on an engine that
// MenuBarWindow::preload compiled the window into beforehand; "Reopen" shows the built
// window again. Run with QT_QPA_PLATFORM=offscreen, or under an X server.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <benchmark/benchmark.h>

#include "tests/menu/MenuHarness.h"

namespace {

using sleevora::menu::MenuBarWindow;
using sleevora::menu::testing::MenuHarness;

// Opens the window and runs the event loop until its first frame is shown; seconds taken.
double openAndWaitForFrame(MenuHarness& h, QQmlEngine* engine = nullptr) {
    QElapsedTimer timer;
    timer.start();
    bool framed = false;
    auto& window = h.open(engine);
    auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { framed = true; });
    while (!framed && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QObject::disconnect(connection);
    return static_cast<double>(timer.nsecsElapsed()) * 1e-9;
}

void BM_MenuFirstOpen(benchmark::State& state) {
    static bool first = true;
    for (auto _ : state) {
        MenuHarness h;
        h.addCovers(20);
        double seconds = openAndWaitForFrame(h);
        state.SetIterationTime(seconds);
        if (first) {
            state.counters["very_first_ms"] = seconds * 1000;
            first = false;
        }
    }
}
BENCHMARK(BM_MenuFirstOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MenuFirstOpenPreloaded(benchmark::State& state) {
    for (auto _ : state) {
        QQmlEngine engine;
        MenuBarWindow::preload(engine);
        MenuHarness h;
        h.addCovers(20);
        state.SetIterationTime(openAndWaitForFrame(h, &engine));
    }
}
BENCHMARK(BM_MenuFirstOpenPreloaded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MenuReopen(benchmark::State& state) {
    MenuHarness h;
    h.addCovers(20);
    openAndWaitForFrame(h);
    for (auto _ : state) {
        h.window->close();
        QCoreApplication::processEvents();
        state.SetIterationTime(openAndWaitForFrame(h));
    }
}
BENCHMARK(BM_MenuReopen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
