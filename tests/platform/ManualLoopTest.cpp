// links: sleevora::platform_testing
// labels: queue
#include "platform/testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/Observed.h"

namespace sleevora::platform {
namespace {

using testing::FakeClock;
using testing::ManualLoop;

TEST(ManualLoop, RunsTasksAtTheirFakeTimeInOrder) {
    auto clock = std::make_shared<FakeClock>(0.0);
    ManualLoop loop(clock);
    std::vector<double> at;
    loop.postAfter(0.5, [&] { at.push_back(clock->now()); });
    loop.post([&] { at.push_back(clock->now()); });
    // Adding 10 marks the timer's entries. Advancing by 0.6 runs the plain task at 0, the timer at
    // 0.25, then at 0.5 both the delayed task and the timer, with the delayed task first because
    // it was queued earlier.
    auto timer = loop.repeat(0.25, [&] { at.push_back(10 + clock->now()); });
    loop.advance(0.6);
    EXPECT_EQ(at, (std::vector<double>{0.0, 10.25, 0.5, 10.5}));
    timer.cancel();
    // Uncancelled, the timer would fire again from 0.75 on.
    loop.advance(1.0);
    EXPECT_EQ(at.size(), 4u);
    EXPECT_EQ(loop.pending(), 0);
}

TEST(Observed, NotifiesOnChangeOnlyAndSettingsOnEveryAssignment) {
    Observed<int> value(1);
    int notified = 0;
    auto sub = value.observe([&] { notified++; });
    value = 1;
    value = 2;
    value = 2;
    EXPECT_EQ(notified, 1);
    sub.reset();
    value = 3;
    EXPECT_EQ(notified, 1);

    int saved = 0;
    // The callback runs even when the value stays the same, while observers need a change:
    // assigning 0.14 saves only, and 0.2 saves and notifies.
    Setting<double> scale(0.14, [&](const double&) { saved++; });
    int seen = 0;
    auto sub2 = scale.observe([&] { seen++; });
    scale = 0.14;
    scale = 0.2;
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace sleevora::platform
