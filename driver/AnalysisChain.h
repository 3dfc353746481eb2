#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/VoiceFollower.h"

namespace sleevora::driver {

// Analysis never runs below this rate: slower devices are upsampled by a whole factor.
inline constexpr double kMinAnalysisRate = 32000;

// The smallest whole factor that lifts a device rate to at least kMinAnalysisRate (22050 Hz
// gives 2, 11025 Hz gives 3, 8000 Hz gives 4).
inline int upsampleFactor(double deviceRate) {
    return deviceRate >= kMinAnalysisRate
               ? 1
               : static_cast<int>(std::ceil(kMinAnalysisRate / deviceRate));
}

// The analysis side of the driver behind one seam: it takes captured blocks and gives back,
// per block, what the owner is to hear about, already in presentation time (media time at
// which the sound is heard). BlockAnalysis is the implementation; tests of the capture side
// put a recording chain in its place.
//
// Analysis queue only.
class AnalysisChain {
public:
    // What a block carries from the capture side: it never reads capture-side state itself.
    struct Input {
        double chunkStart = 0;  // media time of the block's first sample
        double sampleRate = 48000;
        int upsample = 1;
        double outputLatencySeconds = 0;
        std::uint64_t stream = 0;  // the capture stream the block came from
    };

    // What carries over from one chain to the next when the driver rebuilds it for a new
    // rate or stream: a late episode stays one episode, interpolation goes on from the last
    // sample heard.
    struct Continuity {
        bool behind = false;     // dropping late blocks
        float upsampleFrom = 0;  // last input sample of the previous block
    };

    // Whether the owner listens to pulse reports; when not, nothing is remembered as sent.
    enum class Reporting { wanted, unwanted };

    struct Announcement {
        std::int64_t id = 0;
        std::optional<double> time;  // absent: withdrawn
        bool operator==(const Announcement&) const = default;
    };
    struct Cover {
        double time = 0;
        std::string kind;  // "tick" or "early <follower kind>"
        std::optional<std::int64_t> tickID;
        bool operator==(const Cover&) const = default;
    };
    struct PulseReport {
        double beatPeriod = 0;  // seconds; 0 when no pulse is held
        double coversPerBeat = 0;
        audio::VoiceInfo voice;
        bool operator==(const PulseReport&) const = default;
    };
    struct Result {
        // Set on the first dropped block of a late episode: how late it was, in seconds.
        std::optional<double> skippedBehindSeconds;
        std::vector<Announcement> announcements;
        std::vector<Cover> covers;
        std::optional<PulseReport> pulse;
    };

    virtual ~AnalysisChain() = default;

    // Analyses one block of mono samples captured as `input` says, at media time `now`.
    virtual Result analyse(std::span<const float> block, const Input& input, double now,
                           Reporting reports) = 0;
    // The same with the state that outlives the chain kept by the caller. A chain that keeps
    // no such state ignores it.
    virtual Result analyseContinuing(std::span<const float> block, const Input& input,
                                     double now, Reporting reports,
                                     Continuity& /*continuity*/) {
        return analyse(block, input, now, reports);
    }
    virtual void setSpeed(double speed) = 0;
    virtual void newTrack() = 0;
};

}  // namespace sleevora::driver
