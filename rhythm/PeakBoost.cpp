/*
 * Judges from per-frame band flux and power whether the music stands out from its own loud
 * passages. Feeding adds each frame to an open block; evaluating closes that block, decides
 * whether it enters a ring of 24, and reduces a full ring to a level, a drive score and a snare
 * rate. These join a longer history, whose loud entries give the medians that the newest values
 * are compared with. Stretches of raised drive leave peak references once they have ended, and the
 * flag can switch on only when such references exist.
 */
#include "rhythm/PeakBoost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sleevora::rhythm {

namespace {

constexpr int kMinOnsetSpacingFrames = 8;
constexpr std::size_t kMaxPendingQuiet = 8;
constexpr double kQuietBelowMaxDb = 20;
constexpr double kLoudBelowMaxDb = 10;
constexpr std::size_t kMinLoudEvaluations = 80;
constexpr std::size_t kMinStretch = 32;
constexpr int kStretchEndGap = 9;
constexpr int kOnEvidence = 8;
constexpr int kOffEvidence = 4;

double finiteOr0(double x) {
    return std::isfinite(x) ? x : 0.0;
}

// A NaN let through here would never leave the onset pickers' running mean, on which their later
// thresholds rest.
double finiteBand(float x) {
    return std::isfinite(x) ? static_cast<double>(x) : 0.0;
}

// The added 1e-12 keeps the logarithm finite: zero power reads as -120 dB.
double powerDb(double meanSquare) {
    return 10.0 * std::log10(std::max(0.0, meanSquare) + 1e-12);
}

// Rates and the kick mean are logarithmic; a negative sum (never from real flux) reads as 0.
double logRate(double x, double offset) {
    return std::log(std::max(0.0, x) + offset);
}

}  // namespace

bool PeakBoost::Onset::update(int frame, double x) {
    bool onset = false;
    const std::int64_t sinceLast = static_cast<std::int64_t>(frame) - 1 - last;
    // The candidate is the previous frame's value, so an onset is reported one frame late, once
    // its successor is known not to be higher. On a plateau the first value wins.
    if (x1 > x2 && x1 >= x && x1 > thr && sinceLast >= kMinOnsetSpacingFrames) {
        last = frame - 1;
        onset = true;
    }
    // Set before the mean takes in x, so a value is tested against the mean of those before it and
    // cannot raise its own threshold. A mean of 2 gives 4.
    thr = 1.5 * m + 1;
    m += 0.02 * (x - m);
    x2 = x1;
    x1 = x;
    return onset;
}

void PeakBoost::feed(const std::array<float, kBands>& bandFlux, double power) {
    power = finiteOr0(power);
    block.frames += 1;
    block.pow += power;
    // Only rises count, and pPrev outlives the block, so a rise across a block boundary is kept.
    block.punch += std::max(0.0, power - pPrev);
    pPrev = power;

    const double hat = (finiteBand(bandFlux[16]) + finiteBand(bandFlux[17]) +
                        finiteBand(bandFlux[18]) + finiteBand(bandFlux[19])) *
                       0.25;
    if (hatOnset.update(n, hat)) {
        block.hats += 1;
    }
    const double snare = (finiteBand(bandFlux[4]) + finiteBand(bandFlux[5]) +
                          finiteBand(bandFlux[6]) + finiteBand(bandFlux[7]) +
                          finiteBand(bandFlux[8])) /
                         5;
    if (snareOnset.update(n, snare)) {
        block.snares += 1;
    }
    block.kick += finiteBand(bandFlux[0]);
    n += 1;
}

bool PeakBoost::evaluate() {
    const Block b = block;
    block = Block{};
    if (b.frames == 0) {
        return state;
    }
    // Until a full ring has been analysed there is no maximum to call a block quiet against, so
    // every block enters.
    if (std::isinf(maxPow) && maxPow < 0) {
        commit(b);
        analyze();
        return state;
    }
    const double blockDb = powerDb(b.pow / b.frames);
    const bool quiet = blockDb < maxPow - kQuietBelowMaxDb;
    if (quiet && !longBreak) {
        // A short break must not enter the history: hold its blocks until it proves long.
        pending.push_back(b);
        // Up to eight held blocks leave the flag and history untouched; the ninth commits all
        // nine, oldest first, with a single analysis.
        if (pending.size() <= kMaxPendingQuiet) {
            return state;
        }
        for (const Block& held : pending) {
            commit(held);
        }
        pending.clear();
        longBreak = true;
        analyze();
        return state;
    }
    if (quiet) {
        commit(b);
        analyze();
        return state;
    }
    longBreak = false;
    // The break proved short, so its blocks are dropped and the ring joins the music on either
    // side.
    pending.clear();
    commit(b);
    analyze();
    return state;
}

void PeakBoost::commit(const Block& b) {
    ring.push_back(b);
    if (ring.size() > kRingBlocks) {
        ring.pop_front();
    }
}

PeakBoost::Stats PeakBoost::blockStats(std::size_t from, std::size_t to) const {
    double frames = 0;
    double pow = 0;
    double punch = 0;
    double hats = 0;
    double snares = 0;
    double kick = 0;
    for (std::size_t i = from; i < to && i < ring.size(); ++i) {
        const Block& b = ring[i];
        frames += b.frames;
        pow += b.pow;
        punch += b.punch;
        hats += b.hats;
        snares += b.snares;
        kick += b.kick;
    }
    frames = std::max(frames, 1.0);
    const double level = powerDb(pow / frames);
    const double punchDb = powerDb(punch / frames);
    // At 100 frames per second, 12 onsets in 600 frames make a rate of 2.
    const double seconds = frames / 100;
    const double hatRate = logRate(hats / seconds, 0.5);
    const double snareRate = logRate(snares / seconds, 0.5);
    const double kickLog = logRate(kick / frames, 0.001);
    const double drive = 2 * (hatRate + snareRate + kickLog) + 0.5 * level + 0.5 * punchDb;
    return {level, drive, snareRate};
}

double PeakBoost::median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    // The middle order statistics, without sorting the rest.
    const std::size_t mid = values.size() / 2;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(mid);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1) {
        return *middle;
    }
    // For 4, 1, 3, 2 the partition puts 3 in the middle with 1 and 2 before it, giving 2.5.
    return (*std::max_element(values.begin(), middle) + *middle) / 2;
}

void PeakBoost::analyze() {
    if (ring.size() < kRingBlocks) {
        return;
    }
    const Stats all = blockStats(0, kRingBlocks);
    const double driveRecent = blockStats(kRingBlocks / 2, kRingBlocks).drive;

    histPow.push_back(all.level);
    histDrive.push_back(all.drive);
    histSnare.push_back(all.snareRate);
    if (histPow.size() > kHistoryCap) {
        histPow.pop_front();
        histDrive.pop_front();
        histSnare.pop_front();
    }
    // Never lowered, even after the entry that set it has left the history.
    maxPow = std::max(maxPow, all.level);

    std::vector<double> loudDrive;
    std::vector<double> loudSnare;
    std::vector<double> loudPow;
    for (std::size_t j = 0; j < histPow.size(); ++j) {
        if (histPow[j] >= maxPow - kLoudBelowMaxDb) {
            loudDrive.push_back(histDrive[j]);
            loudSnare.push_back(histSnare[j]);
            loudPow.push_back(histPow[j]);
        }
    }
    // A new maximum can shrink the loud set below this size again; the flag, its counters and the
    // open stretch then stay as they are.
    if (loudPow.size() < kMinLoudEvaluations) {
        return;
    }
    const double medDrive = median(std::move(loudDrive));
    const double medSnare = median(std::move(loudSnare));
    const double medPow = median(std::move(loudPow));
    const double delta = all.drive - medDrive;

    if (delta >= 1) {
        run.push_back(all.drive);
        runP.push_back(all.level);
        runGap = 0;
    } else if (!run.empty()) {
        // Eight weaker evaluations in a row are bridged without adding values; the ninth closes
        // the stretch, which counts only with at least 32 values.
        runGap += 1;
        if (runGap >= kStretchEndGap) {
            if (run.size() >= kMinStretch) {
                const double d = median(run);
                const double p = median(runP);
                peakDrive = peakDrive ? std::max(*peakDrive, d) : d;
                peakPow = peakPow ? std::max(*peakPow, p) : p;
            }
            run.clear();
            runP.clear();
            runGap = 0;
        }
    }

    if (state) {
        if (delta < 0) {
            countOff += 1;
            if (countOff >= kOffEvidence) {
                state = false;
                countOn = 0;
            }
        } else {
            countOff = 0;
        }
    }

    if (!state) {
        const bool peakLike = peakDrive && peakPow && delta >= 1 && driveRecent - medDrive >= 1 &&
                              all.drive >= *peakDrive - 1 &&
                              (all.snareRate >= medSnare || all.level - medPow >= 3) &&
                              all.level >= *peakPow - 1.5 &&
                              std::max(*peakPow, all.level) - medPow >= 0.75;
        if (peakLike) {
            countOn += 1;
        } else {
            // A miss takes back one count instead of clearing them: seven hits, a miss and two
            // more hits reach eight.
            countOn = std::max(0, countOn - 1);
        }
        if (countOn >= kOnEvidence) {
            state = true;
            countOff = 0;
        }
    }
}

}  // namespace sleevora::rhythm
