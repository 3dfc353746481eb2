#pragma once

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
    std::vector<double> weight_;   // per hit
    std::vector<double> matched_;  // per lag: weight of counted hits matching it
    std::vector<int> first_;       // per lag: the first counted hit
    std::vector<int> count_;       // per lag
    std::vector<double> score_;    // per lag
};

}  // namespace sleevora::audio
