// links: sleevora::rhythm
#include "rhythm/LaggedSums.h"
#include "platform/RandomSource.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace sleevora::rhythm {
namespace {

// Each sum written out as it reads: the even frames, then separately the odd ones, in
// ascending order. Every form must give exactly these values, bit for bit.
LaggedSums plainSums(const std::vector<double>& r, std::size_t frames, std::size_t lag) {
    LaggedSums out;
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t j = 0; j + lag < frames; ++j) {
            const double product = r[(j + lag) * 4 + c] * r[j * 4 + c];
            (j % 2 == 0 ? out.even[c] : out.odd[c]) += product;
        }
    }
    return out;
}

TEST(LaggedSumsTest, EveryFormGivesThePlainSumsBitForBit) {
    platform::SeededRandom random(77);
    // Frame counts around the four-lag and two-frame steps of the wide form, up to the full
    // envelope; lags up to the last frame.
    for (std::size_t frames : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 64u, 127u, 399u, 400u}) {
        std::vector<double> r(frames * 4);
        for (double& x : r) {
            // Values of mixed sizes and signs, so that rounding differs with the order.
            x = (static_cast<double>(random.below(2000001)) - 1000000) / 1000 *
                (random.below(4) == 0 ? 1e-6 : 1);
        }
        for (int maxLag : {0, 1, 2, 3, 4, 5, static_cast<int>(frames) - 1}) {
            if (maxLag >= static_cast<int>(frames)) {
                continue;
            }
            std::vector<LaggedSums> dispatched(static_cast<std::size_t>(maxLag) + 1);
            std::vector<LaggedSums> portable(dispatched.size());
            laggedSums(r.data(), frames, maxLag, dispatched.data());
            laggedSumsPortable(r.data(), frames, maxLag, portable.data());
            for (int lag = 0; lag <= maxLag; ++lag) {
                const auto ul = static_cast<std::size_t>(lag);
                const LaggedSums plain = plainSums(r, frames, ul);
                for (std::size_t c = 0; c < 4; ++c) {
                    SCOPED_TRACE(testing::Message() << frames << " frames, lag " << lag
                                                    << " of " << maxLag << ", channel " << c);
                    EXPECT_EQ(dispatched[ul].even[c], plain.even[c]);
                    EXPECT_EQ(dispatched[ul].odd[c], plain.odd[c]);
                    EXPECT_EQ(portable[ul].even[c], plain.even[c]);
                    EXPECT_EQ(portable[ul].odd[c], plain.odd[c]);
                }
            }
        }
    }
}

}  // namespace
}  // namespace sleevora::rhythm
