/*
 * Keeps a queue of timed cover steps and releases at most one per showDue call once its time has
 * come. schedule and announce both add through insert, which keeps the queue sorted, so dueAt and
 * showDue need only look at the front. The ids of released steps are remembered in a bounded list,
 * which stops a recently shown cover from being queued again.
 */
#include "rhythm/BeatClock.h"

#include <algorithm>
#include <string>

#include "platform/Format.h"

namespace sleevora::rhythm {

BeatClock::BeatClock(std::shared_ptr<const platform::MediaClock> clock, audio::BeatLog& log)
    : clock_(std::move(clock)), log_(log) {}

void BeatClock::insert(std::optional<std::int64_t> id, double time) {
    // The new step goes before the first strictly later one, so steps of equal time keep the order
    // in which they came.
    auto later = std::find_if(due.begin(), due.end(), [&](const Step& s) { return s.time > time; });
    due.insert(later, Step{time, id});
    if (onScheduled) {
        onScheduled();
    }
}

bool BeatClock::waiting(std::int64_t id) const {
    return std::any_of(due.begin(), due.end(), [&](const Step& s) { return s.id == id; });
}

bool BeatClock::shown(std::int64_t id) const {
    return std::find(shownIDs.begin(), shownIDs.end(), id) != shownIDs.end();
}

void BeatClock::remove(std::int64_t id) {
    std::erase_if(due, [&](const Step& s) { return s.id == id; });
}

void BeatClock::schedule(std::string_view label, std::optional<std::int64_t> id, double time) {
    // An announced step keeps its announced time when its cover arrives.
    if (id && (shown(*id) || waiting(*id))) {
        return;
    }
    insert(id, time);
    std::string text(label);
    log_.write(platform::format("cover %s at %.3f (in %+.0f ms)", text.c_str(), time,
                                (time - clock_->now()) * 1000.0));
}

void BeatClock::announce(std::int64_t id, double time) {
    if (shown(id)) {
        return;
    }
    // A repeated announcement moves the waiting step to the new time, whereas schedule leaves it
    // where it is.
    remove(id);
    insert(id, time);
}

void BeatClock::cancel(std::int64_t id) {
    remove(id);
}

void BeatClock::resetTicks() {
    // Steps without an id stay queued.
    std::erase_if(due, [](const Step& s) { return s.id.has_value(); });
}

void BeatClock::pulse(double beatPeriod, double coversPerBeat, const audio::VoiceInfo& voice) {
    locked = beatPeriod > 0;
    if (locked) {
        double bpm = 60.0 / beatPeriod;
        log_.write(platform::format(
            "pulse %.0f BPM × %g per beat (%.0f covers/min), following %.0f–%.0f Hz", bpm,
            coversPerBeat, bpm * coversPerBeat, voice.lowHz, voice.highHz));
    } else {
        log_.write("pulse off (listening)");
    }
    if (onPulse) {
        onPulse();
    }
}

std::optional<double> BeatClock::dueAt() const {
    if (due.empty()) {
        return std::nullopt;
    }
    // With a step at 10.0 and a lead of 0.02 this gives 9.98, the moment from which showDue
    // releases it.
    return due.front().time - presentLead;
}

bool BeatClock::showDue(bool active, bool paused) {
    if (paused) {
        due.clear();
        return false;
    }
    double target = clock_->now() + presentLead;
    // Long overdue steps go first, so a gap between calls does not release them one after another.
    while (!due.empty() && target - due.front().time > kStaleSeconds) {
        due.erase(due.begin());
    }
    if (!active) {
        // Steps that come due while nothing is audibly playing are discarded, not saved up.
        while (!due.empty() && due.front().time <= target) {
            due.erase(due.begin());
        }
        return false;
    }
    if (due.empty() || due.front().time > target) {
        return false;
    }
    Step step = due.front();
    due.erase(due.begin());
    if (step.id) {
        shownIDs.push_back(*step.id);
        // The oldest id is dropped, after which that id can be queued again.
        if (shownIDs.size() > kShownIDs) {
            shownIDs.erase(shownIDs.begin());
        }
    }
    return true;
}

}  // namespace sleevora::rhythm
