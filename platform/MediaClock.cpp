/*
 * Joins CLOCK_MONOTONIC's seconds and nanoseconds into one double: 2 s and 500,000,000 ns give
 * 2.5.
 */
#include "platform/MediaClock.h"

#include <ctime>

namespace sleevora::platform {

double MonotonicClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace sleevora::platform
