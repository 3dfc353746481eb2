#include "platform/SerialQueue.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <sys/resource.h>

#include "platform/MediaClock.h"

namespace sleevora::platform {

namespace {

double monotonicNow() {
    static const MonotonicClock clock;
    return clock.now();
}

}  // namespace

SerialQueue::SerialQueue(std::string label, QueuePriority priority)
    : label_(std::move(label)), priority_(priority), worker_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        if (isCurrent()) {
            // The last owner released the queue from one of its own tasks.
            worker_.detach();
        } else {
            worker_.join();
        }
    }
}

void SerialQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (quit_) {
            return;
        }
        ready_.push_back(std::move(task));
    }
    wake_.notify_one();
}

Cancelable SerialQueue::postAfter(double seconds, Task task) {
    Cancelable handle(std::make_shared<std::atomic<bool>>(false));
    {
        std::lock_guard lock(mutex_);
        if (quit_) {
            return handle;
        }
        delayed_.push_back({monotonicNow() + std::max(0.0, seconds), order_++, std::move(task),
                            handle});
    }
    wake_.notify_one();
    return handle;
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == worker_.get_id();
}

void SerialQueue::run() {
    // Names are limited to 15 characters; keep the end of the label, which tells queues apart.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(pthread_self(), name.c_str());
    if (priority_ == QueuePriority::utility) {
        setpriority(PRIO_PROCESS, 0, 5);
    }
    std::unique_lock lock(mutex_);
    while (!quit_) {
        double now = monotonicNow();
        // Move due delayed tasks to the ready list in due order.
        std::sort(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        size_t due = 0;
        while (due < delayed_.size() && delayed_[due].due <= now) {
            if (!delayed_[due].handle.cancelled()) {
                ready_.push_back(std::move(delayed_[due].task));
            }
            ++due;
        }
        delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<std::ptrdiff_t>(due));
        if (!ready_.empty()) {
            Task task = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // Release captures outside the lock.
            lock.lock();
            continue;
        }
        if (delayed_.empty()) {
            wake_.wait(lock);
        } else {
            double wait = delayed_.front().due - now;
            wake_.wait_for(lock, std::chrono::duration<double>(wait));
        }
    }
}

}  // namespace sleevora::platform
