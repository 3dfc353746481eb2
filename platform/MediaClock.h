#pragma once

namespace sleevora::platform {

// Media time: monotonic seconds shared by every timestamp that crosses a module boundary.
// Any thread may call now(); implementations are stateless or internally synchronised.
class MediaClock {
public:
    virtual ~MediaClock() = default;
    virtual double now() const = 0;
};

// CLOCK_MONOTONIC in seconds.
class MonotonicClock final : public MediaClock {
public:
    double now() const override;
};

}  // namespace sleevora::platform
