// links: sleevora::rhythm PkgConfig::SNDFILE
// The whole analysis chain (voice follower, then section pulse) over a minute of a dense mix
// at 48 kHz, framed as the driver frames it: the mean cost of one frame, decision frames
// included (one every 25 frames); and one tempo curve over a full envelope ring.
//
// For whole-process comparisons with other trackers under /usr/bin/time, write the dense mix
// as a 48 kHz WAV file and run tools/sleevora-analyze on it:
//     bench_pulse --make-dense FILE SECONDS
#include "rhythm/SectionPulse.h"
#include "tests/support/RhythmSignals.h"
#include "tests/support/Signals.h"

#include "platform/RandomSource.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using sleevora::rhythm::SectionPulse;

const sleevora::support::Samples& minuteOfMusic() {
    static const auto samples = sleevora::support::denseMix(48000, 60, 124, 9);
    return samples;
}

void BM_ChainFrame(benchmark::State& state) {
    const auto& samples = minuteOfMusic();
    const std::size_t frames = samples.size() / 480;
    std::size_t covers = 0;
    bool locked = false;
    for (auto _ : state) {
        sleevora::support::PulseChain chain(48000);
        chain.feed(samples);
        covers = chain.covers.size();
        locked = chain.pulse.state == SectionPulse::State::locked;
        benchmark::DoNotOptimize(covers);
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["covers"] = static_cast<double>(covers);
    state.counters["locked"] = locked ? 1 : 0;
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChainFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The tracker alone, its follower's work already done: the same frames with the follower's
// per-frame outputs replayed from a recording, so the figure is the tracker's own share.
void BM_TrackerFrame(benchmark::State& state) {
    const auto& samples = minuteOfMusic();
    const std::size_t frames = samples.size() / 480;
    struct Recorded {
        double power;
        std::array<float, 20> flux;
        int silent;
        std::vector<sleevora::audio::VoiceFollower::Cover> covers;
    };
    std::vector<Recorded> recorded;
    std::vector<std::vector<std::vector<double>>> hits;
    {
        sleevora::platform::SeededRandom random(1);
        SectionPulse pulse(48000, random);
        auto& f = pulse.follower;
        const auto hop = static_cast<std::size_t>(f.hop);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            sleevora::support::pushHop(f, samples.data() + frame * hop);
            auto c = f.processFrame();
            recorded.push_back({f.framePower, f.bandFlux, f.silentFrames, std::move(c)});
            hits.push_back(f.hitTimes);
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        sleevora::platform::SeededRandom random(1);
        SectionPulse pulse(48000, random);
        std::vector<SectionPulse::Announcement> announcements;
        state.ResumeTiming();
        std::size_t covers = 0;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            auto& f = pulse.follower;
            f.framePower = recorded[frame].power;
            f.bandFlux = recorded[frame].flux;
            f.silentFrames = recorded[frame].silent;
            if (frame % 25 == 24) {
                f.hitTimes = hits[frame];  // hits change slowly; refresh them per decision
            }
            announcements.clear();
            covers += pulse.processFrame(recorded[frame].covers, announcements,
                                         static_cast<double>(frame + 1) / 100.0)
                          .size();
        }
        benchmark::DoNotOptimize(covers);
    }
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_TrackerFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TempoCurveFullRing(benchmark::State& state) {
    const auto env = sleevora::support::pulseEnvelope(48.4, 0.5, 3);
    for (auto _ : state) {
        auto est = SectionPulse::tempoCurve(env, 123, 400);
        benchmark::DoNotOptimize(est);
    }
}
BENCHMARK(BM_TempoCurveFullRing)->Unit(benchmark::kMicrosecond);

int makeDense(const char* path, double seconds) {
    const auto samples = sleevora::support::denseMix(48000, seconds, 124, 9);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--make-dense") {
        return makeDense(argv[2], std::atof(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
