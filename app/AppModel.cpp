/*
 * Joins the now-playing watcher, the beat clock, the cover library and the snake into one running
 * model, and keeps the user's settings in step with their store. Changes reported by the clock,
 * the player state, the library or the model's own setters arm a single timer. Its tick applies
 * removals, picks the fast or slow rate and moves the snake when the clock says a step is due.
 * Each tick ends by working out when the next one is needed, or that none is. start() brings up
 * the watcher, desktop and timer, and stop() takes them down again.
 */
#include "app/AppModel.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <set>

#include "app/SettingsKeys.h"
#include "platform/BindWeak.h"
#include "platform/Format.h"

namespace sleevora::app {

namespace {

double loadCoverScale(const platform::SettingsStore& store) {
    return store.number(settings::kCoverScale).value_or(AppModel::kDefaultCoverScale);
}

// Accepts a stored speed only if it equals a table entry, so 1.5 falls back to 2.0. Comparing
// doubles exactly works because 0.5, 1.0 and 2.0 have exact binary forms.
double loadCoverSpeed(const platform::SettingsStore& store) {
    std::optional<double> stored = store.number(settings::kCoverSpeed);
    if (stored && std::find(AppModel::kSpeedTable.begin(), AppModel::kSpeedTable.end(),
                            *stored) != AppModel::kSpeedTable.end()) {
        return *stored;
    }
    return AppModel::kDefaultCoverSpeed;
}

// A static inside a function is built on first use, so the builder exists whichever caller comes
// first.
std::function<AppModel::Services()>& sharedServices() {
    static std::function<AppModel::Services()> services;
    return services;
}

}  // namespace

// Uses new because the private constructor is out of reach of std::make_shared. The model must be
// held by a shared_ptr, since wire() and startFrameTimer() rely on weak_from_this().
std::shared_ptr<AppModel> AppModel::make(Services services) {
    return std::shared_ptr<AppModel>(new AppModel(std::move(services)));
}

void AppModel::configureShared(std::function<Services()> services) {
    sharedServices() = std::move(services);
}

// The builder runs once, while the static is initialised, so a later configureShared() no longer
// affects the instance.
std::shared_ptr<AppModel> AppModel::sharedPointer() {
    // Never released: the model lives until the process ends.
    static std::shared_ptr<AppModel> instance = [] {
        assert(sharedServices() && "AppModel::configureShared must run before shared()");
        return make(sharedServices() ? sharedServices()() : Services{});
    }();
    return instance;
}

AppModel& AppModel::shared() {
    return *sharedPointer();
}

// Members are initialised in the order the class declares them, so context_, store_ and loginItem_
// are in place before the library and the settings that read them. The settings store and the
// login item must not be null: both are dereferenced here.
AppModel::AppModel(Services services)
    : context_(std::move(services.context)),
      store_(std::move(services.settings)),
      loginItem_(std::move(services.loginItem)),
      activities_(std::move(services.activities)),
      beatLog_(services.beatLog ? services.beatLog : &audio::BeatLog::shared()),
      makeWatcher_(std::move(services.makeWatcher)),
      makeDesktop_(std::move(services.makeDesktop)),
      library_(library::CoverLibrary::make(context_, std::move(services.codec),
                                           std::move(services.libraryOptions))),
      snake_(std::make_shared<stage::Snake>()),
      nowPlaying_(std::make_shared<players::NowPlaying>()),
      clock_(std::make_shared<rhythm::BeatClock>(context_.clock, *beatLog_)),
      coverScale_(loadCoverScale(*store_),
                  [this](const double& value) { store_->setNumber(settings::kCoverScale, value); }),
      coverSpeed_(loadCoverSpeed(*store_),
                  [this](const double& value) {
                      store_->setNumber(settings::kCoverSpeed, value);
                      // Before start() there is no watcher. The speed is then just stored, and
                      // start() hands it over.
                      if (watcher_) {
                          watcher_->setSpeed(value);
                      }
                  }),
      motionPaused_(store_->boolean(settings::kMotionPaused).value_or(false),
                    [this](const bool& value) {
                        store_->setBoolean(settings::kMotionPaused, value);
                        holdChanged();
                    }),
      displayChoice_(store_->text(settings::kDisplay).value_or(std::string()),
                     [this](const std::string& value) {
                         store_->setText(settings::kDisplay, value);
                         if (desktop_) {
                             desktop_->rebuild();
                         }
                     }),
      opensAtLogin_(loginItem_->isEnabled(), [this](const bool&) { applyLoginItem(); }),
      syncOffsetMs_(syncOffsetFrom(store_->number(settings::kSyncOffsetMs)),
                    [this](const int& value) {
                        store_->setNumber(settings::kSyncOffsetMs, value);
                        if (watcher_) {
                            // The setting is in milliseconds, the watcher takes seconds: 120
                            // becomes 0.12.
                            watcher_->setSyncOffset(value / 1000.0);
                        }
                    }) {}

AppModel::~AppModel() {
    // Members are destroyed in reverse order of declaration, so without this the settings and the
    // activity token would go before the timer.
    frameTimer_.reset();
}

void AppModel::start() {
    if (watcher_) {
        return;
    }
    snake_->load(library_->covers());
    // From here started() is true, so a setter called while the desktop is being made already
    // reaches the watcher.
    watcher_ = makeWatcher_(nowPlaying_, library_, clock_);
    watcher_->setSpeed(coverSpeed_);
    watcher_->setSyncOffset(syncOffsetMs_ / 1000.0);
    desktop_ = makeDesktop_ ? makeDesktop_(*this) : nullptr;
    wire();
    startFrameTimer(false);
}

void AppModel::wire() {
    auto wake = platform::bindWeak(weak_from_this(), [](AppModel& self) { self.wakeFrameLoop(); });
    clock_->onScheduled = wake;
    // A pulse places no step, so it does not ask for the fast rate. It may leave clock_->locked
    // different from locked_, which ends the rest and needs a cadence tick.
    clock_->onPulse =
        platform::bindWeak(weak_from_this(), [](AppModel& self) { self.armFrameTimer(); });
    nowPlaying_->onStart = wake;
    // What the tick must notice at once rather than at its next cadence.
    removalsWatch_ = library_->observeForcedRemovals(
        platform::bindWeak(weak_from_this(), [](AppModel& self) {
            // frameTick() empties this set itself, and a report of that must not ask for another
            // tick.
            if (!self.library_->forcedRemovals().empty()) {
                self.armFrameTimer(Wake::now);
            }
        }));
    playingWatch_ = nowPlaying_->observeIsPlaying(
        platform::bindWeak(weak_from_this(), [](AppModel& self) { self.armFrameTimer(Wake::now); }));
}

void AppModel::stop() {
    if (!watcher_) {
        return;
    }
    // The watcher stops first, so that it feeds nothing into the clock while the other parts are
    // taken down.
    watcher_->stop();
    watcher_.reset();
    if (desktop_) {
        desktop_->teardown();
        desktop_.reset();
    }
    removalsWatch_.reset();
    playingWatch_.reset();
    // With no timer, armFrameTimer() returns at once, so the changes to the clock and the player
    // state below cannot arm a tick.
    frameTimer_.reset();
    frameWakeAt_.reset();
    lastShownAt_.reset();
    tickNow_ = false;
    activity_.reset();
    // The screen's watch went with the desktop; a new start asks it afresh.
    screenAsleep_ = false;
    clock_->due.clear();
    nowPlaying_->setIsPlaying(false);
}

void AppModel::wakeFrameLoop() {
    if (!clock_->due.empty() && nowPlaying_->isPlaying() && !motionHeld()) {
        // An old idle start would give armFrameTimer() a deadline already past: idle since 5 s ago
        // means a slowdown due 3 s ago, and so a needless tick at once.
        idleSince_.reset();
        startFrameTimer(true);
    }
    // A step placed or moved: the timer follows the clock's earliest step.
    armFrameTimer();
}

// A change of rate keeps the timer object and only alters what armFrameTimer() takes into account.
// When the rate is unchanged nothing is armed here, which is why callers arm for themselves
// afterwards.
void AppModel::startFrameTimer(bool fast) {
    if (frameTimer_ && fast == fastTicking_) {
        return;
    }
    if (!frameTimer_) {
        frameTimer_ = context_.main->wakeTimer(
            platform::bindWeak(weak_from_this(), [](AppModel& self) {
                // The armed moment has been used up. If it stayed, armFrameTimer() could take an
                // equal new moment for one still armed and skip it.
                self.frameWakeAt_.reset();
                self.frameTick();
            }));
    }
    fastTicking_ = fast;
    // Like a timer started afresh: the first cadence tick comes one cadence from now.
    cadenceFrom_ = now();
    armFrameTimer();
    if (fast) {
        // A second fast start cannot get here (the timer is kept above), so one token at most.
        if (!activity_ && activities_) {
            activity_ = activities_->begin(kActivityReason);
        }
    } else {
        activity_.reset();
    }
}

void AppModel::armFrameTimer(Wake wake) {
    if (!frameTimer_) {
        return;
    }
    double t = now();
    // The request stays set until frameTick() clears it, so a later plain call cannot push an
    // urgent tick back to the cadence.
    tickNow_ = tickNow_ || wake == Wake::now;
    if (!tickNow_ && resting()) {
        frameTimer_->disarm();
        frameWakeAt_.reset();
        return;
    }
    double at = tickNow_ ? t : cadenceFrom_ + kCadenceSeconds;
    if (fastTicking_) {
        if (std::optional<double> due = clock_->dueAt()) {
            // One step per display frame.
            if (lastShownAt_) {
                // With a presentLead of 0.016, a step due at 20.000 after one shown at 19.995
                // waits until 20.011.
                due = std::max(*due, *lastShownAt_ + clock_->presentLead);
            }
            at = std::min(at, *due + kWakeMarginSeconds);
        }
        // The loop slows when the idle time is over, not a cadence later.
        if (idleSince_) {
            at = std::min(at, *idleSince_ + kIdleSlowdownSeconds + kWakeMarginSeconds);
        }
    }
    // A deadline may already be past; this keeps the delay passed to arm() from being negative.
    at = std::max(at, t);
    if (frameWakeAt_ && *frameWakeAt_ == at) {
        return;
    }
    frameWakeAt_ = at;
    frameTimer_->arm(at - t);
}

// The can't-hear flag can stay as it is only if it is false and no playback is timed. Once
// playbackStartedAt() is set, passing time alone can raise it, and a raised flag needs a tick to
// clear it.
bool AppModel::resting() const {
    // Only time passing could change what the tick finds; with nothing playing it changes
    // nothing, and every event that could is watched.
    bool cantStays = !cantHearAudio_ && (!watcher_ || watcher_->playbackStartedAt() == 0);
    return !fastTicking_ && !nowPlaying_->isPlaying() && clock_->due.empty() &&
           locked_ == clock_->locked && library_->forcedRemovals().empty() && cantStays;
}

void AppModel::frameTick() {
    cadenceFrom_ = now();
    // Cleared before the work, so that an urgent request made during this tick survives to the
    // arming at its end.
    tickNow_ = false;

    // 1. Covers the user removed leave the desktop now.
    if (!library_->forcedRemovals().empty()) {
        // The placements lose these covers before the last part of the tick collects the ids whose
        // images are kept.
        std::set<std::string> removals = library_->forcedRemovals();
        snake_->removeCovers(removals);
        library_->clearForcedRemovals();
    }

    // 2. The player says it plays but the tap has heard nothing for a while.
    double t = now();
    bool cant = false;
    if (watcher_) {
        double lastSound = watcher_->lastSoundAt();
        double started = watcher_->playbackStartedAt();
        // Recent sound wins over the length of playback. With sound last heard at 100 and playing
        // since 90, the flag stays false at 108 and turns true at 110.
        if (lastSound > 0 && t - lastSound < kSoundFreshSeconds) {
            cant = false;
        } else {
            cant = started > 0 && t - started > kSilentPlaybackSeconds;
        }
    }
    if (cant != cantHearAudio_) {
        cantHearAudio_ = cant;
        beatLog().write(cant ? kCantHearLine : kHearsLine);
    }

    // 3. Motion and rate.
    bool playing = nowPlaying_->isPlaying();
    bool held = motionHeld();
    // Loudness within the last 1.5 s counts as motion even with no step waiting, so the loop is
    // already fast when one is placed.
    bool active = !held && playing && now() - clock_->lastLoud < kLoudWindowSeconds;
    if (active) {
        idleSince_.reset();
        startFrameTimer(true);
    } else if (!clock_->due.empty() && playing && !held) {
        idleSince_.reset();
        startFrameTimer(true);
    } else if (!idleSince_) {
        idleSince_ = t;
    } else if (t - *idleSince_ > kIdleSlowdownSeconds) {
        // Idle since 40.0, the fast loop wakes at 42.000001, which passes this strict comparison.
        // Later idle ticks get here too, but the rate is already slow and the call changes
        // nothing.
        startFrameTimer(false);
    }

    // 4. The rhythm flag the menu shows.
    if (clock_->locked != locked_) {
        locked_ = clock_->locked;
    }

    // 5. The step.
    if (clock_->showDue(active, held)) {
        // armFrameTimer() measures the gap to the next step from this moment.
        lastShownAt_ = now();
        beatLog().write(platform::format("shown at %.3f", *lastShownAt_));
        snake_->step(library_->covers());
        // A set, because several placements may show the same cover. It is filled after the step,
        // so that the images of newly placed covers are kept too.
        std::set<std::string> keep;
        for (const auto& placement : snake_->placements()) {
            keep.insert(placement.coverID);
        }
        library_->trimImages(keep);
    }

    // Needed even when the rate did not change, as startFrameTimer() then returns without arming.
    armFrameTimer();
}

// An equal value is dropped, so repeated reports neither write to the log nor force a tick.
void AppModel::setScreenAsleep(bool value) {
    if (value == screenAsleep_) {
        return;
    }
    screenAsleep_ = value;
    beatLog().write(value ? kScreenAsleepLine : kScreenAwakeLine);
    if (watcher_) {
        watcher_->setScreenAsleep(value);
    }
    holdChanged();
}

void AppModel::holdChanged() {
    wakeFrameLoop();
    // The call above arms for the next due moment at the latest; this one forces a tick now, so
    // that a pause is noticed as quickly as a resume.
    armFrameTimer(Wake::now);
}

// With "all" stored and one display "A" connected, no id matches and the result is "A". The stored
// choice is left alone, so it applies again once its display returns.
std::string AppModel::resolvedDisplayChoice() const {
    const std::vector<DisplayInfo>& list = displays_;
    const std::string& choice = displayChoice_;
    if (choice == DisplayInfo::kAll && list.size() > 1) {
        return DisplayInfo::kAll;
    }
    for (const auto& display : list) {
        if (display.id == choice) {
            return choice;
        }
    }
    return list.empty() ? std::string() : list.front().id;
}

// Runs as the change action of opensAtLogin_. If the user turns it on and the platform refuses,
// the error is logged and the setting goes back to what the platform reports.
void AppModel::applyLoginItem() {
    bool enabled = loginItem_->isEnabled();
    if (enabled == opensAtLogin_) {
        return;
    }
    std::optional<std::string> error = loginItem_->setEnabled(opensAtLogin_);
    if (!error) {
        return;
    }
    context_.log->write(platform::LogLevel::error, "app", kLoginItemFailed + *error);
    // Runs applyLoginItem() once more, which now finds the two in agreement.
    opensAtLogin_ = loginItem_->isEnabled();
}

// The callback takes no argument, so an observer reads the new value through the getter. The same
// holds for the observers below.
platform::Subscription AppModel::observeLocked(std::function<void()> f) {
    return locked_.observe(std::move(f));
}
platform::Subscription AppModel::observeCantHearAudio(std::function<void()> f) {
    return cantHearAudio_.observe(std::move(f));
}
platform::Subscription AppModel::observeDisplays(std::function<void()> f) {
    return displays_.observe(std::move(f));
}
void AppModel::setDesktopNote(const std::string& value) {
    desktopNote_ = value;
}
platform::Subscription AppModel::observeDesktopNote(std::function<void()> f) {
    return desktopNote_.observe(std::move(f));
}
platform::Subscription AppModel::observeCoverScale(std::function<void()> f) {
    return coverScale_.observe(std::move(f));
}
// Rounds to the nearest step, halves away from zero: 127 gives 130, 125 gives 130, and 900 is
// first held to 500. Clamping first keeps a huge stored number within the range of lround, and as
// both limits are multiples of 10, rounding cannot leave the range.
int AppModel::syncOffsetFrom(std::optional<double> stored) {
    if (!stored || !std::isfinite(*stored)) {
        return 0;
    }
    double held = std::clamp(*stored, double(kSyncOffsetMinMs), double(kSyncOffsetMaxMs));
    return static_cast<int>(std::lround(held / kSyncOffsetStepMs)) * kSyncOffsetStepMs;
}

// Shares the loader's rounding, so the value stored is the one the next load yields.
void AppModel::setSyncOffsetMs(int value) {
    syncOffsetMs_ = syncOffsetFrom(static_cast<double>(value));
}

platform::Subscription AppModel::observeSyncOffsetMs(std::function<void()> f) {
    return syncOffsetMs_.observe(std::move(f));
}

platform::Subscription AppModel::observeCoverSpeed(std::function<void()> f) {
    return coverSpeed_.observe(std::move(f));
}
platform::Subscription AppModel::observeMotionPaused(std::function<void()> f) {
    return motionPaused_.observe(std::move(f));
}
platform::Subscription AppModel::observeDisplayChoice(std::function<void()> f) {
    return displayChoice_.observe(std::move(f));
}
platform::Subscription AppModel::observeOpensAtLogin(std::function<void()> f) {
    return opensAtLogin_.observe(std::move(f));
}

}  // namespace sleevora::app
