#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DesktopHandle.h"
#include "app/DisplayInfo.h"
#include "app/WatcherHandle.h"
#include "audio/BeatLog.h"
#include "library/CoverLibrary.h"
#include "platform/Context.h"
#include "platform/ImageCodec.h"
#include "platform/LoginItem.h"
#include "platform/MainLoop.h"
#include "platform/Observed.h"
#include "platform/ProcessActivity.h"
#include "platform/SettingsStore.h"
#include "players/NowPlaying.h"
#include "rhythm/BeatClock.h"
#include "stage/Snake.h"

namespace sleevora::app {

// The hub of the running program. From construction it owns the cover library, the snake,
// the now-playing state and the beat clock, and holds the user's settings (loaded once,
// stored at every assignment, never written back on load). Started, it runs the now-playing
// watcher and the desktop panels, and a frame loop that shows each step the beat clock hands
// it. The loop is fast while steps may come (with the platform activity held) and slow once
// motion has been idle for more than 2 s; it does not poll. Its one timer is armed for the
// next moment a tick has something to do: while fast, the moment the beat clock first counts
// its next step as due (the step's time less presentLead, at least one display frame after
// the last step shown) and the moment the idle time runs out, and otherwise every 0.25 s
// for the rest of the tick's work (removals, the can't-hear check, the rhythm flag). Every
// insertion into the clock and every pulse report arms it again; a removal, a change of
// playing or of motionPaused makes it tick at once. Slow with nothing playing and nothing
// waiting, no tick is armed at all: the rest of the tick's work can then change only by
// those events. While the screen sleeps (blanked, or locked behind the session's screen
// saver) the covers are held as if motion were paused, without touching the setting: no
// step is drawn that nobody sees, and the loop slows as it does for a pause.
//
// Main thread only. Callbacks and the frame timer hold the model weakly.
//
//     AppModel::configureShared([] { return desktopServices(); });
//     AppModel::shared().start();
//     AppModel::shared().setCoverSpeed(1.0);  // stored, passed on to the detector
class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    static constexpr std::array<double, 3> kSpeedTable{0.5, 1.0, 2.0};
    static constexpr double kDefaultCoverScale = 0.13;
    static constexpr double kDefaultCoverSpeed = 2.0;
    // The sync offset: from -200 to +500 ms in 10 ms steps, 0 unless the user moves it.
    static constexpr int kSyncOffsetMinMs = -200;
    static constexpr int kSyncOffsetMaxMs = 500;
    static constexpr int kSyncOffsetStepMs = 10;
    // The longest a tick waits, fast or slow: what the tick notices besides steps is
    // noticed at most this late.
    static constexpr double kCadenceSeconds = 0.25;
    static constexpr double kIdleSlowdownSeconds = 2.0;
    // The frame timer fires this much past a moment a rule compares against (a step's due
    // time, the end of the idle time), so that the tick finds that
    // moment passed whatever the rounding of the clock's seconds.
    static constexpr double kWakeMarginSeconds = 1e-6;
    static constexpr double kLoudWindowSeconds = 1.5;
    static constexpr double kSoundFreshSeconds = 10.0;
    static constexpr double kSilentPlaybackSeconds = 5.0;
    static constexpr const char* kActivityReason = "Sleevora beat animation";
    // What stands in the way on this platform: the tap records the sound server's monitor of
    // the default output, so a player sending its sound elsewhere is not heard.
    static constexpr const char* kCantHearLine =
        "playing but tap hears nothing — nothing heard from the monitor of the default output";
    static constexpr const char* kHearsLine = "tap hears audio";
    static constexpr const char* kLoginItemFailed = "Sleevora: login item change failed: ";
    static constexpr const char* kScreenAsleepLine = "screen asleep: covers held";
    static constexpr const char* kScreenAwakeLine = "screen awake";

    using WatcherFactory = std::function<std::unique_ptr<WatcherHandle>(
        const std::shared_ptr<players::NowPlaying>&, const std::shared_ptr<library::CoverLibrary>&,
        const std::shared_ptr<rhythm::BeatClock>&)>;
    using DesktopFactory = std::function<std::unique_ptr<DesktopHandle>(AppModel&)>;

    // What the model is built from: the platform services and the makers of the two parts
    // that exist only while started.
    struct Services {
        platform::Context context;
        std::shared_ptr<platform::SettingsStore> settings;
        std::shared_ptr<platform::LoginItem> loginItem;
        std::shared_ptr<platform::ProcessActivity> activities;
        std::shared_ptr<const platform::ImageCodec> codec;
        library::CoverLibrary::Options libraryOptions;
        // The beat log written by the model and its clock; null means BeatLog::shared().
        audio::BeatLog* beatLog = nullptr;
        WatcherFactory makeWatcher;
        DesktopFactory makeDesktop;
    };

    static std::shared_ptr<AppModel> make(Services services);

    // Sets how the shared instance is built. Call once, before the first shared().
    static void configureShared(std::function<Services()> services);
    // The one instance of the process, constructed (not started) on first call.
    static AppModel& shared();
    static std::shared_ptr<AppModel> sharedPointer();

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;
    ~AppModel();

    // Owned parts, fixed for the life of the model.
    library::CoverLibrary& library() { return *library_; }
    stage::Snake& snake() { return *snake_; }
    players::NowPlaying& nowPlaying() { return *nowPlaying_; }
    rhythm::BeatClock& clock() { return *clock_; }
    const std::shared_ptr<library::CoverLibrary>& libraryPointer() const { return library_; }

    // Creates the watcher and the desktop, wires the wake-ups and starts the slow frame loop.
    // Does nothing when already started.
    void start();
    // The inverse of start(); does nothing when not started. The library, the placements,
    // the settings and the now-playing strings stay.
    void stop();
    bool started() const { return watcher_ != nullptr; }

    // Switches to the fast rate when a step waits, music plays and motion is not paused,
    // and arms the timer for the clock's next step (run after every insertion).
    void wakeFrameLoop();
    // (Re)starts the frame loop at the fast or the slow rate; keeps a loop of that rate.
    void startFrameTimer(bool fast);
    // One frame: removals, the can't-hear check, motion and rate, the rhythm flag, the step.
    void frameTick();

    // The display choice in force: "all" only with more than one display, the stored id
    // while that display is connected, else the first display's id (empty with none).
    std::string resolvedDisplayChoice() const;
    // Brings the login-item registration in line with opensAtLogin().
    void applyLoginItem();

    // Observed state.
    bool locked() const { return locked_; }
    bool cantHearAudio() const { return cantHearAudio_; }
    const std::vector<DisplayInfo>& displays() const { return displays_; }
    void setLocked(bool value) { locked_ = value; }
    void setCantHearAudio(bool value) { cantHearAudio_ = value; }
    void setDisplays(std::vector<DisplayInfo> value) { displays_ = std::move(value); }
    // Why the covers are not on the desktop, when the desktop cannot hold them below the
    // windows; empty while they are. One short line for the menu window.
    const std::string& desktopNote() const { return desktopNote_; }
    void setDesktopNote(const std::string& value);
    // Whether the screen sleeps, as the desktop's screen-saver watch reports it. Not a
    // setting: it holds the covers like motionPaused while true, and a change makes the
    // loop tick at once, like an assignment of motionPaused; the watcher is told too.
    bool screenAsleep() const { return screenAsleep_; }
    void setScreenAsleep(bool value);
    // True when the last setting written could not be kept on disk.
    bool settingsWriteFailed() const { return store_ && !store_->keepsChanges(); }

    // Settings: every assignment runs its change action, equal values included.
    double coverScale() const { return coverScale_; }
    double coverSpeed() const { return coverSpeed_; }
    bool motionPaused() const { return motionPaused_; }
    const std::string& displayChoice() const { return displayChoice_; }
    bool opensAtLogin() const { return opensAtLogin_; }
    int syncOffsetMs() const { return syncOffsetMs_; }
    void setCoverScale(double value) { coverScale_ = value; }
    void setCoverSpeed(double value) { coverSpeed_ = value; }
    void setMotionPaused(bool value) { motionPaused_ = value; }
    void setDisplayChoice(std::string value) { displayChoice_ = std::move(value); }
    void setOpensAtLogin(bool value) { opensAtLogin_ = value; }
    // Held to the range and rounded to the nearest step.
    void setSyncOffsetMs(int value);
    // The offset a stored number stands for: held to the range and rounded to a step;
    // 0 for anything that is not a finite number.
    static int syncOffsetFrom(std::optional<double> stored);

    [[nodiscard]] platform::Subscription observeLocked(std::function<void()> f);
    [[nodiscard]] platform::Subscription observeCantHearAudio(std::function<void()> f);
    [[nodiscard]] platform::Subscription observeDisplays(std::function<void()> f);
    [[nodiscard]] platform::Subscription observeDesktopNote(std::function<void()> f);
    [[nodiscard]] platform::Subscription observeCoverScale(std::function<void()> f);
    [[nodiscard]] platform::Subscription observeCoverSpeed(std::function<void()> f);
    [[nodiscard]] platform::Subscription observeMotionPaused(std::function<void()> f);
    [[nodiscard]] platform::Subscription observeDisplayChoice(std::function<void()> f);
    [[nodiscard]] platform::Subscription observeOpensAtLogin(std::function<void()> f);
    [[nodiscard]] platform::Subscription observeSyncOffsetMs(std::function<void()> f);

    // Inspection for the platform side and tests.
    bool fastTicking() const { return fastTicking_; }
    bool hasFrameTimer() const { return frameTimer_ != nullptr; }
    // The media time the frame timer is armed for; absent while it is not armed.
    std::optional<double> frameWakeAt() const { return frameWakeAt_; }
    bool holdsActivity() const { return activity_ != nullptr; }
    std::optional<double> idleSince() const { return idleSince_; }
    const platform::Context& context() const { return context_; }

private:
    explicit AppModel(Services services);
    void wire();
    enum class Wake { whenDue, now };
    // Arms the frame timer for the earliest moment the next tick has work (class comment),
    // or for now; keeps it armed as it is when that moment has not moved.
    void armFrameTimer(Wake wake = Wake::whenDue);
    // Slow with nothing playing, nothing waiting and nothing the tick has not yet mirrored:
    // no tick is armed until an insertion, a pulse, a removal or a change of playing or
    // motionPaused arms one.
    bool resting() const;
    // The covers do not step: paused by the user, or the screen asleep.
    bool motionHeld() const { return motionPaused_ || screenAsleep_; }
    // motionHeld() may have changed: fast at once if a step waits, and a tick now.
    void holdChanged();
    audio::BeatLog& beatLog() { return *beatLog_; }
    double now() const { return context_.clock->now(); }

    platform::Context context_;
    std::shared_ptr<platform::SettingsStore> store_;
    std::shared_ptr<platform::LoginItem> loginItem_;
    std::shared_ptr<platform::ProcessActivity> activities_;
    audio::BeatLog* beatLog_;
    WatcherFactory makeWatcher_;
    DesktopFactory makeDesktop_;

    // Fields, in the order of their description.
    std::shared_ptr<library::CoverLibrary> library_;
    std::shared_ptr<stage::Snake> snake_;
    std::shared_ptr<players::NowPlaying> nowPlaying_;
    std::shared_ptr<rhythm::BeatClock> clock_;
    platform::Observed<bool> locked_{false};
    platform::Observed<bool> cantHearAudio_{false};
    std::unique_ptr<WatcherHandle> watcher_;
    std::unique_ptr<DesktopHandle> desktop_;
    std::unique_ptr<platform::WakeTimer> frameTimer_;  // present while the loop runs
    bool fastTicking_ = false;
    std::optional<double> idleSince_;
    std::optional<double> frameWakeAt_;   // media time the timer is armed for
    double cadenceFrom_ = 0;              // the last tick, or the loop's (re)start
    std::optional<double> lastShownAt_;   // media time of the last step shown
    bool tickNow_ = false;                // something the tick must notice happened
    bool screenAsleep_ = false;
    platform::Subscription removalsWatch_;
    platform::Subscription playingWatch_;
    std::unique_ptr<platform::ProcessActivity::Token> activity_;
    platform::Setting<double> coverScale_;
    platform::Setting<double> coverSpeed_;
    platform::Setting<bool> motionPaused_;
    platform::Setting<std::string> displayChoice_;
    platform::Observed<std::vector<DisplayInfo>> displays_;
    platform::Setting<bool> opensAtLogin_;
    platform::Setting<int> syncOffsetMs_;
    platform::Observed<std::string> desktopNote_;
};

}  // namespace sleevora::app
