// links: sleevora::audio
// The voice follower over a minute of a dense mix (drums, bass, chords) at 48 kHz: the mean
// cost of one frame, selection rounds included (one every 25 frames).
#include "audio/VoiceFollower.h"
#include "tests/support/Signals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>

namespace {

using sleevora::audio::VoiceFollower;

const sleevora::support::Samples& minuteOfMusic() {
    static const auto samples = sleevora::support::denseMix(48000, 60, 124, 9);
    return samples;
}

std::size_t runFrames(VoiceFollower& f, const sleevora::support::Samples& samples,
                      std::size_t frames) {
    const auto hop = static_cast<std::size_t>(f.hop);
    std::size_t covers = 0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float* block = samples.data() + frame * hop;
        std::copy(f.ring.begin() + f.hop, f.ring.end(), f.ring.begin());
        std::copy(block, block + hop, f.ring.end() - f.hop);
        covers += f.processFrame().size();
    }
    return covers;
}

void BM_FollowerFrame(benchmark::State& state) {
    const auto& samples = minuteOfMusic();
    const std::size_t frames = samples.size() / 480;
    std::size_t covers = 0;
    for (auto _ : state) {
        VoiceFollower f(48000);
        covers = runFrames(f, samples, frames);
        benchmark::DoNotOptimize(covers);
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["covers"] = static_cast<double>(covers);
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_FollowerFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One selection round on the state the follower reaches after 30 s of the mix.
void BM_SelectionRound(benchmark::State& state) {
    const auto& samples = minuteOfMusic();
    VoiceFollower f(48000);
    runFrames(f, samples, 3000);
    std::size_t hits = 0;
    for (const auto& times : f.hitTimes) {
        hits += times.size();
    }
    for (auto _ : state) {
        f.selectVoice(30.0);
        benchmark::DoNotOptimize(f.smoothed.data());
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SelectionRound)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
