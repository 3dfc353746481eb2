// links: sleevora::app sleevora::platform_testing
#include "app/AppModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/app/AppHarness.h"

namespace sleevora::app {
namespace {

using namespace fakes;

// One set of stored settings and the four values the model must show after loading them.
struct SettingCase {
    const char* name;
    std::map<std::string, Value> stored;
    double coverScale;
    double coverSpeed;
    bool motionPaused;
    std::string display;
};

// Each case gets a model of its own and is checked without start(). A stored speed of 1.5 falls
// back to 2.0 while 0.5 and 1.0 are kept, and a scale of 0.9 comes through as it is. Zero writes
// show that a fallback does not replace what was stored.
TEST(AppModelSettings, LoadWithFallbacksAndNoWriteBack) {
    const SettingCase cases[] = {
        {"nothing stored", {}, 0.13, 2.0, false, ""},
        {"stored values",
         {{"coverScale", 0.5}, {"coverSpeed", 0.5}, {"motionPaused", true}, {"display", "d-1"}},
         0.5, 0.5, true, "d-1"},
        {"speed outside the table", {{"coverSpeed", 1.5}}, 0.13, 2.0, false, ""},
        {"speed 1", {{"coverSpeed", 1.0}}, 0.13, 1.0, false, ""},
        {"wrong types",
         {{"coverScale", std::string("big")},
          {"coverSpeed", std::string("1")},
          {"motionPaused", std::string("yes")},
          {"display", 3.0}},
         0.13, 2.0, false, ""},
        {"scale used unclamped", {{"coverScale", 0.9}}, 0.9, 2.0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.stored);
        EXPECT_DOUBLE_EQ(h.model->coverScale(), c.coverScale);
        EXPECT_DOUBLE_EQ(h.model->coverSpeed(), c.coverSpeed);
        EXPECT_EQ(h.model->motionPaused(), c.motionPaused);
        EXPECT_EQ(h.model->displayChoice(), c.display);
        EXPECT_EQ(h.settings->writes, 0);
    }
}

// The range runs from -200 to 500 in steps of 10, so 510 becomes 500 and 124 becomes 120. Text and
// NaN give 0, yet 1e300 is a number and goes to the upper end. The stored value itself is left
// alone.
TEST(AppModelSettings, SyncOffsetIsHeldToItsRangeAndStepsAndGarbageIsZero) {
    const std::pair<Value, int> cases[] = {
        {-200.0, -200}, {0.0, 0}, {500.0, 500}, {150.0, 150}, {510.0, 500}, {-210.0, -200},
        {124.0, 120}, {std::string("x"), 0}, {std::nan(""), 0}, {1e300, 500},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(expected);
        Harness h({{"syncOffsetMs", stored}});
        EXPECT_EQ(h.model->syncOffsetMs(), expected);
        EXPECT_EQ(h.settings->writes, 0);
        h.model->start();
        // The watcher takes seconds: a stored 124 is held as 120 and arrives as 0.12. An offset
        // never sent would be an empty optional and fail here.
        EXPECT_EQ(h.watcher.syncOffset, expected / 1000.0);
    }
}

// The setter applies the same limits as loading: -73 is kept as -70 and 900 as 500. The kept
// number is what gets stored and sent, not the one asked for.
TEST(AppModelSettings, SyncOffsetChangesAreStoredAndReachTheWatcherAtOnce) {
    Harness h;
    EXPECT_EQ(h.model->syncOffsetMs(), 0);
    h.model->start();
    EXPECT_EQ(h.watcher.syncOffset, 0.0);
    for (auto [set, kept] : {std::pair{150, 150}, {-73, -70}, {900, 500}, {0, 0}}) {
        h.model->setSyncOffsetMs(set);
        EXPECT_EQ(h.model->syncOffsetMs(), kept);
        // std::get throws for another type, so this also checks that the whole number is stored as
        // a double.
        EXPECT_EQ(std::get<double>(h.settings->values["syncOffsetMs"]), kept);
        EXPECT_EQ(h.watcher.syncOffset, kept / 1000.0);
    }
    EXPECT_EQ(h.watcher.made, 1);  // nothing rebuilt
}

// The value comes from the login item and not from the settings, which are empty here. Zero
// changes show that reading it does not register anything.
TEST(AppModelSettings, OpensAtLoginFollowsTheRegistration) {
    for (bool enabled : {false, true}) {
        Harness h({}, 0, enabled);
        EXPECT_EQ(h.model->opensAtLogin(), enabled);
        EXPECT_EQ(h.login->changes, 0);
    }
}

TEST(AppModelSettings, ChangeActionsRunOnEveryAssignment) {
    Harness h;
    h.model->start();
    h.model->setCoverSpeed(0.5);
    EXPECT_EQ(std::get<double>(h.settings->values["coverSpeed"]), 0.5);
    EXPECT_EQ(h.watcher.speed, 0.5);

    // Starting may already have rebuilt the desktop, so the test compares against the count taken
    // here.
    int rebuilds = h.desktop.rebuilds;
    h.model->setDisplayChoice("d-2");
    h.model->setDisplayChoice("d-2");  // equal value: stored and rebuilt again
    EXPECT_EQ(h.desktop.rebuilds, rebuilds + 2);
    EXPECT_EQ(std::get<std::string>(h.settings->values["display"]), "d-2");

    int observed = 0;
    auto sub = h.model->observeCoverScale([&] { ++observed; });
    int writes = h.settings->writes;
    h.model->setCoverScale(0.2);
    h.model->setCoverScale(0.2);
    // Only the move from the default 0.13 to 0.2 is a change for observers; the second assignment
    // is still written to the settings.
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(h.settings->writes, writes + 2);
}

TEST(AppModelSettings, FailedLoginItemChangeIsLoggedAndSpringsBack) {
    Harness h;
    h.login->failWith = "permission denied";
    h.model->setOpensAtLogin(true);
    EXPECT_FALSE(h.model->opensAtLogin());
    // One call in total: springing back to false must not send a second request to the login item.
    EXPECT_EQ(h.login->changes, 1);
    auto lines = h.t.log->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Sleevora: login item change failed: permission denied");

    h.login->failWith.reset();
    h.model->setOpensAtLogin(true);
    EXPECT_TRUE(h.login->enabled);
    h.model->setOpensAtLogin(true);  // already in agreement: no second registration
    EXPECT_EQ(h.login->changes, 2);
}

// Walks one model through stop, start, start, stop and start. The fakes' counts show that a
// repeated start makes no second watcher or desktop, and that a stop without a start reaches no
// watcher.
TEST(AppModelLifecycle, StartTwiceAndStopBeforeStart) {
    Harness h({{"coverSpeed", 1.0}}, 3);
    h.model->stop();  // not started: nothing to do
    EXPECT_EQ(h.watcher.stopped, 0);
    EXPECT_FALSE(h.model->hasFrameTimer());

    h.model->start();
    h.model->start();
    EXPECT_EQ(h.watcher.made, 1);
    EXPECT_EQ(h.desktop.made, 1);
    EXPECT_EQ(h.watcher.speed, 1.0);
    EXPECT_EQ(h.model->snake().placements().size(), 3u);
    EXPECT_TRUE(h.model->hasFrameTimer());
    EXPECT_FALSE(h.model->fastTicking());

    h.playLoud();
    h.scheduleIn(0.5);
    // Playing music and a waiting step together make the loop fast, so the stop below has a held
    // activity, a waiting step and an armed timer to clear.
    EXPECT_TRUE(h.model->fastTicking());
    h.model->stop();
    EXPECT_EQ(h.watcher.stopped, 1);
    EXPECT_EQ(h.desktop.teardowns, 1);
    EXPECT_FALSE(h.model->hasFrameTimer());
    EXPECT_EQ(h.activities->held, 0);
    EXPECT_TRUE(h.model->clock().due.empty());
    EXPECT_FALSE(h.model->nowPlaying().isPlaying());
    EXPECT_EQ(h.t.main->pending(), 0);

    h.model->start();  // can start again
    // The old watcher is not taken up again: a restart makes another one.
    EXPECT_EQ(h.watcher.made, 2);
}

TEST(AppModelFrameLoop, FastTimerIsKeptAndActivityHeldOnce) {
    Harness h;
    h.model->start();
    h.model->nowPlaying().setIsPlaying(true);
    // Runs the tick that the start of playing asks for, so that the timer counts below are not
    // disturbed by it.
    h.t.main->runDue();
    h.model->startFrameTimer(true);
    int timers = h.t.main->pending();
    h.model->startFrameTimer(true);
    // Asking for the fast rate again must neither arm a second timer nor begin a second activity.
    EXPECT_EQ(h.t.main->pending(), timers);
    EXPECT_EQ(h.activities->begun, 1);
    EXPECT_EQ(h.activities->held, 1);
    EXPECT_EQ(h.activities->reason, "Sleevora beat animation");

    // Fast with nothing waiting: the tick's other work is due a cadence on.
    EXPECT_NEAR(h.t.main->nextDue() - h.t.clock->now(), 0.25, 1e-5);

    h.model->startFrameTimer(false);
    // Going slow gives up the activity but keeps the number of timers, so the loop goes on ticking
    // at its cadence.
    EXPECT_EQ(h.activities->held, 0);
    EXPECT_FALSE(h.model->fastTicking());
    EXPECT_EQ(h.t.main->pending(), timers);
    EXPECT_NEAR(h.t.main->nextDue() - h.t.clock->now(), 0.25, 1e-5);
}

// Follows one step from scheduling to display and then lets the music fade. With three covers
// already placed, the step moves the tail cover to the head, so the head id goes from 2 to 3 and
// the size stays 3.
TEST(AppModelFrameLoop, StepsWhileLoudAndSlowsAfterTwoIdleSeconds) {
    Harness h({}, 3);
    h.model->start();
    h.playLoud();
    h.scheduleIn(0.1);
    EXPECT_TRUE(h.model->fastTicking());  // woken by the insertion
    auto headBefore = h.model->snake().placements().back().id;
    h.t.main->advance(0.1);
    EXPECT_EQ(h.shownLines(), 1);
    EXPECT_EQ(h.model->snake().placements().back().id, headBefore + 1);
    EXPECT_EQ(h.model->snake().placements().size(), 3u);

    // The music goes quiet: the loop stays fast for a little over 2 s, then slows.
    h.t.main->advance(1.4 + 1.9);
    // Loudness counts for 1.5 s, and 3.4 s have passed since the last loud moment, so the loop has
    // been idle for about 1.9 s. The next 0.2 s take it past 2.
    EXPECT_TRUE(h.model->fastTicking());
    h.t.main->advance(0.2);
    EXPECT_FALSE(h.model->fastTicking());
    EXPECT_EQ(h.activities->held, 0);
}

TEST(AppModelFrameLoop, PauseDropsStepsAndUnpauseWakesAtOnce) {
    Harness h({}, 2);
    h.model->start();
    h.playLoud();
    h.scheduleIn(0.2);
    h.model->setMotionPaused(true);
    h.t.main->advance(1.0 / 120.0);
    // The step was 0.2 s away and only one tick of 1/120 s has passed, so it was dropped by the
    // pause and not by its age.
    EXPECT_TRUE(h.model->clock().due.empty());
    // 300 rounds of 1/120 s make 2.5 s, more than the two idle seconds. Loudness is renewed in
    // each round, so the pause alone must slow the loop.
    for (int i = 0; i < 300; ++i) {
        h.model->clock().lastLoud = h.t.clock->now();
        h.t.main->advance(1.0 / 120.0);
    }
    EXPECT_FALSE(h.model->fastTicking());
    EXPECT_EQ(h.shownLines(), 0);

    // Unpausing while a step waits switches to the fast rate before the next tick.
    h.model->clock().due.push_back({h.t.clock->now() + 0.5, std::nullopt});
    // The step was put straight into the clock's list without schedule(), so the switch to fast
    // has to come from this call.
    h.model->setMotionPaused(false);
    EXPECT_TRUE(h.model->fastTicking());
    EXPECT_EQ(h.activities->held, 1);
}

TEST(AppModelFrameLoop, ASleepingScreenHoldsTheCoversWithoutPausingThem) {
    Harness h({}, 3);
    h.model->start();
    h.playLoud();
    h.scheduleIn(0.1);
    h.model->setScreenAsleep(true);
    h.model->setScreenAsleep(true);  // told twice, held once
    EXPECT_TRUE(h.watcher.screenAsleep);
    // No time passes here: the tick that falling asleep asks for must already drop the step
    // waiting 0.1 s ahead.
    h.t.main->runDue();
    EXPECT_TRUE(h.model->clock().due.empty());
    // Loud music goes on under the blank screen: nothing is shown and the loop slows.
    for (int i = 0; i < 10; ++i) {
        h.model->clock().lastLoud = h.t.clock->now();
        h.scheduleIn(0.05);
        // Ten rounds of 0.3 s last 3 s, long enough to slow down, and each brings a fresh step
        // that comes due within its round.
        h.t.main->advance(0.3);
    }
    EXPECT_EQ(h.shownLines(), 0);
    EXPECT_FALSE(h.model->fastTicking());
    EXPECT_EQ(h.activities->held, 0);
    EXPECT_FALSE(h.model->motionPaused());
    // Sleep is kept apart from the user's pause, so nothing about it may reach the settings.
    EXPECT_EQ(h.settings->values.count("motionPaused"), 0u);

    // Awake with a step waiting: fast before the next tick, and the step is shown.
    h.model->clock().lastLoud = h.t.clock->now();
    h.scheduleIn(0.1);
    h.model->setScreenAsleep(false);
    EXPECT_FALSE(h.watcher.screenAsleep);
    EXPECT_TRUE(h.model->fastTicking());
    h.t.main->advance(0.1);
    // The total is 1, so the steps that came due during the sleep were dropped and are not caught
    // up on waking.
    EXPECT_EQ(h.shownLines(), 1);
    auto lines = h.logLines();
    // The screen was reported asleep twice, but a repeated report writes no second line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), AppModel::kScreenAsleepLine), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), AppModel::kScreenAwakeLine), 1);

    // A stop forgets the screen: the next start has not been told it sleeps.
    h.model->setScreenAsleep(true);
    h.model->stop();
    EXPECT_FALSE(h.model->screenAsleep());
}

// The media times of the "shown at" lines.
std::vector<double> shownTimes(const Harness& h) {
    std::vector<double> times;
    for (const auto& line : h.logLines()) {
        if (line.rfind("shown at ", 0) == 0) {
            // Skips the nine characters of the prefix; std::stod stops at the first character that
            // is not part of the number.
            times.push_back(std::stod(line.substr(9)));
        }
    }
    return times;
}

// Started, with loud music playing and the tick that the start of playing asks for done.
// Returns the media time then.
double startPlayingLoud(Harness& h) {
    h.model->start();
    h.playLoud();
    h.t.main->runDue();
    return h.t.clock->now();
}

// A step is shown presentLead before its own time. With a lead of 1/60 s a step 0.1 s away appears
// after about 0.0833 s. The 0.6 s case has the cadence ticks at 0.25 and 0.5 s before it, which
// must not make it early or late.
TEST(AppModelFrameTimer, ShowsAStepTheMomentTheClockCountsItDue) {
    struct Case {
        double lead;
        double stepIn;  // seconds from now; negative: a late step
        double shownIn;
    } cases[] = {
        {1.0 / 60.0, 0.1, 0.1 - 1.0 / 60.0},
        {1.0 / 30.0, 0.2, 0.2 - 1.0 / 30.0},
        {1.0 / 60.0, 0.6, 0.6 - 1.0 / 60.0},  // past two cadence ticks
        {1.0 / 60.0, -0.05, 0.0},             // late but not stale: at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stepIn);
        Harness h({}, 2);
        h.model->clock().presentLead = c.lead;
        double t0 = startPlayingLoud(h);
        h.scheduleIn(c.stepIn);
        ASSERT_TRUE(h.model->fastTicking());
        EXPECT_EQ(h.t.main->pending(), 1);  // one wake-up armed, whatever was armed before

        // A late step is shown at once, so there is no earlier moment at which to check that
        // nothing has appeared.
        if (c.shownIn > 0) {
            // Stops half a millisecond before the expected moment and then half a millisecond
            // after it, so a timer that ran only at the cadence would fail.
            h.t.main->advanceTo(t0 + c.shownIn - 0.0005);
            EXPECT_EQ(h.shownLines(), 0);
        }
        h.t.main->advanceTo(t0 + c.shownIn + 0.0005);
        auto shown = shownTimes(h);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NEAR(shown[0], t0 + c.shownIn, 0.0006);
    }
}

TEST(AppModelFrameTimer, FollowsTheEarliestStepAsStepsArriveMoveAndGo) {
    Harness h({}, 2);
    double t0 = startPlayingLoud(h);
    double lead = h.model->clock().presentLead;
    // Without an armed wake-up this gives -1 - t0, which matches none of the expected times.
    auto wakeIn = [&] { return h.model->frameWakeAt().value_or(-1) - t0; };

    h.model->clock().announce(1, t0 + 0.2);
    EXPECT_NEAR(wakeIn(), 0.2 - lead, 1e-5);
    // The second step is due before the first, so the wake-up must move forward to it.
    h.model->clock().announce(2, t0 + 0.1);
    EXPECT_NEAR(wakeIn(), 0.1 - lead, 1e-5);
    h.model->clock().announce(2, t0 + 0.15);  // moved later: the earlier wake-up is gone
    EXPECT_NEAR(wakeIn(), 0.15 - lead, 1e-5);
    EXPECT_EQ(h.t.main->pending(), 1);

    // A withdrawn step costs at most one tick that finds nothing to show.
    h.model->clock().cancel(2);
    // Step 1 is still due at 0.2. The time runs past the withdrawn step's moment too, and the
    // single line below shows that only step 1 appeared.
    h.t.main->advanceTo(t0 + 0.2);
    auto shown = shownTimes(h);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(shown[0], t0 + 0.2 - lead, 0.0006);
}

// Two steps with the same due time must not be shown in one tick. The first appears presentLead
// early and the second that much later, at the due time itself.
TEST(AppModelFrameTimer, StepsDueTogetherAreShownOneDisplayFrameApart) {
    Harness h({}, 3);
    double t0 = startPlayingLoud(h);
    double lead = h.model->clock().presentLead;
    h.scheduleIn(0.1);
    h.scheduleIn(0.1);
    h.t.main->advance(0.2);
    auto shown = shownTimes(h);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NEAR(shown[0], t0 + 0.1 - lead, 0.0006);
    EXPECT_NEAR(shown[1], t0 + 0.1, 0.0006);
}

TEST(AppModelFrameTimer, WhatTheTickMustNoticeMakesItTickAtOnce) {
    struct Case {
        const char* what;
        std::function<void(Harness&)> act;
    } cases[] = {
        {"a cover removed", [](Harness& h) { h.model->library().remove(uuid(1)); }},
        {"the player paused", [](Harness& h) { h.model->nowPlaying().setIsPlaying(false); }},
        {"motion paused", [](Harness& h) { h.model->setMotionPaused(true); }},
        {"motion unpaused", [](Harness& h) { h.model->setMotionPaused(false); }},
        {"the screen asleep", [](Harness& h) { h.model->setScreenAsleep(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h({}, 3);
        h.model->start();
        h.model->nowPlaying().setIsPlaying(true);
        h.t.main->advance(0.1);  // the next tick is a cadence away
        // Makes sure the armed wake-up is well away; otherwise a tick due now could not be put
        // down to the action.
        ASSERT_GT(h.model->frameWakeAt().value_or(0), h.t.clock->now() + 0.1);
        c.act(h);
        EXPECT_EQ(h.model->frameWakeAt(), h.t.clock->now());
    }
}

// Of the three combinations only playing with motion running may go fast. The step is scheduled
// after the other state is set, so its arrival is what could wake the loop.
TEST(AppModelFrameLoop, AStepWakesTheLoopOnlyWhileMusicPlaysAndMotionRuns) {
    struct Case {
        bool playing;
        bool paused;
        bool fast;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.playing) + " playing, " + std::to_string(c.paused) +
                     " paused");
        Harness h({{"motionPaused", c.paused}});
        h.model->start();
        h.model->nowPlaying().setIsPlaying(c.playing);
        h.scheduleIn(0.5);
        EXPECT_EQ(h.model->fastTicking(), c.fast);
    }
}

TEST(AppModelFrameLoop, AWaitingStepKeepsTheLoopFastWhileNotActive) {
    Harness h({}, 2);
    h.model->start();
    h.model->nowPlaying().setIsPlaying(true);  // playing, but nothing loud heard
    h.scheduleIn(10.0);
    // Four seconds are twice the idle limit, but the step due at 10 s keeps the idle period from
    // beginning, so idleSince stays empty.
    h.t.main->advance(4.0);
    EXPECT_TRUE(h.model->fastTicking());
    EXPECT_FALSE(h.model->idleSince());
    EXPECT_EQ(h.model->clock().due.size(), 1u);

    h.model->clock().due.clear();
    // Allows one 0.25 s cadence to notice the empty list, the two idle seconds and a little more.
    h.t.main->advance(2.3);
    EXPECT_FALSE(h.model->fastTicking());
}

// The limit is strict: at 1.49 s the step is shown, at exactly 1.5 s it is dropped.
TEST(AppModelFrameLoop, LastLoudMomentMustBeUnderOneAndAHalfSecondsOld) {
    struct Case {
        double loudAgo;
        int shown;
    } cases[] = {{1.49, 1}, {1.5, 0}, {3.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loudAgo);
        Harness h({}, 2);
        h.model->start();
        h.model->nowPlaying().setIsPlaying(true);
        h.model->clock().lastLoud = h.t.clock->now() - c.loudAgo;
        h.scheduleIn(0.0);
        // Ticks by hand without moving the clock, so the age of the last loud moment is exactly
        // the one in the case.
        h.model->frameTick();
        EXPECT_EQ(h.shownLines(), c.shown);
        EXPECT_TRUE(h.model->clock().due.empty());  // shown, or dropped as not active
    }
}

// Playback starts at t0 with no sound reported. The notice is off at 5 s, on at 6 s and still on
// at 9 s, with a single line written for the change.
TEST(AppModelFrameLoop, CantHearNoticeWritesOneLineEachWay) {
    Harness h;
    h.model->start();
    double t0 = h.t.clock->now();
    h.model->nowPlaying().setIsPlaying(true);
    h.watcher.playbackStartedAt = t0;
    h.t.main->advance(5.0);
    EXPECT_FALSE(h.model->cantHearAudio());  // exactly 5 s is not yet "more than 5"
    h.t.main->advance(1.0);
    EXPECT_TRUE(h.model->cantHearAudio());
    h.t.main->advance(3.0);
    // The line names what is silent here, not a permission this desktop does not have.
    EXPECT_EQ(h.countLines("playing but tap hears nothing — nothing heard from the monitor of "
                           "the default output"),
              1);

    h.watcher.lastSoundAt = h.t.clock->now();
    // One cadence is enough for the loop to see the new sound and take the notice back.
    h.t.main->advance(0.25);
    EXPECT_FALSE(h.model->cantHearAudio());
    h.t.main->advance(2.0);
    EXPECT_EQ(h.countLines("tap hears audio"), 1);

    // Sound heard 10 s ago no longer counts.
    h.t.main->advance(10.0);
    // The last sound is now 12.25 s old, so the notice returns and its line is written a second
    // time.
    EXPECT_TRUE(h.model->cantHearAudio());
    EXPECT_EQ(h.countLines(AppModel::kCantHearLine), 2);

    h.model->stop();  // without a watcher the check yields false
    h.model->frameTick();
    EXPECT_FALSE(h.model->cantHearAudio());
}

// Removal has two stages: the library lists the cover in forcedRemovals, and the next tick takes
// it off the path and empties that list. Until then the snake still has three placements.
TEST(AppModelFrameLoop, RemovedCoversLeaveAtTheNextTick) {
    Harness h({}, 3);
    h.model->start();
    h.model->library().remove(uuid(1));
    ASSERT_FALSE(h.model->library().forcedRemovals().empty());
    EXPECT_EQ(h.model->snake().placements().size(), 3u);
    h.t.main->advance(0.25);
    EXPECT_EQ(h.model->snake().placements().size(), 2u);
    for (const auto& p : h.model->snake().placements()) {
        EXPECT_NE(p.coverID, uuid(1));
    }
    EXPECT_TRUE(h.model->library().forcedRemovals().empty());
}

// The pulse sets the flag on the clock, and the model copies it at its next tick, so it still
// reads false right after the call. Later ticks find the same value and must not notify again.
TEST(AppModelFrameLoop, MirrorsTheClocksRhythmFlag) {
    Harness h;
    h.model->start();
    int changes = 0;
    auto sub = h.model->observeLocked([&] { ++changes; });
    h.model->clock().pulse(0.5, 1, {});
    EXPECT_FALSE(h.model->locked());
    h.t.main->advance(0.25);
    EXPECT_TRUE(h.model->locked());
    h.t.main->advance(1.0);
    EXPECT_EQ(changes, 1);
}

// An idle loop arms no timer at all, so each event that needs a tick has to ask for one itself. A
// cover removed leaves two placements after that tick; the other events leave all three.
TEST(AppModelFrameLoop, WithNothingPlayingNoTickIsArmedUntilSomethingHappens) {
    struct Case {
        const char* what;
        std::function<void(Harness&)> act;
        std::size_t placements;  // on the desktop after the tick it asks for
    } cases[] = {
        {"a step scheduled", [](Harness& h) { h.scheduleIn(1.0); }, 3},
        {"a pulse report", [](Harness& h) { h.model->clock().pulse(0.5, 1, {}); }, 3},
        {"a cover removed", [](Harness& h) { h.model->library().remove(uuid(1)); }, 2},
        {"motion paused", [](Harness& h) { h.model->setMotionPaused(true); }, 3},
        {"the player plays", [](Harness& h) { h.model->nowPlaying().setIsPlaying(true); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h({}, 3);
        h.model->start();
        h.t.main->advance(30.0);
        // Thirty seconds are far beyond the idle limit, so the loop must have come to rest.
        EXPECT_EQ(h.t.main->pending(), 0);
        EXPECT_FALSE(h.model->frameWakeAt());

        // Rested longer than a cadence: the tick comes at once.
        c.act(h);
        EXPECT_EQ(h.model->frameWakeAt(), h.t.clock->now());
        h.t.main->runDue();
        // What it brought is mirrored; the loop rests again once nothing more can come of it.
        EXPECT_EQ(h.model->locked(), h.model->clock().locked);
        EXPECT_EQ(h.model->snake().placements().size(), c.placements);
        // Takes away both reasons to keep ticking, playing music and waiting steps; three seconds
        // then cover the two idle ones.
        h.model->nowPlaying().setIsPlaying(false);
        h.model->clock().due.clear();
        h.t.main->advance(3.0);
        EXPECT_EQ(h.t.main->pending(), 0);
    }
}

// "all" stands only with more than one display and becomes the single display's id otherwise. An
// unknown or empty choice falls back to the first display, and with no displays the result is
// empty.
TEST(AppModelDisplays, ResolvedDisplayChoice) {
    const std::vector<DisplayInfo> one{{"d-1", "Built-in"}};
    const std::vector<DisplayInfo> two{{"d-1", "Monitor 1"}, {"d-2", "Monitor 2"}};
    struct Case {
        std::string choice;
        std::vector<DisplayInfo> displays;
        std::string resolved;
    } cases[] = {
        {"all", two, "all"},   {"all", one, "d-1"}, {"all", {}, ""},
        {"d-2", two, "d-2"},   {"gone", two, "d-1"}, {"", two, "d-1"},
        {"", {}, ""},
    };
    Harness h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice + " of " + std::to_string(c.displays.size()));
        // One model serves all cases, so both the displays and the choice are set anew before the
        // result is read.
        h.model->setDisplays(c.displays);
        h.model->setDisplayChoice(c.choice);
        EXPECT_EQ(h.model->resolvedDisplayChoice(), c.resolved);
    }
}

TEST(AppModelShared, CallbacksHoldTheModelWeakly) {
    Harness h({}, 1);
    h.model->start();
    // Copies the callback out of the clock so that it can still be called once the model is gone.
    auto wake = h.model->clock().onScheduled;
    std::weak_ptr<AppModel> weak = h.model;
    h.model.reset();
    // The Harness held the last owning pointer. A callback or timer that owned the model would
    // keep it alive and fail this check.
    EXPECT_TRUE(weak.expired());
    wake();  // a late callback does nothing
    // Lets timers that were still queued run without a model.
    h.t.main->advance(1.0);
}

}  // namespace
}  // namespace sleevora::app
