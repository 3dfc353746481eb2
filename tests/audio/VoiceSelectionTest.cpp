// links: sleevora::audio
#include "audio/RepetitionEstimate.h"
#include "audio/VoiceFollower.h"
#include "platform/RandomSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace sleevora::audio {
namespace {

// The repetition estimate written as plainly as it reads: a match flag per hit and lag, then
// one pass over all hits per lag. The follower's form must give identical results.
RepetitionEstimate::Result referenceEstimate(const std::vector<double>& t, double now, double w) {
    const double longestSteps = std::nearbyint(std::min(w - 1, 4.4) / 0.01);
    if (!(longestSteps >= 81)) {
        return {};
    }
    const int d = static_cast<int>(longestSteps);
    const int e = d - 79;
    const std::size_t c = t.size();
    std::vector<std::vector<bool>> match(c, std::vector<bool>(std::size_t(e), false));
    for (std::size_t k = 0; k < c; ++k) {
        for (std::size_t j = 0; j < c; ++j) {
            const double interval = t[k] - t[j];
            if (0.77 < interval && interval < d * 0.01 + 0.03) {
                const int q = static_cast<int>(std::nearbyint(interval / 0.01));
                for (int steps = q - 2; steps <= q + 2; ++steps) {
                    const int i = steps - 80;
                    if (i >= 0 && i < e) {
                        match[k][std::size_t(i)] = true;
                    }
                }
            }
        }
    }
    std::vector<double> weight(c);
    for (std::size_t k = 0; k < c; ++k) {
        weight[k] = std::exp(-(now - t[k]) / 3);
    }
    std::vector<int> count(std::size_t(e), 0);
    std::vector<double> score(std::size_t(e), 0);
    for (int i = 0; i < e; ++i) {
        const double lagSeconds = (80 + i) * 0.01;
        double sum = 0;
        double matched = 0;
        for (std::size_t k = 0; k < c; ++k) {
            if (t[k] >= now - w + lagSeconds) {
                count[std::size_t(i)] += 1;
                sum += weight[k];
                if (match[k][std::size_t(i)]) {
                    matched += weight[k];
                }
            }
        }
        score[std::size_t(i)] = count[std::size_t(i)] < 3 ? 0 : matched / std::max(sum, 1e-9);
    }
    double best = -1;
    int bestIndex = 0;
    for (int i = 0; i <= std::min(d, 220) - 80; ++i) {
        double value = score[std::size_t(i)];
        const int u = 80 + 2 * i;
        if (u < e && count[std::size_t(u)] > 2) {
            value = (value + score[std::size_t(u)]) / 2;
        }
        if (value > best + 1e-9) {
            best = value;
            bestIndex = i;
        }
    }
    if (best > 0) {
        return {best, (80 + bestIndex) * 0.01};
    }
    return {};
}

TEST(VoiceSelectionTest, RepetitionEstimateEqualsThePlainForm) {
    platform::SeededRandom random(2024);
    RepetitionEstimate estimate;
    int repeating = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const double now = 1.5 + 0.25 * static_cast<double>(random.below(80));
        const double window = std::min(now, 8.0);
        const auto c = static_cast<std::size_t>(random.below(trial % 10 == 0 ? 140 : 50));
        std::vector<double> times;
        const bool onGrid = trial % 2 == 0;
        const auto period = 0.3 + 0.01 * static_cast<double>(random.below(150));
        double shift = static_cast<double>(random.below(1000)) / 1000;
        for (std::size_t k = 0; k < c; ++k) {
            double t = 0;
            if (trial % 3 == 0) {
                // Mostly regular, with jitter and gaps: the case the lags are made for.
                t = now - window + period * static_cast<double>(k) +
                    0.01 * (static_cast<double>(random.below(5)) - 2);
            } else {
                t = now - window + window * static_cast<double>(random.below(1u << 30)) / (1u << 30);
            }
            if (onGrid) {
                // On the frame grid shifted by a fixed part of a frame, as hits are; or with
                // each hit a little off it (up to 0.35 of a frame, so that the intervals
                // still round to whole frames, and past); or on a grid of half frames, where
                // intervals fall on the ties of the rounding.
                switch (trial % 8) {
                    case 0:
                    case 4:
                        t = (std::round(t * 100) + shift) / 100;
                        break;
                    case 2:
                        t = (std::round(t * 100) + shift * 0.35 * (trial % 16 == 2 ? 1 : 1.3)) /
                            100;
                        shift = static_cast<double>(random.below(1000)) / 1000;
                        break;
                    default:
                        t = std::round(t * 200) / 200;
                }
            }
            if (t >= now - window && t <= now) {
                times.push_back(t);
            }
        }
        std::sort(times.begin(), times.end());
        const auto expected = referenceEstimate(times, now, window);
        const auto actual = estimate(times, now, window);
        ASSERT_EQ(actual, expected) << "trial " << trial << ", " << times.size() << " hits";
        repeating += expected.repetition > 0 ? 1 : 0;
    }
    // The sets must exercise the estimate, not only its early exits.
    EXPECT_GT(repeating, 1000);
}

TEST(VoiceSelectionTest, ALongerLagMustBeatTheBestByMoreThanAHair) {
    // Lags of 1.11 s and 1.12 s score the same but for the last bit, the longer one a hair
    // higher: the shorter one stays.
    RepetitionEstimate estimate;
    const std::vector<double> times{6.53, 8.76, 9.87, 10.93, 12.07, 13.17};
    const auto result = estimate(times, 14.25, 8);
    EXPECT_EQ(result.lagSeconds, 1.11);
    EXPECT_NEAR(result.repetition, 0.596355033524617, 1e-12);
    EXPECT_EQ(result, referenceEstimate(times, 14.25, 8));
}

struct PeriodCase {
    double period;
    double lag;
};

TEST(VoiceSelectionTest, RegularHitsGiveTheShortestLagMatchingThemAndItsDouble) {
    // 16 hits every 0.5 s fill the 8 s window; the others span it likewise.
    const PeriodCase cases[] = {{0.5, 0.99}, {1.2, 1.19}, {0.75, 1.49}, {0.4, 0.80}};
    for (const PeriodCase& c : cases) {
        SCOPED_TRACE(c.period);
        VoiceFollower f(48000);
        const double now = 10;
        for (double t = 2.25; t < now; t += c.period) {
            f.hitTimes[0].push_back(std::round(t * 100) / 100);
            f.hitStrengths[0].push_back(6);
        }
        f.selectVoice(now);
        EXPECT_NEAR(f.lag[0], c.lag, 1e-12);
        EXPECT_GT(f.repetition[0], 0.9);
        EXPECT_EQ(f.medianStrength[0], 6.0f);
    }
    // Every 0.5 s: rate 2 a second (preference 1), mean strength 6 and full repetition make a
    // score of exactly 1, weighted by the prior alone when all levels are equal.
    VoiceFollower f(48000);
    for (double t = 2.25; t < 10; t += 0.5) {
        f.hitTimes[0].push_back(t);
        f.hitStrengths[0].push_back(6);
    }
    ASSERT_EQ(f.hitTimes[0].size(), 16u);
    f.selectVoice(10);
    EXPECT_EQ(f.repetition[0], 1.0);
    ASSERT_TRUE(f.rawScore.has_value());
    EXPECT_DOUBLE_EQ((*f.rawScore)[0], f.voicePrior[0]);
    EXPECT_DOUBLE_EQ(f.smoothed[0], f.aScore * f.voicePrior[0]);
    EXPECT_EQ((*f.rawScore)[1], 0.0);
}

TEST(VoiceSelectionTest, ScoreFollowsHitRateStrengthAndLevel) {
    struct Case {
        std::string name;
        double period;
        double levelBelowLoudest;
        double expected;  // relative to the prior
    };
    // Rates below 0.8 and above 9 a second score nothing; the level weight falls by 1/30 per
    // dB to a floor of 0.2.
    const Case cases[] = {
        {"every 0.5 s", 0.5, 0, 1.0},
        {"every 1 s: rate 1", 1.0, 0, (1.0 - 0.8) / 1.2},
        {"every 0.8 s, 15 dB down", 0.8, 15, (1.25 - 0.8) / 1.2 * 0.5},
        {"every 0.5 s, 40 dB down", 0.5, 40, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceFollower f(48000);
        std::fill(f.level.begin(), f.level.end(), -20.0);
        f.level[0] = -20 - c.levelBelowLoudest;
        for (int k = 0; 2 + k * c.period < 10 - 1e-9; ++k) {
            f.hitTimes[0].push_back(2 + k * c.period);
            f.hitStrengths[0].push_back(6);
        }
        f.selectVoice(10);
        ASSERT_EQ(f.repetition[0], 1.0);
        EXPECT_NEAR((*f.rawScore)[0], c.expected * f.voicePrior[0], 1e-9);
    }
}

TEST(VoiceSelectionTest, WindowPruningAndTooFewHits) {
    VoiceFollower f(48000);
    // Before 1.5 s nothing happens at all.
    f.hitTimes[0] = {0.2, 0.4, 0.6, 0.8, 1.0};
    f.hitStrengths[0] = {1, 2, 3, 4, 5};
    f.repetition[0] = 0.5;
    f.selectVoice(1.25);
    EXPECT_EQ(f.repetition[0], 0.5);
    EXPECT_FALSE(f.rawScore.has_value());
    // At 1.5 and 1.75 s the window is too short for the shortest lag.
    for (double now : {1.5, 1.75}) {
        f.lag[0] = 0.9;
        f.repetition[0] = 0.5;
        f.selectVoice(now);
        EXPECT_EQ(f.repetition[0], 0) << now;
        EXPECT_EQ(f.lag[0], 0) << now;
        EXPECT_EQ(f.medianStrength[0], 3.0f) << now;
    }

    // Three hits in the window: no repetition, and lag and median stay as they were.
    f.hitTimes[1] = {5.0, 13.0, 15.0, 17.0};
    f.hitStrengths[1] = {1, 2, 3, 4};
    f.lag[1] = 1.1;
    f.repetition[1] = 0.7;
    f.medianStrength[1] = 5;
    // Hits more than 16.8 s old go, with their strengths; one 16.8 s old stays.
    f.hitTimes[2] = {3.0, 3.2, 20.0, 21.0, 22.0, 23.0};
    f.hitStrengths[2] = {9, 9, 1, 2, 3, 4};
    // Exactly 16.8 s old stays; the double just below goes.
    const double cut = 20.0 - 16.8;
    f.hitTimes[3] = {std::nextafter(cut, 0.0), cut, 20.0, 21.0, 22.0, 23.0};
    f.hitStrengths[3] = {9, 8, 1, 2, 3, 4};
    f.selectVoice(20.0);
    EXPECT_EQ(f.hitTimes[3], (std::vector<double>{cut, 20.0, 21.0, 22.0, 23.0}));
    EXPECT_EQ(f.hitStrengths[3], (std::vector<float>{8, 1, 2, 3, 4}));
    EXPECT_EQ(f.repetition[1], 0);
    EXPECT_EQ(f.lag[1], 1.1);
    EXPECT_EQ(f.medianStrength[1], 5.0f);
    EXPECT_EQ(f.hitTimes[2], (std::vector<double>{3.2, 20.0, 21.0, 22.0, 23.0}));
    EXPECT_EQ(f.hitStrengths[2], (std::vector<float>{9, 1, 2, 3, 4}));
    EXPECT_EQ(f.medianStrength[2], 2.5f);  // the even count takes the mean of the middle two
    f.selectVoice(20.25);
    EXPECT_EQ(f.hitTimes[2], (std::vector<double>{20.0, 21.0, 22.0, 23.0}));
    EXPECT_EQ(f.hitStrengths[2], (std::vector<float>{1, 2, 3, 4}));
    f.selectVoice(40.0);
    EXPECT_TRUE(f.hitTimes[2].empty());
    EXPECT_TRUE(f.hitStrengths[2].empty());
}

TEST(VoiceSelectionTest, SelectionRunsOnEveryTwentyFifthFrame) {
    // Clicks every 0.4 s: once the window holds enough of them to repeat, every round moves
    // the smoothed scores, and nothing else does.
    VoiceFollower f(48000);
    std::vector<float> signal(static_cast<std::size_t>(48000 * 4.2), 0.0f);
    platform::SeededRandom random(4);
    for (std::size_t at = 0; at < signal.size(); at += 19200) {
        for (std::size_t i = 0; i < 240 && at + i < signal.size(); ++i) {
            signal[at + i] = static_cast<float>(static_cast<double>(random.below(2001)) / 1000 - 1);
        }
    }
    std::vector<int> selections;
    std::vector<int> moves;
    for (std::size_t at = 0; at + 480 <= signal.size(); at += 480) {
        const std::vector<double> before = f.smoothed;
        const bool hadScores = f.rawScore.has_value();
        std::copy(f.ring.begin() + 480, f.ring.end(), f.ring.begin());
        std::copy(signal.begin() + long(at), signal.begin() + long(at) + 480, f.ring.end() - 480);
        f.processFrame();
        if (!hadScores && f.rawScore) {
            selections.push_back(f.n);
        }
        if (f.smoothed != before) {
            moves.push_back(f.n);
        }
    }
    EXPECT_EQ(selections, std::vector<int>{150});
    std::vector<int> expected;
    for (int n = 225; n <= 400; n += 25) {
        expected.push_back(n);
    }
    EXPECT_EQ(moves, expected);
}

// Switching, shown on smoothed scores set directly: with no hits every score decays by the
// same factor each round, so their ratio holds while the rounds go by.
struct SwitchCase {
    std::string name;
    int best;
    double bestScore;
    double currentScore;
    std::optional<double> switchAfter;  // seconds after the first round, or never
    bool pendingKept;
};

TEST(VoiceSelectionTest, SwitchMarginsAndHoldTimes) {
    // Voices 0 (bands 0-1) and 1 (bands 1-2) overlap; voice 10 (bands 10-11) does not.
    const SwitchCase cases[] = {
        {"overlapping, 0.30 over 0.25", 1, 0.30, 0.25, 1.0, true},
        {"overlapping, within the margin", 1, 0.27, 0.25, std::nullopt, true},
        {"separate, 0.30 over 0.25 is within the margin", 10, 0.30, 0.25, std::nullopt, true},
        {"separate, clearly better", 10, 0.36, 0.25, 3.0, false},
        {"separate, more than 1.6 times", 10, 0.41, 0.25, 0.75, false},
        {"overlapping, more than 1.6 times", 1, 0.41, 0.25, 0.75, true},
        {"current has no score", 10, 0.30, 0, 0.0, false},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceFollower f(48000);
        f.current = 0;
        f.smoothed[0] = c.currentScore;
        f.smoothed[std::size_t(c.best)] = c.bestScore;
        f.pending = {5.0};
        std::optional<double> switchedAfter;
        for (double now = 2; now <= 6; now += 0.25) {
            f.selectVoice(now);
            if (f.current != 0) {
                switchedAfter = now - 2;
                break;
            }
            if (c.switchAfter) {
                EXPECT_EQ(f.candidate, c.best);
                EXPECT_EQ(f.candidateSince, 2.0);
            } else {
                EXPECT_EQ(f.candidate, -1);
            }
        }
        EXPECT_EQ(switchedAfter, c.switchAfter);
        if (switchedAfter) {
            EXPECT_EQ(f.current, c.best);
            EXPECT_EQ(f.candidate, -1);
            EXPECT_EQ(f.pending.empty(), !c.pendingKept);
        }
    }
}

TEST(VoiceSelectionTest, OverlappingCandidatesKeepTheirWaitingTime) {
    VoiceFollower f(48000);
    f.current = 40;  // bands 3-6: separate from voices 14 to 17
    f.smoothed[40] = 0.25;
    f.smoothed[14] = 0.36;  // bands 14-15
    f.selectVoice(2);
    EXPECT_EQ(f.candidate, 14);
    EXPECT_EQ(f.candidateSince, 2.0);
    // The lead passes to voice 15 (bands 15-16), which overlaps the candidate.
    f.smoothed[15] = f.smoothed[14] * 1.05;
    f.selectVoice(2.25);
    EXPECT_EQ(f.candidate, 15);
    EXPECT_EQ(f.candidateSince, 2.0);
    // Then to voice 17 (bands 17-18), which does not: the wait starts again.
    f.smoothed[17] = f.smoothed[15] * 1.05;
    f.selectVoice(2.5);
    EXPECT_EQ(f.candidate, 17);
    EXPECT_EQ(f.candidateSince, 2.5);
    // The best voice is the followed one again: no candidate.
    f.smoothed[40] = 1;
    f.selectVoice(2.75);
    EXPECT_EQ(f.candidate, -1);
    EXPECT_EQ(f.current, 40);
}

TEST(VoiceSelectionTest, LowestIndexWinsTiesAndTinyScoresChangeNothing) {
    VoiceFollower f(48000);
    f.smoothed[30] = 0.5;
    f.smoothed[20] = 0.5;
    f.selectVoice(2);  // the current voice's score is 0: switch at once
    EXPECT_EQ(f.current, 20);

    VoiceFollower g(48000);
    g.smoothed[30] = 0.9e-6 / (1 - g.aScore);  // decays below 1e-6 in this round
    g.candidate = 5;
    g.selectVoice(2);
    EXPECT_EQ(g.current, 90);
    EXPECT_EQ(g.candidate, 5);
}

TEST(VoiceSelectionTest, NonFiniteScoresBecomeZero) {
    VoiceFollower f(48000);
    f.smoothed[3] = std::numeric_limits<double>::infinity();
    f.level[4] = std::nan("");
    f.hitTimes[4] = {2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0, 6.5, 7.0, 7.5, 8.0, 8.5, 9.0};
    f.hitStrengths[4] = std::vector<float>(15, 6.0f);
    f.selectVoice(9.5);
    EXPECT_EQ(f.smoothed[3], 0.0);
    // A level that is not a number takes the weight floor.
    EXPECT_NEAR((*f.rawScore)[4], 0.2 * (15 / 8.0 - 0.8) / 1.2 * f.repetition[4] *
                                      f.repetition[4] * f.voicePrior[4],
                1e-12);
}

TEST(VoiceSelectionTest, MedianStrengthOfLongWindowsIsTheSortedMiddle) {
    // Windows long enough to be partitioned, with runs of equal strengths, sorted either way
    // and all alike; odd and even counts.
    std::vector<std::vector<float>> lists;
    platform::SeededRandom random(7);
    for (std::size_t count : {13u, 14u, 40u, 61u, 120u}) {
        std::vector<float> shuffled;
        for (std::size_t k = 0; k < count; ++k) {
            shuffled.push_back(1 + static_cast<float>(random.below(17)) / 2);  // many ties
        }
        lists.push_back(shuffled);
        std::sort(shuffled.begin(), shuffled.end());
        lists.push_back(shuffled);
        std::reverse(shuffled.begin(), shuffled.end());
        lists.push_back(shuffled);
        lists.push_back(std::vector<float>(count, 4.5f));
    }
    for (const std::vector<float>& strengths : lists) {
        VoiceFollower f(48000);
        const double now = 10;
        for (std::size_t k = 0; k < strengths.size(); ++k) {
            f.hitTimes[0].push_back(2.5 + 7.0 * static_cast<double>(k) /
                                              static_cast<double>(strengths.size()));
        }
        f.hitStrengths[0] = strengths;
        std::vector<float> sorted = strengths;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t m = sorted.size() / 2;
        const float expected = sorted.size() % 2 == 1 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
        f.selectVoice(now);
        EXPECT_EQ(f.medianStrength[0], expected) << strengths.size();
    }
}

TEST(VoiceSelectionTest, MedianStrengthFollowsTheWindowFromRoundToRound) {
    // Hits come and leave the window between rounds, as they do while music plays; now and
    // then a kept hit's strength is changed in place, a strength is 0 or the hits are cleared,
    // after which the median must still be that of the window as it stands.
    platform::SeededRandom random(11);
    VoiceFollower f(48000);
    double next = 0.05;
    int checked = 0;
    for (int round = 0; round < 400; ++round) {
        const double now = 1.5 + 0.25 * round;
        for (; next < now; next += 0.08 + 0.01 * static_cast<double>(random.below(40))) {
            f.hitTimes[0].push_back(next);
            f.hitStrengths[0].push_back(1 + static_cast<float>(random.below(12)) / 4);
        }
        std::vector<float>& strengths = f.hitStrengths[0];
        if (round % 17 == 5 && strengths.size() > 6) {
            float& kept = strengths[strengths.size() - 4];
            kept = kept > 2 ? 0.25f : 8.0f;
        }
        if (round % 53 == 30 && !strengths.empty()) {
            strengths.back() = 0;
        }
        if (round == 250) {
            f.hitTimes[0].clear();
            strengths.clear();
        }
        f.selectVoice(now);
        const std::vector<double>& times = f.hitTimes[0];
        const auto from = std::lower_bound(times.begin(), times.end(), now - std::min(now, 8.0));
        const auto first = static_cast<std::size_t>(from - times.begin());
        if (times.size() - first < 4) {
            continue;
        }
        std::vector<float> sorted(strengths.begin() + static_cast<std::ptrdiff_t>(first),
                                  strengths.end());
        std::sort(sorted.begin(), sorted.end());
        const std::size_t m = sorted.size() / 2;
        const float expected = sorted.size() % 2 == 1 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
        ASSERT_EQ(f.medianStrength[0], expected) << "round " << round;
        ++checked;
    }
    EXPECT_GT(checked, 350);
}

}  // namespace
}  // namespace sleevora::audio
