// links: sleevora::platform
// The generated test signals other tests rely on: lengths, onset positions, tempo changes and
// repeatability.
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sleevora::support {
namespace {

// Calls the signal generators with fixed arguments and measures the samples they return. Sizes,
// beat times and equal seeds are compared exactly, while levels that come out of floating-point
// sums get a tolerance.
TEST(SignalsTest, LengthsFollowTheRate) {
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0}) {
        EXPECT_EQ(silence(rate, 1.5).size(), static_cast<std::size_t>(rate * 1.5)) << rate;
        EXPECT_EQ(drums(rate, 2, 120).size(), static_cast<std::size_t>(rate * 2)) << rate;
        EXPECT_EQ(denseMix(rate, 2, 120).size(), static_cast<std::size_t>(rate * 2)) << rate;
    }
}

TEST(SignalsTest, ClicksStartExactlyOnTheirBeats) {
    const auto train = clickTrain(44100, 3, 120);
    const std::vector<double> expected{0, 0.5, 1, 1.5, 2, 2.5};
    EXPECT_EQ(clickTimes(3, 120), expected);
    std::vector<double> onsets;
    for (std::size_t i = 0; i < train.size(); ++i) {
        // A sample starts a click only if the 441 before it, 10 ms, are all zero; zero crossings
        // inside a click therefore do not count again. Near the start the window shrinks, and at
        // index 0 it is empty, which all_of accepts.
        const auto from = train.begin() + long(i >= 441 ? i - 441 : 0);
        const bool quietBefore =
            std::all_of(from, train.begin() + long(i), [](float x) { return x == 0; });
        if (train[i] != 0 && quietBefore) {
            onsets.push_back(static_cast<double>(i) / 44100);
        }
    }
    EXPECT_EQ(onsets, expected);
}

TEST(SignalsTest, TempoChangesMoveTheBeats) {
    const TempoSegment tempo[] = {{2, 120}, {3, 60}, {1, 240}};
    // Two seconds at 120 give 0 to 1.5, three at 60 give 2, 3 and 4, and one at 240 gives 5 to
    // 5.75. The end, 6, is not a beat.
    const std::vector<double> expected{0, 0.5, 1, 1.5, 2, 3, 4, 5, 5.25, 5.5, 5.75};
    const auto beats = beatTimes(tempo);
    ASSERT_EQ(beats.size(), expected.size());
    for (std::size_t i = 0; i < beats.size(); ++i) {
        EXPECT_NEAR(beats[i], expected[i], 1e-12) << i;
    }
    EXPECT_EQ(drums(48000, tempo, 1).size(), 6u * 48000);
}

TEST(SignalsTest, RepeatableBySeedAndBounded) {
    EXPECT_EQ(drums(48000, 2, 128, 3), drums(48000, 2, 128, 3));
    // Only the last argument, the seed, differs.
    EXPECT_NE(drums(48000, 2, 128, 3), drums(48000, 2, 128, 4));
    const auto mix = denseMix(44100, 4, 100, 5);
    EXPECT_TRUE(std::all_of(mix.begin(), mix.end(), [](float x) { return std::fabs(x) <= 1; }));
    const auto noise = whiteNoise(48000, 1, 0.25f, 9);
    EXPECT_TRUE(
        std::all_of(noise.begin(), noise.end(), [](float x) { return std::fabs(x) <= 0.25f; }));
    // A tone's peak is its amplitude.
    const auto sine = tone(48000, 0.1, 1000, 0.5f);
    EXPECT_NEAR(*std::max_element(sine.begin(), sine.end()), 0.5f, 1e-4f);
}

TEST(SignalsTest, PinkNoiseHasItsLevelAndLeansToTheBass) {
    const auto pink = pinkNoise(48000, 2, -47, 3);
    double power = 0;
    double slope = 0;
    for (std::size_t i = 0; i < pink.size(); ++i) {
        // Summed in double, so that many tiny squares do not lose precision.
        power += double(pink[i]) * double(pink[i]);
        if (i > 0) {
            const double d = double(pink[i]) - double(pink[i - 1]);
            slope += d * d;
        }
    }
    // The level is the mean square in decibels, so -47 means a mean square of about 2e-5.
    EXPECT_NEAR(10 * std::log10(power / double(pink.size())), -47, 0.01);
    // White noise has twice its power in its first difference; pink noise far less.
    EXPECT_LT(slope / power, 0.5);
    EXPECT_EQ(pinkNoise(48000, 1, -47, 3), pinkNoise(48000, 1, -47, 3));
}

}  // namespace
}  // namespace sleevora::support
