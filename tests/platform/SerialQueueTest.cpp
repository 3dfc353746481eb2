// links: sleevora::platform
// labels: queue
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/BindWeak.h"

namespace sleevora::platform {
namespace {

TEST(SerialQueue, RunsTasksInPostingOrderFromManyThreads) {
    auto queue = std::make_shared<SerialQueue>("test.order", QueuePriority::normal);
    std::vector<int> seen;  // touched only on the queue
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i) {
                // The value carries both the poster and its index: poster 2's task 17 pushes 2017,
                // which / 1000 and % 1000 split again. Indexes stay below 250, so they never spill
                // into the poster's digit.
                queue->post([&seen, t, i] { seen.push_back(t * 1000 + i); });
            }
        });
    }
    // Joining first means all 1000 tasks are posted before the final one, which then runs behind
    // them and hands over a complete copy of the list.
    for (auto& p : posters) {
        p.join();
    }
    std::promise<std::vector<int>> done;
    queue->post([&] { done.set_value(seen); });
    auto result = done.get_future().get();
    ASSERT_EQ(result.size(), 1000u);
    // Each poster's tasks keep their own order.
    for (int t = 0; t < 4; ++t) {
        // Starting at -1 lets index 0 pass the strict comparison. How the four posters interleave
        // is left open.
        int last = -1;
        for (int v : result) {
            if (v / 1000 == t) {
                EXPECT_GT(v % 1000, last);
                last = v % 1000;
            }
        }
    }
}

TEST(SerialQueue, DelayedTasksRunInDueOrderAndCancelledOnesNever) {
    auto queue = std::make_shared<SerialQueue>("test.delay", QueuePriority::utility);
    std::vector<int> seen;
    std::promise<void> done;
    // The task due last is posted first, so plain posting order would give 3, 1, 2. It also ends
    // the wait, after its own push, so the list is finished when the test reads it.
    queue->postAfter(0.06, [&] {
        seen.push_back(3);
        done.set_value();
    });
    queue->postAfter(0.02, [&] { seen.push_back(1); });
    auto cancelled = queue->postAfter(0.03, [&] { seen.push_back(99); });
    queue->postAfter(0.04, [&] { seen.push_back(2); });
    cancelled.cancel();
    done.get_future().wait();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, WeakTasksDoNothingOnceTheObjectIsGone) {
    struct Counter {
        // The count lives outside the object, so it can still be read once the object is gone.
        std::atomic<int>* runs;
    };
    auto queue = std::make_shared<SerialQueue>("test.weak", QueuePriority::normal);
    std::atomic<int> runs{0};
    auto counter = std::make_shared<Counter>(Counter{&runs});
    std::weak_ptr<Counter> weak = counter;
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    // This task holds the worker until the gate opens, so the 100 tasks behind it are still
    // waiting when the last owner lets go.
    queue->post([gateFuture] { gateFuture.wait(); });
    for (int i = 0; i < 100; ++i) {
        queue->post(bindWeak(counter, [](Counter& c) { (*c.runs)++; }));
    }
    // The waiting tasks hold no reference: dropping the last owner ends the object now.
    counter.reset();
    EXPECT_TRUE(weak.expired());
    gate.set_value();
    std::promise<void> done;
    // Posted last, this runs after the 100 weak tasks, so the count is final when the wait
    // returns.
    queue->post([&] { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(runs.load(), 0);
}

TEST(SerialQueue, DestructionDropsWaitingTasks) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        SerialQueue queue("test.drop", QueuePriority::normal);
        // The long delay keeps the task waiting when the scope ends. It shares ownership of the
        // counter, which outlives the queue for the check.
        queue.postAfter(10.0, [ran] { (*ran)++; });
    }
    EXPECT_EQ(ran->load(), 0);
}

}  // namespace
}  // namespace sleevora::platform

namespace sleevora::platform {
namespace {

TEST(SerialQueue, MayBeReleasedByOneOfItsOwnTasks) {
    for (int round = 0; round < 50; ++round) {
        auto queue = std::make_shared<SerialQueue>("test.self", QueuePriority::normal);
        std::promise<void> released;
        // Taken before the move below, which leaves the local pointer empty.
        auto* raw = queue.get();
        raw->post([q = std::move(queue), &released]() mutable {
            q.reset();  // The last reference goes away on the queue's own worker.
            released.set_value();
        });
        released.get_future().wait();
    }
    // Getting here is the result: a worker that tried to join itself during destruction would hang
    // or throw.
    SUCCEED();
}

}  // namespace
}  // namespace sleevora::platform
