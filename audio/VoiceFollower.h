#pragma once

#include "audio/RepetitionEstimate.h"
#include "platform/RealFft.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sleevora::audio {

// The followed voice: its band range in Hz, how regularly it repeats (0 to 1) and its
// repetition period in seconds (0 when none). Equal when all four fields are equal.
struct VoiceInfo {
    double lowHz = 0;
    double highHz = 0;
    double repetition = 0;
    double period = 0;
    bool operator==(const VoiceInfo&) const = default;
};

// The spectral front end, the 91 voices with their onset hits, and the voice selection.
// Built for one analysis sample rate; analysis queue only.
//
// Per frame the driver fills `ring` (nfft samples, oldest first) `hop` samples at a time
// and calls processFrame(), which returns the frame's proposed covers on the analysis clock
// (frame count / 100 seconds). The fields are public because the tracker that owns the
// follower reads them between frames on the same queue.
//
//     VoiceFollower f(48000);
//     ... copy f.hop new samples to the end of f.ring ...
//     for (const auto& c : f.processFrame()) { use(c.time, c.kind); }
class VoiceFollower {
public:
    enum class Kind { hit, strong, free, predicted, fill };

    // A proposed cover: decided at `decision`, marking the onset at `time` (earlier).
    struct Cover {
        double decision = 0;
        double time = 0;
        Kind kind = Kind::hit;
        bool operator==(const Cover&) const = default;
    };

    struct ConfirmEntry {
        double time = 0;
        std::vector<float> odf;  // voiceCount onset strengths
    };

    static constexpr int kBands = 20;
    static constexpr int kRows = 6;  // rows of `past`

    explicit VoiceFollower(double rate);
    VoiceFollower(const VoiceFollower&) = delete;
    VoiceFollower& operator=(const VoiceFollower&) = delete;

    // Analyses the frame now in `ring`; returns predicted covers, then the followed voice's
    // cover, then a fill, in that order. Increments `n`.
    std::vector<Cover> processFrame();
    // The followed voice.
    VoiceInfo voiceInfo() const;

    // Fields, in the order of their description.
    double sampleRate;
    int hop;
    std::array<int, kBands + 1> edges{};
    int binCount;
    int nfft;
    unsigned log2n;
    platform::RealFft fft;
    std::vector<float> hann;
    std::array<double, kBands> bandTilt{};
    std::vector<int> voiceStart;
    std::vector<int> voiceWidth;
    std::vector<double> voicePrior;
    int voiceCount;
    float aThreshold;
    double aLevel;
    double aScore;
    std::vector<float> ring;
    int inFrame = 0;
    int n = 0;
    std::vector<std::vector<float>> levels;
    std::vector<float> o1;
    std::vector<float> o2;
    std::vector<float> past;  // kRows rows of voiceCount, row 0 the most recent
    std::vector<float> mean;
    std::vector<float> mad;
    std::vector<double> level;
    std::vector<double> lastHit;
    std::vector<std::vector<double>> hitTimes;
    std::vector<std::vector<float>> hitStrengths;
    std::vector<double> smoothed;
    std::vector<double> repetition;
    std::vector<double> lag;
    std::vector<float> medianStrength;
    std::optional<std::vector<double>> rawScore;
    int current;
    int candidate = -1;
    double candidateSince = 0;
    double lastCover = -1e9;
    std::vector<double> recentCovers;
    std::vector<double> pending;
    std::vector<ConfirmEntry> confirmRing;
    int silentFrames = 0;
    double framePower = 0;
    std::vector<float> windowed;
    std::vector<float> realp;
    std::vector<float> imagp;
    std::vector<float> magnitude;
    std::vector<float> flux;
    std::array<float, kBands> bandFlux{};
    std::array<double, kBands> bandLevel{};
    std::vector<float> odf;

    // Public for tests and the reference benchmark; called by processFrame().
    void selectVoice(double now);
    void silenceReset();

private:
    // The frame's analysis, built for processors with 256-bit vectors and for any other.
    std::vector<Cover> frame();
    std::vector<Cover> frameWide();
    std::vector<Cover> framePortable();
    void spectrumStep();
    void framePowerStep();
    void followHit(double now, double hitTime, float strength, std::vector<Cover>& covers);
    bool onGrid(int voice, double hitTime) const;
    bool nearRecentCover(double time) const;
    void recordCover(double time);
    float medianOf(const float* strengths, std::size_t count);
    // The median of `voice`'s hit strengths from `first` on, `count` (at least 1) of them.
    float windowMedian(std::size_t voice, std::size_t first, std::size_t count);

    // A repetition estimate made in this selection round, for the window of `voice`'s hits
    // from `first` on; voices with the same hits share it.
    struct WindowEstimate {
        std::size_t voice;
        std::size_t first;
        std::size_t count;
        double firstTime;
        double lastTime;
        RepetitionEstimate::Result result;
    };
    RepetitionEstimate::Result estimateWindow(std::size_t voice, std::size_t first, double now,
                                              double window);

    // Working arrays of the per-frame step and the selection, sized at construction.
    std::vector<char> hitThisFrame_;
    std::vector<WindowEstimate> roundEstimates_;
    std::vector<double> score_;
    std::vector<float> medianScratch_;
    // Per voice the last window whose median was taken, with its strengths sorted: the next
    // window mostly shares its hits, so only the hits that left or came are moved.
    struct MedianWindow {
        std::vector<double> times;
        std::vector<float> strengths;
        std::size_t begin = 0;  // where the window starts in `times` and `strengths`
        std::vector<float> sorted;
        bool valid = false;
    };
    std::vector<MedianWindow> medianWindows_;
    RepetitionEstimate repetitionEstimate_;
};

// The raw text of a kind: "hit", "strong", "free", "predicted" or "fill".
std::string_view kindName(VoiceFollower::Kind kind);
// The kind with that raw text, or none.
std::optional<VoiceFollower::Kind> kindFromName(std::string_view name);

}  // namespace sleevora::audio
