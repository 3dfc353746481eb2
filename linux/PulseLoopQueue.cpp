#include "linux/PulseLoopQueue.h"

#include <pulse/mainloop.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <vector>

#include "platform/MediaClock.h"

namespace sleevora::linux_qt {

namespace {

double monotonicNow() {
    static const platform::MonotonicClock clock;
    return clock.now();
}

}  // namespace

struct PulseLoopQueue::State {
    struct Delayed {
        double due;
        std::uint64_t order;
        platform::Task task;
        platform::Cancelable handle;
    };

    State() : loop(pa_mainloop_new()) {}
    ~State() { pa_mainloop_free(loop); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The next task to run now, if any: due delayed ones join the ready ones in order.
    platform::Task next() {
        std::lock_guard lock(tasksMutex);
        double now = monotonicNow();
        std::sort(delayed.begin(), delayed.end(), [](const Delayed& a, const Delayed& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        std::size_t due = 0;
        while (due < delayed.size() && delayed[due].due <= now) {
            if (!delayed[due].handle.cancelled()) {
                ready.push_back(std::move(delayed[due].task));
            }
            ++due;
        }
        delayed.erase(delayed.begin(), delayed.begin() + static_cast<std::ptrdiff_t>(due));
        if (ready.empty()) {
            return nullptr;
        }
        platform::Task task = std::move(ready.front());
        ready.pop_front();
        return task;
    }

    // How long the worker may sleep in poll, at most `timeoutMs` (-1: no bound): not at all
    // while a task waits or the queue quits, else until the first delayed task is due.
    // Asked from inside the loop's poll, after the loop has drained its wake-up pipe: a post
    // that wrote to the pipe before then has its task in the lists by now, and a later one
    // wakes the poll.
    int sleepMs(int timeoutMs) {
        std::lock_guard lock(tasksMutex);
        if (quit || !ready.empty()) {
            return 0;
        }
        if (delayed.empty()) {
            return timeoutMs;
        }
        double first = std::min_element(delayed.begin(), delayed.end(),
                                        [](const Delayed& a, const Delayed& b) {
                                            return a.due < b.due;
                                        })->due;
        // Rounded up, so the task is due when the poll ends; a far one is looked at again.
        double wait = std::min(std::max(0.0, first - monotonicNow()), 1000.0);
        int ms = static_cast<int>(std::ceil(wait * 1e3));
        return timeoutMs < 0 ? ms : std::min(ms, timeoutMs);
    }

    bool quitting() {
        std::lock_guard lock(tasksMutex);
        return quit;
    }

    pa_mainloop* loop;
    std::string threadName;
    // Held by the worker except while it sleeps in poll; other threads take it to touch the
    // loop's objects.
    std::mutex loopMutex;
    std::mutex tasksMutex;
    std::deque<platform::Task> ready;
    std::vector<Delayed> delayed;
    std::uint64_t order = 0;
    bool quit = false;
    bool inCallbacks = false;  // worker only
    bool waitingInTask = false;  // worker only: runUntil's turns leave the tasks waiting
    std::function<void()> idle;  // worker only
};

namespace {

int pollWithoutLock(pollfd* fds, unsigned long count, int timeoutMs, void* user) {
    auto* state = static_cast<PulseLoopQueue::State*>(user);
    // A turn that does not wait (the pile's) needs no look at the tasks.
    if (timeoutMs != 0 && !state->waitingInTask) {
        timeoutMs = state->sleepMs(timeoutMs);
    }
    state->loopMutex.unlock();
    int result = poll(fds, count, timeoutMs);
    state->loopMutex.lock();
    return result;
}

// One turn of the server's callbacks, waiting at most `timeoutUsec` (-1: until an event or
// a task); the number of callbacks run, negative on failure.
int turn(PulseLoopQueue::State& s, int timeoutUsec) {
    if (pa_mainloop_prepare(s.loop, timeoutUsec) < 0 || pa_mainloop_poll(s.loop) < 0) {
        return -1;
    }
    s.inCallbacks = true;
    int ran = pa_mainloop_dispatch(s.loop);
    s.inCallbacks = false;
    return ran;
}

// A copy runs: the action may let go of its owner, which clears it meanwhile.
void runIdle(PulseLoopQueue::State& s) {
    if (std::function<void()> idle = s.idle) {
        idle();
    }
}

}  // namespace

PulseLoopQueue::PulseLoopQueue(std::string label) : state_(std::make_shared<State>()) {
    // Named as the other queues are: thread names hold 15 characters, the label's end tells
    // queues apart.
    state_->threadName = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pa_mainloop_set_poll_func(state_->loop, pollWithoutLock, state_.get());
    worker_ = std::thread(&PulseLoopQueue::run, state_);
}

PulseLoopQueue::~PulseLoopQueue() {
    {
        std::lock_guard lock(state_->tasksMutex);
        state_->quit = true;
    }
    pa_mainloop_wakeup(state_->loop);
    if (isCurrent()) {
        worker_.detach();  // it leaves its loop when the running task returns
    } else {
        worker_.join();
    }
    // Waiting tasks may hold the last references to objects whose destructors post here.
    std::deque<platform::Task> ready;
    std::vector<State::Delayed> delayed;
    {
        std::lock_guard lock(state_->tasksMutex);
        ready.swap(state_->ready);
        delayed.swap(state_->delayed);
    }
}

void PulseLoopQueue::post(platform::Task task) {
    std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->tasksMutex);
        if (state->quit) {
            return;
        }
        state->ready.push_back(std::move(task));
    }
    // The worker looks for tasks before it sleeps again; only a sleeping one needs waking.
    if (!isCurrent()) {
        pa_mainloop_wakeup(state->loop);
    }
}

platform::Cancelable PulseLoopQueue::postAfter(double seconds, platform::Task task) {
    platform::Cancelable handle(std::make_shared<std::atomic<bool>>(false));
    std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->tasksMutex);
        if (state->quit) {
            return handle;
        }
        state->delayed.push_back({monotonicNow() + std::max(0.0, seconds), state->order++,
                                  std::move(task), handle});
    }
    if (!isCurrent()) {
        pa_mainloop_wakeup(state->loop);
    }
    return handle;
}

bool PulseLoopQueue::isCurrent() const {
    return std::this_thread::get_id() == worker_.get_id();
}

pa_mainloop_api* PulseLoopQueue::api() const {
    return pa_mainloop_get_api(state_->loop);
}

bool PulseLoopQueue::runUntil(const std::function<bool()>& done, double seconds) {
    State& s = *state_;
    assert(isCurrent() && !s.inCallbacks && "runUntil runs from a task on the queue");
    double deadline = monotonicNow() + seconds;
    s.waitingInTask = true;
    while (!done()) {
        double left = deadline - monotonicNow();
        if (left <= 0 || turn(s, static_cast<int>(left * 1e6) + 1) < 0) {
            break;
        }
    }
    s.waitingInTask = false;
    return done();
}

void PulseLoopQueue::setIdleAction(std::function<void()> action) {
    Access access(*this);
    state_->idle = std::move(action);
}

PulseLoopQueue::Access::Access(const PulseLoopQueue& queue)
    : queue_(queue), locked_(!queue.isCurrent()) {
    if (locked_) {
        queue_.state_->loopMutex.lock();
    }
}

PulseLoopQueue::Access::~Access() {
    if (locked_) {
        queue_.state_->loopMutex.unlock();
        // Objects may have come or gone: the worker builds its poll set again.
        pa_mainloop_wakeup(queue_.state_->loop);
    }
}

void PulseLoopQueue::run(std::shared_ptr<State> state) {
    pthread_setname_np(pthread_self(), state->threadName.c_str());
    State& s = *state;
    std::unique_lock loopLock(s.loopMutex);
    // A pile of fragments that came while the thread was held up is read in turns without
    // waiting, and goes on as one block. PipeWire's pulse server sends each fragment as a
    // message of its own, read over two or three turns.
    // A turn that finds nothing ends it, so the bound only keeps tasks from waiting behind a
    // stream that never pauses.
    constexpr int kPileTurns = 64;
    while (!s.quitting()) {
        while (platform::Task task = s.next()) {
            task();
            task = nullptr;  // its captures go before the next one runs
            if (s.quitting()) {
                return;
            }
        }
        runIdle(s);
        int ran = turn(s, -1);
        for (int i = 0; ran > 0 && i < kPileTurns; ++i) {
            ran = turn(s, 0);
        }
        runIdle(s);
    }
}

}  // namespace sleevora::linux_qt
