#include "linux/CaptureClock.h"

namespace sleevora::linux_qt {

double CaptureClock::add(double arrival, std::uint64_t frames) {
    position_ += frames;
    double elapsed = static_cast<double>(position_) / rate_;
    double start = arrival - elapsed;
    // The earliest start is the stream's; a later one by more than a pause belongs to a
    // stream that lost that much time.
    if (!earliest_.empty() && (arrival - lastArrival_ > kGapSeconds ||
                               start - earliest_.front().start > kPauseSeconds)) {
        earliest_.clear();
    }
    lastArrival_ = arrival;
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
