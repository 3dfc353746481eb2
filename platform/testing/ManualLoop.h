#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/testing/FakeClock.h"

namespace sleevora::platform::testing {

// A deterministic run loop for tests: nothing runs until the test says so, and time is the
// fake clock's. Serves as the main loop and as a manual serial queue. Posting is safe from
// any thread; running happens on the test's thread.
//
//     auto clock = std::make_shared<FakeClock>();
//     auto loop = std::make_shared<ManualLoop>(clock);
//     loop->postAfter(0.25, [&] { refreshed = true; });
//     loop->advance(0.2);   // not yet
//     loop->advance(0.05);  // runs it
class ManualLoop final : public MainLoop {
public:
    explicit ManualLoop(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}

    void post(Task task) override;
    Cancelable postAfter(double seconds, Task task) override;
    Cancelable repeat(double intervalSeconds, Task action) override;
    // Fires exactly at its fake time; counts as one pending task while armed.
    std::unique_ptr<WakeTimer> wakeTimer(Task action) override;

    // Runs every task that is due now, including tasks those tasks post for now.
    // Returns the number of tasks run.
    int runDue();
    // Moves the clock forward in steps, running each task at its due time.
    void advance(double seconds);
    // Moves the clock to t, running tasks on the way.
    void advanceTo(double t);
    // Number of tasks waiting (due or not), cancelled ones excluded.
    int pending() const;
    // Time of the next live task, or a negative number when there is none.
    double nextDue() const;

    FakeClock& clock() { return *clock_; }

private:
    struct Entry {
        double due;
        std::uint64_t order;
        Task task;
        Cancelable handle;
        double interval;  // > 0 for repeating timers
    };
    bool popDue(double now, Entry& out);

    std::shared_ptr<FakeClock> clock_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t order_ = 0;
};

}  // namespace sleevora::platform::testing
