#pragma once

#include <cstdint>
#include <deque>

namespace sleevora::linux_qt {

// When the samples of a record stream were taken, from when its reads arrive. A read comes
// when the client thread gets to it: later than the server handed the data over whenever the
// thread was held up, and then with several fragments at once. The stream's sample count is
// steady, so the earliest arrivals of the last second, less the samples they complete, fix
// the stream's start; a read that comes late is stamped when its samples were due.
//
// A source that pauses (an underrun, a suspended or idle sink, a busy server) takes no samples
// for a while, so every read after it arrives late by the whole pause, and keeps doing so. A
// held-up thread's pile does not: the samples it brings make up for the time. So a read whose
// samples, counted from the start, end more than kPauseSeconds before it arrived shows a
// source that paused, and the stream is timed afresh from it. A pile read in parts is then
// stamped late (never early) until the part that completes it. A gap of more than kGapSeconds
// between reads is a paused source whatever the samples say.
//
// One record stream, on the capture queue.
class CaptureClock {
public:
    static constexpr double kWindowSeconds = 1.0;
    static constexpr double kGapSeconds = 0.25;
    // Above the lateness of a read that is merely held up behind the cadence, and below any
    // pause worth minding (a step is shown within a 120 Hz frame).
    static constexpr double kPauseSeconds = 0.02;

    explicit CaptureClock(double rate) : rate_(rate) {}

    // `frames` more samples (gaps included) arrived at media time `arrival`: the media time at
    // which the last of them was taken, never later than `arrival`.
    double add(double arrival, std::uint64_t frames);

private:
    struct Reading {
        double arrival;
        double start;  // arrival less the stream time of the samples so far
    };
    double rate_;
    std::uint64_t position_ = 0;
    double lastArrival_ = 0;
    std::deque<Reading> earliest_;  // increasing in both arrival and start
};

}  // namespace sleevora::linux_qt
