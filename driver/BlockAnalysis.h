#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/VoiceFollower.h"
#include "driver/AnalysisChain.h"
#include "platform/RandomSource.h"

namespace sleevora::driver {

// The analysis of captured blocks: late blocks are dropped, low rates are upsampled, the
// stream is cut into the follower's frames, and each frame runs through the follower and the
// tracker; their covers and announcements come back in presentation time, with a pulse
// report whenever the locked cover period changes. The app, the analysis tool and the tests
// all run this same code. `Tracker` is the tracker type (rhythm::SectionPulse in the app): it
// owns its follower as `follower`.
//
// Analysis queue only. Allocates only when a block is longer than any before.
//
//     BlockAnalysis<rhythm::SectionPulse> chain(48000, random);
//     auto result = chain.analyse(block, {chunkStart, 48000, 1, latency}, clock.now(),
//                                 AnalysisChain::Reporting::wanted);
template <class Tracker>
class BlockAnalysis final : public AnalysisChain {
public:
    static constexpr double kMaxDelaySeconds = 0.75;
    static constexpr float kSampleLimit = 16.0f;

    // A tracker for `analysisRate` (the device rate times the upsampling factor).
    BlockAnalysis(double analysisRate, platform::RandomSource& random)
        : pulse(std::make_unique<Tracker>(analysisRate, random)) {
        pulse->speed = speed;
    }

    Result analyse(std::span<const float> block, const Input& input, double now,
                   Reporting reports) override {
        return analyseContinuing(block, input, now, reports, continuity);
    }

    Result analyseContinuing(std::span<const float> block, const Input& input, double now,
                             Reporting reports, Continuity& carried) override {
        Result result;
        bool& behind = carried.behind;
        double count = static_cast<double>(block.size());
        double delay = now - (input.chunkStart + count / input.sampleRate);
        if (delay > kMaxDelaySeconds) {
            // Dropped blocks leave every analysis state alone, the interpolation anchor too.
            if (!behind) {
                behind = true;
                result.skippedBehindSeconds = delay;
            }
            return result;
        }
        if (behind) {
            behind = false;
            pulse->resumeAfterGap();
        }

        std::span<const float> samples = resample(block, input.upsample, carried.upsampleFrom);
        double effRate = input.sampleRate * std::max(1, input.upsample);
        auto& follower = pulse->follower;
        const std::size_t total = samples.size();
        std::size_t consumed = 0;
        while (consumed < total) {
            auto hop = static_cast<std::size_t>(follower.hop);
            auto inFrame = static_cast<std::size_t>(follower.inFrame);
            std::size_t k = std::min(total - consumed, hop - inFrame);
            auto& ring = follower.ring;
            std::copy(ring.begin() + static_cast<std::ptrdiff_t>(k), ring.end(), ring.begin());
            auto tail = ring.end() - static_cast<std::ptrdiff_t>(k);
            for (std::size_t i = 0; i < k; ++i) {
                tail[static_cast<std::ptrdiff_t>(i)] = clamp(samples[consumed + i]);
            }
            follower.inFrame += static_cast<int>(k);
            consumed += k;
            if (follower.inFrame != follower.hop) {
                continue;
            }
            follower.inFrame = 0;
            auto fc = follower.processFrame();
            double t = follower.n / 100.0;
            announcements_.clear();
            auto pc = pulse->processFrame(fc, announcements_, t);
            if (pc.empty() && announcements_.empty()) {
                continue;
            }
            // Media time of this frame's end minus its analysis-clock time.
            double offset = input.chunkStart + static_cast<double>(consumed) / effRate - t;
            double shift = offset + input.outputLatencySeconds;
            for (const auto& a : announcements_) {
                result.announcements.push_back(
                    {a.id, a.time ? std::optional<double>(*a.time + shift) : std::nullopt});
            }
            for (const auto& c : pc) {
                result.covers.push_back({c.time + shift, kindText(c.kind), c.tickID});
            }
        }
        result.pulse = pulseReport(reports);
        return result;
    }

    void setSpeed(double value) override {
        speed = value;
        pulse->speed = value;
    }

    void newTrack() override { pulse->newTrack(); }

    // "tick" for grid steps, "early <kind>" for fallback steps.
    static std::string kindText(const typename Tracker::Kind& kind) {
        if (kind.isTick()) {
            return "tick";
        }
        return "early " + std::string(kindName(*kind.fallback));
    }

    // Fields, in the order of their description.
    std::unique_ptr<Tracker> pulse;
    double speed = 2;
    double reportedPeriod = -1;  // cover period last reported; -1 before the first report
    // Lateness and the interpolation anchor, when no driver keeps them across chains.
    Continuity continuity;

private:
    // Values the front end must never see: non-finite ones become 0, others are held to ±16.
    static float clamp(float x) {
        if (std::fabs(x) <= kSampleLimit) {
            return x;
        }
        if (!std::isfinite(x)) {
            return 0.0f;
        }
        return x > 0 ? kSampleLimit : -kSampleLimit;
    }

    // Linear interpolation from the previous sample, each input sample ending its group.
    std::span<const float> resample(std::span<const float> block, int factor,
                                    float& upsampleFrom) {
        if (factor < 2) {
            return block;
        }
        resampled_.resize(block.size() * static_cast<std::size_t>(factor));
        float prev = upsampleFrom;
        std::size_t out = 0;
        for (float x : block) {
            for (int j = 0; j < factor; ++j) {
                float fraction = static_cast<float>(j + 1) / static_cast<float>(factor);
                resampled_[out++] = prev + fraction * (x - prev);
            }
            prev = x;
        }
        upsampleFrom = prev;
        return resampled_;
    }

    std::optional<AnalysisChain::PulseReport> pulseReport(Reporting reports) {
        bool locked = pulse->state == Tracker::State::locked;
        double coverPeriod = 0;
        double mult = pulse->speed < 1 ? 2 : 1;
        double r = pulse->perBeat();
        bool report;
        if (locked) {
            coverPeriod = mult * pulse->every * pulse->p / r;
            report = ((coverPeriod == 0) != (reportedPeriod == 0)) ||
                     (coverPeriod > 0 && (reportedPeriod < 0 ||
                                          std::fabs(coverPeriod / reportedPeriod - 1) > 0.01)) ||
                     (!(coverPeriod > 0) && reportedPeriod < 0);
        } else {
            report = reportedPeriod != 0;
        }
        if (!report || reports == Reporting::unwanted) {
            return std::nullopt;
        }
        reportedPeriod = coverPeriod;
        AnalysisChain::PulseReport out;
        out.voice = pulse->follower.voiceInfo();
        if (locked) {
            out.beatPeriod = pulse->b;
            out.coversPerBeat = pulse->m * r / (mult * pulse->every);
        }
        return out;
    }

    std::vector<float> resampled_;
    std::vector<typename Tracker::Announcement> announcements_;
};

}  // namespace sleevora::driver
