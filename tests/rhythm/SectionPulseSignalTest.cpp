// links: sleevora::rhythm
// Whole generated signals through a real follower and tracker, framed as the driver frames
// them. The patterns sit on a quiet noise floor (about -39 dB), as recorded music does:
// digital silence between hits would read as silence to the follower.
#include "rhythm/SectionPulse.h"
#include "tests/support/RhythmSignals.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace sleevora::rhythm {
namespace {

using State = SectionPulse::State;
constexpr double kRate = 48000;
constexpr double kTolerance = 0.035;

support::Samples withFloor(support::Samples s, std::uint64_t seed = 9, double rate = kRate) {
    const double seconds = static_cast<double>(s.size()) / rate;
    support::mixInto(s, support::whiteNoise(rate, seconds, 0.02f, seed));
    return s;
}

// Sections in the order they started, with their start times.
struct SectionLog {
    void attach(SectionPulse& pulse) {
        pulse.onDecision = [this](const SectionPulse::Decision& d) {
            if (d.state == State::locked && firstLock < 0) {
                firstLock = d.time;
            }
            if (!d.sectionWhy.empty() && (whys.empty() || d.sectionWhy != whys.back() ||
                                          d.time - times.back() > 100)) {
                whys.push_back(d.sectionWhy);
                times.push_back(d.time);
            }
        };
    }
    double firstLock = -1;
    std::vector<std::string> whys;
    std::vector<double> times;
};

double distanceToLattice(double t, double origin, double step) {
    return std::fabs(std::remainder(t - origin, step));
}

std::vector<double> spacings(const std::vector<double>& times) {
    std::vector<double> out;
    for (std::size_t i = 1; i < times.size(); ++i) {
        out.push_back(times[i] - times[i - 1]);
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST(SectionPulseSignals, LocksOnClicksAndDrumsAcrossTempi) {
    struct Case {
        const char* pattern;
        double bpm;
        double rate = kRate;
    };
    const Case cases[] = {
        {"clicks", 70},         {"clicks", 96},  {"clicks", 120}, {"clicks", 140},
        {"clicks", 180},        {"drums", 70},   {"drums", 110},  {"drums", 128},
        {"drums", 160},         {"clicks", 104, 44100},          {"drums", 120, 44100},
    };
    const double seconds = 16;
    for (const auto& c : cases) {
        const std::string pattern = c.pattern;
        const bool clicks = pattern == "clicks";
        const auto signal =
            withFloor(clicks ? support::clickTrain(c.rate, seconds, c.bpm)
                             : support::drums(c.rate, seconds, c.bpm, 3),
                      9, c.rate);
        support::PulseChain chain(c.rate);
        chain.pulse.speed = 1;
        SectionLog log;
        log.attach(chain.pulse);
        chain.feed(signal);
        const std::string name = pattern + " " + std::to_string(static_cast<int>(c.bpm)) +
                                 " at " + std::to_string(static_cast<int>(c.rate));

        ASSERT_GE(log.firstLock, 0) << name;
        EXPECT_LE(log.firstLock, 4.0) << name;
        EXPECT_EQ(chain.pulse.state, State::locked) << name;

        // The tracked beat is the played one modulo octaves.
        const double beat = 60 / c.bpm;
        EXPECT_LE(SectionPulse::octaveDistance(chain.pulse.b, beat), std::log2(1.03)) << name;

        // Every grid cover lies on the beat or on the subdivision the ticks follow; for
        // drums on any eighth, as their hi-hats fill every eighth and the hits cannot tell
        // the beat from the off-beat.
        const double ticksPerBeat = std::max(1.0, std::round(beat / chain.pulse.p));
        const double step = clicks ? beat / ticksPerBeat : beat / std::max(2.0, ticksPerBeat);
        const auto ticks = chain.tickTimes(6);
        const double from = 6;
        const double to = seconds - 0.5;
        for (double t : ticks) {
            EXPECT_LE(distanceToLattice(t, 0, step), kTolerance)
                << name << " cover at " << t;
        }
        // And no cover goes missing.
        const double expected = (to - from) / chain.pulse.coverGap();
        EXPECT_GE(static_cast<double>(ticks.size()), 0.9 * expected) << name;
    }
}

TEST(SectionPulseSignals, SpeedSetsTheCoverSpacing) {
    struct Case {
        double speed;
        double spacing;  // at 120 BPM: one tick per beat
    };
    for (const auto& c : {Case{0.5, 1.0}, Case{1, 0.5}, Case{2, 0.25}}) {
        support::PulseChain chain(kRate);
        chain.pulse.speed = c.speed;
        chain.feed(withFloor(support::clickTrain(kRate, 14, 120)));
        ASSERT_EQ(chain.pulse.state, State::locked);
        EXPECT_EQ(chain.pulse.p, chain.pulse.b);  // one tick per beat
        const auto ticks = chain.tickTimes(6);
        ASSERT_GE(ticks.size(), 5u);
        EXPECT_NEAR(median(spacings(ticks)), c.spacing, 0.01) << c.speed;
        const auto gaps = spacings(ticks);
        EXPECT_GE(*std::min_element(gaps.begin(), gaps.end()), 0.6 * c.spacing) << c.speed;
        // Subs carry negative ids and sit between the beats.
        for (const auto& cover : chain.covers) {
            if (cover.time < 6 || !cover.kind.isTick()) {
                continue;
            }
            const bool onBeat = distanceToLattice(cover.time, 0, 0.5) <= kTolerance;
            EXPECT_EQ(*cover.tickID > 0, onBeat) << c.speed << " at " << cover.time;
        }
    }
}

TEST(SectionPulseSignals, FollowsATempoChange) {
    const support::TempoSegment tempo[] = {{14, 100}, {16, 132}};
    auto signal = withFloor(support::drums(kRate, tempo, 4));
    support::PulseChain chain(kRate);
    chain.pulse.speed = 1;
    SectionLog log;
    log.attach(chain.pulse);
    chain.feed(signal);
    ASSERT_EQ(chain.pulse.state, State::locked);
    EXPECT_LE(SectionPulse::octaveDistance(chain.pulse.b, 60.0 / 132), std::log2(1.03));
    // A new section began after the change, and the covers of the last stretch sit on the
    // new eighths.
    ASSERT_FALSE(log.times.empty());
    EXPECT_GT(log.times.back(), 14.0);
    EXPECT_LT(log.times.back(), 22.0);
    const double beat = 60.0 / 132;
    const auto beats = support::beatTimes(tempo);
    const double firstFast =
        *std::find_if(beats.begin(), beats.end(), [](double t) { return t >= 14; });
    const auto ticks = chain.tickTimes(24);
    ASSERT_GE(ticks.size(), 8u);
    for (double t : ticks) {
        EXPECT_LE(distanceToLattice(t, firstFast, beat / 2), kTolerance) << t;
    }
}

TEST(SectionPulseSignals, ResumesTheGridAfterASilence) {
    // 120 BPM clicks, a three-second pause, then the same clicks again from 13 s.
    struct Case {
        const char* gap;
        float gapAmplitude;  // 0: digital silence
        double onBeatFrom;   // covers sit on the clicks from here on
    };
    // After digital silence the returning noise floor itself makes hits for a while, and a
    // resume fitted on one second of them may take a wrong phase; the phase check re-anchors
    // it once a clearly better fit has held for a second.
    const Case cases[] = {{"-65 dB floor", 0.001f, 14.5}, {"digital silence", 0, 18.0}};
    for (const auto& c : cases) {
        auto first = withFloor(support::clickTrain(kRate, 10, 120), 9);
        auto second = withFloor(support::clickTrain(kRate, 10, 120), 10);
        const auto pause = c.gapAmplitude > 0 ? support::whiteNoise(kRate, 3, c.gapAmplitude, 4)
                                              : support::silence(kRate, 3);
        support::PulseChain chain(kRate);
        chain.pulse.speed = 1;
        SectionLog log;
        log.attach(chain.pulse);
        chain.feed(support::concat(support::concat(first, pause), second));
        ASSERT_GE(log.whys.size(), 2u) << c.gap;
        EXPECT_EQ(log.whys[0], "lock") << c.gap;
        EXPECT_EQ(log.whys[1], "resume") << c.gap;
        // A fresh search would need 2.5 s of envelope; the remembered grid comes back sooner.
        EXPECT_GT(log.times[1], 13.0) << c.gap;
        EXPECT_LT(log.times[1], 14.5) << c.gap;
        EXPECT_EQ(chain.pulse.state, State::locked) << c.gap;
        // On the beats, or on the subdivision the ticks follow.
        const double step = 0.5 / std::max(1.0, std::round(0.5 / chain.pulse.p));
        const auto ticks = chain.tickTimes(c.onBeatFrom);
        EXPECT_GE(ticks.size(), static_cast<std::size_t>((22.5 - c.onBeatFrom) / 0.5)) << c.gap;
        for (double t : ticks) {
            EXPECT_LE(distanceToLattice(t, 13, step), kTolerance) << c.gap << " at " << t;
        }
    }
}

TEST(SectionPulseSignals, ANewTrackForgetsTheOldGrid) {
    // A 120 BPM track, then a short gap and a 100 BPM track announced as new.
    auto first = withFloor(support::clickTrain(kRate, 10, 120), 9);
    auto gap = support::silence(kRate, 1);
    auto second = withFloor(support::drums(kRate, 10, 100, 5), 11);
    support::PulseChain chain(kRate);
    chain.pulse.speed = 1;
    SectionLog log;
    log.attach(chain.pulse);
    chain.feed(first);
    ASSERT_EQ(chain.pulse.state, State::locked);
    chain.pulse.newTrack();
    chain.feed(gap);
    EXPECT_EQ(chain.pulse.state, State::search);
    EXPECT_FALSE(chain.pulse.memory) << "a gap at the start of a track remembers nothing";
    chain.feed(second);
    ASSERT_EQ(chain.pulse.state, State::locked);
    EXPECT_EQ(std::count(log.whys.begin(), log.whys.end(), "resume"), 0);
    EXPECT_EQ(log.whys.back() == "lock" || log.whys.back() == "level", true) << log.whys.back();
    EXPECT_LE(SectionPulse::octaveDistance(chain.pulse.b, 0.6), std::log2(1.03));
    EXPECT_FALSE(chain.pulse.newSong);
}

// 30 ms clicks peaking at -3 dB over a pink bed at -47 dB RMS: between the clicks the level
// sits more than 30 dB under its slow reference, so every beat ends a long soft stretch.
support::Samples clicksOverBed(double seconds, double bpm) {
    const auto times = support::clickTimes(seconds, bpm);
    auto out = support::bursts(kRate, seconds, times, 0.708f, 0.03, 2);
    support::mixInto(out, support::pinkNoise(kRate, seconds, -47, 12));
    return out;
}

TEST(SectionPulseSignals, EveryClickOverAQuietBedGetsItsTick) {
    // Where the grid falls against the quarter-second decisions must not decide which beats
    // are shown: a tick handled early on a decision frame, before its click was read, is
    // judged on the frame that holds the click, like any other.
    const double seconds = 40;
    for (double bpm : {72.0, 96.0, 120.0, 144.0}) {
        support::PulseChain chain(kRate);
        chain.feed(clicksOverBed(seconds, bpm));
        ASSERT_EQ(chain.pulse.state, State::locked) << bpm;
        const auto ticks = chain.tickTimes(0);
        int missing = 0;
        for (double click : support::clickTimes(seconds - 0.1, bpm)) {
            const bool near = std::any_of(ticks.begin(), ticks.end(), [click](double t) {
                return std::fabs(t - click) <= kTolerance;
            });
            if (click >= 8 && !near) {
                ++missing;
                ADD_FAILURE() << bpm << " BPM: no tick near the click at " << click;
            }
        }
        EXPECT_EQ(missing, 0) << bpm;
    }
}

TEST(SectionPulseSignals, ARealSoftPassageShowsNoCovers) {
    // Loud drums, then the beat at -45 dB over a -50 dB bed: the level stays more than 30 dB
    // under its reference, so every cover the grid hands out there is taken back, history
    // included. The drums start 0.475 s in, so that ticks fall just before decision frames.
    const double loud = 12;
    const double soft = 4;
    const double offset = 0.475;
    auto signal = support::concat(support::silence(kRate, offset),
                                  support::drums(kRate, loud - offset, 120, 3));
    auto quietBeat = support::drums(kRate, soft, 120, 4);
    for (float& x : quietBeat) {
        x *= 0.0056f;  // -45 dB
    }
    signal = support::concat(signal, quietBeat);
    // Flat noise in [-a, a) has an RMS of a / sqrt(3).
    support::mixInto(signal, support::whiteNoise(kRate, loud + soft, 0.00548f, 12));

    support::PulseChain chain(kRate);
    std::vector<std::int64_t> takenBack;
    double lastShownBefore = -1e9;
    int heldFrames = 0;
    const auto& f = chain.pulse.follower;
    const auto hop = static_cast<std::size_t>(f.hop);
    for (std::size_t at = 0; at + hop <= signal.size(); at += hop) {
        support::pushHop(chain.pulse.follower, signal.data() + at);
        const auto followerCovers = chain.pulse.follower.processFrame();
        std::vector<SectionPulse::Announcement> ann;
        const double now = f.n / 100.0;
        const auto out = chain.pulse.processFrame(followerCovers, ann, now);
        if (now < loud + 0.35) {
            if (!out.empty()) {
                lastShownBefore = out.back().time;
            }
            continue;
        }
        EXPECT_GE(chain.pulse.softN, 35) << now;
        EXPECT_TRUE(out.empty()) << "a cover shown at " << now;
        if (!chain.pulse.heldCovers.empty()) {
            ++heldFrames;
        } else {
            // Nothing shown counts for the spacing rule.
            ASSERT_FALSE(chain.pulse.coverTimes.empty());
            EXPECT_EQ(chain.pulse.lastCover, lastShownBefore) << now;
            EXPECT_EQ(chain.pulse.coverTimes.back().time, lastShownBefore) << now;
        }
        for (const auto& a : ann) {
            if (!a.isSet()) {
                takenBack.push_back(a.id);
            }
        }
    }
    // The grid went on handing out covers, some of them on decision frames before their
    // sound was read, and each was withdrawn again.
    EXPECT_GT(heldFrames, 0);
    EXPECT_GE(std::count_if(takenBack.begin(), takenBack.end(), [](auto id) { return id > 0; }),
              4);
}

}  // namespace
}  // namespace sleevora::rhythm
