// links: sleevora::rhythm
#include "rhythm/PeakBoost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace sleevora::rhythm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PeakBoostOnset, PicksPeaksAtMostOncePer80Ms) {
    struct Case {
        const char* name;
        std::vector<double> series;
        std::vector<int> onsetFrames;  // the frame of the peak, reported one frame later
    };
    const Case cases[] = {
        {"single peak", {0, 5, 0}, {1}},
        {"second peak 5 frames later is ignored", {0, 5, 0, 0, 0, 0, 5, 0}, {1}},
        {"second peak 8 frames later counts", {0, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0}, {1, 9}},
        {"a plateau peaks on its first frame", {0, 5, 5, 0}, {1}},
        {"below the threshold", {0, 1, 0}, {}},
        {"still rising", {0, 2, 4, 6}, {}},
    };
    for (const auto& c : cases) {
        PeakBoost::Onset onset;
        std::vector<int> got;
        for (std::size_t i = 0; i < c.series.size(); ++i) {
            if (onset.update(static_cast<int>(i), c.series[i])) {
                got.push_back(static_cast<int>(i) - 1);
            }
        }
        EXPECT_EQ(got, c.onsetFrames) << c.name;
    }
}

TEST(PeakBoostOnset, ThresholdFollowsTheSlowMean) {
    // A steady level of 10 raises the threshold to about 1.5 x 10 + 1: a bump to 14 is no
    // onset, one to 20 is.
    PeakBoost::Onset onset;
    int frame = 0;
    for (; frame < 400; ++frame) {
        onset.update(frame, 10);
    }
    EXPECT_NEAR(onset.thr, 16, 0.01);
    onset.update(frame++, 14);
    EXPECT_FALSE(onset.update(frame++, 10));
    for (int i = 0; i < 10; ++i) {
        onset.update(frame++, 10);
    }
    onset.update(frame++, 20);
    EXPECT_TRUE(onset.update(frame++, 10));
}

// Feeds one quarter-second block of frames at the given power.
void feedBlock(PeakBoost& peak, double power, int frames = 25) {
    std::array<float, 20> flux{};
    for (int i = 0; i < frames; ++i) {
        peak.feed(flux, power);
    }
}

TEST(PeakBoost, FeedAccumulatesTheBlock) {
    PeakBoost peak;
    std::array<float, 20> flux{};
    flux[0] = 2;
    peak.feed(flux, 0.5);
    peak.feed(flux, 0.25);
    peak.feed(flux, 1.0);
    peak.feed(flux, kNaN);  // counted as silence
    EXPECT_EQ(peak.block.frames, 4);
    EXPECT_DOUBLE_EQ(peak.block.pow, 1.75);
    EXPECT_DOUBLE_EQ(peak.block.punch, 0.5 + 0.75);
    EXPECT_DOUBLE_EQ(peak.block.kick, 8);
    EXPECT_EQ(peak.n, 4);
}

TEST(PeakBoost, EmptyBlocksAreIgnored) {
    PeakBoost peak;
    EXPECT_FALSE(peak.evaluate());
    EXPECT_TRUE(peak.ring.empty());
}

TEST(PeakBoost, ShortQuietGapsVanishLongOnesEnterTheHistory) {
    struct Case {
        int quietBlocks;
        std::size_t ringAfterQuiet;  // committed loud blocks are 24 before the gap
        std::size_t pendingAfterQuiet;
        std::size_t histAfterLoud;   // evaluations analysed once a loud block follows
    };
    const Case cases[] = {
        {8, 24, 8, 2},   // held back, then discarded: the loud block is the second analysis
        {9, 24, 0, 3},   // all nine committed together with one analysis
        {12, 24, 0, 6},  // the long break goes on committing block by block
    };
    for (const auto& c : cases) {
        PeakBoost peak;
        for (int i = 0; i < 24; ++i) {
            feedBlock(peak, 0.1);
            peak.evaluate();
        }
        ASSERT_EQ(peak.histPow.size(), 1u);
        peak.state = true;  // the flag holds through the gap
        for (int i = 0; i < c.quietBlocks; ++i) {
            feedBlock(peak, 1e-6);
            EXPECT_TRUE(peak.evaluate());
        }
        EXPECT_EQ(peak.ring.size(), c.ringAfterQuiet) << c.quietBlocks;
        EXPECT_EQ(peak.pending.size(), c.pendingAfterQuiet) << c.quietBlocks;
        feedBlock(peak, 0.1);
        peak.evaluate();
        EXPECT_EQ(peak.histPow.size(), c.histAfterLoud) << c.quietBlocks;
        EXPECT_FALSE(peak.longBreak);
        EXPECT_TRUE(peak.pending.empty());
        // After a short gap the ring holds only loud blocks.
        const bool anyQuiet = std::any_of(peak.ring.begin(), peak.ring.end(),
                                          [](const PeakBoost::Block& b) { return b.pow < 1; });
        EXPECT_EQ(anyQuiet, c.quietBlocks >= 9) << c.quietBlocks;
    }
}

TEST(PeakBoost, HistoryIsCapped) {
    PeakBoost peak;
    for (int i = 0; i < 24; ++i) {
        feedBlock(peak, 0.1);
        peak.evaluate();
    }
    peak.histPow.assign(4800, -10);
    peak.histDrive.assign(4800, 0);
    peak.histSnare.assign(4800, 0);
    feedBlock(peak, 0.1);
    peak.evaluate();
    EXPECT_EQ(peak.histPow.size(), 4800u);
    EXPECT_EQ(peak.histDrive.size(), 4800u);
    EXPECT_EQ(peak.histSnare.size(), 4800u);
}

// A peak boost whose ring holds 24 copies of a block and whose loud history has a typical
// drive `offset` below the ring's drive; analyze() then sees delta = offset.
class PeakBoostAnalysis : public ::testing::Test {
protected:
    static PeakBoost::Block block(double power) {
        PeakBoost::Block b;
        b.frames = 25;
        b.pow = 25 * power;
        b.punch = 25 * power * 0.1;
        b.hats = 2;
        b.snares = 1;
        b.kick = 25;
        return b;
    }

    void setRing(double power) {
        peak.ring.assign(24, block(power));
    }

    double ringDrive() const { return peak.blockStats(0, 24).drive; }

    // 1000 evaluations of history: medians stay put while a test appends a few dozen more.
    void setHistory(double typicalDrive) {
        const auto stats = peak.blockStats(0, 24);
        peak.histPow.assign(1000, stats.level);
        peak.histDrive.assign(1000, typicalDrive);
        peak.histSnare.assign(1000, stats.snareRate);
        peak.maxPow = stats.level;
    }

    PeakBoost peak;
};

TEST_F(PeakBoostAnalysis, NothingButHistoryChangesBefore80LoudEvaluations) {
    setRing(0.1);
    const auto stats = peak.blockStats(0, 24);
    peak.histPow.assign(78, stats.level);
    peak.histDrive.assign(78, stats.drive - 5);
    peak.histSnare.assign(78, stats.snareRate);
    peak.maxPow = stats.level;
    peak.analyze();  // 79 loud entries
    EXPECT_TRUE(peak.run.empty());
    peak.analyze();  // 80
    EXPECT_EQ(peak.run.size(), 1u);
}

TEST_F(PeakBoostAnalysis, OnlyStretchesOfEightSecondsSetThePeak) {
    struct Case {
        int above;
        bool setsPeak;
    };
    for (const auto& c : {Case{31, false}, Case{32, true}}) {
        peak = PeakBoost();
        setRing(0.1);
        const double high = ringDrive();
        setHistory(high - 2);
        for (int i = 0; i < c.above; ++i) {
            peak.analyze();
        }
        EXPECT_EQ(peak.run.size(), static_cast<std::size_t>(c.above));
        // Typical evaluations: the ring's drive equals the history's median.
        setHistory(high);
        for (int i = 0; i < 8; ++i) {
            peak.analyze();
        }
        EXPECT_FALSE(peak.run.empty()) << "a stretch survives eight typical evaluations";
        peak.analyze();
        EXPECT_TRUE(peak.run.empty());
        EXPECT_EQ(peak.peakDrive.has_value(), c.setsPeak) << c.above;
        if (c.setsPeak) {
            EXPECT_DOUBLE_EQ(*peak.peakDrive, high);
        }
    }
}

TEST_F(PeakBoostAnalysis, SwitchesOffAfterFourBelowTypicalInARow) {
    setRing(0.1);
    const double drive = ringDrive();
    struct Case {
        std::vector<double> deltas;
        bool on;
    };
    const Case cases[] = {
        {{-0.5, -0.5, -0.5, 0}, true},
        {{-0.5, -0.5, -0.5, -0.5}, false},
        {{-0.5, -0.5, -0.5, 0, -0.5, -0.5, -0.5}, true},
    };
    for (const auto& c : cases) {
        peak.state = true;
        peak.countOff = 0;
        peak.countOn = 8;
        for (double delta : c.deltas) {
            setHistory(drive - delta);
            peak.analyze();
        }
        EXPECT_EQ(peak.state, c.on) << c.deltas.size();
        if (!c.on) {
            EXPECT_EQ(peak.countOn, 0);
        }
    }
}

TEST_F(PeakBoostAnalysis, SwitchesOnAfterEightPeakLikeEvaluations) {
    setRing(0.1);
    const double drive = ringDrive();
    const double level = peak.blockStats(0, 24).level;
    setHistory(drive - 2);
    peak.peakDrive = drive;
    peak.peakPow = level + 1;  // max(peakPow, level) is 1 dB above the typical level
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(peak.state);
        peak.analyze();
    }
    EXPECT_EQ(peak.countOn, 7);
    peak.analyze();
    EXPECT_TRUE(peak.state);

    // Without an earlier long stretch nothing counts, and the counter decays.
    peak = PeakBoost();
    setRing(0.1);
    setHistory(drive - 2);
    peak.countOn = 3;
    peak.analyze();
    EXPECT_EQ(peak.countOn, 2);
    EXPECT_FALSE(peak.state);
}

TEST(PeakBoostMedian, OddEvenAndEmpty) {
    EXPECT_EQ(PeakBoost::median({3, 1, 2}), 2);
    EXPECT_EQ(PeakBoost::median({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(PeakBoost::median({}), 0);
}

}  // namespace
}  // namespace sleevora::rhythm
