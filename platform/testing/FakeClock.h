#pragma once

#include <atomic>

#include "platform/MediaClock.h"

namespace sleevora::platform::testing {

// Media time that moves only when a test moves it.
class FakeClock final : public MediaClock {
public:
    explicit FakeClock(double start = 1000.0) : now_(start) {}
    double now() const override { return now_.load(); }
    void set(double t) { now_.store(t); }
    void advance(double seconds) { now_.store(now_.load() + seconds); }

private:
    std::atomic<double> now_;
};

}  // namespace sleevora::platform::testing
