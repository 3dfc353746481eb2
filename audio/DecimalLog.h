#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace sleevora::audio {

// log10 of a spectral magnitude, the very float that the C library's log10f gives, at less
// cost: Debian's C library works it out as the natural log of the significand (brought to
// [1, 2) or, for exponents below 0, [0.5, 1)) times 1/ln 10, plus the exponent times log10 2
// split in a high and a low part, all in float arithmetic, behind a call and a wrapper. This
// is that recipe inline, around the same logf. The test compares every float from 2^-10 to
// 2^14, the whole range magnitudes reach; others go to the library itself. A C library with
// another recipe fails that test before it could change a result.
inline float decimalLog(float x) {
    constexpr std::uint32_t kLowest = 0x3a800000;   // 2^-10
    constexpr std::uint32_t kHighest = 0x46800000;  // 2^14
    const auto bits = std::bit_cast<std::uint32_t>(x);
    if (bits < kLowest || bits >= kHighest) {
        return std::log10(x);
    }
    constexpr float kInverseLn10 = 0x1.bcb7b2p-2f;  // 1 / ln 10
    constexpr float kLog2High = 0x1.3441p-2f;       // log10 2, its first 17 bits
    constexpr float kLog2Low = 0x1.a84fb6p-21f;     // log10 2 less kLog2High
    const int exponent = static_cast<int>(bits >> 23) - 127;
    const int below = exponent < 0 ? 1 : 0;
    const float significand = std::bit_cast<float>(
        (bits & 0x007fffffu) | (static_cast<std::uint32_t>(0x7f - below) << 23));
    const auto y = static_cast<float>(exponent + below);
    const float z = y * kLog2Low + kInverseLn10 * std::log(significand);
    return z + y * kLog2High;
}

}  // namespace sleevora::audio
