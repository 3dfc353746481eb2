// links: sleevora::linux Qt6::Core
#include "linux/PipeWireCycle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sleevora::linux_qt {
namespace {

TEST(PipeWireCycle, TheShortestRunningLatencySetsThePowerOfTwoCycleAtTheSinksRate) {
    struct Case {
        std::vector<std::string> latencies;
        double rate;
        std::optional<double> cycle;
    };
    // Measured with pw-profiler on pipewire 0.3.65: mpv alone (60 ms) ran the 48 kHz graph at
    // 2048 frames; with a 10 ms recorder on the monitor at 256, with a 20 ms one at 512.
    const Case cases[] = {
        {{"2646/44100"}, 48000, 2048},
        {{"2646/44100", "441/44100"}, 48000, 256},
        {{"882/44100", "2646/44100"}, 48000, 512},
        {{"1024/48000"}, 48000, 1024},  // a power of two already is the cycle
        {{"441/44100"}, 44100, 256},
        {{"8/48000"}, 48000, 16},      // never below the graph's shortest cycle
        {{"1/1"}, 48000, 2048},        // nor above its longest
        {{}, 48000, std::nullopt},     // no stream, no cycle
        {{"441/44100"}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        CycleEstimate cycle;
        for (const std::string& latency : c.latencies) {
            cycle.add(nodeLatencySeconds(latency));
        }
        EXPECT_EQ(cycle.frames(c.rate), c.cycle)
            << (c.latencies.empty() ? "none" : c.latencies.front()) << " at " << c.rate;
    }
}

TEST(PipeWireCycle, OnlyAWholeFrameCountOverAWholeRateIsALatency) {
    EXPECT_EQ(nodeLatencySeconds("441/44100"), 0.01);
    for (const char* bad : {"", "441", "/44100", "441/", "0/48000", "441/0", "-441/44100",
                            "441/44100 ", "4x1/44100", "441/44100/2", "99999999999/48000"}) {
        EXPECT_EQ(nodeLatencySeconds(bad), std::nullopt) << '"' << bad << '"';
    }
    // A property that cannot be read leaves the others to set the cycle.
    CycleEstimate cycle;
    cycle.add(nodeLatencySeconds("garbage"));
    cycle.add(nodeLatencySeconds("882/44100"));
    EXPECT_EQ(cycle.frames(48000), 512);
}

}  // namespace
}  // namespace sleevora::linux_qt
