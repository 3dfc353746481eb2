#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace sleevora::audio {

// How regularly a voice's hits repeat and at which lag: for ascending hit times inside an
// analysis window, the share of recent (recency-weighted) hits that have an earlier hit one
// lag before them, give or take 0.02 s, over lags of 0.80 s to 2.20 s in 0.01 s steps, each
// lag also judged together with its double. The shortest of nearly equal lags wins.
//
// The working arrays are sized at construction for a full window of hits and reused; they
// grow only for an unusually long list. Not thread-safe: it lives with its follower on the
// analysis queue.
//
//     RepetitionEstimate estimate;
//     auto [repetition, lagSeconds] = estimate(times, now, windowSeconds);
class RepetitionEstimate {
public:
    struct Result {
        double repetition = 0;  // 0 to 1
        double lagSeconds = 0;  // 0 when the hits show no repetition
        bool operator==(const Result&) const = default;
    };

    RepetitionEstimate();

    // `times` ascending; `now` the analysis-clock time; `windowSeconds` the window they lie in.
    Result operator()(std::span<const double> times, double now, double windowSeconds);

private:
    struct MemoSlot {
        double time;
        double weight;
    };

    // The estimate itself, built for processors with 256-bit vectors and for any other.
    Result estimate(std::span<const double> times, double now, double windowSeconds);
    Result estimateWide(std::span<const double> times, double now, double windowSeconds);
    Result estimatePortable(std::span<const double> times, double now, double windowSeconds);
    // weight_[k] = the recency weight of times[k] at `now`, exp(-(now - time) / 3).
    void weighHits(std::span<const double> times, double now);

    std::vector<double> weight_;        // per hit
    std::vector<int> lastCountedLag_;   // per hit: the longest lag that counts it
    std::vector<std::int64_t> steps_;   // per hit: its time in whole hundredths
    std::vector<MemoSlot> weightMemo_;  // recency weights at `memoNow_`, by frames ago
    double memoNow_ = std::nan("");
    std::vector<double> matched_;       // per lag: weight of counted hits matching it
    std::vector<double> nearScores_;    // per lag: matched weight x its group's reciprocal
    std::vector<double> nearValues_;    // per lag that may be chosen: its value, give or take
    // The hits counted for a lag are those from some start on: per start their count, weight,
    // 1 / max(weight, 1e-9) and the longest lag that counts them.
    struct Group {
        int count;
        double sum;
        double reciprocal;
        int last;
    };
    std::vector<int> starts_;               // hits from which a longer lag starts counting
    std::vector<double> startSums_;         // per start: weight of the hits from it on
    std::vector<Group> groups_;             // per start, then one that counts nothing
};

}  // namespace sleevora::audio
