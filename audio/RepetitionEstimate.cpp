#include "audio/RepetitionEstimate.h"

#include "audio/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sleevora::audio {

namespace {

constexpr int kShortestLagSteps = 80;   // 0.80 s in 0.01 s steps
constexpr int kLongestChosenSteps = 220;
constexpr int kLongestLagSteps = 440;   // doubled lags reach 4.40 s
constexpr int kMaxLags = kLongestLagSteps - kShortestLagSteps + 1;
constexpr int kToleranceSteps = 2;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kStepSeconds = 0.01;
constexpr double kShortestInterval = 0.77;
constexpr double kRecencySeconds = 3;
constexpr int kMinCounted = 3;
constexpr std::size_t kTypicalHits = 128;
// One slot per frame of the longest window and then some.
constexpr std::size_t kWeightMemoSlots = 1024;

// Rounds to the nearest integer, halves to even, as std::nearbyint does in the default
// rounding mode, without the library call: adding and removing 1.5 x 2^52 leaves no fraction
// bits, and the hardware rounds the sum to even. Exact for |x| < 2^51; without fast-math
// the compiler may not fold the two steps away.
double nearestWhole(double x) {
    constexpr double kShift = 6755399441055744.0;
    return (x + kShift) - kShift;
}

int roundHalfEven(double x) {
    return static_cast<int>(nearestWhole(x));
}

// The interval `d` in whole steps, round(d / 0.01) with halves to even. The product d x 100
// lies within 1e-12 of that quotient for any interval considered here, so both round alike
// unless they sit within a hair of a half step; only then is the slower division needed.
int stepsOf(double d) {
    constexpr double kShift = 6755399441055744.0;
    const double y = d * 100;
    const double nearest = (y + kShift) - kShift;
    if (std::fabs(std::fabs(y - nearest) - 0.5) < 1e-6) {
        return roundHalfEven(d / kStepSeconds);
    }
    return static_cast<int>(nearest);
}

// sums[g] = w[starts[g]] + w[starts[g] + 1] + ... + w[n - 1], added in that order, for
// ascending starts. Four sums at a time run side by side: one sum alone waits for each
// addition to finish before the next, four keep the adder busy with the same additions.
void suffixSums(const double* w, int n, const int* starts, std::size_t count, double* sums) {
    std::size_t g = 0;
    for (; g + 4 <= count; g += 4) {
        double s0 = 0;
        double s1 = 0;
        double s2 = 0;
        double s3 = 0;
        int m = starts[g];
        for (; m < starts[g + 1]; ++m) {
            s0 += w[m];
        }
        for (; m < starts[g + 2]; ++m) {
            s0 += w[m];
            s1 += w[m];
        }
        for (; m < starts[g + 3]; ++m) {
            s0 += w[m];
            s1 += w[m];
            s2 += w[m];
        }
        for (; m < n; ++m) {
            s0 += w[m];
            s1 += w[m];
            s2 += w[m];
            s3 += w[m];
        }
        sums[g] = s0;
        sums[g + 1] = s1;
        sums[g + 2] = s2;
        sums[g + 3] = s3;
    }
    for (; g < count; ++g) {
        double sum = 0;
        for (int m = starts[g]; m < n; ++m) {
            sum += w[m];
        }
        sums[g] = sum;
    }
}

double lagSeconds(int lagIndex) {
    return (kShortestLagSteps + lagIndex) * kStepSeconds;
}

}  // namespace

RepetitionEstimate::RepetitionEstimate()
    : weight_(kTypicalHits),
      lastCountedLag_(kTypicalHits),
      steps_(kTypicalHits),
      weightMemo_(kWeightMemoSlots, {std::nan(""), 0.0}),
      matched_(kMaxLags),
      nearScores_(kMaxLags),
      nearValues_(kLongestChosenSteps - kShortestLagSteps + 4) {
    starts_.reserve(kTypicalHits);
    startSums_.reserve(kTypicalHits);
    groups_.reserve(kTypicalHits + 1);
}

void RepetitionEstimate::weighHits(std::span<const double> times, double now) {
    // Hits of one frame share a time across voices, so each round needs far fewer
    // exponentials than hits. The memo only ever returns the value for that exact time.
    if (now != memoNow_) {
        memoNow_ = now;
        for (auto& slot : weightMemo_) {
            slot.time = std::nan("");
        }
    }
    MemoSlot* const memo = weightMemo_.data();
    double* const weight = weight_.data();
    for (std::size_t k = 0; k < times.size(); ++k) {
        const double time = times[k];
        const double framesAgo = (now - time) * 100;
        if (framesAgo >= 0 && framesAgo < static_cast<double>(kWeightMemoSlots)) {
            MemoSlot& slot = memo[static_cast<std::size_t>(framesAgo)];
            if (slot.time != time) {
                slot = {time, std::exp(-(now - time) / kRecencySeconds)};
            }
            weight[k] = slot.weight;
        } else {
            weight[k] = std::exp(-(now - time) / kRecencySeconds);
        }
    }
}

[[gnu::always_inline]] inline RepetitionEstimate::Result RepetitionEstimate::estimate(
    std::span<const double> times, double now, double windowSeconds) {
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
        lastCountedLag_.resize(times.size());
        steps_.resize(times.size());
    }
    weighHits(times, now);

    // A hit is counted for a lag when its partner one lag earlier would still lie in the
    // window. The thresholds rise with the lag, so each hit is counted up to some lag and the
    // counted hits of a lag are a suffix of the hits.
    const double windowStart = now - windowSeconds;
    const auto counts = [&](double t, int i) { return t >= now - windowSeconds + lagSeconds(i); };
    for (int k = 0; k < hitCount; ++k) {
        const double t = times[static_cast<std::size_t>(k)];
        const double steps = std::clamp((t - windowStart) * 100, 0.0, 1000.0);
        int last = std::clamp(static_cast<int>(steps) - kShortestLagSteps, -1, lagCount - 1);
        // The guess may be a step off either way; settle it with the exact comparison.
        while (last + 1 < lagCount && counts(t, last + 1)) {
            ++last;
        }
        while (last >= 0 && !counts(t, last)) {
            --last;
        }
        lastCountedLag_[static_cast<std::size_t>(k)] = last;
    }
    // Each lag's counted weights are summed from its first counted hit on; the hits where a
    // new lag starts counting begin a sum each.
    starts_.clear();
    int filled = -1;
    for (int k = 0; k < hitCount && filled < lagCount - 1; ++k) {
        const int last = lastCountedLag_[static_cast<std::size_t>(k)];
        if (last > filled) {
            starts_.push_back(k);
            filled = last;
        }
    }
    // Per start its count, sum, reciprocal and the longest lag it counts for, and after the
    // last one a group that counts nothing, for the lags no hit counts for. A group covers
    // the lags after the previous group's longest up to its own.
    const std::size_t groups = starts_.size();
    groups_.resize(groups + 1);
    startSums_.resize(groups);
    suffixSums(weight_.data(), hitCount, starts_.data(), groups, startSums_.data());
    for (std::size_t g = 0; g < groups; ++g) {
        const int k = starts_[g];
        const double sum = startSums_[g];
        const int last = lastCountedLag_[static_cast<std::size_t>(k)];
        groups_[g] = {hitCount - k, sum, 1 / std::max(sum, 1e-9), last};
    }
    groups_[groups] = {0, 0.0, 1 / 1e-9, lagCount - 1};
    std::fill(matched_.begin(), matched_.begin() + lagCount, 0.0);

    // The interval of two hits in whole steps. Hits usually sit on one grid of hundredths
    // (the analysis frames, shifted by a fixed offset): when every hit's offset from its
    // nearest hundredth lies within 0.4 of a step of every other's, each interval rounds to
    // the difference of the hits' step counts.
    bool onOneGrid = hitCount > 0;
    double lowestOffset = 0;
    double highestOffset = 0;
    for (int k = 0; k < hitCount && onOneGrid; ++k) {
        const double y = times[static_cast<std::size_t>(k)] * 100;
        if (!(std::fabs(y) < 1e12)) {
            onOneGrid = false;
            break;
        }
        const double nearest = nearestWhole(y);
        lowestOffset = k == 0 ? y - nearest : std::min(lowestOffset, y - nearest);
        highestOffset = k == 0 ? y - nearest : std::max(highestOffset, y - nearest);
        steps_[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(nearest);
    }
    onOneGrid = onOneGrid && highestOffset - lowestOffset < 0.4;
    // Hits of one voice lie at least 8 steps apart; then the tolerance bands of one hit's
    // partners are disjoint.
    bool apart = onOneGrid;
    for (int k = 1; k < hitCount && apart; ++k) {
        apart = steps_[static_cast<std::size_t>(k)] - steps_[static_cast<std::size_t>(k - 1)] >
                2 * kToleranceSteps;
    }

    // Pair each hit with its earlier partners from the nearest: intervals only grow, so the
    // lags they mark only rise and each (hit, lag) match is added once, in ascending hit order
    // per lag. Partners nearer than the shortest interval or beyond the longest are skipped
    // by two indices that only move forward.
    const double longestInterval = longest * kStepSeconds + 0.03;
    int nearEnd = 0;  // partners before it are more than the shortest interval back
    int farStart = 0;  // partners from it on are less than the longest interval back
    int firstWhole = 0;  // the first hit at most the highest lag's whole band back
    for (int k = 0; k < hitCount; ++k) {
        const double tk = times[static_cast<std::size_t>(k)];
        // Each index usually moves by none or one: that first step is taken without a branch,
        // which would guess wrong about every other hit.
        const auto isNear = [&](int j) {
            return j < k && kShortestInterval < tk - times[static_cast<std::size_t>(j)];
        };
        const auto isFar = [&](int j) {
            return j < k && !(tk - times[static_cast<std::size_t>(j)] < longestInterval);
        };
        nearEnd += isNear(nearEnd) ? 1 : 0;
        while (isNear(nearEnd)) {
            ++nearEnd;
        }
        farStart += isFar(farStart) ? 1 : 0;
        while (isFar(farStart)) {
            ++farStart;
        }
        const double wk = weight_[static_cast<std::size_t>(k)];
        const int lastCounted = lastCountedLag_[static_cast<std::size_t>(k)];
        int highestMarked = -1;
        const std::int64_t sk = steps_[static_cast<std::size_t>(k)];
        if (apart) {
            // Bands of different partners never share a lag: each is added whole or clipped
            // to the lags that exist and count the hit, in the same order as below.
            const int highest = std::min(lastCounted, lagCount - 1);
            double* const matched = matched_.data();
            const std::int64_t* const steps = steps_.data();
            const auto lowOf = [&](int j) {
                return static_cast<int>(sk - steps[j]) - kToleranceSteps - kShortestLagSteps;
            };
            // The partners' intervals rise as j falls, so their bands come in three runs:
            // clipped below the shortest lag, whole, then clipped above the highest.
            int j = nearEnd - 1;
            for (; j >= farStart && lowOf(j) < 0; --j) {
                for (int i = 0; i <= std::min(lowOf(j) + 2 * kToleranceSteps, highest); ++i) {
                    matched[i] += wk;
                }
            }
            if (j >= farStart) {
                // Whole bands end at or below the highest lag: partners at most highest + 78
                // steps back. Their steps ascend, and where the first of them lies moves little
                // from one hit to the next, so an index kept across hits finds it, and the run
                // adds without checking each partner.
                const std::int64_t reach = sk - (highest + kShortestLagSteps - kToleranceSteps);
                while (firstWhole < k && steps[firstWhole] < reach) {
                    ++firstWhole;
                }
                while (firstWhole > 0 && steps[firstWhole - 1] >= reach) {
                    --firstWhole;
                }
                const int whole = std::min(std::max(firstWhole, farStart), j + 1);
                for (; j >= whole; --j) {
                    double* band = matched + lowOf(j);
                    band[0] += wk;
                    band[1] += wk;
                    band[2] += wk;
                    band[3] += wk;
                    band[4] += wk;
                }
                for (; j >= farStart && lowOf(j) <= highest; --j) {
                    for (int i = lowOf(j); i <= highest; ++i) {
                        matched[i] += wk;
                    }
                }
            }
            continue;
        }
        for (int j = nearEnd - 1; j >= farStart; --j) {
            const int q = onOneGrid ? static_cast<int>(sk - steps_[static_cast<std::size_t>(j)])
                                    : stepsOf(tk - times[static_cast<std::size_t>(j)]);
            const int low =
                std::max(std::max(q - kToleranceSteps - kShortestLagSteps, highestMarked + 1), 0);
            const int high = std::min(q + kToleranceSteps - kShortestLagSteps, lagCount - 1);
            const int highCounted = std::min(high, lastCounted);
            if (highCounted - low == 2 * kToleranceSteps) {
                // The usual case, a full tolerance band: unrolled.
                double* band = matched_.data() + low;
                band[0] += wk;
                band[1] += wk;
                band[2] += wk;
                band[3] += wk;
                band[4] += wk;
            } else {
                for (int i = low; i <= highCounted; ++i) {
                    matched_[static_cast<std::size_t>(i)] += wk;
                }
            }
            highestMarked = std::max(highestMarked, high);
        }
    }

    // A lag's score: its matched weight over its group's, 0 where too few hits count.
    const auto scoreAt = [this](const Group& group, int i) {
        return group.count < kMinCounted
                   ? 0.0
                   : matched_[static_cast<std::size_t>(i)] / std::max(group.sum, 1e-9);
    };
    // A product with the reciprocal is within a few units in the last place of the quotient;
    // a lag whose value cannot beat the best by that much is passed over without dividing.
    // The groups' counts fall as the lag rises, so the lags that enough hits count for come
    // first: their products are taken group by group, and every later lag's is 0.
    double* const near = nearScores_.data();
    const double* const matched = matched_.data();
    int counted = 0;  // lags below it are counted by at least kMinCounted hits
    for (const Group& group : groups_) {
        if (group.count < kMinCounted) {
            break;
        }
        const double reciprocal = group.reciprocal;
        const int end = group.last + 1;
        for (int i = counted; i < end; ++i) {
            near[i] = matched[i] * reciprocal;
        }
        counted = end;
    }
    std::fill(near + counted, near + lagCount, 0.0);
    // A lag is judged with its double where the double exists and enough hits count for it:
    // kShortestLagSteps + 2 i < counted, the lags below `judgedTwice`.
    const int lastChosen = std::min(longest, kLongestChosenSteps) - kShortestLagSteps;
    const int judgedTwice = std::clamp((counted - kShortestLagSteps + 1) / 2, 0, lastChosen + 1);
    // The values are never negative; one that is not a number is never passed over, as +inf
    // is not, and +inf keeps its block from being passed over below.
    double* const nearValue = nearValues_.data();
    const auto kept = [](double value) { return std::isnan(value) ? kInfinity : value; };
    for (int i = 0; i < judgedTwice; ++i) {
        nearValue[i] = kept((near[i] + near[kShortestLagSteps + 2 * i]) / 2);
    }
    for (int i = judgedTwice; i <= lastChosen; ++i) {
        nearValue[i] = kept(near[i]);
    }
    // The last block is filled up with values that are never judged.
    const int blocksEnd = (lastChosen + 4) / 4 * 4;
    std::fill(nearValue + lastChosen + 1, nearValue + blocksEnd, 0.0);
    // A lag whose value, give or take, cannot beat the best by 1e-9 is passed over.
    const auto cannotBeat = [](double value, double best) {
        return value + 1e-15 * (1 + std::fabs(value)) < best + 0.999e-9;
    };
    // Lags are passed over four at a time when the largest of the four cannot beat the best:
    // the test rises with the value (each rounded step does), so none of the four could. The
    // others are judged one by one in ascending order. Each lag passed over is thus one the
    // one-by-one test passes over too, and a lag judged exactly that the test would have
    // passed over cannot beat the best by more than 1e-9 either, so the same lag is chosen.
    double best = -1;
    int bestIndex = -1;
    // The groups cover the lags in ascending runs: the group of a lag, and that of its
    // double, only move forward as the lag rises.
    const Group* single = groups_.data();
    const Group* twice = groups_.data();
    for (int from = 0; from < blocksEnd; from += 4) {
        const double largest = std::max(std::max(nearValue[from], nearValue[from + 1]),
                                        std::max(nearValue[from + 2], nearValue[from + 3]));
        if (cannotBeat(largest, best)) {
            continue;
        }
        for (int i = from; i < std::min(from + 4, lastChosen + 1); ++i) {
            if (cannotBeat(nearValue[i], best)) {
                continue;
            }
            while (single->last < i) {
                ++single;
            }
            double value = scoreAt(*single, i);
            if (i < judgedTwice) {
                const int doubled = kShortestLagSteps + 2 * i;
                while (twice->last < doubled) {
                    ++twice;
                }
                value = (value + scoreAt(*twice, doubled)) / 2;
            }
            if (value > best + 1e-9) {
                best = value;
                bestIndex = i;
            }
        }
    }
    if (best > 0) {
        return {best, lagSeconds(bestIndex)};
    }
    return {};
}

RepetitionEstimate::Result RepetitionEstimate::operator()(std::span<const double> times,
                                                          double now,
                                                          double windowSeconds) {
    return haveWideVectors() ? estimateWide(times, now, windowSeconds)
                             : estimatePortable(times, now, windowSeconds);
}

// The wide build adds four of a band's five weights in one instruction.
[[gnu::target("avx2")]] RepetitionEstimate::Result RepetitionEstimate::estimateWide(
    std::span<const double> times, double now, double windowSeconds) {
    return estimate(times, now, windowSeconds);
}

RepetitionEstimate::Result RepetitionEstimate::estimatePortable(std::span<const double> times,
                                                                double now,
                                                                double windowSeconds) {
    return estimate(times, now, windowSeconds);
}

}  // namespace sleevora::audio
