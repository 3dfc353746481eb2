// The voice selection of VoiceFollower: four times a second, which voice to follow.
#include "audio/VoiceFollower.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace sleevora::audio {

namespace {

constexpr double kEarliestSelection = 1.5;
constexpr double kLongestWindow = 8;
constexpr double kHistorySeconds = 16.8;
constexpr std::size_t kMinWindowHits = 4;
constexpr double kLevelRangeDb = 30;
constexpr double kLevelWeightFloor = 0.2;
constexpr double kMinScore = 1e-6;
constexpr double kRelatedMargin = 1.1;
constexpr double kUnrelatedMargin = 1.35;
constexpr double kRelatedHold = 1;
constexpr double kUnrelatedHold = 3;
constexpr double kQuickHold = 0.75;
constexpr double kQuickFactor = 1.6;

// Preference for hit rates of 2 to 6 a second, falling to 0 at 0.8 and at 9.
double ratePreference(double rate) {
    if (rate <= 0.8) {
        return 0;
    }
    if (rate < 2) {
        return (rate - 0.8) / 1.2;
    }
    if (rate <= 6) {
        return 1;
    }
    if (rate < 9) {
        return (9 - rate) / 3;
    }
    return 0;
}

// Puts the k-th smallest of a[0..n) at a[k] with nothing larger before it, as
// std::nth_element does, for the short lists of hit strengths: the partitions move elements
// without branching on them, where nth_element's branches mispredict on every other element.
// The strengths are ordered numbers, so any such selection gives the same values.
void selectNth(float* a, std::size_t n, std::size_t k) {
    constexpr std::size_t kSortBelow = 6;
    std::size_t lo = 0;
    std::size_t hi = n;
    while (hi - lo > kSortBelow) {
        const float x = a[lo];
        const float y = a[lo + (hi - lo) / 2];
        const float z = a[hi - 1];
        const float pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
        // [lo, less) below the pivot, then [less, equal) equal to it, then the rest above.
        std::size_t less = lo;
        for (std::size_t i = lo; i < hi; ++i) {
            const float v = a[i];
            a[i] = a[less];
            a[less] = v;
            less += v < pivot ? 1 : 0;
        }
        if (k < less) {
            hi = less;
            continue;
        }
        std::size_t equal = less;
        for (std::size_t i = less; i < hi; ++i) {
            const float v = a[i];
            a[i] = a[equal];
            a[equal] = v;
            equal += v <= pivot ? 1 : 0;
        }
        if (k < equal) {
            return;
        }
        lo = equal;
    }
    for (std::size_t i = lo + 1; i < hi; ++i) {
        const float v = a[i];
        std::size_t j = i;
        for (; j > lo && v < a[j - 1]; --j) {
            a[j] = a[j - 1];
        }
        a[j] = v;
    }
}

}  // namespace

float VoiceFollower::medianOf(const float* strengths, std::size_t count) {
    // The order statistics of the sorted list, without sorting all of it.
    medianScratch_.assign(strengths, strengths + count);
    const auto middle = medianScratch_.begin() + static_cast<std::ptrdiff_t>(count / 2);
    selectNth(medianScratch_.data(), count, count / 2);
    if (count % 2 == 1) {
        return *middle;
    }
    const float below = *std::max_element(medianScratch_.begin(), middle);
    return (below + *middle) / 2;
}

float VoiceFollower::windowMedian(std::size_t voice, std::size_t first, std::size_t count) {
    const double* const times = hitTimes[voice].data() + first;
    const float* const strengths = hitStrengths[voice].data() + first;
    MedianWindow& kept = medianWindows_[voice];
    // Strengths that are neither 0 nor NaN compare equal only when they are the same number,
    // so the sorted list of them is one and the same whatever order they came in, and its
    // middle is what the selection finds. Any other strength goes to the selection.
    const auto ordered = [](float s) { return s != 0 && !std::isnan(s); };
    bool updated = false;
    if (kept.valid) {
        // The new window is the kept one without its first `from` hits and with the hits after
        // them; the shared strengths must be the very same, or the list is sorted afresh.
        const auto keptTimes = kept.times.begin() + static_cast<std::ptrdiff_t>(kept.begin);
        const std::size_t keptCount = kept.times.size() - kept.begin;
        const auto from = static_cast<std::size_t>(
            std::lower_bound(keptTimes, kept.times.end(), times[0]) - keptTimes);
        const std::size_t shared = keptCount - from;
        const float* const keptStrengths = kept.strengths.data() + kept.begin;
        if (from < keptCount && shared <= count &&
            std::memcmp(strengths, keptStrengths + from, shared * sizeof(float)) == 0 &&
            std::all_of(strengths + shared, strengths + count, ordered)) {
            std::vector<float>& sorted = kept.sorted;
            for (std::size_t k = 0; k < from; ++k) {
                sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), keptStrengths[k]));
            }
            for (std::size_t k = shared; k < count; ++k) {
                const float s = strengths[k];
                sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), s), s);
            }
            // The hits that left stay at the front until they are as many as the window.
            kept.begin += from;
            if (kept.begin > count) {
                kept.times.erase(kept.times.begin(), kept.times.begin() +
                                                         static_cast<std::ptrdiff_t>(kept.begin));
                kept.strengths.erase(kept.strengths.begin(),
                                     kept.strengths.begin() +
                                         static_cast<std::ptrdiff_t>(kept.begin));
                kept.begin = 0;
            }
            kept.times.insert(kept.times.end(), times + shared, times + count);
            kept.strengths.insert(kept.strengths.end(), strengths + shared, strengths + count);
            updated = true;
        }
    }
    if (!updated) {
        if (!std::all_of(strengths, strengths + count, ordered)) {
            kept.valid = false;
            return medianOf(strengths, count);
        }
        kept.sorted.assign(strengths, strengths + count);
        std::sort(kept.sorted.begin(), kept.sorted.end());
        kept.times.assign(times, times + count);
        kept.strengths.assign(strengths, strengths + count);
        kept.begin = 0;
        kept.valid = true;
    }
    const float middle = kept.sorted[count / 2];
    if (count % 2 == 1) {
        return middle;
    }
    return (kept.sorted[count / 2 - 1] + middle) / 2;
}

RepetitionEstimate::Result VoiceFollower::estimateWindow(std::size_t voice, std::size_t first,
                                                        double now, double window) {
    // Overlapping voices often hear the very same onsets; the estimate depends on the hit
    // times alone, so an identical window gives an identical result.
    const std::vector<double>& times = hitTimes[voice];
    const std::size_t count = times.size() - first;
    // Windows that differ mostly differ at an end already.
    const double firstTime = times[first];
    const double lastTime = times.back();
    for (const WindowEstimate& earlier : roundEstimates_) {
        if (earlier.count != count || earlier.firstTime != firstTime ||
            earlier.lastTime != lastTime) {
            continue;
        }
        const std::vector<double>& other = hitTimes[earlier.voice];
        if (std::equal(times.begin() + static_cast<std::ptrdiff_t>(first), times.end(),
                       other.begin() + static_cast<std::ptrdiff_t>(earlier.first))) {
            return earlier.result;
        }
    }
    const auto result =
        repetitionEstimate_(std::span<const double>(times.data() + first, count), now, window);
    roundEstimates_.push_back({voice, first, count, firstTime, lastTime, result});
    return result;
}

void VoiceFollower::selectVoice(double now) {
    if (now < kEarliestSelection) {
        return;
    }
    const double window = std::min(now, kLongestWindow);
    const auto voices = static_cast<std::size_t>(voiceCount);
    std::fill(score_.begin(), score_.end(), 0.0);
    roundEstimates_.clear();

    for (std::size_t v = 0; v < voices; ++v) {
        std::vector<double>& times = hitTimes[v];
        std::vector<float>& strengths = hitStrengths[v];
        if (!times.empty()) {
            const auto kept = std::lower_bound(times.begin(), times.end(), now - kHistorySeconds);
            const auto dropped = kept - times.begin();
            times.erase(times.begin(), kept);
            strengths.erase(strengths.begin(),
                            strengths.begin() + std::min(dropped, static_cast<std::ptrdiff_t>(
                                                                      strengths.size())));
        }
        const auto from = std::lower_bound(times.begin(), times.end(), now - window);
        const auto first = static_cast<std::size_t>(from - times.begin());
        const std::size_t c = times.size() - first;
        if (c < kMinWindowHits || strengths.size() < times.size()) {
            repetition[v] = 0;
            continue;
        }
        const auto result = estimateWindow(v, first, now, window);
        repetition[v] = result.repetition;
        lag[v] = result.lagSeconds;
        const float* windowStrengths = strengths.data() + first;
        medianStrength[v] = windowMedian(v, first, c);
        float sum = 0;
        for (std::size_t k = 0; k < c; ++k) {
            sum += windowStrengths[k];
        }
        const double rate = static_cast<double>(c) / window;
        score_[v] = ratePreference(rate) * (static_cast<double>(sum) / static_cast<double>(c) / 6) *
                    result.repetition * result.repetition;
    }

    double maxLevel = 0;
    if (voices > 0) {
        maxLevel = *std::max_element(level.begin(), level.end());
    }
    if (!rawScore) {
        rawScore.emplace(voices, 0.0);
    }
    rawScore->resize(voices);
    for (std::size_t v = 0; v < voices; ++v) {
        double weight = (level[v] - maxLevel) / kLevelRangeDb + 1;
        // The floor also catches a weight that is not a number.
        weight = !(weight >= kLevelWeightFloor) ? kLevelWeightFloor : std::min(weight, 1.0);
        const double raw = weight * score_[v] * voicePrior[v];
        smoothed[v] += aScore * (raw - smoothed[v]);
        if (!std::isfinite(smoothed[v])) {
            smoothed[v] = 0;
        }
        (*rawScore)[v] = raw;
    }

    const auto best = static_cast<int>(std::max_element(smoothed.begin(), smoothed.end()) -
                                       smoothed.begin());
    const double bestScore = smoothed[static_cast<std::size_t>(best)];
    if (bestScore <= kMinScore) {
        return;
    }
    if (best == current) {
        candidate = -1;
        return;
    }
    const auto overlap = [this](int a, int b) {
        const auto ia = static_cast<std::size_t>(a);
        const auto ib = static_cast<std::size_t>(b);
        return voiceStart[ia] < voiceStart[ib] + voiceWidth[ib] &&
               voiceStart[ib] < voiceStart[ia] + voiceWidth[ia];
    };
    const double currentScore = smoothed[static_cast<std::size_t>(current)];
    const bool related = overlap(best, current);
    const double margin = related ? kRelatedMargin : kUnrelatedMargin;
    double hold = related ? kRelatedHold : kUnrelatedHold;
    if (bestScore > kQuickFactor * currentScore) {
        hold = kQuickHold;
    }
    if (bestScore <= margin * currentScore) {
        candidate = -1;
        return;
    }
    if (candidate >= 0 && overlap(best, candidate)) {
        candidate = best;
    } else {
        candidate = best;
        candidateSince = now;
    }
    if (currentScore <= kMinScore || now - candidateSince >= hold) {
        current = best;
        candidate = -1;
        if (!related) {
            pending.clear();
        }
    }
}

}  // namespace sleevora::audio
