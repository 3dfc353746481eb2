// links: sleevora::rhythm
#include "rhythm/SectionPulse.h"

#include "platform/RandomSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace sleevora::rhythm {
namespace {

// Checks which covers a section tracker shows, when it decides on them, and how it announces and
// withdraws them. The fixture writes the tracker's grid state directly and then steps processFrame
// in 10 ms frames, collecting the returned covers and the announcement log. A test usually sets
// the grid first, then overrides single fields such as the last cover, the reference level or the
// planned subs, and then runs frames over a chosen moment. The later tests call nextGridCover and
// align directly to check the planning alone. Loops reuse one tracker, so whatever a case depends
// on has to be set again in each round.
constexpr double kInf = std::numeric_limits<double>::infinity();

using Announcement = SectionPulse::Announcement;
using State = SectionPulse::State;

constexpr double kLoudPower = 0.01;  // -20 dB
// 10 log10(1e-13) is -130 dB, far below the -20 dB of the loud frames.
constexpr double kSilentPower = 1e-13;

// A tracker with a grid set by hand, fed loud frames without running its follower.
class LockedGrid : public ::testing::Test {
protected:
    // Puts the tracker on a grid of ticks `p` seconds apart, with `every` ticks to a beat: p 0.25
    // and every 2 give a beat of 0.5 s. It leaves tickID, subs, the cover history, the
    // announcement, `half` and softN as they are, so a test that reuses the tracker must reset
    // those itself. Fields that lock does write, such as refDB, framePower and gridN, have to be
    // overridden after the call.
    void lock(double p, int every, double speed, double firstTick) {
        pulse.state = State::locked;
        pulse.b = p * every;
        pulse.m = every;
        pulse.p = p;
        pulse.every = every;
        pulse.speed = speed;
        pulse.nextTick = firstTick;
        pulse.gridN = 0;
        pulse.lastSupport = firstTick;
        // Frame power, level history and reference all agree on -20 dB, so a frame counts neither
        // as quiet nor as soft unless a test changes one of them.
        pulse.follower.framePower = kLoudPower;
        pulse.dbHistory.fill(-20);
        pulse.refDB = -20;
    }

    // Frames from..to inclusive (seconds, on the 10 ms grid).
    void run(double from, double to,
             const std::vector<audio::VoiceFollower::Cover>& followerCovers = {}) {
        // Counting whole hundredths keeps rounding errors from adding up over the run, and lround
        // absorbs products such as 9.99 * 100 that may miss the integer slightly.
        for (long k = std::lround(from * 100); k <= std::lround(to * 100); ++k) {
            frame(static_cast<double>(k) / 100, followerCovers);
        }
    }

    // Steps the tracker by one frame. `ann` and `covers` grow over the whole test, while
    // frameAnnouncements and the return value hold this frame's share only.
    std::vector<SectionPulse::Cover> frame(
        double t, const std::vector<audio::VoiceFollower::Cover>& followerCovers = {}) {
        const std::size_t before = ann.size();
        auto out = pulse.processFrame(followerCovers, ann, t);
        // The entries behind the old size are the ones this call appended; their order is kept,
        // since tests check that a cancel comes before a set.
        frameAnnouncements.assign(ann.begin() + static_cast<std::ptrdiff_t>(before), ann.end());
        covers.insert(covers.end(), out.begin(), out.end());
        return out;
    }

    std::vector<double> coverTimes() const {
        std::vector<double> out;
        for (const auto& c : covers) {
            out.push_back(c.time);
        }
        return out;
    }

    // Must stay declared before `pulse`: members are initialised in declaration order, and the
    // tracker's constructor already draws its ids from this source.
    platform::SeededRandom random{7};
    SectionPulse pulse{48000, random};
    std::vector<SectionPulse::Cover> covers;
    std::vector<Announcement> ann;
    std::vector<Announcement> frameAnnouncements;
};

// Ids come from below(2^40), which gives 0 to 2^40 - 1. Adding one before applying the sign keeps
// zero out of both ranges, so the sign alone tells subs from ticks.
TEST_F(LockedGrid, IdsComeFromTheRandomSourceWithTheirSigns) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        platform::SeededRandom r(seed);
        SectionPulse fresh(48000, r);
        EXPECT_LT(fresh.subID, 0);
        EXPECT_GE(fresh.subID, -(std::int64_t{1} << 40));
        EXPECT_GT(fresh.tickID, 0);
        EXPECT_LE(fresh.tickID, std::int64_t{1} << 40);
        // The sub id is drawn first.
        platform::SeededRandom again(seed);
        const auto first = static_cast<std::int64_t>(again.below(std::uint64_t{1} << 40));
        EXPECT_EQ(fresh.subID, -(first + 1));
    }
}

// The spacing is p * every divided by the covers per beat, or by the speed when that is below 1.
// For example, 0.5 s at speed 2 with boost gives 0.5 / 4 = 0.125 s, and two ticks of 0.3 s at
// speed 0.5 give 0.6 / 0.5 = 1.2 s.
TEST_F(LockedGrid, CoverSpacingFollowsSpeedLevelAndBoost) {
    struct Case {
        double speed;
        int every;
        double p;
        bool boost;
        double spacing;
        int perBeat;
    };
    const Case cases[] = {
        {2, 1, 0.5, false, 0.25, 2},   {1, 1, 0.5, false, 0.5, 1},
        {0.5, 1, 0.5, false, 1.0, 1},  {1, 1, 0.5, true, 0.25, 2},
        {2, 1, 0.5, true, 0.125, 4},   {2, 1, 0.4, true, 0.2, 2},  // 0.4 / 4 < 0.11
        {1, 2, 0.25, false, 0.5, 1},   // calm pace: covers once per beat of two ticks
        {0.5, 2, 0.3, false, 1.2, 1},
    };
    for (const auto& c : cases) {
        // Forgetting the covers of the previous case lets the tick at 10.0 pass the spacing rule,
        // and `half` 0 makes its cycle a shown one at half speed.
        covers.clear();
        pulse.subs.clear();
        pulse.lastCover = -1e9;
        pulse.lastGap = kInf;
        pulse.half = 0;
        lock(c.p, c.every, c.speed, 10.0);
        pulse.peak.state = c.boost;  // evaluate() hands it on as `boost`
        pulse.boost = c.boost;
        // Four seconds are enough even for the widest spacing: 1.2 s yields covers at 10.0, 11.2,
        // 12.4 and 13.6.
        run(9.99, 13.99);
        const auto times = coverTimes();
        ASSERT_GE(times.size(), 3u) << c.speed << " " << c.p;
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_NEAR(times[i] - times[i - 1], c.spacing, 1e-9)
                << "speed " << c.speed << " p " << c.p << " cover " << i;
        }
        EXPECT_NEAR(times.front(), 10.0, 1e-9);
        EXPECT_EQ(pulse.perBeat(), c.perBeat);
        for (const auto& cover : covers) {
            ASSERT_TRUE(cover.tickID);
            EXPECT_TRUE(cover.kind.isTick());
            EXPECT_GE(cover.decision, cover.time);
            // A cover waits at most 25 ms for its sound plus up to one 10 ms frame, hence 35 ms. A
            // time of 10.12 is due at 10.145 and gets decided at 10.15.
            EXPECT_LE(cover.decision - cover.time, 0.035);
            // Grid ticks carry positive ids, subs negative ones: a cover on a multiple of
            // the tick period is a tick.
            const double ticks = (cover.time - 10.0) / (c.p * c.every);
            // With p 0.5 and one tick per beat, a cover at 10.25 gives 0.5 and must be a sub,
            // while one at 10.5 gives 1 and must be a tick.
            const bool onTick = std::fabs(ticks - std::round(ticks)) < 1e-6;
            EXPECT_EQ(*cover.tickID > 0, onTick) << cover.time;
        }
        if (c.speed < 1) {
            EXPECT_GT(pulse.hiddenGrid, 10.0) << "skipped cover-bearing ticks are recorded";
        }
    }
}

// Searches the log of the whole run, not just the frame of the cover, so a cancel at any moment
// fails the test. The time is compared exactly: an announcement that was later moved must have
// been repeated with the final time.
TEST_F(LockedGrid, EveryRealisedCoverWasAnnouncedWithItsIdAndTime) {
    lock(0.5, 1, 2, 10.0);
    // Exactly one 0.25 s step before the first tick, so that tick is not too close to its
    // predecessor.
    pulse.lastCover = 9.75;
    run(9.8, 12.5);
    ASSERT_GE(covers.size(), 8u);
    for (const auto& c : covers) {
        const auto set = std::find(ann.begin(), ann.end(), Announcement::set(*c.tickID, c.time));
        EXPECT_NE(set, ann.end()) << "cover " << *c.tickID << " at " << c.time;
        const auto cancel = std::find(ann.begin(), ann.end(), Announcement::cancel(*c.tickID));
        EXPECT_EQ(cancel, ann.end()) << "realised cover " << *c.tickID << " was cancelled";
    }
}

TEST_F(LockedGrid, SixtyPercentRuleAgainstTheLastCover) {
    struct Case {
        double lastCover;
        double lastGap;
        bool emits;
    };
    const Case cases[] = {
        {10.00, kInf, true},  // after a fallback cover: 0.20 >= 0.6 x 0.25
        {10.06, kInf, false},  // 0.14 < 0.15
        {10.10, 0.25, false},
        {10.04, 0.25, true},
    };
    for (const auto& c : cases) {
        covers.clear();
        lock(0.5, 1, 2, 10.2);
        pulse.lastCover = c.lastCover;
        pulse.lastGap = c.lastGap;
        pulse.coverTimes = {{c.lastCover, false}};
        const std::int64_t id = pulse.tickID;
        // Set by hand so that a rejected tick has an announcement to withdraw.
        pulse.announced = SectionPulse::Expected{id, 10.2};
        // 10.23 is the first frame at or after 10.2 + 0.025, so this single frame handles the
        // tick.
        frame(10.23);
        EXPECT_EQ(!covers.empty(), c.emits) << c.lastCover;
        const bool cancelled = !frameAnnouncements.empty() &&
                               frameAnnouncements.front() == Announcement::cancel(id);
        EXPECT_EQ(cancelled, !c.emits) << c.lastCover;
        // Either way the tick plans its sub and the next cover is announced.
        ASSERT_EQ(pulse.subs.size(), 1u);
        // Half a beat after the tick: 10.2 + 0.25. `subs` is not cleared between cases, so the
        // count of one also shows that planning does not pile up entries.
        EXPECT_NEAR(pulse.subs[0].time, 10.45, 1e-9);
        EXPECT_EQ(frameAnnouncements.back(),
                  Announcement::set(pulse.subs[0].id, pulse.subs[0].time));
    }
}

// Five silent frames in a row are needed before covers stop. Until then the next cover stays
// announced, and the fifth frame has to take that promise back.
TEST_F(LockedGrid, QuietFramesEmitNothingAndWithdrawTheAnnouncement) {
    lock(0.5, 1, 2, 10.0);
    run(9.9, 10.3);
    ASSERT_FALSE(covers.empty());
    ASSERT_TRUE(pulse.announced);
    const auto announcedId = pulse.announced->id;
    covers.clear();
    pulse.follower.framePower = kSilentPower;
    run(10.31, 10.35);  // the fifth silent frame makes the frame quiet
    EXPECT_EQ(frameAnnouncements, std::vector<Announcement>{Announcement::cancel(announcedId)});
    EXPECT_FALSE(pulse.announced);
    // The ticks at 10.5 and 11.0 come due in this stretch, so the empty result shows suppression
    // rather than a lack of candidates.
    run(10.36, 11.2);
    EXPECT_TRUE(covers.empty());
    EXPECT_EQ(pulse.state, State::locked) << "quiet frames do not stop the tracking";

    // Fallback covers are suppressed on quiet frames as well.
    pulse.state = State::search;
    // The last cover lies at 10.25, almost a second before this one at 11.2, so the quarter-second
    // thinning cannot be what holds it back.
    run(11.21, 11.3, {{11.25, 11.2, audio::VoiceFollower::Kind::strong}});
    EXPECT_TRUE(covers.empty());
}

// Gaps are measured from the last cover that was let through, not from the last one offered. After
// 9.98 the cover at 10.08 is dropped and 10.26 passes with 0.28 s; then 10.50 is dropped at 0.24 s
// and 10.52 passes at 0.26 s.
TEST_F(LockedGrid, FallbackCoversAreThinnedToOnePerQuarterSecond) {
    pulse.follower.framePower = kLoudPower;
    pulse.dbHistory.fill(-20);
    using K = audio::VoiceFollower::Kind;
    const std::vector<audio::VoiceFollower::Cover> follower = {
        {10.00, 9.98, K::hit}, {10.10, 10.08, K::free}, {10.30, 10.26, K::strong},
        {10.52, 10.50, K::predicted}, {10.60, 10.52, K::fill}};
    for (const auto& c : follower) {
        frame(c.decision, {c});
    }
    ASSERT_EQ(covers.size(), 3u);
    // A fallback cover keeps the follower's decision and time and carries no tick id.
    EXPECT_EQ(covers[0],
              (SectionPulse::Cover{10.00, 9.98, SectionPulse::Kind::fromFollower(K::hit), {}}));
    EXPECT_EQ(covers[1].time, 10.26);
    EXPECT_EQ(covers[1].kind, SectionPulse::Kind::fromFollower(K::strong));
    EXPECT_EQ(covers[2].time, 10.52);
    // Fallback covers do not define a grid spacing, so the gap stays infinite and the first tick
    // of a later grid is measured against the grid's own spacing.
    EXPECT_TRUE(std::isinf(pulse.lastGap));
    EXPECT_EQ(pulse.coverTimes.size(), 3u);
}

// The tick at 10.01 is due at 10.035 and so falls in frame 10.04, the same frame in which the soft
// count reaches 35. The cover placed there must be undone completely: dropped from the result,
// cancelled, and removed from the cover history, or the next tick would be judged against a cover
// nobody saw.
TEST_F(LockedGrid, SoftPassageTakesBackTheFramesCovers) {
    lock(0.5, 1, 1, 10.01);
    pulse.lastCover = 9.51;
    pulse.lastGap = 0.5;
    pulse.coverTimes = {{9.51, false}};
    run(9.96, 10.02);
    // Read after the run because the tick is still pending at 10.02; handling it moves tickID on.
    const std::int64_t id = pulse.tickID;
    // -40 dB under a reference of 0 dB: the 35th soft frame is the one that handles the tick.
    pulse.refDB = 0;
    // Two frames short of 35, so the frame at 10.03 shows that 34 is not yet enough.
    pulse.softN = 33;
    pulse.follower.framePower = 1e-4;
    frame(10.03);
    EXPECT_EQ(pulse.softN, 34);
    EXPECT_TRUE(covers.empty());
    const auto out = frame(10.04);
    EXPECT_EQ(pulse.softN, 35);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(std::find(frameAnnouncements.begin(), frameAnnouncements.end(),
                        Announcement::cancel(id)),
              frameAnnouncements.end());
    // Back to the value from before the frame, so later spacing checks see the cover at 9.51 as
    // the last one.
    EXPECT_EQ(pulse.lastCover, 9.51);
    ASSERT_EQ(pulse.coverTimes.size(), 1u);
    EXPECT_EQ(pulse.coverTimes.back().time, 9.51);
    EXPECT_EQ(pulse.lastGap, 0.5) << "the spacing in force stays";
    EXPECT_FALSE(pulse.announced) << "nothing is announced in a soft passage";
}

TEST_F(LockedGrid, AnEarlyTickInASoftStretchIsJudgedWhenItsSoundIsRead) {
    // The decision frame at 10.00 handles the tick at 10.00 before the frame holding its sound
    // was read; the soft-passage test waits for 10.03, the first frame at or after 10.025.
    struct Case {
        const char* name;
        double powerAfter;  // from 10.01 on
        bool shown;
    };
    const Case cases[] = {{"the beat arrives: shown unchanged", kLoudPower, true},
                          {"still soft: taken back", 1e-4, false}};
    for (const auto& c : cases) {
        covers.clear();
        lock(0.5, 1, 1, 10.0);
        pulse.lastCover = 9.5;
        pulse.lastGap = 0.5;
        pulse.coverTimes = {{9.5, false}};
        // These come after lock(), which would otherwise put the reference and the power back to
        // -20 dB. A soft count of 40 is already past the limit when the tick arrives.
        pulse.refDB = 0;
        pulse.softN = 40;
        pulse.follower.framePower = 1e-4;  // -40 dB under a reference of 0 dB
        const std::int64_t id = pulse.tickID;
        // No cover comes out although the tick is handled: it is held back in heldCovers until the
        // frame with its sound has been judged.
        EXPECT_TRUE(frame(10.0).empty()) << c.name;
        EXPECT_EQ(pulse.nextTick, 10.5) << c.name << ": the tick was handled";
        pulse.follower.framePower = c.powerAfter;
        frame(10.01);
        frame(10.02);
        EXPECT_TRUE(covers.empty()) << c.name;
        const auto out = frame(10.03);
        const auto cancel = std::find(frameAnnouncements.begin(), frameAnnouncements.end(),
                                      Announcement::cancel(id));
        if (c.shown) {
            // The held cover keeps the decision time 10.0 even though it is released at 10.03.
            EXPECT_EQ(out, (std::vector<SectionPulse::Cover>{
                               {10.0, 10.0, SectionPulse::Kind::tick(), id}}))
                << c.name;
            EXPECT_EQ(pulse.lastCover, 10.0);
            EXPECT_EQ(pulse.coverTimes.back().time, 10.0);
            EXPECT_EQ(cancel, frameAnnouncements.end());
        } else {
            EXPECT_TRUE(out.empty()) << c.name;
            EXPECT_EQ(pulse.lastCover, 9.5) << c.name;
            ASSERT_EQ(pulse.coverTimes.size(), 1u) << c.name;
            EXPECT_NE(cancel, frameAnnouncements.end()) << c.name;
        }
        // Both outcomes must empty the holding list, or the cover could be judged a second time.
        EXPECT_TRUE(pulse.heldCovers.empty()) << c.name;
    }
}

// Both entries are due in the frame at 10.03 and the sub is taken first. The tick then lies 0 s
// after the last cover, fails the spacing rule and has its announcement cancelled.
TEST_F(LockedGrid, ASubWinsATieWithATick) {
    lock(0.5, 1, 2, 10.0);
    const std::int64_t tick = pulse.tickID;
    pulse.subs = {{10.0, -5, 1, 2}};
    pulse.announced = SectionPulse::Expected{tick, 10.0};
    const auto out = frame(10.03);
    // The sub takes the cover; the tick at the same time comes too soon after it.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tickID, -5);
    EXPECT_EQ(frameAnnouncements.front(), Announcement::cancel(tick));
}

// Decision frames fall on quarter seconds here. A tick at 10.24 would normally wait for 10.27, the
// first frame after 10.265, but the decision frame at 10.25 takes it; one at 10.26 has not come by
// then and waits until 10.29.
TEST_F(LockedGrid, DecisionFramesHandleWhatIsDueAtOnce) {
    // Ticks and subs wait until 25 ms after their time, except on a decision frame, which
    // handles everything whose time has come; a tick handled there has its support tested
    // 25 ms after its time all the same.
    struct Case {
        const char* name;
        bool sub;
        double at;
        double handled;  // first frame that handles it
    };
    const Case cases[] = {
        {"tick before a decision frame", false, 10.24, 10.25},
        {"sub before a decision frame", true, 10.24, 10.25},
        {"tick on a decision frame", false, 10.25, 10.25},
        {"tick just after a decision frame", false, 10.26, 10.29},
        {"tick between decision frames", false, 10.12, 10.15},
        {"sub between decision frames", true, 10.12, 10.15},
    };
    const auto broadband = static_cast<std::size_t>(pulse.follower.voiceCount - 1);
    for (const auto& c : cases) {
        covers.clear();
        pulse.subs.clear();
        pulse.deferredSupport.clear();
        pulse.lastCover = -1e9;
        pulse.lastGap = kInf;
        // For a sub case the next tick is moved 0.2 s away, beyond the last frame fed, so the
        // first cover seen can only be the sub. Speed 2 keeps a sub with step 1 of 2 valid.
        lock(0.5, 1, c.sub ? 2 : 1, c.sub ? c.at + 0.2 : c.at);
        if (c.sub) {
            pulse.subs = {{c.at, -9, 1, 2}};
        }
        pulse.follower.hitTimes[broadband] = {c.at};
        // lock() has just set lastSupport to the tick's own time, which would hide whether the
        // support test ran. The old value 5 makes the change visible.
        pulse.lastSupport = 5;
        double handled = -1;
        // Starts 30 ms before the time and ends 50 ms after it, so the deferred support test falls
        // inside the range as well.
        for (long k = std::lround(c.at * 100) - 3; k <= std::lround(c.at * 100) + 5; ++k) {
            const double t = static_cast<double>(k) / 100;
            if (!frame(t).empty() && handled < 0) {
                handled = t;
                if (!c.sub) {
                    // A tick's support test waits for its time + 25 ms.
                    const bool early = t < c.at + 0.025;
                    // The tick at 10.24 handled at 10.25 is early, so lastSupport is still 5 and
                    // one test is queued. The tick at 10.12 handled at 10.15 is past 10.145 and is
                    // tested at once.
                    EXPECT_EQ(pulse.lastSupport, early ? 5 : c.at) << c.name;
                    EXPECT_EQ(pulse.deferredSupport.size(), early ? 1u : 0u) << c.name;
                }
            }
        }
        EXPECT_NEAR(handled, c.handled, 1e-9) << c.name;
        if (!c.sub) {
            EXPECT_EQ(pulse.lastSupport, c.at) << c.name;
            EXPECT_TRUE(pulse.deferredSupport.empty()) << c.name;
        }
    }
}

// gridN is the next tick's position in its cycle of `every` ticks, and covers sit on position 0.
// With every 2 and gridN 1 the next cycle starts one tick ahead; if `half` marks that cycle as
// hidden, another two ticks are added, giving 3.
TEST_F(LockedGrid, NextGridCoverSkipsTheHiddenCycleAtHalfSpeed) {
    struct Case {
        double speed;
        int every;
        int gridN;
        int half;
        int ahead;  // ticks to the next cover
    };
    const Case cases[] = {
        {0.5, 1, 0, 0, 0}, {0.5, 1, 0, 1, 1}, {0.5, 2, 1, 1, 3},
        {0.5, 2, 1, 0, 1}, {1, 2, 1, 1, 1},  // `half` only counts below speed 1
    };
    for (const auto& c : cases) {
        lock(0.25, c.every, c.speed, 10.0);
        pulse.gridN = c.gridN;
        pulse.half = c.half;
        const std::int64_t id = pulse.tickID;
        const auto next = pulse.nextGridCover();
        ASSERT_TRUE(next);
        // Tick ids rise by one per tick, hidden or not, so the id of a future cover is known in
        // advance: three ticks ahead means id + 3 and 10.75 s.
        EXPECT_EQ(next->id, id + c.ahead) << c.speed << " " << c.every << " " << c.half;
        EXPECT_NEAR(next->time, 10.0 + 0.25 * c.ahead, 1e-12) << c.speed << " " << c.half;
    }
}

// A sub survives if its fraction of the beat also exists at the current subdivision. With two
// covers per beat, 2/4 is the half and 0/4 the beat itself, while 1/4 and 3/4 have no place. The
// frame at 9.0 lies before all four times, so none disappears by being handled.
TEST_F(LockedGrid, SubsOffTheCoarserSubdivisionAreDropped) {
    pulse.speed = 2;  // perBeat() 2 without boost
    pulse.subs = {{10.1, -5, 1, 4}, {10.2, -6, 2, 4}, {10.3, -7, 3, 4}, {10.0, -4, 0, 4}};
    frame(9.0);
    ASSERT_EQ(pulse.subs.size(), 2u);
    EXPECT_EQ(pulse.subs[0].id, -6);
    EXPECT_EQ(pulse.subs[1].id, -4);
}

// A moved time under the same id is sent as a plain set without a cancel, so the id stays valid
// throughout.
TEST_F(LockedGrid, ANudgedGridReannouncesTheSameId) {
    lock(0.5, 1, 1, 12.51);
    pulse.tickID = 17;
    pulse.announced = SectionPulse::Expected{17, 12.50};
    frame(12.41);
    EXPECT_EQ(frameAnnouncements, std::vector<Announcement>{Announcement::set(17, 12.51)});
    frame(12.42);
    EXPECT_TRUE(frameAnnouncements.empty()) << "an unchanged expectation is not repeated";
    // A different next id withdraws the old one first.
    pulse.tickID = 18;
    frame(12.43);
    EXPECT_EQ(frameAnnouncements,
              (std::vector<Announcement>{Announcement::cancel(17), Announcement::set(18, 12.51)}));
}

TEST_F(LockedGrid, AlignPlansTheFirstCovers) {
    struct Case {
        const char* name;
        double lastCover;
        bool lastWasSub;
        double nextTick;
        bool quietTick;
        std::vector<double> subTimes;
        std::vector<int> subSteps;
        double p = 0.5;
        int every = 1;
        int gridN = 0;
        double nextCover = 10.3;
    };
    const Case cases[] = {
        {"long after the last cover: backfill", -1e9, false, 10.3, false, {10.05}, {1}},
        {"after a recent cover the grid starts later", 10.2, false, 10.8, false, {10.55}, {1},
         0.5, 1, 0, 10.8},
        {"too soon after a sub: skip the tick", 10.25, true, 10.3, true, {10.55}, {1}},
        // Two ticks per cycle: the first tick after now is the second of its cycle.
        {"two ticks per cover", -1e9, false, 10.05, false, {10.05}, {1}, 0.25, 2, 1, 10.3},
    };
    for (const auto& c : cases) {
        // The first tick of 0 is a placeholder that align() replaces. Neither `subs` nor quietTick
        // is cleared here, so the cases also show that align() drops the plan of an earlier call.
        lock(c.p, c.every, 2, 0);
        pulse.lastCover = c.lastCover;
        pulse.coverTimes.clear();
        if (c.lastCover > 0) {
            pulse.coverTimes.push_back({c.lastCover, c.lastWasSub});
        }
        const std::int64_t idBefore = pulse.tickID;
        pulse.align(10.3, 10.0);
        ASSERT_TRUE(pulse.nextTick) << c.name;
        EXPECT_NEAR(*pulse.nextTick, c.nextTick, 1e-9) << c.name;
        // The id advances by a whole cycle, which keeps the new grid's ids apart from the one
        // pending before.
        EXPECT_EQ(pulse.tickID, idBefore + c.every) << c.name;
        EXPECT_EQ(pulse.gridN, c.gridN) << c.name;
        const auto next = pulse.nextGridCover();
        ASSERT_TRUE(next) << c.name;
        EXPECT_NEAR(next->time, c.nextCover, 1e-9) << c.name;
        EXPECT_EQ(pulse.quietTick.has_value(), c.quietTick) << c.name;
        if (c.quietTick) {
            EXPECT_EQ(*pulse.quietTick, pulse.tickID);
        }
        std::vector<double> times;
        std::vector<int> steps;
        for (const auto& s : pulse.subs) {
            // Rounded to milliseconds so that the list can be compared for equality despite
            // floating-point error.
            times.push_back(std::round(s.time * 1000) / 1000);
            steps.push_back(s.step);
            EXPECT_LT(s.id, 0);
            EXPECT_EQ(s.of, 2);
        }
        EXPECT_EQ(times, c.subTimes) << c.name;
        EXPECT_EQ(steps, c.subSteps) << c.name;
    }
}

// The anchor alone does not say which tick of a cycle carries the cover; align() has to choose the
// phase that the recent hits support.
TEST_F(LockedGrid, AlignPutsCoversOnTheBetterTickPhase) {
    // Calm pace, two ticks per beat; the hits fall on the second tick phase of the anchor.
    lock(0.25, 2, 1, 0);
    const auto broadband = static_cast<std::size_t>(pulse.follower.voiceCount - 1);
    for (int i = 0; i < 12; ++i) {
        // With anchor 4.0 the ticks are 4.0, 4.25, 4.5 and so on; the hits at 4.25, 4.75 up to
        // 9.75 meet only every second one.
        pulse.follower.hitTimes[broadband].push_back(4.25 + 0.5 * i);
    }
    pulse.align(4.0, 10.0);
    const auto next = pulse.nextGridCover();
    ASSERT_TRUE(next);
    // std::remainder measures to the nearest multiple, so a time slightly below a beat gives a
    // tiny negative value instead of almost a full period.
    EXPECT_NEAR(std::remainder(next->time - 4.25, 0.5), 0, 1e-9);

    // At speed 0.5 the covered half of the cycles is the one the hits match.
    lock(0.5, 1, 0.5, 0);
    pulse.follower.hitTimes[broadband].clear();
    for (int i = 0; i < 6; ++i) {
        // Beats run at 4.0, 4.5, 5.0, and the hits at 4.5, 5.5 up to 9.5 meet every other one, so
        // the shown cycles must be those at 4.5 plus whole seconds.
        pulse.follower.hitTimes[broadband].push_back(4.5 + 1.0 * i);  // every other beat
    }
    pulse.align(4.0, 10.0);
    const auto covered = pulse.nextGridCover();
    ASSERT_TRUE(covered);
    EXPECT_NEAR(std::remainder(covered->time - 4.5, 1.0), 0, 1e-9);
}

}  // namespace
}  // namespace sleevora::rhythm
