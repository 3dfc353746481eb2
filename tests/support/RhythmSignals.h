#pragma once

// Helpers for the rhythm tests and benchmarks: flux envelopes with a known beat, and the
// follower-then-tracker chain fed the way the analysis driver feeds it.
//
//     support::PulseChain chain(48000, /*seed=*/1);
//     chain.feed(support::drums(48000, 20, 120));
//     for (const auto& c : chain.covers) { use(c.time); }

#include "rhythm/SectionPulse.h"

#include "platform/RandomSource.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sleevora::support {

// 400 envelope frames with a short pulse every `periodFrames` frames (fractional periods
// allowed), plus uniform noise of the given amplitude on every channel.
inline rhythm::SectionPulse::Envelope pulseEnvelope(double periodFrames, double noise = 0,
                                                    std::uint64_t seed = 1) {
    platform::SeededRandom random(seed);
    rhythm::SectionPulse::Envelope env{};
    for (std::size_t j = 0; j < env.size(); ++j) {
        const double phase = std::fmod(static_cast<double>(j), periodFrames) / periodFrames;
        const double x = phase < 0.1 ? 1.0 : 0.0;
        for (std::size_t c = 0; c < 4; ++c) {
            const double u = static_cast<double>(random.next() >> 11) * 0x1.0p-53;
            env[j][c] = x / static_cast<double>(c + 1) + noise * u;
        }
    }
    return env;
}

// Moves the follower's ring on by one hop and appends the hop at `block` (hop samples).
inline void pushHop(audio::VoiceFollower& f, const float* block) {
    std::copy(f.ring.begin() + f.hop, f.ring.end(), f.ring.begin());
    std::copy(block, block + f.hop, f.ring.end() - f.hop);
}

// A VoiceFollower + SectionPulse chain over whole signals, framed as the driver frames them:
// hop samples into the follower's ring, follower.processFrame(), then the tracker.
class PulseChain {
public:
    explicit PulseChain(double rate, std::uint64_t seed = 1)
        : random_(seed), pulse(rate, random_) {}

    // Feeds every whole hop of `samples`; a partial hop at the end is dropped.
    void feed(const std::vector<float>& samples) {
        auto& f = pulse.follower;
        const auto hop = static_cast<std::size_t>(f.hop);
        for (std::size_t at = 0; at + hop <= samples.size(); at += hop) {
            pushHop(f, samples.data() + at);
            const auto followerCovers = f.processFrame();
            std::vector<rhythm::SectionPulse::Announcement> frameAnnouncements;
            const auto out = pulse.processFrame(followerCovers, frameAnnouncements, f.n / 100.0);
            covers.insert(covers.end(), out.begin(), out.end());
            announcements.insert(announcements.end(), frameAnnouncements.begin(),
                                 frameAnnouncements.end());
        }
    }

    // The tick covers (grid steps) at or after `from`, analysis seconds.
    std::vector<double> tickTimes(double from = 0) const {
        std::vector<double> out;
        for (const auto& c : covers) {
            if (c.kind.isTick() && c.time >= from) {
                out.push_back(c.time);
            }
        }
        return out;
    }

private:
    platform::SeededRandom random_;

public:
    rhythm::SectionPulse pulse;
    std::vector<rhythm::SectionPulse::Cover> covers;
    std::vector<rhythm::SectionPulse::Announcement> announcements;
};

}  // namespace sleevora::support
