// links: sleevora::linux Qt6::Core
#include "linux/PulseLoopQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sleevora::linux_qt {
namespace {

using namespace std::chrono_literals;

// Waits until the queue has run everything posted before this call.
void drain(PulseLoopQueue& queue) {
    std::promise<void> done;
    queue.post([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(PulseLoopQueue, RunsTasksInOrderAndDelayedOnesWhenDue) {
    PulseLoopQueue queue("test.pulseloop");
    std::mutex mutex;
    std::vector<std::string> ran;
    auto note = [&](std::string what) {
        return [&, what] {
            EXPECT_TRUE(queue.isCurrent());
            std::lock_guard lock(mutex);
            ran.push_back(what);
        };
    };
    queue.postAfter(0.06, note("late"));
    queue.postAfter(0.03, note("soon"));
    queue.postAfter(0.01, note("cancelled")).cancel();
    for (int i = 0; i < 3; ++i) {
        queue.post(note("now " + std::to_string(i)));
    }
    std::this_thread::sleep_for(150ms);
    drain(queue);
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"now 0", "now 1", "now 2", "soon", "late"}));
}

// A post that lands while the worker heads for its sleep, just after it found nothing to
// run, must still wake it: posting the moment the previous task has answered hits that
// stretch again and again.
TEST(PulseLoopQueue, APostWhileTheWorkerGoesToSleepIsNotLost) {
    PulseLoopQueue queue("test.pulseloop");
    for (int i = 0; i < 20000; ++i) {
        std::promise<void> done;
        queue.post([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(2s), std::future_status::ready) << "post " << i;
    }
    for (int i = 0; i < 200; ++i) {
        std::promise<void> done;
        queue.postAfter(0.001, [&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(2s), std::future_status::ready) << "delayed " << i;
    }
}

TEST(PulseLoopQueue, AWaitInsideATaskRunsNoOtherTaskAndNoIdleAction) {
    PulseLoopQueue queue("test.pulseloop");
    std::atomic<int> idles = 0;
    queue.setIdleAction([&] { ++idles; });
    std::vector<std::string> ran;  // touched on the queue only
    queue.post([&] {
        ran.push_back("first begins");
        queue.post([&] { ran.push_back("posted inside"); });
        queue.postAfter(0.01, [&] { ran.push_back("due inside"); });
        int before = idles;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(queue.runUntil([] { return false; }, 0.05));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
        EXPECT_EQ(idles, before);
        ran.push_back("first ends");
    });
    drain(queue);
    drain(queue);
    EXPECT_EQ(ran,
              (std::vector<std::string>{"first begins", "first ends", "posted inside", "due inside"}));
    // Between tasks it does run, once the ready ones have run out: that may be just after
    // the drain's own task has answered.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (idles == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(idles, 0);
}

TEST(PulseLoopQueue, MayBeReleasedByItsOwnTask) {
    auto queue = std::make_shared<PulseLoopQueue>("test.pulseloop");
    std::promise<void> released;
    PulseLoopQueue* raw = queue.get();
    raw->post([&released, owner = std::move(queue)]() mutable {
        owner.reset();
        released.set_value();
    });
    EXPECT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace sleevora::linux_qt
