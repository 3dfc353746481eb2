#include "linux/PipeWireCycle.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace sleevora::linux_qt {

void CycleEstimate::add(std::optional<double> seconds) {
    if (seconds && (!shortest_ || *seconds < *shortest_)) {
        shortest_ = seconds;
    }
}

std::optional<double> CycleEstimate::frames(double rate) const {
    if (!shortest_ || !(rate > 0)) {
        return std::nullopt;
    }
    double wanted = std::clamp(*shortest_ * rate, kMinFrames, kMaxFrames);
    // The largest power of two not above it; a hair of rounding in the rate's conversion
    // (441/44100 at 48 kHz is 480 exactly, 1024/48000 must stay 1024) is not a frame short.
    return std::exp2(std::floor(std::log2(wanted) + 1e-9));
}

std::optional<double> nodeLatencySeconds(std::string_view value) {
    auto slash = value.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    auto whole = [](std::string_view digits) -> std::optional<std::uint32_t> {
        std::uint32_t n = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            n == 0) {
            return std::nullopt;
        }
        return n;
    };
    std::optional<std::uint32_t> frames = whole(value.substr(0, slash));
    std::optional<std::uint32_t> rate = whole(value.substr(slash + 1));
    if (!frames || !rate) {
        return std::nullopt;
    }
    return static_cast<double>(*frames) / static_cast<double>(*rate);
}

}  // namespace sleevora::linux_qt
