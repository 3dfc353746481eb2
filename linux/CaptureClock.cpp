#include "linux/CaptureClock.h"

namespace sleevora::linux_qt {

double CaptureClock::add(double arrival, std::uint64_t frames) {
    if (!earliest_.empty() && arrival - lastArrival_ > kGapSeconds) {
        earliest_.clear();
        position_ = 0;
    }
    lastArrival_ = arrival;
    position_ += frames;
    double elapsed = static_cast<double>(position_) / rate_;
    double start = arrival - elapsed;
    while (!earliest_.empty() && earliest_.back().start >= start) {
        earliest_.pop_back();
    }
    earliest_.push_back({arrival, start});
    while (earliest_.front().arrival < arrival - kWindowSeconds) {
        earliest_.pop_front();
    }
    return earliest_.front().start + elapsed;
}

}  // namespace sleevora::linux_qt
