#include "platform/SerialQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <vector>

#include "platform/MediaClock.h"

namespace sleevora::platform {

namespace {

double monotonicNow() {
    static const MonotonicClock clock;
    return clock.now();
}

}  // namespace

struct SerialQueue::State {
    struct Delayed {
        double due;
        std::uint64_t order;
        Task task;
        Cancelable handle;
    };

    std::string threadName;
    QueuePriority priority;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> ready;
    std::vector<Delayed> delayed;
    std::uint64_t order = 0;
    bool quit = false;
};

SerialQueue::SerialQueue(std::string label, QueuePriority priority)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
    // Thread names are limited to 15 characters; the end of the label tells queues apart.
    state_->threadName = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    state_->priority = priority;
    worker_ = std::thread(&SerialQueue::run, state_);
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
    }
    state_->wake.notify_all();
    if (isCurrent()) {
        // Released by one of its own tasks: the worker leaves its loop when that task returns
        // and keeps the shared state alive until then.
        worker_.detach();
    } else {
        worker_.join();
    }
    // Waiting tasks may hold the last references to objects whose destructors post to this
    // queue; drop them outside the lock.
    std::deque<Task> ready;
    std::vector<State::Delayed> delayed;
    {
        std::lock_guard lock(state_->mutex);
        ready.swap(state_->ready);
        delayed.swap(state_->delayed);
    }
}

void SerialQueue::post(Task task) {
    // Once the task is queued it may release this queue before we return: from then on only
    // the shared state is touched.
    std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        if (state->quit) {
            return;
        }
        state->ready.push_back(std::move(task));
    }
    state->wake.notify_one();
}

Cancelable SerialQueue::postAfter(double seconds, Task task) {
    Cancelable handle(std::make_shared<std::atomic<bool>>(false));
    std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        if (state->quit) {
            return handle;
        }
        state->delayed.push_back({monotonicNow() + std::max(0.0, seconds), state->order++,
                                  std::move(task), handle});
    }
    state->wake.notify_one();
    return handle;
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == worker_.get_id();
}

void SerialQueue::run(std::shared_ptr<State> state) {
    pthread_setname_np(pthread_self(), state->threadName.c_str());
    if (state->priority == QueuePriority::utility) {
        setpriority(PRIO_PROCESS, 0, 5);
    }
    std::unique_lock lock(state->mutex);
    while (!state->quit) {
        double now = monotonicNow();
        auto& delayed = state->delayed;
        std::sort(delayed.begin(), delayed.end(), [](const auto& a, const auto& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        size_t due = 0;
        while (due < delayed.size() && delayed[due].due <= now) {
            if (!delayed[due].handle.cancelled()) {
                state->ready.push_back(std::move(delayed[due].task));
            }
            ++due;
        }
        delayed.erase(delayed.begin(), delayed.begin() + static_cast<std::ptrdiff_t>(due));
        if (!state->ready.empty()) {
            Task task = std::move(state->ready.front());
            state->ready.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // Release captures outside the lock.
            lock.lock();
            continue;
        }
        if (delayed.empty()) {
            state->wake.wait(lock);
        } else {
            double wait = delayed.front().due - now;
            state->wake.wait_for(lock, std::chrono::duration<double>(wait));
        }
    }
}

}  // namespace sleevora::platform
