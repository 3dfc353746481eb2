// links: sleevora::audio
#include "audio/DecimalLog.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sleevora::audio {
namespace {

// Compares decimalLog with std::log10 by bit pattern, so a difference in the last bit or in the
// sign of zero counts. One test sweeps a contiguous run of floats; the other probes zeros,
// extremes, infinity and invalid input.
TEST(DecimalLogTest, EqualsTheLibraryOnEveryFloatOfTheMagnitudeRange) {
    // All 2^27 floats from 2^-10 to 2^14, and a little beyond at both ends, where the
    // library's own function answers.
    const auto first = std::bit_cast<std::uint32_t>(0x1p-10f) - 1000;
    const auto last = std::bit_cast<std::uint32_t>(0x1p14f) + 1000;
    std::uint64_t differ = 0;
    float firstDiffering = 0;
    // Among positive floats, adding one to the bits gives the next larger value, so the loop skips
    // none.
    for (std::uint32_t u = first; u < last; ++u) {
        const float x = std::bit_cast<float>(u);
        if (std::bit_cast<std::uint32_t>(decimalLog(x)) !=
            std::bit_cast<std::uint32_t>(std::log10(x))) {
            firstDiffering = differ == 0 ? x : firstDiffering;
            ++differ;
        }
    }
    EXPECT_EQ(differ, 0u) << "first at " << firstDiffering;
}

TEST(DecimalLogTest, AnswersOutsideTheRangeAsTheLibraryDoes) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (float x : {0.0f, -0.0f, 1e-30f, 0x1p-10f, 0x1p14f, 1e30f, 3e38f, kInf, -1.0f}) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(decimalLog(x)),
                  std::bit_cast<std::uint32_t>(std::log10(x)))
            << x;
    }
    // NaN is unequal even to itself, so only its kind is checked.
    EXPECT_TRUE(std::isnan(decimalLog(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace sleevora::audio
