// links: sleevora::rhythm
#include "rhythm/SectionPulse.h"
#include "tests/support/RhythmSignals.h"

#include "platform/RandomSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace sleevora::rhythm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using State = SectionPulse::State;
using Pace = SectionPulse::Pace;

// Holds one SectionPulse and the helpers that put it into a chosen state without playing frames up
// to it. The helpers write only the fields they name; candidates, counters and memory keep their
// values between calls.
class Grid : public ::testing::Test {
protected:
    // The followed voice is the last of the follower's voices, so its index is voiceCount - 1.
    std::size_t broadband() const {
        return static_cast<std::size_t>(pulse.follower.voiceCount - 1);
    }

    // Hits of the followed (broadband) voice on a grid, up to `until`.
    void hitsOn(double origin, double period, double until, double from = 0) {
        // Replaces earlier hits rather than adding to them, so a test can call this before every
        // decision to slide the window along.
        auto& hits = pulse.follower.hitTimes[broadband()];
        hits.clear();
        // First grid index whose time is not before `from`. With origin 0.1, period 0.5 and from
        // 10, 9.9 / 0.5 = 19.8 rounds up to 20, giving a first hit at 10.1. An origin later than
        // `from` yields negative indices, which work the same way.
        const double k0 = std::ceil((from - origin) / period);
        for (double k = k0;; k += 1) {
            // Multiplying from the origin keeps rounding errors from piling up over a long run of
            // hits. A hit exactly at `until` is kept.
            const double t = origin + k * period;
            if (t > until) {
                break;
            }
            hits.push_back(t);
        }
    }

    // Presents the envelope as 400 frames, oldest at index 0, all counted as audible, so decide is
    // not held back by the frame counts. At the 100 frames per second used here that is 4 s, and a
    // pulse period of 50 frames means 0.5 s.
    void setEnvelope(const SectionPulse::Envelope& env) {
        pulse.env = env;
        pulse.envHead = 0;
        pulse.envN = 400;
        pulse.audibleN = 400;
    }

    // Keeps the relations a real lock has: p is b / m, and b0 starts equal to b. With sectionStart
    // at 0, a test whose clock starts at 20 sees a 20 s old section unless it sets another start.
    // Pending candidates are not cleared here.
    void lock(double b, double m, Pace pace, double nextTick) {
        pulse.state = State::locked;
        pulse.b = pulse.b0 = b;
        pulse.m = m;
        pulse.p = b / m;
        pulse.pace = pace;
        pulse.every = 1;
        pulse.nextTick = nextTick;
        pulse.sectionStart = 0;
        pulse.sectionWhy = "lock";
    }

    // Must stay declared before pulse: members are initialised in declaration order, and pulse is
    // constructed with this source.
    platform::SeededRandom random{3};
    SectionPulse pulse{48000, random};
};

TEST_F(Grid, FirstDecisionWaitsForTimeEnvelopeAndAudibleFrames) {
    struct Case {
        double start;        // first frame fed
        double softUntil;    // frames up to here at `softPower`
        double softPower;
        double firstDecision;
    };
    const Case cases[] = {
        {0.01, 0, 0, 2.50},
        {1.00, 0, 0, 3.50},        // 250 envelope frames only at 3.49
        {0.01, 2.0, 1e-10, 4.50},  // -100 dB while searching: no envelope frames
        {0.01, 2.0, 1e-7, 4.50},   // -70 dB: envelope frames, but not audible ones
    };
    // A new object per case, because the frame counts and the decision schedule must start from
    // nothing. In the first case the 250th frame ends at 2.50; in the two soft cases the 250th
    // loud frame, counted from 2.01, ends at 4.50.
    for (const auto& c : cases) {
        platform::SeededRandom r(1);
        SectionPulse fresh(48000, r);
        std::vector<double> decisions;
        fresh.onDecision = [&](const SectionPulse::Decision& d) { decisions.push_back(d.time); };
        std::vector<SectionPulse::Announcement> ann;
        // Counting in whole hundredths gives exact frame indices; adding 0.01 repeatedly would
        // drift away from the quarter-second decision times.
        for (long k = std::lround(c.start * 100); k <= 500; ++k) {
            const double t = static_cast<double>(k) / 100;
            fresh.follower.framePower = t <= c.softUntil ? c.softPower : 0.01;
            fresh.processFrame({}, ann, t);
        }
        ASSERT_FALSE(decisions.empty()) << c.start;
        EXPECT_NEAR(decisions.front(), c.firstDecision, 1e-9) << c.start << " " << c.softPower;
        // Once started, decisions must follow each other every 0.25 s with none skipped.
        for (std::size_t i = 1; i < decisions.size(); ++i) {
            EXPECT_NEAR(decisions[i] - decisions[i - 1], 0.25, 1e-9);
        }
    }
}

// The same -100 dB frames are dropped while searching and stored once locked: 20 frames before the
// lock leave envN at 0, 20 after it bring it to 20. They never count as audible. All frames end by
// 0.40, before the planted tick at 0.5.
TEST_F(Grid, VeryQuietFramesFillTheEnvelopeOnlyOnceLocked) {
    std::vector<SectionPulse::Announcement> ann;
    pulse.follower.framePower = 1e-10;
    for (int k = 1; k <= 20; ++k) {
        pulse.processFrame({}, ann, k / 100.0);
    }
    EXPECT_EQ(pulse.envN, 0);
    lock(0.5, 1, Pace::mid, 0.5);
    for (int k = 21; k <= 40; ++k) {
        pulse.processFrame({}, ann, k / 100.0);
    }
    EXPECT_EQ(pulse.envN, 20);
    EXPECT_EQ(pulse.audibleN, 0);
}

// Tempi an octave apart count as the same: 79.8 frames halves to 39.9, which agrees with 40, so
// the count is 2. A disagreeing tempo restarts the count at 1, so 50, 50, 60, 60.6 ends at 2 and
// not 4.
TEST_F(Grid, SearchCountsAgreeingTempiModuloOctaves) {
    struct Case {
        std::vector<double> periodsFrames;
        int lockCount;
    };
    const Case cases[] = {
        {{50, 50.2, 49.8, 50.5}, 4},
        {{40, 79.8}, 2},
        {{50, 60}, 1},
        {{50, 50, 60, 60.6}, 2},
    };
    for (const auto& c : cases) {
        // The count carries over between decisions, so it has to be cleared for each case.
        pulse.lockB.reset();
        pulse.lockCount = 0;
        double now = 20;
        for (double period : c.periodsFrames) {
            setEnvelope(support::pulseEnvelope(period));
            pulse.decide(now);
            now += 0.25;
        }
        EXPECT_EQ(pulse.lockCount, c.lockCount) << c.periodsFrames.size();
        EXPECT_EQ(pulse.state, State::search) << "no hits, no level, no lock";
    }
}

// The asserted strength range of 0.06 to 0.12 is the premise of this test: strong enough to be
// considered, too weak to lock at once. If the generated envelope changes, these asserts fail
// before the lock count is blamed.
TEST_F(Grid, WeakTempoLocksOnlyAfterFourAgreeingDecisions) {
    const auto env = support::pulseEnvelope(50, 1.75, 1);
    const auto est = SectionPulse::tempoCurve(env, 0, 400);
    ASSERT_NEAR(est.period, 0.5, 0.0021);
    ASSERT_GE(est.strength, 0.06);
    ASSERT_LT(est.strength, 0.12);
    setEnvelope(env);
    double now = 20;
    hitsOn(0.1, 0.5, now, 10);
    for (int decision = 1; decision <= 3; ++decision) {
        pulse.decide(now);
        EXPECT_EQ(pulse.state, State::search) << decision;
        now += 0.25;
        // Extends the hits to the new decision time, so the grid still has recent support when the
        // fourth decision comes.
        hitsOn(0.1, 0.5, now, 10);
    }
    pulse.decide(now);
    EXPECT_EQ(pulse.state, State::locked);
    EXPECT_EQ(pulse.sectionWhy, "lock");
    EXPECT_NEAR(pulse.b, est.period, 1e-12);
    EXPECT_EQ(pulse.m, 1);
    EXPECT_EQ(pulse.pace, Pace::mid);
    ASSERT_TRUE(pulse.nextTick);
    EXPECT_GT(*pulse.nextTick, now);
    // remainder gives the signed distance to the nearest grid point, so a tick slightly early and
    // one slightly late are judged alike.
    EXPECT_NEAR(std::remainder(*pulse.nextTick - 0.1, pulse.p), 0, 0.01);
}

// The noise-free envelope locks on a single decision, unlike the weak one above. The beat is about
// 0.429 s and the hits lie 0.214 s apart, so m becomes 2 and every tick gets a cover.
TEST_F(Grid, FastPaceLocksOnTheHalfBeat) {
    // 140 BPM: hits on every half beat, and a tempo curve whose best period is the beat.
    const double beat = 60.0 / 140;
    setEnvelope(support::pulseEnvelope(100 * beat));
    hitsOn(0.05, beat / 2, 20, 12);
    pulse.decide(20);
    ASSERT_EQ(pulse.state, State::locked);
    EXPECT_EQ(pulse.pace, Pace::fast);
    EXPECT_EQ(pulse.m, 2);
    EXPECT_NEAR(pulse.p, pulse.b / 2, 1e-12);
    EXPECT_EQ(pulse.every, 1);
}

TEST_F(Grid, CalmPaceCoversOncePerBeat) {
    // 80 BPM with hits on the eighths: m 2, and covers on every other tick.
    const double beat = 0.75;
    setEnvelope(support::pulseEnvelope(100 * beat));
    hitsOn(0.05, beat / 2, 20, 12);
    pulse.decide(20);
    ASSERT_EQ(pulse.state, State::locked);
    EXPECT_EQ(pulse.pace, Pace::calm);
    EXPECT_EQ(pulse.m, 2);
    EXPECT_EQ(pulse.every, 2);
    // Ticks are 0.375 s apart and every second one is covered, which brings the gap back to the
    // 0.75 s beat.
    EXPECT_NEAR(pulse.coverGap(), beat, 0.003);
}

// Each decision moves b by 5 % of its distance to the estimate: from 0.5 towards 0.51 is a step of
// 0.0005. At roughly 0.1 % a decision the limit of 0.515 is reached after about 30 of the 80
// rounds. The limit is measured from b0, which must not move, or slow drift could carry the beat
// anywhere.
TEST_F(Grid, DriftStaysWithinThreePercentOfTheSectionBeat) {
    lock(0.5, 1, Pace::mid, 20.1);
    double now = 20;
    bool first = true;
    for (int i = 0; i < 80; ++i) {
        // Estimates creeping upward: always 2 % above the current beat.
        setEnvelope(support::pulseEnvelope(100 * pulse.b * 1.02));
        // Hits follow the current grid exactly, so there is no phase error to disturb the tempo
        // check.
        hitsOn(*pulse.nextTick, pulse.p, now, now - 6);
        const double before = pulse.b;
        const double q = pulse.tempoCurve().period;
        pulse.decide(now);
        if (first) {
            EXPECT_NEAR(pulse.b, before + 0.05 * (q - before), 1e-12);
            first = false;
        }
        EXPECT_GE(pulse.b, 0.97 * 0.5 - 1e-12);
        EXPECT_LE(pulse.b, 1.03 * 0.5 + 1e-12);
        EXPECT_EQ(pulse.b0, 0.5);
        EXPECT_NEAR(pulse.p, pulse.b / pulse.m, 1e-12);
        now += 0.25;
        // decide is called without processFrame, so the test has to move nextTick past the clock
        // itself.
        while (*pulse.nextTick <= now) {
            *pulse.nextTick += pulse.p;
        }
    }
    EXPECT_NEAR(pulse.b, 0.515, 1e-12);
    EXPECT_EQ(pulse.state, State::locked);
}

TEST_F(Grid, ANewTempoIsTakenOnceItHasHeld) {
    // Locked at 0.5 s with no hits left on that grid (coverage 0, so the hold is 0.5 s);
    // the envelope and the hits now beat at 0.6 s.
    struct Case {
        double noise;  // envelope noise: 0 gives a strong estimate, 2.5 one below 0.12
        std::optional<double> takenAfter;
    };
    // The strong estimate replaces the beat after 0.5 s and sets b0 with it, so later drift is
    // limited around the new tempo. The weak one stays a candidate, and b must remain exactly 0.5,
    // not creep towards 0.6.
    for (const auto& c : {Case{0, 0.5}, Case{2.5, std::nullopt}}) {
        lock(0.5, 1, Pace::mid, 20.1);
        pulse.tempoCandidate.reset();
        const auto env = support::pulseEnvelope(60, c.noise, 1);
        const auto est = SectionPulse::tempoCurve(env, 0, 400);
        ASSERT_NEAR(est.period, 0.6, 0.0021) << c.noise;
        ASSERT_EQ(est.strength >= 0.12, c.takenAfter.has_value()) << est.strength;
        setEnvelope(env);
        std::optional<double> taken;
        for (double now = 20; now < 22; now += 0.25) {
            hitsOn(0.03, 0.6, now, now - 6);
            pulse.decide(now);
            if (pulse.sectionWhy == "tempo") {
                taken = now - 20;
                break;
            }
        }
        // Exact comparison is sound here because 20 and steps of 0.25 are exact in binary.
        EXPECT_EQ(taken, c.takenAfter) << c.noise;
        if (taken) {
            EXPECT_NEAR(pulse.b, 0.6, 0.0021);
            EXPECT_EQ(pulse.b0, pulse.b);
            EXPECT_FALSE(pulse.tempoCandidate);
        } else {
            EXPECT_TRUE(pulse.tempoCandidate) << "the candidate stays under observation";
            EXPECT_EQ(pulse.b, 0.5);
        }
    }
}

// The wait is 0.5 s only in a young section that was not opened by a level change; otherwise it is
// 2.5 s. It is judged anew as the section ages: in the last case the age is 3.1 s when 0.5 s have
// passed, so the longer wait applies.
TEST_F(Grid, ACandidateLevelMustPersist) {
    struct Case {
        double sectionAge;
        const char* why;
        double adoptedAfter;
    };
    const Case cases[] = {
        {0.0, "lock", 0.5},
        {0.0, "level", 2.5},
        {5.0, "lock", 2.5},
        {2.6, "tempo", 2.5},  // the section grows past 3 s while the candidate waits
    };
    for (const auto& c : cases) {
        const double now0 = 20;
        lock(0.5, 1, Pace::mid, now0 + 0.1);
        pulse.levelCandidate.reset();
        pulse.sectionStart = now0 - c.sectionAge;
        pulse.sectionWhy = c.why;
        // An empty envelope offers no competing tempo, leaving the hits alone to drive the change.
        // Only m and p may change; b and b0 stay at 0.5.
        setEnvelope(SectionPulse::Envelope{});
        std::optional<double> adopted;
        for (double now = now0; now < now0 + 4; now += 0.25) {
            hitsOn(0.1, 0.25, now, now - 6);  // eighths: m 2 fits
            pulse.decide(now);
            if (pulse.m == 2) {
                adopted = now - now0;
                break;
            }
        }
        ASSERT_TRUE(adopted) << c.why << " " << c.sectionAge;
        EXPECT_NEAR(*adopted, c.adoptedAfter, 1e-9) << c.why << " " << c.sectionAge;
        EXPECT_EQ(pulse.sectionWhy, "level");
        EXPECT_NEAR(pulse.p, 0.25, 1e-12);
        EXPECT_EQ(pulse.b, 0.5);
        EXPECT_EQ(pulse.b0, 0.5);
    }
}

// Small errors are corrected by a quarter each decision: 0.1 of a 0.5 s beat is 0.05 s, so
// nextTick moves 0.0125 s. Larger ones leave the grid alone and start phaseBadSince; if the error
// lasts 1 s, the grid jumps onto the hits in one go.
TEST_F(Grid, PhaseErrorsAreNudgedOrReanchored) {
    struct Case {
        double error;         // hits lie this share of a beat after the running grid
        double nudge;         // expected move of nextTick at the first decision
        double reanchorAfter;  // seconds until align, or 0 for none within 2 s
    };
    const Case cases[] = {
        {0.1, 0.25 * 0.1 * 0.5, 0},
        {-0.1, -0.25 * 0.1 * 0.5, 0},
        {0.2, 0.25 * 0.2 * 0.5, 0},
        {0.3, 0, 1.0},
        {-0.4, 0, 1.0},
    };
    for (const auto& c : cases) {
        const double g = 0.5;
        lock(g, 1, Pace::mid, 20.2);
        pulse.phaseBadSince.reset();
        setEnvelope(SectionPulse::Envelope{});
        const double hitOrigin = 20.2 + c.error * g;
        double now = 20;
        hitsOn(hitOrigin, g, now, now - 6);
        pulse.decide(now);
        EXPECT_NEAR(*pulse.nextTick - 20.2, c.nudge, 1e-9) << c.error;
        if (c.reanchorAfter == 0) {
            EXPECT_FALSE(pulse.phaseBadSince);
            continue;
        }
        EXPECT_TRUE(pulse.phaseBadSince);
        // Stays 0 if the grid never moves, which then fails the comparison with the expected 1.0.
        double alignedAt = 0;
        for (now += 0.25; now < 22; now += 0.25) {
            hitsOn(hitOrigin, g, now, now - 6);
            const double before = *pulse.nextTick;
            pulse.decide(now);
            if (*pulse.nextTick != before) {
                alignedAt = now - 20;
                break;
            }
        }
        EXPECT_NEAR(alignedAt, c.reanchorAfter, 1e-9) << c.error;
        EXPECT_NEAR(std::remainder(*pulse.nextTick - hitOrigin, g), 0, 0.002) << c.error;
        EXPECT_GT(*pulse.nextTick, now);
        EXPECT_EQ(pulse.sectionWhy, "lock") << "re-anchoring starts no section";
    }
}

// Support may be missing for exactly 3.0 s, at tick 13.0, without losing the lock; 3.5 s is too
// long. Coming back takes two supported ticks, here the hits at 14.0 and 14.5.
TEST_F(Grid, SupportMovesBetweenLockedAndIdle) {
    lock(0.5, 1, Pace::mid, 0);
    pulse.lastSupport = 10;
    pulse.follower.hitTimes[broadband()] = {10.0, 14.0, 14.5};
    struct Step {
        double tick;
        State after;
    };
    const Step steps[] = {
        {10.0, State::locked}, {12.5, State::locked}, {13.0, State::locked},
        {13.5, State::idle},   // 3.5 s since the last supported tick
        {14.0, State::idle},   // one supported tick is not enough
        {14.5, State::locked},
    };
    for (const auto& s : steps) {
        pulse.noteSupport(s.tick);
        EXPECT_EQ(pulse.state, s.after) << s.tick;
    }
}

TEST_F(Grid, ResumeRelocksOnTheRememberedGrid) {
    pulse.memory = SectionPulse::Memory{0.5, 2, Pace::fast};
    pulse.envN = 100;
    pulse.audibleN = 100;
    struct Case {
        int hits;
        double jitter;
        bool locks;
    };
    // The remembered 0.5 and 2 give a 0.25 s tick. Three hits on it are too few and four suffice.
    // Eight hits with every second one 0.06 s late, so gaps alternate between 0.31 and 0.19 s, do
    // not fit despite their number.
    for (const auto& c : {Case{3, 0, false}, Case{4, 0, true}, Case{8, 0.06, false}}) {
        pulse.state = State::search;
        auto& hits = pulse.follower.hitTimes[broadband()];
        hits.clear();
        for (int i = 0; i < c.hits; ++i) {
            hits.push_back(19.05 + 0.25 * i + (i % 2 ? c.jitter : 0));
        }
        const auto memoryBefore = pulse.memory;
        pulse.tryResume(19.05 + 0.25 * c.hits);
        EXPECT_EQ(pulse.state == State::locked, c.locks) << c.hits;
        if (c.locks) {
            EXPECT_EQ(pulse.sectionWhy, "resume");
            EXPECT_EQ(pulse.b, 0.5);
            EXPECT_EQ(pulse.m, 2);
            EXPECT_EQ(pulse.p, 0.25);
            EXPECT_EQ(pulse.pace, Pace::fast);
            EXPECT_FALSE(pulse.memory);
            // A successful resume uses up the memory, so it is put back for the next case.
            pulse.memory = memoryBefore;
        }
    }
}

// A gap 2.9 s after newTrack() stores no memory, while one at 3.01 s does, as does a gap with no
// new track.
TEST_F(Grid, GapsForgetTheGridButRememberItUnlessTheTrackIsNew) {
    struct Case {
        double newTrackAt;  // analysis time of newTrack(), or < 0 for none
        double gapAt;
        bool remembers;
    };
    const Case cases[] = {{-1, 12, true}, {10, 12.9, false}, {10, 13.01, true}};
    for (const auto& c : cases) {
        platform::SeededRandom r(5);
        SectionPulse fresh(48000, r);
        fresh.state = State::locked;
        fresh.b = fresh.b0 = 0.5;
        fresh.m = 2;
        fresh.p = 0.25;
        fresh.pace = Pace::fast;
        fresh.nextTick = 12;
        fresh.envN = 300;
        fresh.env[5] = {1, 2, 3, 4};
        fresh.coverTimes = {{11.5, false}};
        fresh.follower.rawScore = std::vector<double>(91, 1.0);
        if (c.newTrackAt >= 0) {
            // newTrack() takes its time from lastFrameEnd, so this is set first and moved on to
            // the gap time only afterwards.
            fresh.lastFrameEnd = c.newTrackAt;
            fresh.newTrack();
            EXPECT_TRUE(fresh.newSong);
            EXPECT_FALSE(fresh.boost);
        }
        // Everything the gap clears, and everything it keeps, away from its initial value.
        fresh.deferredSupport = {11.9};
        fresh.audibleN = 300;
        fresh.envHead = 7;
        fresh.subs = {{12.1, -3, 1, 2}};
        fresh.quietTick = 9;
        fresh.tempoCandidate = 0.6;
        fresh.levelCandidate = 4;
        fresh.phaseBadSince = 11.0;
        fresh.lockB = 0.5;
        fresh.lockCount = 3;
        fresh.announced = SectionPulse::Expected{42, 12.5};
        fresh.every = 2;
        fresh.gridN = 1;
        fresh.half = 1;
        fresh.boost = true;
        fresh.refDB = -12;
        fresh.softN = 7;
        fresh.lastCover = 11.5;
        fresh.lastGap = 0.25;
        fresh.dbHistory.fill(-20);
        fresh.sectionStart = 4;
        fresh.sectionWhy = "level";
        fresh.lastFrameEnd = c.gapAt;
        // The gap must advance tickID by exactly one, whatever value it had before.
        const auto tick = fresh.tickID;
        fresh.resumeAfterGap();
        EXPECT_TRUE(fresh.deferredSupport.empty());
        EXPECT_EQ(fresh.audibleN, 0);
        EXPECT_EQ(fresh.envHead, 0);
        EXPECT_TRUE(fresh.subs.empty());
        EXPECT_FALSE(fresh.quietTick);
        EXPECT_FALSE(fresh.tempoCandidate);
        EXPECT_FALSE(fresh.levelCandidate);
        EXPECT_FALSE(fresh.phaseBadSince);
        EXPECT_FALSE(fresh.lockB);
        EXPECT_EQ(fresh.lockCount, 0);
        EXPECT_EQ(fresh.m, 0);
        EXPECT_EQ(fresh.announced, (SectionPulse::Expected{42, 12.5}));
        EXPECT_EQ(fresh.every, 2);
        EXPECT_EQ(fresh.gridN, 1);
        EXPECT_EQ(fresh.half, 1);
        EXPECT_TRUE(fresh.boost);
        EXPECT_EQ(fresh.refDB, -12);
        EXPECT_EQ(fresh.softN, 7);
        EXPECT_EQ(fresh.pace, Pace::fast);
        EXPECT_EQ(fresh.lastCover, 11.5);
        EXPECT_EQ(fresh.lastGap, 0.25);
        EXPECT_EQ(fresh.dbHistory.front(), -20);
        EXPECT_EQ(fresh.sectionStart, 4);
        EXPECT_EQ(fresh.sectionWhy, "level");
        EXPECT_EQ(fresh.memory.has_value(), c.remembers) << c.gapAt;
        if (fresh.memory) {
            // The memory has to be taken before the grid is wiped, since b and m read 0
            // afterwards.
            EXPECT_EQ(fresh.memory->b, 0.5);
            EXPECT_EQ(fresh.memory->m, 2);
            EXPECT_EQ(fresh.memory->pace, Pace::fast);
        }
        EXPECT_EQ(fresh.state, State::search);
        EXPECT_FALSE(fresh.nextTick);
        EXPECT_EQ(fresh.b, 0);
        EXPECT_EQ(fresh.p, 0);
        EXPECT_EQ(fresh.envN, 0);
        // Checks that the slot itself is zeroed, not merely hidden by envN being 0.
        EXPECT_EQ(fresh.env[5], (std::array<double, 4>{0, 0, 0, 0}));
        EXPECT_EQ(fresh.tickID, tick + 1);
        EXPECT_FALSE(fresh.follower.rawScore);
        // The section beat and the cover history survive.
        EXPECT_EQ(fresh.b0, 0.5);
        EXPECT_EQ(fresh.coverTimes.size(), 1u);
    }
}

// Four seconds of NaN power and infinite flux run well past the point where decisions normally
// begin. One stored bad value would spread into every later sum, so each envelope slot is checked
// as well as the results.
TEST_F(Grid, NonFiniteInputLeavesEverythingFinite) {
    std::vector<SectionPulse::Announcement> ann;
    pulse.follower.framePower = kNaN;
    pulse.follower.bandFlux.fill(std::numeric_limits<float>::infinity());
    for (int k = 1; k <= 400; ++k) {
        const auto covers = pulse.processFrame({}, ann, k / 100.0);
        EXPECT_TRUE(covers.empty());
    }
    EXPECT_TRUE(pulse.refDB && std::isfinite(*pulse.refDB));
    for (const auto& slot : pulse.env) {
        for (double x : slot) {
            ASSERT_TRUE(std::isfinite(x));
        }
    }
    const auto est = pulse.tempoCurve();
    EXPECT_TRUE(std::isfinite(est.strength));
    // A frame whose time is NaN must yield no covers either.
    EXPECT_TRUE(pulse.processFrame({}, ann, kNaN).empty());
}

}  // namespace
}  // namespace sleevora::rhythm
