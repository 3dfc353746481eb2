// links: sleevora::driver sleevora::platform_testing
#include "driver/BlockAnalysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "rhythm/SectionPulse.h"

namespace sleevora::driver {
namespace {

using Cover = rhythm::SectionPulse::Cover;
using Announcement = rhythm::SectionPulse::Announcement;
using Kind = rhythm::SectionPulse::Kind;
using FollowerKind = audio::VoiceFollower::Kind;
using ::testing::ElementsAre;

// The follower's framing face: the ring and hop counter the driver fills, a frame counter.
struct FakeFollower {
    int hop = 480;
    int nfft = 1024;
    std::vector<float> ring = std::vector<float>(1024, 0.0f);
    int inFrame = 0;
    int n = 0;
    audio::VoiceInfo info{100, 400, 0.5, 0.25};

    std::vector<audio::VoiceFollower::Cover> processFrame() {
        ++n;
        return {};
    }
    audio::VoiceInfo voiceInfo() const { return info; }
};

// A tracker whose state the test sets and whose per-frame output the test scripts.
struct FakeTracker {
    using State = rhythm::SectionPulse::State;
    using Kind = rhythm::SectionPulse::Kind;
    using Cover = rhythm::SectionPulse::Cover;
    using Announcement = rhythm::SectionPulse::Announcement;

    FakeTracker(double analysisRate, platform::RandomSource&) : rate(analysisRate) {}

    std::vector<Cover> processFrame(const std::vector<audio::VoiceFollower::Cover>&,
                                    std::vector<Announcement>& announcements, double time) {
        frameTimes.push_back(time);
        return script ? script(time, announcements) : std::vector<Cover>{};
    }
    void resumeAfterGap() { ++resumes; }
    void newTrack() { ++newTracks; }
    int perBeat() const { return perBeatValue; }

    double rate;
    double speed = 2;
    FakeFollower follower;
    State state = State::search;
    double b = 0;
    double m = 0;
    double p = 0;
    int every = 1;
    int perBeatValue = 1;
    int resumes = 0;
    int newTracks = 0;
    std::vector<double> frameTimes;
    std::function<std::vector<Cover>(double, std::vector<Announcement>&)> script;
};

class BlockAnalysisTest : public ::testing::Test {
protected:
    // A block of `count` samples that ended `ago` seconds before `now`.
    AnalysisChain::Result feed(const std::vector<float>& block, double ago = 0.01,
                               double rate = 48000, int upsample = 1, double latency = 0) {
        double chunkStart = now - ago - static_cast<double>(block.size()) / rate;
        return chain.analyse(block, {chunkStart, rate, upsample, latency}, now,
                             AnalysisChain::Reporting::wanted);
    }
    std::vector<float> tail(std::size_t count) const {
        const auto& ring = chain.pulse->follower.ring;
        return {ring.end() - static_cast<std::ptrdiff_t>(count), ring.end()};
    }

    platform::SeededRandom random{1};
    BlockAnalysis<FakeTracker> chain{48000, random};
    double now = 500;
};

TEST_F(BlockAnalysisTest, FramesCarryAcrossBlocks) {
    std::vector<float> first(512);
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<float>(i) / 1000.0f;
    }
    feed(first);
    EXPECT_EQ(chain.pulse->follower.n, 1);
    EXPECT_EQ(chain.pulse->follower.inFrame, 32);
    EXPECT_THAT(tail(2), ElementsAre(0.510f, 0.511f));  // the remainder waits in the ring

    feed(std::vector<float>(447, 1.0f));
    EXPECT_EQ(chain.pulse->follower.n, 1);
    feed(std::vector<float>(1, 2.0f));  // the 448th sample completes the second frame
    EXPECT_EQ(chain.pulse->follower.n, 2);
    EXPECT_EQ(chain.pulse->follower.inFrame, 0);
    EXPECT_THAT(tail(3), ElementsAre(1.0f, 1.0f, 2.0f));
    // The second frame is the first block's last 32 samples, then the second block's.
    EXPECT_EQ(chain.pulse->follower.ring[1024 - 480], 0.480f);
    EXPECT_EQ(chain.pulse->follower.ring[1024 - 449], 0.511f);
    EXPECT_THAT(chain.pulse->frameTimes, ElementsAre(0.01, 0.02));
}

TEST_F(BlockAnalysisTest, UpsamplesByInterpolatingFromThePreviousSample) {
    feed({1, 0}, 0.01, 16000, 2);
    EXPECT_THAT(tail(4), ElementsAre(0.5f, 1.0f, 0.5f, 0.0f));
    EXPECT_EQ(chain.continuity.upsampleFrom, 0.0f);
    feed({3}, 0.01, 11025, 3);
    EXPECT_THAT(tail(3), ElementsAre(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(chain.continuity.upsampleFrom, 3.0f);
    EXPECT_EQ(chain.pulse->follower.inFrame, 7);
    feed({9}, 0.01, 48000, 1);  // no factor: the anchor is left alone
    EXPECT_EQ(chain.continuity.upsampleFrom, 3.0f);

    // In single precision: the thirds of 0.9 from 0 are 0.3f and 0.6f, where the same sums
    // in double precision give the floats just below.
    feed({0}, 0.01, 16000, 2);
    feed({0.9f}, 0.01, 11025, 3);
    EXPECT_THAT(tail(3), ElementsAre(0.3f, 0.6f, 0.9f));
}

TEST_F(BlockAnalysisTest, ClampsWhatEntersTheFrameBuffer) {
    const float inf = std::numeric_limits<float>::infinity();
    feed({std::nanf(""), inf, -inf, 20, -20, 16, -3});
    EXPECT_THAT(tail(7), ElementsAre(0.0f, 0.0f, 0.0f, 16.0f, -16.0f, 16.0f, -3.0f));
}

TEST_F(BlockAnalysisTest, LateBlocksAreSkippedOncePerEpisode) {
    feed({1}, 0.01, 16000, 2);
    auto late = feed({5, 5}, 0.8, 16000, 2);
    ASSERT_TRUE(late.skippedBehindSeconds);
    EXPECT_NEAR(*late.skippedBehindSeconds, 0.8, 1e-9);
    EXPECT_FALSE(feed({5}, 0.9, 16000, 2).skippedBehindSeconds);  // same episode: silent
    EXPECT_EQ(chain.pulse->follower.inFrame, 2);                  // nothing was analysed
    EXPECT_EQ(chain.continuity.upsampleFrom, 1.0f);
    EXPECT_EQ(chain.pulse->resumes, 0);

    auto timely = feed({3}, 0.75, 16000, 2);  // exactly at the bound: analysed
    EXPECT_FALSE(timely.skippedBehindSeconds);
    EXPECT_EQ(chain.pulse->resumes, 1);
    EXPECT_THAT(tail(2), ElementsAre(2.0f, 3.0f));
    feed({3});
    EXPECT_EQ(chain.pulse->resumes, 1);
}

// A chain built afresh goes on from the state its caller carried over from the last one: a
// late episode stays one episode (one skip line), interpolation starts from the last sample.
TEST_F(BlockAnalysisTest, CarriedStateOutlivesTheChain) {
    AnalysisChain::Continuity carried;
    auto feedInto = [&](BlockAnalysis<FakeTracker>& c, const std::vector<float>& block,
                        double ago) {
        double chunkStart = now - ago - static_cast<double>(block.size()) / 16000;
        return c.analyseContinuing(block, {chunkStart, 16000, 2, 0}, now,
                                   AnalysisChain::Reporting::wanted, carried);
    };
    BlockAnalysis<FakeTracker> first(32000, random);
    feedInto(first, {1}, 0.01);
    EXPECT_TRUE(feedInto(first, {5}, 0.8).skippedBehindSeconds);
    BlockAnalysis<FakeTracker> second(32000, random);
    EXPECT_FALSE(feedInto(second, {5}, 0.9).skippedBehindSeconds);  // the same episode
    feedInto(second, {3}, 0.01);
    EXPECT_EQ(second.pulse->resumes, 1);
    const auto& ring = second.pulse->follower.ring;
    EXPECT_THAT(std::vector<float>(ring.end() - 2, ring.end()), ElementsAre(2.0f, 3.0f));
    EXPECT_EQ(second.continuity.upsampleFrom, 0.0f);  // its own copy was never used
}

TEST_F(BlockAnalysisTest, StepsComeBackInPresentationTimeWithTheirKindText) {
    chain.pulse->script = [](double t, std::vector<Announcement>& ann) -> std::vector<Cover> {
        if (t != 0.02) {
            return {};
        }
        ann.push_back(Announcement::set(7, 0.52));
        ann.push_back(Announcement::cancel(6));
        return {{0.019, 0.015, Kind::tick(), 5},
                {0.02, 0.018, Kind::fromFollower(FollowerKind::strong), std::nullopt}};
    };
    // 24 kHz upsampled twice: 720 input samples are three frames at 48 kHz. The steps come
    // with the second frame, which ends 0.02 s into the block (at media time chunkStart +
    // 0.02), not at the block's end.
    std::vector<float> block(720, 0.1f);
    double chunkStart = now - 0.05 - 0.03;
    auto result = chain.analyse(block, {chunkStart, 24000, 2, 0.2}, now,
                                AnalysisChain::Reporting::wanted);
    double offset = chunkStart + 0.02 - 0.02 + 0.2;
    EXPECT_THAT(result.announcements,
                ElementsAre(AnalysisChain::Announcement{7, 0.52 + offset},
                            AnalysisChain::Announcement{6, std::nullopt}));
    ASSERT_EQ(result.covers.size(), 2u);
    EXPECT_DOUBLE_EQ(result.covers[0].time, 0.015 + offset);
    EXPECT_EQ(result.covers[0].kind, "tick");
    EXPECT_EQ(result.covers[0].tickID, 5);
    EXPECT_DOUBLE_EQ(result.covers[1].time, 0.018 + offset);
    EXPECT_EQ(result.covers[1].kind, "early strong");
    EXPECT_EQ(result.covers[1].tickID, std::nullopt);
}

TEST_F(BlockAnalysisTest, PulseReportsFollowTheLockedCoverPeriod) {
    using State = FakeTracker::State;
    struct Row {
        State state;
        double p;
        double speed;
        int perBeat;
        bool reported;
        double beatPeriod;
        double coversPerBeat;
    };
    // every 2, b 0.5, m 2: the cover period is mult * 2 * p / perBeat.
    const Row rows[] = {
        {State::search, 0, 2, 1, true, 0, 0},            // the very first block
        {State::search, 0, 2, 1, false, 0, 0},           // still nothing locked
        {State::locked, 0.25, 2, 1, true, 0.5, 1},       // 0.500 s
        {State::locked, 0.252, 2, 1, false, 0, 0},       // 0.504 s: within 1 %
        {State::locked, 0.253, 2, 1, true, 0.5, 1},      // 0.506 s
        {State::locked, 0.253, 2, 2, true, 0.5, 2},      // two covers a gap: 0.253 s
        {State::locked, 0.253, 2, 1, true, 0.5, 1},      // back to 0.506 s
        {State::locked, 0.253, 0.5, 1, true, 0.5, 0.5},  // slow speed doubles the period
        {State::idle, 0.253, 0.5, 1, true, 0, 0},        // lock lost: once
        {State::search, 0, 0.5, 1, false, 0, 0},
    };
    auto& tracker = *chain.pulse;
    tracker.every = 2;
    tracker.b = 0.5;
    tracker.m = 2;
    for (const Row& row : rows) {
        tracker.state = row.state;
        tracker.p = row.p;
        tracker.perBeatValue = row.perBeat;
        chain.setSpeed(row.speed);
        auto result = feed({0.1f});
        ASSERT_EQ(result.pulse.has_value(), row.reported) << "p " << row.p;
        if (row.reported) {
            EXPECT_EQ(result.pulse->beatPeriod, row.beatPeriod);
            EXPECT_EQ(result.pulse->coversPerBeat, row.coversPerBeat);
            EXPECT_EQ(result.pulse->voice, tracker.follower.info);
        }
    }
}

// A lock whose cover period is not a positive number (a tick period not yet known) is still
// reported once at the very start, with the beat it holds.
TEST_F(BlockAnalysisTest, FirstReportWhileLockedWithoutAPositivePeriod) {
    for (double p : {-0.25, std::nan("")}) {
        SCOPED_TRACE(p);
        BlockAnalysis<FakeTracker> fresh(48000, random);
        fresh.pulse->state = FakeTracker::State::locked;
        fresh.pulse->p = p;
        fresh.pulse->b = 0.5;
        fresh.pulse->m = 2;
        std::vector<float> block{0.1f};
        auto result = fresh.analyse(block, {now - 0.01, 48000, 1, 0}, now,
                                    AnalysisChain::Reporting::wanted);
        ASSERT_TRUE(result.pulse);
        EXPECT_EQ(result.pulse->beatPeriod, 0.5);
        EXPECT_EQ(result.pulse->coversPerBeat, 2);
    }
}

TEST_F(BlockAnalysisTest, UnwantedReportsLeaveNothingRemembered) {
    for (int i = 0; i < 2; ++i) {
        auto result = chain.analyse({}, {now, 48000, 1, 0}, now,
                                    AnalysisChain::Reporting::unwanted);
        EXPECT_FALSE(result.pulse);
        EXPECT_EQ(chain.reportedPeriod, -1);
    }
    EXPECT_TRUE(feed({}).pulse);  // the first listened-to block still reports
}

TEST_F(BlockAnalysisTest, RealTrackerRunsThroughTheSameCode) {
    BlockAnalysis<rhythm::SectionPulse> real(48000, random);
    std::vector<float> block(4800);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = (i % 24000 < 200) ? 0.8f : 0.0f;
    }
    auto result = real.analyse(block, {now - 0.11, 48000, 1, 0.05}, now,
                               AnalysisChain::Reporting::wanted);
    EXPECT_EQ(real.pulse->follower.n, 10);
    ASSERT_TRUE(result.pulse);
    EXPECT_EQ(result.pulse->beatPeriod, 0);
    real.setSpeed(0.5);
    EXPECT_EQ(real.pulse->speed, 0.5);
}

}  // namespace
}  // namespace sleevora::driver
