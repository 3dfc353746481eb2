// Tempo and grid tracking: the quarter-second decision, sections, the grid's phase, and
// forgetting and resuming a grid around gaps and new tracks.
#include "rhythm/SectionPulse.h"

#include <algorithm>
#include <cmath>

namespace sleevora::rhythm {

namespace {

// Two periods count as the same tempo when they differ by at most 3% after octaves are removed.
const double kOctaveTolerance = std::log2(1.03);
const double kSqrt2 = std::sqrt(2.0);
constexpr double kStrongTempo = 0.12;
constexpr double kWeakTempo = 0.06;
// Agreeing decisions in a row that let a weak tempo lock; a strong one locks at once.
constexpr int kAgreeingDecisions = 4;
// Largest share by which the beat may drift from b0, the value it had when the section began.
constexpr double kDrift = 0.03;
constexpr double kSupportTimeout = 3;

// Period q folded into the octave of `reference`.
double foldInto(double q, double reference) {
    for (int i = 0; i < 64 && reference / kSqrt2 > q; ++i) {
        q *= 2;
    }
    for (int i = 0; i < 64 && q > reference * kSqrt2; ++i) {
        q /= 2;
    }
    return q;
}

}  // namespace

// Two supported times in a row turn idle into locked, and more than 3 s without support turns
// locked into idle. The gap between the two rules stops a single miss or hit from flipping the
// state. The search state is left alone here.
void SectionPulse::noteSupport(double t) {
    if (supported(t)) {
        lastSupport = t;
        supportRun += 1;
    } else {
        supportRun = 0;
    }
    if (state == State::idle && supportRun >= 2) {
        state = State::locked;
    } else if (state == State::locked && t - lastSupport > kSupportTimeout) {
        state = State::idle;
    }
}

void SectionPulse::adjustForFastPace(Level& lvl, Pace paceNow, const std::vector<double>& hits,
                                     double halfBeat, double now, double window) const {
    if (paceNow != Pace::fast || lvl.m >= 2) {
        return;
    }
    // The half-beat grid replaces the level whatever its coverage; without a fit, as with fewer
    // than three hits, the level stays as chosen.
    if (const auto fit = fitPhase(hits, halfBeat, now, window)) {
        lvl = Level{halfBeat, 2, fit->anchor, fit->coverage};
    }
}

void SectionPulse::enterSection(Level lvl, double beat, Pace paceNow,
                                const std::vector<double>& hits, double window,
                                const char* reason, double now) {
    // The level is settled first, and all tempo fields are set before startSection, which derives
    // every from pace and m and aligns with p.
    adjustForFastPace(lvl, paceNow, hits, 0.5 * beat, now, window);
    b = b0 = beat;
    m = lvl.m;
    p = lvl.p;
    pace = paceNow;
    startSection(reason, lvl.anchor, now);
}

void SectionPulse::decide(double now) {
    const TempoEstimate est = tempoCurve();
    const double bestP = est.period;
    const double strength = est.strength;
    const std::vector<double> hits6 = recentHits(now, 6);

    if (state == State::search) {
        // lockB stays at the first estimate of a run, so slow drift is measured against that start
        // and not against the previous estimate.
        if (lockB && octaveDistance(bestP, *lockB) <= kOctaveTolerance) {
            lockCount += 1;
        } else {
            lockB = bestP;
            lockCount = 1;
        }
        const Pace pace0 = paceFor(std::nullopt, bestP);
        const bool agreed = lockCount >= kAgreeingDecisions;
        if (!(strength >= kStrongTempo || (strength >= kWeakTempo && agreed))) {
            return;
        }
        // If no level fits, the search goes on with its count intact, so the next decision can
        // lock straight away.
        auto lvl = chooseLevel(hits6, 0, true, bestP, now, 6);
        if (!lvl) {
            return;
        }
        enterSection(*lvl, bestP, pace0, hits6, 6, "lock", now);
        return;
    }

    const std::vector<double> hits3 = recentHits(now, 3);
    // Share of recent grid points that hits confirm; this decides below how firmly the running
    // tempo is defended.
    const double cov = nextTick ? gridCoverage(hits3, *nextTick, p, now, 3) : 0.0;

    if (octaveDistance(bestP, b) <= kOctaveTolerance) {
        const double q = foldInto(bestP, b);
        if (cov >= 0.5) {
            // Moves 5% of the way to the new estimate: from 0.5 towards 0.51 gives 0.5005. With b0
            // at 0.5 the clamp holds the beat between 0.485 and 0.515.
            b = std::min((1 + kDrift) * b0, std::max((1 - kDrift) * b0, b + 0.05 * (q - b)));
        } else if (state == State::idle && strength >= kStrongTempo) {
            // After a new track the previous pace is ignored, so its hysteresis cannot carry over
            // into the new song.
            const Pace next = paceFor(newSong ? std::nullopt : std::optional<Pace>(pace), q);
            if (auto lvl = chooseLevel(hits3, 0, true, q, now, 3)) {
                enterSection(*lvl, q, next, hits3, 3, "retune", now);
                return;
            }
        }
        // An estimate that agrees with the running tempo ends the rival's claim, and its waiting
        // time starts over.
        tempoCandidate.reset();
    } else if (!tempoCandidate || octaveDistance(bestP, *tempoCandidate) > kOctaveTolerance) {
        tempoCandidate = bestP;
        tempoCandidateSince = now;
    } else {
        // A grid that hits barely confirm gives way after 0.5 s, a better one after 1.25 s.
        const double hold = cov < 0.35 ? 0.5 : 1.25;
        const double age = now - tempoCandidateSince;
        const double sNew = curveAt(est.curve, bestP);
        const double sOld = curveAt(est.curve, b);
        const bool locked = state == State::locked;
        bool accept = false;
        if (locked && cov >= 0.35) {
            // 3:2 and 4:3 relations both sit log2(4/3) away modulo octaves; they need more
            // evidence, as a grid at one is often half right at the other.
            const bool related = std::fabs(octaveDistance(bestP, b) - std::log2(4.0 / 3.0)) < 0.04;
            if (related) {
                accept = (age >= 6 && sNew > 1.05 * sOld) || (age >= hold && sNew > 3 * sOld);
            } else {
                accept = age >= hold && sNew > 1.05 * sOld;
            }
        } else {
            // An idle grid yields on persistence alone; a locked one must also be beaten by 5% on
            // the tempo curve.
            accept = age >= hold && (!locked || sNew > 1.05 * sOld);
        }
        const Pace next = paceFor(newSong ? std::nullopt : std::optional<Pace>(pace), bestP);
        if (accept && strength >= kStrongTempo) {
            // Without a level the old tempo stays and the candidate keeps its age, so the change
            // is tried again at the next decision.
            if (auto lvl = chooseLevel(hits3, 0, true, bestP, now, 3)) {
                enterSection(*lvl, bestP, next, hits3, 3, "tempo", now);
                return;
            }
        }
    }

    // Level.
    std::optional<Level> lvl;
    if (pace != Pace::calm) {
        // Passing the multiple in use, with fresh false, lowers its threshold and keeps the level
        // from flickering between near equals.
        lvl = chooseLevel(hits6, m, false, b, now, 6);
        if (lvl) {
            adjustForFastPace(*lvl, pace, hits6, 0.5 * b, now, 6);
        }
    }
    if (!lvl || pace == Pace::calm || std::fabs(lvl->m - m) <= 1e-9) {
        levelCandidate.reset();
    } else if (!levelCandidate || std::fabs(*levelCandidate - lvl->m) > 1e-9) {
        levelCandidate = lvl->m;
        levelCandidateSince = now;
    } else {
        // Early in a section a different level can win after 0.5 s; later it must persist for 2.5
        // s.
        const double need = now - sectionStart < 3 && sectionWhy != "level" ? 0.5 : 2.5;
        if (now - levelCandidateSince >= need) {
            // The drift limit is centred anew on the beat as it stands now.
            b0 = b;
            m = lvl->m;
            p = lvl->p;
            startSection("level", lvl->anchor, now);
            return;
        }
    }

    // Phase.
    if (!(m > 0)) {
        return;
    }
    // The beat may have drifted above, so the tick spacing is derived from it again.
    const double g = b / m;
    if (std::fabs(g - p) > 1e-9) {
        p = g;
    }
    const auto fit = fitPhase(hits3, g, now, 3);
    if (!fit || !nextTick) {
        return;
    }
    // Signed distance from the next tick to the nearest point of the fitted grid, between -g/2 and
    // g/2. With g 0.5 and a difference of 1.45, adding 0.25 and wrapping gives 0.2, so e is -0.05.
    double wrapped = std::fmod(fit->anchor - *nextTick + g / 2, g);
    if (wrapped < 0) {
        wrapped += g;
    }
    const double e = wrapped - g / 2;
    if (std::fabs(e) > 0.22 * g && fit->coverage >= 0.5 && fit->coverage >= cov + 0.25) {
        // A clearly better grid at another phase: re-anchor once it has persisted.
        if (!phaseBadSince) {
            phaseBadSince = now;
        } else if (now - *phaseBadSince >= 1) {
            align(fit->anchor, now);
            phaseBadSince.reset();
        }
    } else {
        phaseBadSince.reset();
        if (std::fabs(e) <= 0.22 * g) {
            // Small errors are corrected a part at a time, in proportion to coverage: e of -0.05
            // at coverage 0.8 moves the tick by -0.01 s. The lower bound keeps it from sliding
            // more than 24 ms into the past.
            nextTick = std::max(*nextTick + 0.25 * fit->coverage * e, now - 0.024);
        }
    }
}

void SectionPulse::startSection(const char* reason, double anchor, double now) {
    // At a calm pace covers stay on whole beats although the grid is finer: a beat of 0.7 with m 2
    // has ticks of 0.35 s and a cover on every second one. align reads this value, so it is set
    // first.
    every = pace == Pace::calm && m > 1 ? static_cast<int>(std::lround(m)) : 1;
    newSong = false;
    sectionStart = now;
    sectionWhy = reason;
    align(anchor, now);
    state = State::locked;
    lastSupport = now;
    memory.reset();
    levelCandidate.reset();
    tempoCandidate.reset();
    phaseBadSince.reset();
}

void SectionPulse::tryResume(double now) {
    if (!memory) {
        return;
    }
    const Memory mem = *memory;
    // envN restarts at zero after a gap, so the window reaches back over the frames since then and
    // leaves out hits from before.
    const double window = envN / 100.0;
    const std::vector<double> hits = recentHits(now, window);
    if (hits.size() < 4 || !(mem.m > 0) || !(mem.b > 0)) {
        return;
    }
    const double g = mem.b / mem.m;
    const auto fit = fitPhase(hits, g, now, window);
    // The remembered tempo is taken up again only if the new hits confirm its grid as strongly as
    // levelThreshold asks.
    if (!fit || fit->coverage < levelThreshold(g)) {
        return;
    }
    b = b0 = mem.b;
    m = mem.m;
    p = g;
    pace = mem.pace;
    startSection("resume", fit->anchor, now);
}

void SectionPulse::align(double anchor, double now) {
    // With an unusable period or anchor the old grid stays untouched.
    if (!(p > 0) || !std::isfinite(p) || !std::isfinite(anchor)) {
        return;
    }
    const int cycleTicks = std::max(1, every);
    const double cycle = cycleTicks * p;
    if (cycleTicks > 1) {
        // Put the covers on the tick phase that the recent hits match best.
        const std::vector<double> hits = recentHits(now, 6);
        double bestScore = -1;
        double bestOrigin = anchor;
        for (int c = 0; c < cycleTicks; ++c) {
            const double origin = anchor + c * p;
            const double score = gridCoverage(hits, origin, cycle, now, 6);
            if (score > bestScore) {
                bestScore = score;
                bestOrigin = origin;
            }
        }
        anchor = bestOrigin;
    }

    // Stands for no earlier grid cover; it is so far back that it never delays the start.
    double last = -1e9;
    for (auto it = coverTimes.rbegin(); it != coverTimes.rend(); ++it) {
        if (!it->sub) {
            last = it->time;
            break;
        }
    }
    const double start = std::max(now + 0.005, 0.6 * cycle + std::max(last, hiddenGrid));
    // First tick at or after start, counted from the anchor: anchor 0.2, p 0.5 and start 11.0 give
    // k 22 and a tick at 11.2.
    const double k = std::ceil((start - anchor) / p);
    nextTick = anchor + k * p;
    const double cycleD = cycleTicks;
    // The anchor itself is position 0. Adding a cycle between the remainders brings a negative k
    // into range: -3 in a cycle of 4 becomes 1.
    gridN = static_cast<int>(std::fmod(std::fmod(k, cycleD) + cycleD, cycleD));
    // Passes over the ids of one cycle, so an announcement for one of those ticks no longer
    // matches and gets replaced.
    tickID += cycleTicks;

    if (speed < 1) {
        const std::vector<double> hits = recentHits(now, 6);
        const int toCovered = ((cycleTicks - gridN) % cycleTicks + cycleTicks) % cycleTicks;
        const double first = *nextTick + p * toCovered;
        // Covers use every second cycle, so both choices are scored at twice the cycle. On a tie
        // the sooner one is taken.
        const double covA = gridCoverage(hits, first, 2 * cycle, now, 6);
        const double covB = gridCoverage(hits, first + cycle, 2 * cycle, now, 6);
        half = covB > covA ? 1 : 0;
    }

    subs.clear();
    quietTick.reset();
    const auto nxt = nextGridCover();
    if (!nxt) {
        return;
    }
    const int per = perBeat();
    const double gap = coverGap() / per;
    const double earliest = std::max(now + 0.005, lastCover + 0.6 * gap);
    if (nxt->time - lastCover >= 0.6 * gap) {
        // Fill the time before the first grid cover with subs.
        const double count = std::trunc((nxt->time - earliest) / gap);
        const int n = count > 0 && std::isfinite(count) ? static_cast<int>(count) : 0;
        // Counting down puts the earliest sub first, the order takeSub relies on. With a gap of
        // 0.25 s and 0.795 s to fill, n is 3 and the subs lie 0.75, 0.5 and 0.25 s before the grid
        // cover.
        for (int j = n; j >= 1; --j) {
            subID -= 1;
            subs.push_back(Sub{nxt->time - j * gap, subID, ((per - j) % per + per) % per, per});
        }
    } else {
        // The first grid cover would come too soon after the last cover: skip it and let
        // the subs after it carry on.
        quietTick = nxt->id;
        for (int i = 1; i < per; ++i) {
            const double t = nxt->time + i * gap;
            if (t >= earliest) {
                subID -= 1;
                subs.push_back(Sub{t, subID, i, per});
            }
        }
    }
}

void SectionPulse::resumeAfterGap() {
    // The grid is saved before b is cleared. A second gap during the search finds b at 0 and
    // leaves the earlier memory in place.
    if (b > 0 && lastFrameEnd > forgetUntil) {
        memory = Memory{b, m, pace};
    }
    deferredSupport.clear();
    audibleN = 0;
    nextTick.reset();
    // An outstanding announcement is not touched here; announce withdraws it on its next call
    // because the state is no longer locked.
    state = State::search;
    subs.clear();
    quietTick.reset();
    tickID += 1;
    b = 0;
    m = 0;
    p = 0;
    tempoCandidate.reset();
    levelCandidate.reset();
    phaseBadSince.reset();
    envN = 0;
    follower.rawScore.reset();
    lockB.reset();
    lockCount = 0;
    for (auto& slot : env) {
        slot = {0, 0, 0, 0};
    }
    envHead = 0;
}

// The running grid plays on. The remembered one is dropped, and for the next 3 s of frames a gap
// will not store the current one, which may still belong to the previous track.
void SectionPulse::newTrack() {
    memory.reset();
    newSong = true;
    peak = PeakBoost();
    boost = false;
    forgetUntil = lastFrameEnd + 3;
}

}  // namespace sleevora::rhythm
