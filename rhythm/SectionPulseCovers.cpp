// Walking the grid: which ticks and subs carry covers, the subs planned for each cover gap,
// and the one announcement of the next expected cover.
#include "rhythm/SectionPulse.h"

#include <algorithm>
#include <cmath>

namespace sleevora::rhythm {

namespace {

// Covers never come closer than this share of the spacing in force.
constexpr double kMinSpacingShare = 0.6;
// Shortest spacing, in seconds, that boost may bring about by doubling the covers in a gap.
constexpr double kBoostMinSpacing = 0.11;
constexpr int kSoftFramesHidden = 34;

}  // namespace

// Below speed 1 covers fall on every second cycle, so the gap doubles: p 0.6 with every 1 gives
// 1.2 s instead of 0.6 s.
double SectionPulse::coverGap() const {
    const double w = speed < 1 ? 2 : 1;
    return w * std::max(1, every) * p;
}

// At speed 2 a boosted gap of 0.5 s holds 4 covers 0.125 s apart; a gap of 0.4 s would bring them
// to 0.1 s, so it stays at 2.
int SectionPulse::perBeat() const {
    int r = speed >= 2 ? 2 : 1;
    if (boost && coverGap() / (2 * r) >= kBoostMinSpacing) {
        r *= 2;
    }
    return r;
}

void SectionPulse::processTick(double t, bool quiet, std::vector<Cover>& covers,
                               std::vector<Announcement>& announcements, double now) {
    const std::int64_t id = tickID;
    const int cycle = std::max(1, every);
    bool plan = false;
    bool emitted = false;
    if (gridN != 0) {
        // Not cover-bearing.
    } else if (state != State::locked || quiet) {
        // The alternation advances even with nothing emitted, so half still matches the grid when
        // covers return.
        if (speed < 1) {
            half = half != 0 ? 0 : 1;
        }
    } else {
        const bool isQuiet = quietTick && *quietTick == id;
        bool candidate = false;
        double w = 1;
        if (speed < 1) {
            if (half != 0 && !isQuiet && softN <= kSoftFramesHidden) {
                // align reads this time and starts a new grid no sooner than 0.6 of a cycle after
                // it.
                hiddenGrid = t;
                half = 0;
            } else {
                const int before = half;
                half = half != 0 ? 0 : 1;
                candidate = before == 0 && !isQuiet;
                w = 2;
            }
        } else {
            candidate = !isQuiet;
        }
        if (candidate) {
            const double gap = p * w * cycle;
            int r = speed >= 2 ? 2 : 1;
            if (boost && gap / (2 * r) >= kBoostMinSpacing) {
                r *= 2;
            }
            // Set before the spacing check, so the subs of this gap are planned even when the tick
            // itself comes too soon.
            plan = true;
            if (t - lastCover >= kMinSpacingShare * std::min(lastGap, gap / r)) {
                covers.push_back(Cover{now, t, Kind::tick(), id});
                lastCover = t;
                lastGap = gap / perBeat();
                recordCover(t, false);
                emitted = true;
            }
        }
    }
    // An announced tick that passes without a cover is withdrawn here; a tick that was emitted
    // needs no cancel.
    if (!emitted && announced && announced->id == id) {
        announcements.push_back(Announcement::cancel(id));
    }
    if (plan) {
        const int r = perBeat();
        const double gap = coverGap();
        subs.clear();
        for (int i = 1; i < r; ++i) {
            subID -= 1;
            // A gap of 0.5 s with r 4 puts subs at 0.125, 0.25 and 0.375 s after the tick.
            subs.push_back(Sub{t + i * gap / r, subID, i, r});
        }
    }
    if (quietTick && *quietTick == id) {
        quietTick.reset();
    }
    if (announced && announced->id == id) {
        announced.reset();
    }
    // The grid walks on whatever happened above, so position and ids stay in step through quiet
    // stretches.
    nextTick = t + p;
    gridN = (gridN + 1) % cycle;
    tickID += 1;
}

void SectionPulse::takeSub(bool quiet, std::vector<Cover>& covers,
                           std::vector<Announcement>& announcements, double now) {
    // The caller must make sure subs is not empty. The sub is used up whether or not it becomes a
    // cover.
    const Sub sub = subs.front();
    subs.erase(subs.begin());
    if (state == State::locked && !quiet) {
        const double gap = coverGap();
        if (sub.time - lastCover >= kMinSpacingShare * std::min(lastGap, gap / perBeat())) {
            covers.push_back(Cover{now, sub.time, Kind::tick(), sub.id});
            lastCover = sub.time;
            lastGap = gap / perBeat();
            recordCover(sub.time, true);
            if (announced && announced->id == sub.id) {
                announced.reset();
            }
            return;
        }
    }
    if (announced && announced->id == sub.id) {
        announcements.push_back(Announcement::cancel(sub.id));
        announced.reset();
    }
}

std::optional<SectionPulse::Expected> SectionPulse::nextGridCover() const {
    if (!nextTick) {
        return std::nullopt;
    }
    const int cycle = std::max(1, every);
    // Ticks left until gridN is 0 again: position 3 of 4 gives 1, position 0 gives 0.
    int d = ((cycle - gridN) % cycle + cycle) % cycle;
    if (speed < 1 && half != 0) {
        d += cycle;  // that cycle is skipped
    }
    return Expected{tickID + d, *nextTick + d * p};
}

std::optional<SectionPulse::Expected> SectionPulse::nextCover() const {
    auto grid = nextGridCover();
    // A quiet tick will emit nothing, so it must not be announced; the search does not look past
    // it.
    if (grid && quietTick && grid->id == *quietTick) {
        grid.reset();
    }
    if (!subs.empty() && (!grid || grid->time >= subs.front().time)) {
        return Expected{subs.front().id, subs.front().time};
    }
    return grid;
}

void SectionPulse::announce(bool quiet, std::vector<Announcement>& announcements) {
    std::optional<Expected> next;
    if (softN < 35 && !quiet && state == State::locked) {
        next = nextCover();
    }
    if (!next) {
        if (announced) {
            announcements.push_back(Announcement::cancel(announced->id));
            announced.reset();
        }
        return;
    }
    // At most one announcement stands at a time. A changed id cancels the old one first, while a
    // changed expectation under the same id is set again without a cancel.
    if (announced && announced->id != next->id) {
        announcements.push_back(Announcement::cancel(announced->id));
    }
    if (announced && *announced == *next) {
        return;
    }
    announcements.push_back(Announcement::set(next->id, next->time));
    announced = next;
}

}  // namespace sleevora::rhythm
