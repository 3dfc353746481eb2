#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/VoiceFollower.h"
#include "platform/RandomSource.h"
#include "rhythm/PeakBoost.h"

namespace sleevora::rhythm {

// The rhythm tracker. Fed every analysis frame after its follower has analysed the frame, it
// keeps a four-second flux envelope, estimates the tempo four times a second, locks a tick
// grid onto the follower's hits and walks that grid to emit cover steps and to announce the
// next expected step. Times are on the analysis clock (frame count / 100, seconds); periods
// in seconds. Every result is finite whatever the input. Analysis queue only.
//
//     SectionPulse pulse(48000, random);
//     per frame: fill pulse.follower.ring, then
//         auto fc = pulse.follower.processFrame();
//         std::vector<SectionPulse::Announcement> ann;
//         auto covers = pulse.processFrame(fc, ann, pulse.follower.n / 100.0);
class SectionPulse {
public:
    enum class State { search, locked, idle };
    enum class Pace { calm, mid, fast };  // ordered

    struct Announcement {  // set(id, time) when time is present, cancel(id) otherwise
        std::int64_t id = 0;
        std::optional<double> time;
        static Announcement set(std::int64_t id, double t) { return {id, t}; }
        static Announcement cancel(std::int64_t id) { return {id, std::nullopt}; }
        bool isSet() const { return time.has_value(); }
        bool operator==(const Announcement&) const = default;
    };

    // tick, or fallback carrying the follower's kind.
    struct Kind {
        std::optional<audio::VoiceFollower::Kind> fallback;  // absent: a grid tick
        static Kind tick() { return {}; }
        static Kind fromFollower(audio::VoiceFollower::Kind k) { return {k}; }
        bool isTick() const { return !fallback.has_value(); }
        bool operator==(const Kind&) const = default;
    };

    struct Cover {
        double decision = 0;
        double time = 0;
        Kind kind;
        std::optional<std::int64_t> tickID;
        bool operator==(const Cover&) const = default;
    };

    struct Level {
        double p = 0;
        double m = 0;
        double anchor = 0;
        double coverage = 0;
    };

    // A planned sub-tick: `step` / `of` of the way through a cover gap.
    struct Sub {
        double time = 0;
        std::int64_t id = 0;
        int step = 0;
        int of = 1;
    };

    struct CoverTime {
        double time = 0;
        bool sub = false;
    };

    struct Memory {
        double b = 0;
        double m = 0;
        Pace pace = Pace::mid;
    };

    struct Expected {  // an id with the time it is expected at
        std::int64_t id = 0;
        double time = 0;
        bool operator==(const Expected&) const = default;
    };

    struct PhaseFit {
        double anchor = 0;
        double coverage = 0;
    };

    struct TempoEstimate {
        std::array<double, 200> curve{};
        double period = 0;
        double strength = 0;
    };

    // What one quarter-second decision left behind, for tracing a run.
    struct Decision {
        double time = 0;
        State state = State::search;
        double b = 0;
        double m = 0;
        double p = 0;
        int every = 1;
        std::string sectionWhy;
    };

    static constexpr int kEnvSlots = 400;
    static constexpr int kCoverTimesCap = 64;
    using Envelope = std::array<std::array<double, 4>, kEnvSlots>;

    // Builds its own follower for the sample rate; draws the two initial ids from random,
    // the sub id first.
    SectionPulse(double sampleRate, platform::RandomSource& random);
    SectionPulse(const SectionPulse&) = delete;
    SectionPulse& operator=(const SectionPulse&) = delete;

    // One analysis frame: returns its covers and appends its announcements.
    std::vector<Cover> processFrame(const std::vector<audio::VoiceFollower::Cover>& followerCovers,
                                    std::vector<Announcement>& announcements, double time);
    // Remembers the grid (unless the track is brand new) and falls back to searching.
    void resumeAfterGap();
    // A new track began.
    void newTrack();
    // Covers per cover gap: 1, 2 or 4.
    int perBeat() const;
    // The time between covers carried by cover-bearing ticks.
    double coverGap() const;
    // Support test of the tick at t; only while not searching.
    void noteSupport(double t);

    // Primitives. They read the tracker and its follower and change nothing.
    static double octaveDistance(double a, double b);
    static const std::array<double, 200>& periodGrid();
    static TempoEstimate tempoCurve(const Envelope& env, int envHead, int envN);
    TempoEstimate tempoCurve() const { return tempoCurve(env, envHead, envN); }
    static double curveAt(const std::array<double, 200>& curve, double period);
    static Pace paceFor(std::optional<Pace> previous, double period);
    static double levelThreshold(double p);
    static std::vector<int> supportVoices(const audio::VoiceFollower& f);
    std::vector<int> supportVoices() const { return supportVoices(follower); }
    static std::vector<double> recentHits(const audio::VoiceFollower& f, double now,
                                          double window);
    std::vector<double> recentHits(double now, double window) const {
        return recentHits(follower, now, window);
    }
    static double gridCoverage(const std::vector<double>& hits, double origin, double period,
                               double now, double window);
    static std::optional<PhaseFit> fitPhase(const std::vector<double>& hits, double period,
                                            double now, double window);
    static std::optional<Level> chooseLevel(const std::vector<double>& hits, double currentM,
                                            bool fresh, double beat, double now, double window);
    static bool supported(const audio::VoiceFollower& f, double t);
    bool supported(double t) const { return supported(follower, t); }

    // Grid stepping, used by processFrame and by tests that set up a grid by hand.
    std::optional<Expected> nextGridCover() const;
    std::optional<Expected> nextCover() const;
    void align(double anchor, double now);
    // The quarter-second decision and the resume attempt of decision frames.
    void decide(double now);
    void tryResume(double now);

    double speed = 2;
    audio::VoiceFollower follower;
    Envelope env{};
    int envHead = 0;
    int envN = 0;
    std::array<double, 8> dbHistory{-120, -120, -120, -120, -120, -120, -120, -120};
    double b = 0;
    double b0 = 0;
    double m = 0;
    double p = 0;
    Pace pace = Pace::mid;
    int every = 1;
    int gridN = 0;
    int half = 0;
    double hiddenGrid = -1e9;
    bool boost = false;
    PeakBoost peak;
    std::vector<Sub> subs;
    std::int64_t subID;
    std::optional<std::int64_t> quietTick;
    std::optional<double> nextTick;
    State state = State::search;
    std::optional<double> tempoCandidate;
    double tempoCandidateSince = 0;
    std::optional<double> levelCandidate;
    double levelCandidateSince = 0;
    std::optional<double> phaseBadSince;
    double lastSupport = -1e9;
    int supportRun = 0;
    std::optional<double> lockB;
    int lockCount = 0;
    std::optional<Memory> memory;
    bool newSong = false;
    double sectionStart = 0;
    std::string sectionWhy;
    double lastCover = -1e9;
    double lastGap = std::numeric_limits<double>::infinity();
    std::deque<CoverTime> coverTimes;
    std::optional<double> refDB;
    int softN = 0;
    std::int64_t tickID;
    std::optional<Expected> announced;
    std::deque<double> deferredSupport;
    double forgetUntil = -1e9;
    double lastFrameEnd = 0;
    int audibleN = 0;
    // Grid covers a decision frame handled before their sound was read, in a soft passage:
    // their soft-passage test waits for the frame 25 ms after their time, as for any other.
    std::vector<Cover> heldCovers;

    // Called once per decision frame that ran a decision or a resume attempt; unset: skipped.
    std::function<void(const Decision&)> onDecision;

private:
    void startSection(const char* reason, double anchor, double now);
    void adjustForFastPace(Level& lvl, Pace paceNow, const std::vector<double>& hits,
                           double halfBeat, double now, double window) const;
    // Sets the beat, level and pace of a new section at a tempo and starts it.
    void enterSection(Level lvl, double beat, Pace paceNow, const std::vector<double>& hits,
                      double window, const char* reason, double now);
    void processTick(double t, bool quiet, std::vector<Cover>& covers,
                     std::vector<Announcement>& announcements, double now);
    void takeSub(bool quiet, std::vector<Cover>& covers, std::vector<Announcement>& announcements,
                 double now);
    void recordCover(double t, bool sub);
    void updateLevel(double db);
    void writeEnvelope(double db);
    void announce(bool quiet, std::vector<Announcement>& announcements);
    void suppressSoftPassage(bool decisionFrame, std::vector<Cover>& covers,
                             std::vector<Announcement>& announcements, double now);
};

}  // namespace sleevora::rhythm
