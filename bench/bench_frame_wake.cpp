// links: sleevora::linux Qt6::Core
// How late the main loop notices a step that has come due, on Qt's event loop with the
// thread's timer slack lowered as while covers step. "WakeTimer" arms one precise one-shot
// timer for the step's moment, as the frame loop does; "Repeating120" ticks 120 times a
// second and notices the step at the first tick after its moment. Each iteration is one step
// at a random moment 20 to 120 ms ahead; its time is how late it was noticed, and the
// counters give the median, 90th percentile and largest lateness in microseconds.
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "linux/QtMainLoop.h"
#include "linux/TimerSlack.h"

namespace {

using sleevora::linux_qt::QtMainLoop;
using sleevora::linux_qt::TimerSlack;

double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_frame_wake";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Steps one at a time on Qt's event loop, each at a random moment 20 to 120 ms ahead, with
// the timer slack of the fast frame loop; arm(in) readies the loop to notice a step due `in`
// seconds from now, and the loop calls notice() when it does.
struct StepRun {
    StepRun() { application(); }

    void notice() {
        if (due > 0 && noticed == 0 && monotonic() >= due) {
            noticed = monotonic();
        }
    }

    template <class Arm>
    void run(benchmark::State& state, Arm arm) {
        auto held = slack.begin("Sleevora beat animation");
        std::mt19937 random(7);
        std::uniform_real_distribution<double> ahead(0.02, 0.12);
        std::vector<double> lateness;
        for (auto _ : state) {
            noticed = 0;
            double in = ahead(random);
            due = monotonic() + in;
            arm(in);
            while (noticed == 0) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            lateness.push_back(noticed - due);
            state.SetIterationTime(noticed - due);
        }
        std::sort(lateness.begin(), lateness.end());
        auto at = [&](double q) {
            return lateness[static_cast<std::size_t>(q * static_cast<double>(lateness.size() - 1))];
        };
        state.counters["median_us"] = at(0.5) * 1e6;
        state.counters["p90_us"] = at(0.9) * 1e6;
        state.counters["max_us"] = lateness.back() * 1e6;
    }

    QtMainLoop loop;
    TimerSlack slack;
    double due = 0;
    double noticed = 0;
};

void BM_WakeTimer(benchmark::State& state) {
    StepRun steps;
    std::unique_ptr<sleevora::platform::WakeTimer> timer;
    timer = steps.loop.wakeTimer([&] {
        steps.notice();
        if (steps.noticed == 0) {  // early, which it must not be: counted as late as it gets
            timer->arm(steps.due - monotonic());
        }
    });
    steps.run(state, [&](double in) { timer->arm(in); });
}
BENCHMARK(BM_WakeTimer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_Repeating120(benchmark::State& state) {
    StepRun steps;
    auto ticks = steps.loop.repeat(1.0 / 120.0, [&] { steps.notice(); });
    steps.run(state, [](double) {});
    ticks.cancel();
}
BENCHMARK(BM_Repeating120)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
