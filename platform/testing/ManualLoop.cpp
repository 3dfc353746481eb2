/*
 * Keeps tasks in an unsorted list and runs them against the fake clock. Posting, repeating and
 * wake timers all add entries there; popDue takes the earliest due one under the mutex, and runDue
 * calls it after the mutex is released, so a task may itself post or cancel. advanceTo moves the
 * clock from one due time to the next.
 */
#include "platform/testing/ManualLoop.h"

#include <algorithm>

namespace sleevora::platform::testing {

void ManualLoop::post(Task task) {
    postAfter(0.0, std::move(task));
}

Cancelable ManualLoop::postAfter(double seconds, Task task) {
    Cancelable handle(std::make_shared<std::atomic<bool>>(false));
    std::lock_guard lock(mutex_);
    // A negative delay counts as zero, so the task is due now and runs in posting order.
    entries_.push_back({clock_->now() + std::max(0.0, seconds), order_++, std::move(task), handle,
                        0.0});
    return handle;
}

Cancelable ManualLoop::repeat(double intervalSeconds, Task action) {
    Cancelable handle(std::make_shared<std::atomic<bool>>(false));
    std::lock_guard lock(mutex_);
    entries_.push_back(
        {clock_->now() + intervalSeconds, order_++, std::move(action), handle, intervalSeconds});
    return handle;
}

namespace {

class ManualWakeTimer final : public WakeTimer {
public:
    ManualWakeTimer(ManualLoop& loop, Task action)
        : loop_(loop), action_(std::make_shared<Task>(std::move(action))) {}
    ~ManualWakeTimer() override { disarm(); }
    ManualWakeTimer(const ManualWakeTimer&) = delete;
    ManualWakeTimer& operator=(const ManualWakeTimer&) = delete;

    void arm(double seconds) override {
        // Arming again replaces the earlier wake-up, so at most one is live per timer.
        disarm();
        // The action is shared, so a timer destroyed from inside its own action stays valid.
        armed_ = loop_.postAfter(seconds, [action = action_] { (*action)(); });
    }
    void disarm() override { armed_.cancel(); }

private:
    ManualLoop& loop_;
    std::shared_ptr<Task> action_;
    Cancelable armed_;
};

}  // namespace

std::unique_ptr<WakeTimer> ManualLoop::wakeTimer(Task action) {
    return std::make_unique<ManualWakeTimer>(*this, std::move(action));
}

bool ManualLoop::popDue(double now, Entry& out) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const Entry& e) { return e.handle.cancelled(); });
    auto best = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // The earliest due time wins, and equal times go by the lower order number.
        if (it->due <= now && (best == entries_.end() || it->due < best->due ||
                               (it->due == best->due && it->order < best->order))) {
            best = it;
        }
    }
    if (best == entries_.end()) {
        return false;
    }
    if (best->interval > 0) {
        out = *best;  // The timer stays; it is due again one interval later.
        // Counts from the due time, not from the clock, so no run is lost: a 0.25 timer set at
        // 1000 runs four times if the clock jumps to 1001.
        best->due += best->interval;
        // A fresh number puts the timer behind tasks already waiting for the same time.
        best->order = order_++;
    } else {
        out = std::move(*best);
        entries_.erase(best);
    }
    return true;
}

int ManualLoop::runDue() {
    int count = 0;
    Entry entry;
    while (popDue(clock_->now(), entry)) {
        // Another thread may have cancelled the task after popDue let go of the mutex.
        if (!entry.handle.cancelled()) {
            entry.task();
            ++count;
        }
    }
    return count;
}

void ManualLoop::advanceTo(double t) {
    runDue();
    for (;;) {
        double next = nextDue();
        if (next < 0 || next > t) {
            break;
        }
        // The clock must not go back, for instance when a task has moved it forward itself.
        if (next > clock_->now()) {
            clock_->set(next);
        }
        runDue();
    }
    if (t > clock_->now()) {
        clock_->set(t);
    }
    runDue();
}

void ManualLoop::advance(double seconds) {
    advanceTo(clock_->now() + seconds);
}

int ManualLoop::pending() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [](const Entry& e) { return !e.handle.cancelled(); }));
}

double ManualLoop::nextDue() const {
    std::lock_guard lock(mutex_);
    double next = -1;
    for (const auto& e : entries_) {
        if (!e.handle.cancelled() && (next < 0 || e.due < next)) {
            next = e.due;
        }
    }
    return next;
}

}  // namespace sleevora::platform::testing
