// links: sleevora::rhythm sleevora::platform_testing
#include "rhythm/BeatClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/testing/FakeClock.h"

namespace sleevora::rhythm {
namespace {

using platform::testing::FakeClock;
using Step = BeatClock::Step;

// Drives BeatClock by hand with a fake clock that starts at 100 seconds, so times and log lines
// can be compared exactly. Steps enter the due list through announce or schedule and leave it
// through showDue, cancel or resetTicks; showDue stands for one screen frame and remembers the ids
// it shows. Some tests write to due or presentLead directly to reach exact limits. The log goes to
// a temporary file that the tests read back whole.
class BeatClockTest : public ::testing::Test {
protected:
    BeatClockTest()
        : file(std::filesystem::temp_directory_path() /
               ("beatclock-" + std::to_string(::getpid()) + ".log")),
          media(std::make_shared<FakeClock>(100.0)),
          log(file, media),
          clock(media, log) {
        clock.onScheduled = [this] { ++scheduled; };
    }
    // The file name differs by process, not by test, so the file has to go before the next test in
    // the same run compares its whole log.
    ~BeatClockTest() override { std::filesystem::remove(file); }

    std::string logText() const {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The order of these members matters: log is built from file and media, and clock from media
    // and log.
    std::filesystem::path file;
    std::shared_ptr<FakeClock> media;
    audio::BeatLog log;
    BeatClock clock;
    int scheduled = 0;
};

// An announced time wins over a later schedule call for the same id. That call changes nothing:
// the step stays at 100.6, the counter at 2 and the log empty. Announcing again does move the step
// and count.
TEST_F(BeatClockTest, AnnouncedStepKeepsItsTimeWhenTheCoverArrives) {
    clock.announce(17, 100.5);
    clock.announce(17, 100.6);  // moved, not duplicated
    EXPECT_EQ(clock.due, (std::vector<Step>{{100.6, 17}}));
    EXPECT_EQ(scheduled, 2);

    clock.schedule("tick", 17, 100.55);
    EXPECT_EQ(clock.due, (std::vector<Step>{{100.6, 17}}));
    EXPECT_EQ(scheduled, 2);
    EXPECT_EQ(logText(), "");

    clock.cancel(17);
    EXPECT_TRUE(clock.due.empty());
    EXPECT_EQ(scheduled, 2);
}

// The due list is sorted by time, while the log follows the order of the calls. The lead is step
// time minus now, so 99.990 at 100.000 logs as -10 ms: a late step is still queued. Steps without
// an id are not merged, even at equal times.
TEST_F(BeatClockTest, ScheduleKeepsTimeOrderAndLogsTheLead) {
    clock.schedule("tick", 3, 100.040);
    clock.schedule("early strong", std::nullopt, 100.020);
    clock.schedule("early hit", std::nullopt, 100.020);  // equal times: arrival order
    clock.schedule("tick", -4, 99.990);
    EXPECT_EQ(clock.due, (std::vector<Step>{{99.990, -4},
                                            {100.020, std::nullopt},
                                            {100.020, std::nullopt},
                                            {100.040, 3}}));
    EXPECT_EQ(scheduled, 4);
    EXPECT_EQ(logText(),
              "100.000  cover tick at 100.040 (in +40 ms)\n"
              "100.000  cover early strong at 100.020 (in +20 ms)\n"
              "100.000  cover early hit at 100.020 (in +20 ms)\n"
              "100.000  cover tick at 99.990 (in -10 ms)\n");
}

TEST_F(BeatClockTest, ShowsOneDueStepPerFrameWithinOneFrameOfLead) {
    // Lead 1/60 s: now + 0.010 is due, now + 0.020 waits, now - 0.120 is stale.
    EXPECT_FALSE(clock.dueAt());
    clock.schedule("d", 4, 100.020);
    // The moment from which the earliest step counts as due: 100.020 less one frame of 0.0167 is
    // about 100.0033.
    EXPECT_DOUBLE_EQ(clock.dueAt().value_or(0), 100.020 - 1.0 / 60.0);
    // Clearing the list does not mark id 4 as shown, so it can be scheduled again below.
    clock.due.clear();
    clock.schedule("a", 1, 99.880);
    clock.schedule("b", 2, 100.010);
    clock.schedule("c", 3, 100.012);
    clock.schedule("d", 4, 100.020);
    EXPECT_TRUE(clock.showDue(true, false));   // shows 2; 1 dropped as stale
    EXPECT_EQ(clock.shownIDs, (std::vector<std::int64_t>{2}));
    EXPECT_TRUE(clock.showDue(true, false));   // the second due step on the next frame
    EXPECT_FALSE(clock.showDue(true, false));  // 4 not yet
    EXPECT_EQ(clock.due, (std::vector<Step>{{100.020, 4}}));
    // Now plus lead becomes 100.0207, just past the waiting step at 100.020.
    media->advance(0.004);
    EXPECT_TRUE(clock.showDue(true, false));
    EXPECT_EQ(clock.shownIDs, (std::vector<std::int64_t>{2, 3, 4}));

    // Shown ids are refused from now on.
    clock.announce(2, 100.5);
    clock.schedule("tick", 2, 100.5);
    EXPECT_TRUE(clock.due.empty());
}

TEST_F(BeatClockTest, StaleBoundIsOneHundredMillisecondsPastTheTarget) {
    double target = 100.0 + clock.presentLead;
    clock.schedule("kept", std::nullopt, target - 0.099);
    clock.schedule("dropped", std::nullopt, target - 0.101);
    // One call both drops the stale step at the front and shows the next, so the list is empty
    // afterwards.
    EXPECT_TRUE(clock.showDue(true, false));
    EXPECT_TRUE(clock.due.empty());
    EXPECT_EQ(clock.presentLead, 1.0 / 60.0);
    clock.presentLead = 0.03;  // a slower screen counts steps due earlier
    // With a lead of 0.03 the target is 100.03 and this step is due; with the default lead it
    // would be 100.0167 and the step would wait.
    clock.schedule("x", std::nullopt, 100.025);
    EXPECT_TRUE(clock.showDue(true, false));

    // Exactly 100 ms overdue is still shown (in these binary fractions the sums are exact).
    media->set(0.0);
    clock.presentLead = 0.25;
    // The target is 0 + 0.25, so 0.15 lies exactly 0.1 behind it and the value just below is
    // stale. Setting the list directly skips the sorting, so the steps are given in time order.
    clock.due = {{std::nextafter(0.15, 0.0), 7}, {0.15, 8}};
    ASSERT_TRUE(clock.showDue(true, false));
    EXPECT_EQ(clock.shownIDs.back(), 8);
}

// The first argument of showDue says whether covers are active, the second whether playback is
// paused. Inactive use drops what is due by the target, 100.0167 here, and keeps 100.5; a pause
// empties the list. Dropped steps do not count as shown.
TEST_F(BeatClockTest, InactiveDiscardsDueStepsAndPausedDiscardsAll) {
    clock.schedule("a", 1, 100.005);
    clock.schedule("b", 2, 100.5);
    EXPECT_FALSE(clock.showDue(false, false));
    EXPECT_EQ(clock.due, (std::vector<Step>{{100.5, 2}}));
    EXPECT_TRUE(clock.shownIDs.empty());
    EXPECT_FALSE(clock.showDue(true, true));
    EXPECT_TRUE(clock.due.empty());

    // A step exactly at the target is discarded too; one just after it waits.
    media->set(0.0);
    clock.presentLead = 0.25;
    clock.due = {{0.25, 5}, {std::nextafter(0.25, 1.0), 6}};
    EXPECT_FALSE(clock.showDue(false, false));
    EXPECT_EQ(clock.due, (std::vector<Step>{{std::nextafter(0.25, 1.0), 6}}));
}

// Steps with an id are removed, whether scheduled or announced and whatever the sign of the id;
// those without one stay.
TEST_F(BeatClockTest, ResetTicksKeepsFallbackSteps) {
    clock.schedule("tick", 5, 100.1);
    clock.schedule("early hit", std::nullopt, 100.2);
    clock.announce(-6, 100.3);
    clock.resetTicks();
    EXPECT_EQ(clock.due, (std::vector<Step>{{100.2, std::nullopt}}));
}

// Showing 33 ids pushes out the oldest, so the memory runs from 2 to 33. Each step is due at once,
// which lets every pass queue and show one.
TEST_F(BeatClockTest, RemembersTheLast32ShownIDs) {
    for (std::int64_t id = 1; id <= 33; ++id) {
        clock.schedule("tick", id, 100.0);
        ASSERT_TRUE(clock.showDue(true, false));
    }
    ASSERT_EQ(clock.shownIDs.size(), 32u);
    EXPECT_EQ(clock.shownIDs.front(), 2);
    clock.schedule("tick", 1, 100.0);  // pushed out, so it may come again
    clock.schedule("tick", 2, 100.0);  // still remembered
    EXPECT_EQ(clock.due, (std::vector<Step>{{100.0, 1}}));
}

// The first argument is the beat length in seconds: 60 / 0.5 gives 120 BPM, times 2 covers per
// beat makes 240 a minute, and 60 / 0.4 gives 150, times 0.5 makes 75. A beat length of zero means
// no pulse and releases the lock.
TEST_F(BeatClockTest, PulseReportsHoldOrReleaseTheLock) {
    audio::VoiceInfo voice{100, 400, 0.8, 0.5};
    clock.pulse(0.5, 2, voice);
    EXPECT_TRUE(clock.locked);
    clock.pulse(0, 0, voice);
    EXPECT_FALSE(clock.locked);
    clock.pulse(0.4, 0.5, voice);
    EXPECT_EQ(logText(),
              "100.000  pulse 120 BPM × 2 per beat (240 covers/min), following 100–400 Hz\n"
              "100.000  pulse off (listening)\n"
              "100.000  pulse 150 BPM × 0.5 per beat (75 covers/min), following 100–400 Hz\n");
}

}  // namespace
}  // namespace sleevora::rhythm
