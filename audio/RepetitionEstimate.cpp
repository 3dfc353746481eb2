#include "audio/RepetitionEstimate.h"

#include <algorithm>
#include <cmath>

namespace sleevora::audio {

namespace {

constexpr int kShortestLagSteps = 80;   // 0.80 s in 0.01 s steps
constexpr int kLongestChosenSteps = 220;
constexpr int kLongestLagSteps = 440;   // doubled lags reach 4.40 s
constexpr int kMaxLags = kLongestLagSteps - kShortestLagSteps + 1;
constexpr int kToleranceSteps = 2;
constexpr double kStepSeconds = 0.01;
constexpr double kShortestInterval = 0.77;
constexpr double kRecencySeconds = 3;
constexpr int kMinCounted = 3;
constexpr std::size_t kTypicalHits = 128;

double lagSeconds(int lagIndex) {
    return (kShortestLagSteps + lagIndex) * kStepSeconds;
}

}  // namespace

RepetitionEstimate::RepetitionEstimate()
    : weight_(kTypicalHits),
      matched_(kMaxLags),
      first_(kMaxLags),
      count_(kMaxLags),
      score_(kMaxLags) {}

RepetitionEstimate::Result RepetitionEstimate::operator()(std::span<const double> times,
                                                          double now,
                                                          double windowSeconds) {
    // Rounding here is to the nearest step with halves to even (the default rounding mode).
    const double longestSteps = std::nearbyint(std::min(windowSeconds - 1, 4.4) / kStepSeconds);
    if (!(longestSteps >= kShortestLagSteps + 1)) {
        return {};
    }
    const int longest = static_cast<int>(longestSteps);
    const int lagCount = longest - kShortestLagSteps + 1;
    const int hitCount = static_cast<int>(times.size());
    if (weight_.size() < times.size()) {
        weight_.resize(times.size());
    }
    for (int k = 0; k < hitCount; ++k) {
        weight_[static_cast<std::size_t>(k)] =
            std::exp(-(now - times[static_cast<std::size_t>(k)]) / kRecencySeconds);
    }

    // A hit is counted for a lag when its partner one lag earlier would still lie in the
    // window. The thresholds rise with the lag, so the counted hits are a shrinking suffix.
    int firstCounted = 0;
    for (int i = 0; i < lagCount; ++i) {
        const double threshold = now - windowSeconds + lagSeconds(i);
        while (firstCounted < hitCount &&
               !(times[static_cast<std::size_t>(firstCounted)] >= threshold)) {
            ++firstCounted;
        }
        first_[static_cast<std::size_t>(i)] = firstCounted;
        count_[static_cast<std::size_t>(i)] = hitCount - firstCounted;
        matched_[static_cast<std::size_t>(i)] = 0;
    }

    // Walk each hit's earlier partners from the nearest: intervals only grow, so the lags they
    // mark only rise and each (hit, lag) match is added once, in ascending hit order per lag.
    const double longestInterval = longest * kStepSeconds + 0.03;
    for (int k = 0; k < hitCount; ++k) {
        const double tk = times[static_cast<std::size_t>(k)];
        const double wk = weight_[static_cast<std::size_t>(k)];
        int highestMarked = -1;
        for (int j = k - 1; j >= 0; --j) {
            const double d = tk - times[static_cast<std::size_t>(j)];
            if (!(d < longestInterval)) {
                break;
            }
            if (!(kShortestInterval < d)) {
                continue;
            }
            const int q = static_cast<int>(std::nearbyint(d / kStepSeconds));
            const int low = std::max({q - kToleranceSteps - kShortestLagSteps,
                                      highestMarked + 1, 0});
            const int high = std::min(q + kToleranceSteps - kShortestLagSteps, lagCount - 1);
            for (int i = low; i <= high; ++i) {
                if (k >= first_[static_cast<std::size_t>(i)]) {
                    matched_[static_cast<std::size_t>(i)] += wk;
                }
            }
            highestMarked = std::max(highestMarked, high);
        }
    }

    // Sum the counted weights in ascending hit order; neighbouring lags mostly share a suffix.
    int summedFrom = -1;
    double sum = 0;
    for (int i = 0; i < lagCount; ++i) {
        const auto li = static_cast<std::size_t>(i);
        if (first_[li] != summedFrom) {
            summedFrom = first_[li];
            sum = 0;
            for (int k = summedFrom; k < hitCount; ++k) {
                sum += weight_[static_cast<std::size_t>(k)];
            }
        }
        score_[li] = count_[li] < kMinCounted ? 0.0 : matched_[li] / std::max(sum, 1e-9);
    }

    double best = -1;
    int bestIndex = -1;
    const int lastChosen = std::min(longest, kLongestChosenSteps) - kShortestLagSteps;
    for (int i = 0; i <= lastChosen; ++i) {
        double value = score_[static_cast<std::size_t>(i)];
        const int doubled = kShortestLagSteps + 2 * i;
        if (doubled < lagCount && count_[static_cast<std::size_t>(doubled)] > 2) {
            value = (value + score_[static_cast<std::size_t>(doubled)]) / 2;
        }
        if (value > best + 1e-9) {
            best = value;
            bestIndex = i;
        }
    }
    if (best > 0) {
        return {best, lagSeconds(bestIndex)};
    }
    return {};
}

}  // namespace sleevora::audio
