// links: sleevora::linux Qt6::Core
#include "linux/CaptureClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace sleevora::linux_qt {
namespace {

constexpr double kRate = 48000;
constexpr std::uint64_t kFragment = 480;  // 10 ms

TEST(CaptureClock, ReadsOnTimeAreStampedWhenTheyArrive) {
    CaptureClock clock(kRate);
    for (int i = 1; i <= 300; ++i) {
        double arrival = 100 + i * 0.01;
        EXPECT_NEAR(clock.add(arrival, kFragment), arrival, 1e-9) << i;
    }
}

// 50 reads on time, 10 ms apart, ending at t = 100.5.
double steadyStart(CaptureClock& clock) {
    double t = 100;
    for (int i = 0; i < 50; ++i) {
        t += 0.01;
        clock.add(t, kFragment);
    }
    return t;
}

TEST(CaptureClock, AHeldUpThreadsPileIsStampedWhenItsSamplesWereDue) {
    for (double held : {0.08, 0.2}) {
        CaptureClock clock(kRate);
        double t = steadyStart(clock);
        // No read while held up, then everything of that time as one callback: its last
        // sample was due when the thread would have read it, and the next reads are on time.
        auto fragments = static_cast<std::uint64_t>(held / 0.01 + 0.5);
        EXPECT_NEAR(clock.add(t + held + 0.004, fragments * kFragment), t + held, 1e-9) << held;
        for (int i = 1; i <= 3; ++i) {
            double arrival = t + held + i * 0.01;
            EXPECT_NEAR(clock.add(arrival, kFragment), arrival, 1e-9) << held << " " << i;
        }
    }
}

TEST(CaptureClock, APileReadInPartsIsNeverStampedEarlyAndRightOnceComplete) {
    CaptureClock clock(kRate);
    double t = steadyStart(clock);
    // 80 ms without a read, then the eight fragments of that time in a row: until the last
    // one the reads can't be told from a source that paused.
    double arrival = t + 0.08;
    for (int i = 1; i <= 8; ++i) {
        double stamp = clock.add(arrival, kFragment);
        EXPECT_GE(stamp, t + i * 0.01 - 1e-9) << i;
        EXPECT_LE(stamp, arrival + 1e-9) << i;
    }
    EXPECT_NEAR(clock.add(arrival + 0.01, kFragment), arrival + 0.01, 1e-9);
}

// A source that takes no samples for a while: each read after it is stamped when it
// arrives, the first one included, whether the pause is shorter than the restart gap or not.
TEST(CaptureClock, ReadsAfterAPausedSourceAreStampedWhenTheyArrive) {
    for (double pause : {0.05, 0.1, 0.2, 0.3, 0.5}) {
        CaptureClock clock(kRate);
        double t = steadyStart(clock) + pause;
        double worst = 0;
        for (int i = 0; i < 200; ++i) {
            t += 0.01;
            worst = std::max(worst, std::abs(clock.add(t, kFragment) - t));
        }
        EXPECT_LE(worst, 1e-9) << pause;
    }
}

TEST(CaptureClock, FollowsASinkClockThatDrifts) {
    struct Case {
        const char* name;
        double ppm;    // the sink's clock against the media clock
        double pause;  // no reads (and no samples) for this long, halfway
        double within;
    };
    for (const Case& c : {Case{"slow sink", -200, 0, 2e-4}, Case{"fast sink", 200, 0, 1e-9},
                          Case{"slow sink that paused", -200, 0.1, 2e-4}}) {
        CaptureClock clock(kRate);
        double t = 0;
        double worst = 0;
        for (int i = 0; i < 2000; ++i) {
            t += 0.01 / (1 + c.ppm * 1e-6);
            if (i == 1000) {
                t += c.pause;
            }
            worst = std::max(worst, std::abs(clock.add(t, kFragment) - t));
        }
        EXPECT_LE(worst, c.within) << c.name;
    }
}

}  // namespace
}  // namespace sleevora::linux_qt
