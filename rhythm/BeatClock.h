#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/BeatLog.h"
#include "audio/VoiceFollower.h"
#include "platform/MediaClock.h"

namespace sleevora::rhythm {

// Holds the cover steps waiting to be shown, in presentation-time order (media time), and
// hands the frame loop at most one due step per call. An announced step may be moved or
// withdrawn until it is shown; a step whose id is already waiting or was among the last 32
// shown is refused; a step more than 100 ms overdue is dropped unshown. Positive ids are grid
// ticks, negative ids sub-ticks, and a step without an id is a fallback cover.
//
// Main thread only. The plain fields are read and written directly by their owners (the
// application model, the now-playing watcher, the desktop window controller).
//
//     auto clock = std::make_shared<BeatClock>(mediaClock);
//     clock->announce(17, t);            // expected
//     clock->schedule("tick", 17, t2);   // already waiting: keeps t
//     if (clock->showDue(true, false)) { snake.step(); }
class BeatClock {
public:
    struct Step {
        double time = 0;
        std::optional<std::int64_t> id;
        bool operator==(const Step&) const = default;
    };

    static constexpr std::size_t kShownIDs = 32;
    static constexpr double kStaleSeconds = 0.1;

    explicit BeatClock(std::shared_ptr<const platform::MediaClock> clock,
                       audio::BeatLog& log = audio::BeatLog::shared());

    // Once per frame: true when a step is to be shown now.
    bool showDue(bool active, bool paused);
    // The moment showDue first counts the earliest waiting step as due (its time less
    // presentLead), for a frame loop that wakes only then; absent while nothing waits.
    std::optional<double> dueAt() const;
    // A cover step from the analysis; `label` is the driver's kind text.
    void schedule(std::string_view label, std::optional<std::int64_t> id, double time);
    // An expected step: placed, or moved when it is already waiting.
    void announce(std::int64_t id, double time);
    // Withdraws the waiting steps with this id.
    void cancel(std::int64_t id);
    // Withdraws every waiting step that has an id; fallback steps stay.
    void resetTicks();
    // A pulse report: beatPeriod > 0 holds a pulse, anything else releases it.
    void pulse(double beatPeriod, double coversPerBeat, const audio::VoiceInfo& voice);

    // Fields, in the order of their description.
    std::vector<Step> due;                 // ascending by time, equal times in arrival order
    std::vector<std::int64_t> shownIDs;    // oldest first, at most kShownIDs
    double lastLoud = -1e9;                // media time of the last loud level report
    bool locked = false;
    double presentLead = 1.0 / 60.0;       // one display frame, in seconds
    std::function<void()> onScheduled;     // after every insertion into `due`
    std::function<void()> onPulse;         // after every pulse report

private:
    void insert(std::optional<std::int64_t> id, double time);
    bool waiting(std::int64_t id) const;
    bool shown(std::int64_t id) const;
    void remove(std::int64_t id);

    std::shared_ptr<const platform::MediaClock> clock_;
    audio::BeatLog& log_;
};

}  // namespace sleevora::rhythm
