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

TEST(CaptureClock, AHeldUpThreadsPileIsStampedWhenEachFragmentWasDue) {
    CaptureClock clock(kRate);
    double t = 100;
    for (int i = 0; i < 50; ++i) {
        t += 0.01;
        clock.add(t, kFragment);
    }
    // 80 ms without a read, then the eight fragments of that time in a row.
    double arrival = t + 0.08;
    for (int i = 1; i <= 8; ++i) {
        EXPECT_NEAR(clock.add(arrival, kFragment), t + i * 0.01, 1e-9) << i;
    }
    // A pile read as one callback ends now.
    EXPECT_NEAR(clock.add(arrival + 0.05, 5 * kFragment), arrival + 0.05, 1e-9);
}

TEST(CaptureClock, FollowsASinkClockThatDriftsAndASourceThatPaused) {
    struct Case {
        const char* name;
        double ppm;    // the sink's clock against the media clock
        double pause;  // no reads (and no samples) for this long, halfway
        double within;
    };
    for (const Case& c : {Case{"slow sink", -200, 0, 2e-4}, Case{"fast sink", 200, 0, 1e-9},
                          Case{"paused source", 0, 0.5, 1e-9}}) {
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
