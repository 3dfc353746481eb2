// links: sleevora::rhythm
#include "rhythm/SectionPulse.h"
#include "tests/support/RhythmSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sleevora::rhythm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Pace = SectionPulse::Pace;

std::vector<double> grid(double first, double period, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(first + i * period);
    }
    return out;
}

TEST(OctaveDistance, FoldsOctavesAndIsTotal) {
    struct Case {
        double a, b, expected, tolerance;
    };
    const Case cases[] = {
        {0.5, 0.25, 0, 1e-12},
        {0.5, 1.0, 0, 1e-12},
        {0.5, 0.5, 0, 1e-12},
        {0.6, 0.4, 1 - std::log2(1.5), 1e-12},  // 3:2
        {0.4, 0.798, std::log2(0.8 / 0.798), 1e-12},
        {0.0, 0.5, 0.5, 0},  // no relation
        {kNaN, 0.5, 0.5, 0},
        {0.5, kInf, 0.5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(SectionPulse::octaveDistance(c.a, c.b), c.expected, c.tolerance)
            << c.a << " vs " << c.b;
    }
    EXPECT_LT(SectionPulse::octaveDistance(0.5, 0.515), std::log2(1.03));
    EXPECT_GT(SectionPulse::octaveDistance(0.5, 0.516), std::log2(1.03));
}

TEST(TempoCurve, FlatEnvelopeScoresNothing) {
    SectionPulse::Envelope env{};
    for (auto& slot : env) {
        slot = {3, 3, 3, 3};
    }
    const auto est = SectionPulse::tempoCurve(env, 0, 400);
    for (double c : est.curve) {
        EXPECT_EQ(c, 0);
    }
    EXPECT_EQ(est.period, 0.4);
    EXPECT_EQ(est.strength, 0);
}

TEST(TempoCurve, FindsTheBeatOfAPulseTrain) {
    struct Case {
        double periodFrames;
        int envN;
        double expected;  // best period, seconds
    };
    const Case cases[] = {
        {50, 400, 0.5},
        {60, 400, 0.6},
        {44, 400, 0.44},
        {50, 250, 0.5},
        {25, 400, 0.5},  // 0.25 s lies below the grid: the octave above is found
    };
    for (const auto& c : cases) {
        const auto env = support::pulseEnvelope(c.periodFrames);
        const auto est = SectionPulse::tempoCurve(env, c.envN % 400, c.envN);
        EXPECT_NEAR(est.period, c.expected, 0.0021) << c.periodFrames << " frames";
        EXPECT_GT(est.strength, 0.3);
        for (double v : est.curve) {
            ASSERT_TRUE(std::isfinite(v));
        }
    }
}

TEST(TempoCurve, ShortRingScoresEveryPeriodWithFewerHarmonics) {
    // envN 250: a 1.5 s window, so up to 0.75 s two whole periods fit, above it one. With a
    // pulse every 0.75 s the second harmonic lies outside the 152-frame lag range for all
    // periods above 0.76 s, so their "on" sums hold one term only.
    const auto env = support::pulseEnvelope(75);
    const auto est = SectionPulse::tempoCurve(env, 250, 250);
    for (double c : est.curve) {
        EXPECT_NE(c, 0);
    }
    EXPECT_NEAR(est.period, 0.75, 0.0021);
}

// The tempo curve straight from its definition: every lag summed frame by frame.
std::array<double, 200> directCurve(const SectionPulse::Envelope& env, int head, int envN) {
    const int n = std::min(envN, 400);
    std::vector<std::array<double, 4>> x(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        x[std::size_t(j)] = env[std::size_t((head - n + j + 800) % 400)];
    }
    const double v = std::min(0.6 * n / 100, 3.5);
    const int maxLag = std::min(int(std::trunc(100 * v)) + 2, n - 1);
    std::vector<double> acf(std::size_t(n), 0.0);
    for (std::size_t c = 0; c < 4; ++c) {
        double mean = 0;
        for (const auto& f : x) {
            mean += f[c];
        }
        mean /= n;
        double e = 0;
        for (const auto& f : x) {
            e += (f[c] - mean) * (f[c] - mean);
        }
        e = std::max(1e-9, e);
        for (int l = 0; l <= maxLag; ++l) {
            double sum = 0;
            for (int j = 0; j + l < n; ++j) {
                sum += (x[std::size_t(j + l)][c] - mean) * (x[std::size_t(j)][c] - mean);
            }
            acf[std::size_t(l)] += sum / e * n / (n - l) * 0.25;
        }
    }
    const auto at = [&](double lag) {
        const double i = std::trunc(lag);
        const auto k = std::size_t(i);
        return acf[k] + (acf[k + 1] - acf[k]) * (lag - i);
    };
    std::array<double, 200> curve{};
    for (std::size_t k = 0; k < 200; ++k) {
        const double period = SectionPulse::periodGrid()[k];
        double on = 0;
        double off = 0;
        for (int h = 1; h <= int(std::trunc(v / period)); ++h) {
            on += at(100 * h * period);
            off += at(100 * (h - 0.5) * period);
        }
        curve[k] = on + 0.5 * off;
    }
    return curve;
}

TEST(TempoCurve, AgreesWithTheDirectSumsForEveryRingLength) {
    // Ring lengths that leave every remainder of however many lags or frames are summed
    // together, on a noisy pulse so that every lag carries its own value.
    for (int envN : {250, 251, 252, 333, 399, 400, 900}) {
        const auto env = support::pulseEnvelope(47.3, 0.5, std::uint64_t(envN));
        const int head = (envN * 7) % 400;
        const auto est = SectionPulse::tempoCurve(env, head, envN);
        const auto expected = directCurve(env, head, envN);
        for (std::size_t k = 0; k < 200; ++k) {
            ASSERT_NEAR(est.curve[k], expected[k], 1e-12 * (1 + std::fabs(expected[k])))
                << "envN " << envN << " period " << k;
        }
    }
}

TEST(CurveAt, FoldsIntoTheGridOctave) {
    std::array<double, 200> curve{};
    for (std::size_t k = 0; k < curve.size(); ++k) {
        curve[k] = static_cast<double>(k);
    }
    struct Case {
        double x, expected;
    };
    const Case cases[] = {
        {0.2, 0}, {0.4, 0}, {1.2, 100}, {0.6, 100}, {0.601, 100.5}, {0.799, 199},
        {0.798, 199}, {1.6, 0}, {0.0, 0}, {-1, 0}, {kNaN, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(SectionPulse::curveAt(curve, c.x), c.expected, 1e-6) << c.x;
    }
}

TEST(PaceFor, HysteresisKeepsThreeBpmOfRoom) {
    struct Case {
        std::optional<Pace> previous;
        double bpm;
        Pace expected;
    };
    const Case cases[] = {
        {std::nullopt, 124, Pace::mid},   {Pace::fast, 124, Pace::fast},
        {Pace::fast, 122, Pace::mid},     {std::nullopt, 126, Pace::fast},
        {Pace::mid, 128, Pace::mid},      {Pace::mid, 128.5, Pace::fast},
        {Pace::mid, 92, Pace::mid},       {Pace::mid, 91.9, Pace::calm},
        {Pace::calm, 97.9, Pace::calm},   {Pace::calm, 98, Pace::mid},
        {std::nullopt, 94.9, Pace::calm}, {Pace::calm, 150, Pace::fast},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SectionPulse::paceFor(c.previous, 60 / c.bpm), c.expected) << c.bpm;
    }
}

TEST(LevelThreshold, StepsWithTheTickPeriod) {
    const std::pair<double, double> cases[] = {
        {0.17, 0.85}, {0.18, 0.7}, {0.239, 0.7}, {0.24, 0.6}, {0.3, 0.55}, {0.8, 0.55}};
    for (const auto& [p, expected] : cases) {
        EXPECT_EQ(SectionPulse::levelThreshold(p), expected) << p;
    }
}

class FollowerPrimitives : public ::testing::Test {
protected:
    audio::VoiceFollower f{48000};
    std::size_t broadband() const { return static_cast<std::size_t>(f.voiceCount - 1); }
};

TEST_F(FollowerPrimitives, SupportVoicesRankTheScoresAndKeepTheFollowedVoice) {
    f.smoothed.assign(f.smoothed.size(), 0);
    f.smoothed[10] = 0.5;
    f.smoothed[3] = 0.5;  // tie: the lower index first
    f.smoothed[20] = 0.2;
    f.smoothed[30] = 0.1;
    f.current = 30;
    EXPECT_EQ(SectionPulse::supportVoices(f), (std::vector<int>{30, 3, 10}));
    f.current = 20;
    EXPECT_EQ(SectionPulse::supportVoices(f), (std::vector<int>{3, 10, 20}));

    std::vector<double> raw(f.smoothed.size(), 0);
    raw[40] = 1;
    raw[3] = 0.9;
    raw[41] = kNaN;  // ranks below every number
    f.rawScore = raw;
    EXPECT_EQ(SectionPulse::supportVoices(f), (std::vector<int>{3, 10, 20, 40}));

    // Vanished scores leave only the followed voice.
    f.smoothed.assign(f.smoothed.size(), 0);
    f.rawScore.reset();
    f.current = 7;
    EXPECT_EQ(SectionPulse::supportVoices(f), (std::vector<int>{7}));
}

TEST_F(FollowerPrimitives, RecentHitsMergeNeighboursAcrossVoices) {
    f.smoothed.assign(f.smoothed.size(), 0);
    f.smoothed[5] = 1;
    f.current = static_cast<int>(broadband());
    f.hitTimes[5] = {1.0, 10.0, 10.04, 11.0};
    f.hitTimes[broadband()] = {10.02, 10.5, 11.031};
    f.hitTimes[6] = {10.7};  // not a support voice
    // 10.00, 10.02 and 10.04 chain into the first; 11.0 and 11.031 are 31 ms apart.
    EXPECT_EQ(SectionPulse::recentHits(f, 12, 3), (std::vector<double>{10.0, 10.5, 11.0, 11.031}));
    EXPECT_TRUE(SectionPulse::recentHits(f, 100, 3).empty());
}

TEST_F(FollowerPrimitives, SupportedLooksForAHitWithinTheTolerance) {
    f.current = 12;
    f.hitTimes[12] = {4.0, 5.0};
    f.hitTimes[broadband()] = {6.0};
    const std::pair<double, bool> cases[] = {
        {5.0, true},  {5.035, true}, {4.965, true}, {5.036, false},
        {4.5, false}, {6.03, true},  {7.0, false},
    };
    for (const auto& [t, expected] : cases) {
        EXPECT_EQ(SectionPulse::supported(f, t), expected) << t;
    }
}

TEST(GridCoverage, WeighsRecentBeatsAndNeedsBeats) {
    const auto hits = grid(0, 0.5, 21);  // 0 .. 10 s
    EXPECT_DOUBLE_EQ(SectionPulse::gridCoverage(hits, 0, 0.5, 10, 6), 1);
    EXPECT_DOUBLE_EQ(SectionPulse::gridCoverage(hits, 0.0349, 0.5, 10, 6), 1);
    EXPECT_EQ(SectionPulse::gridCoverage(hits, 0.0351, 0.5, 10, 6), 0);
    EXPECT_EQ(SectionPulse::gridCoverage(hits, 0, 0.5, 10, 0.04), 0);  // no beat in range
    EXPECT_EQ(SectionPulse::gridCoverage({}, 0, 0.5, 10, 6), 0);
    EXPECT_EQ(SectionPulse::gridCoverage(hits, 0, 0, 10, 6), 0);
    // Every other beat of a 0.25 s grid is hit; the weights favour recent beats, but with
    // alternating beats the share stays close to a half.
    const double half = SectionPulse::gridCoverage(hits, 0, 0.25, 10, 6);
    EXPECT_GT(half, 0.45);
    EXPECT_LT(half, 0.55);
    // Only the newest two seconds hit: recent beats weigh more than their count share.
    const auto late = grid(8, 0.5, 5);
    const double lateShare = SectionPulse::gridCoverage(late, 0, 0.5, 10, 6);
    EXPECT_GT(lateShare, 4.0 / 12);
}

TEST(FitPhase, LandsOnAnExactGrid) {
    struct Case {
        double offset, period;
    };
    const Case cases[] = {{0.0, 0.5}, {0.123, 0.5}, {0.37, 0.4}, {0.05, 0.25}, {0.7, 0.8}};
    for (const auto& c : cases) {
        const auto hits = grid(c.offset + 20 * c.period, c.period, 30);
        const double now = hits.back() + 0.1;
        const auto fit = SectionPulse::fitPhase(hits, c.period, now, 6);
        ASSERT_TRUE(fit);
        const double off = std::remainder(fit->anchor - c.offset, c.period);
        EXPECT_NEAR(off, 0, 1e-9) << c.offset;
        EXPECT_DOUBLE_EQ(fit->coverage, 1);
    }
    EXPECT_FALSE(SectionPulse::fitPhase({1.0, 1.5}, 0.5, 2, 6));
    EXPECT_FALSE(SectionPulse::fitPhase(grid(0, 0.5, 8), 0, 4, 6));
}

TEST(FitPhase, AveragesJitterAndIgnoresOutliers) {
    std::vector<double> hits;
    for (int i = 0; i < 12; ++i) {
        hits.push_back(10 + 0.5 * i + (i % 2 == 0 ? 0.01 : -0.01));
    }
    hits.push_back(12.25);  // off-beat outlier, 250 ms away from every tick
    std::sort(hits.begin(), hits.end());
    const auto fit = SectionPulse::fitPhase(hits, 0.5, 16, 6);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(std::remainder(fit->anchor, 0.5), 0, 0.003);
    EXPECT_DOUBLE_EQ(fit->coverage, 1);
}

TEST(FitPhase, BinCountsRoundHalvesToEven) {
    // Four ticks per beat of 0.75 s: 37.5 bins become 38 (truncating gives 37); per beat of
    // 0.73 s: 36.5 bins become 36 (halves away from zero give 37). Scattered hits make the
    // histogram's bins show in the anchor.
    struct Case {
        double beat;
        std::vector<double> hits;
        double anchor;
        double coverage;
    };
    const Case cases[] = {
        {0.75, {17.485, 17.521, 17.523, 17.68, 18.25, 19.608}, 0.0778640949099891,
         0.2510678431592044},
        {0.73, {17.619, 18.12, 18.15, 18.393, 18.439, 19.635}, 0.10889700397098956,
         0.2481498785249911},
    };
    for (const auto& c : cases) {
        const auto fit = SectionPulse::fitPhase(c.hits, c.beat / 4, 20, 3);
        ASSERT_TRUE(fit) << c.beat;
        EXPECT_NEAR(fit->anchor, c.anchor, 1e-12) << c.beat;
        EXPECT_NEAR(fit->coverage, c.coverage, 1e-12) << c.beat;
    }
}

TEST(ChooseLevel, FinestPassingLevelWins) {
    struct Case {
        double hitPeriod, beat;
        double currentM;
        bool fresh;
        std::optional<double> expectedM;
    };
    const Case cases[] = {
        {0.5, 0.5, 0, true, 1},      // hits on the beat only: m 2 covers half
        {0.25, 0.5, 0, true, 2},     // eighths pass at m 2
        {0.6, 0.3, 0, true, 0.5},    // beat 0.3: tries 0.6 (m 0.5) and 0.3; 0.15 skipped
        {0.1, 0.3, 0, true, 1},      // 0.1 and 0.075 are skipped: the 0.3 grid passes
        {0.2, 0.6, 0, true, 3},      // triplets of a 0.6 s beat
        {0.17, 0.51, 0, true, 1},    // triplets of 0.51 s would be 0.17 s: skipped
    };
    for (const auto& c : cases) {
        const auto hits = grid(10, c.hitPeriod, static_cast<int>(std::lround(6 / c.hitPeriod)));
        const auto lvl = SectionPulse::chooseLevel(hits, c.currentM, c.fresh, c.beat,
                                                   hits.back() + 0.06, 6);
        ASSERT_EQ(lvl.has_value(), c.expectedM.has_value()) << c.hitPeriod << " " << c.beat;
        if (lvl) {
            EXPECT_EQ(lvl->m, *c.expectedM) << c.hitPeriod << " " << c.beat;
            EXPECT_DOUBLE_EQ(lvl->p, c.beat / lvl->m);
        }
    }
}

TEST(ChooseLevel, WeakGridsNeedTheBonusOfTheLevelInUse) {
    // Beats 0 .. 40 of a 0.5 s grid, hit where `keep` says; the last beat is never hit.
    auto pattern = [](int every) {
        std::vector<double> hits;
        for (int i = 0; i < 40; ++i) {
            if (i % every == 0) {
                hits.push_back(10 + 0.5 * i);
            }
        }
        return hits;
    };
    const double now = 10 + 0.5 * 40 + 0.06;

    // Every other beat: about 0.46, below every threshold, but the coarsest candidate is
    // returned at 0.35 or more.
    const auto halves = pattern(2);
    const auto lvl = SectionPulse::chooseLevel(halves, 0, true, 0.5, now, 6);
    ASSERT_TRUE(lvl);
    EXPECT_EQ(lvl->m, 1);
    EXPECT_GT(lvl->coverage, 0.35);
    EXPECT_LT(lvl->coverage, 0.55);

    // Every third beat: about 0.33, enough only for the level in use on a later call.
    const auto thirds = pattern(3);
    const auto fit = SectionPulse::fitPhase(thirds, 0.5, now, 6);
    ASSERT_TRUE(fit);
    ASSERT_GE(fit->coverage, 0.27);
    ASSERT_LT(fit->coverage, 0.35);
    EXPECT_FALSE(SectionPulse::chooseLevel(thirds, 0, true, 0.5, now, 6));
    EXPECT_FALSE(SectionPulse::chooseLevel(thirds, 1, true, 0.5, now, 6));
    EXPECT_FALSE(SectionPulse::chooseLevel(thirds, 2, false, 0.5, now, 6));
    EXPECT_TRUE(SectionPulse::chooseLevel(thirds, 1, false, 0.5, now, 6));
}

}  // namespace
}  // namespace sleevora::rhythm
