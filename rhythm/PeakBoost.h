#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

namespace sleevora::rhythm {

// Tells the section pulse when the track is at one of its peaks (a chorus, a drop), judged
// against the track's own history: the flag switches on after eight consecutive peak-like
// quarter-second evaluations and off after four below the typical loud drive. History is
// per instance, so a new track takes a fresh one. Analysis queue only.
//
//     PeakBoost peak;
//     every frame:        peak.feed(follower.bandFlux, follower.framePower);
//     every 0.25 s:       boost = peak.evaluate();
class PeakBoost {
public:
    // A peak picker on one value series: at most one onset per 8 frames.
    struct Onset {
        double m = 0;
        double x1 = 0;
        double x2 = 0;
        double thr = 1;
        int last = -1000000000;

        // Feeds the value of frame `frame`; true when the previous value was an onset.
        bool update(int frame, double x);
    };

    // One evaluation period's accumulation.
    struct Block {
        int frames = 0;
        double pow = 0;
        double punch = 0;
        int hats = 0;
        int snares = 0;
        double kick = 0;
    };

    struct Stats {
        double level = 0;
        double drive = 0;
        double snareRate = 0;
    };

    static constexpr int kBands = 20;
    static constexpr std::size_t kRingBlocks = 24;
    static constexpr std::size_t kHistoryCap = 4800;

    // `bandFlux` is the frame's 20 band fluxes in dB, `power` its mean-square sample value.
    void feed(const std::array<float, kBands>& bandFlux, double power);
    // Closes the current block and returns the boost flag.
    bool evaluate();

    void commit(const Block& b);
    // Over ring[from, to); never called on an empty range.
    Stats blockStats(std::size_t from, std::size_t to) const;
    // 0 for an empty list.
    static double median(std::vector<double> values);
    void analyze();

    bool state = false;
    int n = 0;
    double pPrev = 0;
    Onset hatOnset;
    Onset snareOnset;
    Block block;
    std::deque<Block> ring;
    std::vector<Block> pending;
    bool longBreak = false;
    std::deque<double> histPow;
    std::deque<double> histDrive;
    std::deque<double> histSnare;
    double maxPow = -std::numeric_limits<double>::infinity();
    std::vector<double> run;
    std::vector<double> runP;
    int runGap = 0;
    std::optional<double> peakDrive;
    std::optional<double> peakPow;
    int countOn = 0;
    int countOff = 0;
};

}  // namespace sleevora::rhythm
