#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/TaskRunner.h"

struct pa_mainloop;
struct pa_mainloop_api;

namespace sleevora::linux_qt {

// A serial queue whose worker thread runs PulseAudio's client loop: the server's callbacks
// and the queue's tasks take turns on the one thread, so a read callback runs on the queue
// itself and a captured block needs no hand-over to reach it. Tasks run one at a time in
// posting order, delayed ones once due, never inside a server callback. Destruction runs no
// further tasks, and is allowed from one of the queue's own tasks.
//
// The loop's objects belong to the worker thread. Another thread may touch them only inside
// an Access, which holds the loop still (the worker sleeps in poll without it).
//
//     auto queue = std::make_shared<PulseLoopQueue>("com.example.audio");
//     queue->post([api = queue->api()] { pa_context_new(api, "me"); ... });
class PulseLoopQueue final : public platform::TaskRunner {
public:
    explicit PulseLoopQueue(std::string label);
    ~PulseLoopQueue() override;
    PulseLoopQueue(const PulseLoopQueue&) = delete;
    PulseLoopQueue& operator=(const PulseLoopQueue&) = delete;

    // Any thread.
    void post(platform::Task task) override;
    platform::Cancelable postAfter(double seconds, platform::Task task) override;
    bool isCurrent() const;
    pa_mainloop_api* api() const;

    // Worker thread, from a task: runs the loop's server callbacks, not the queue's tasks,
    // until `done` holds or `seconds` pass; whether `done` held. Nothing the queue runs
    // between its own callbacks (the idle action below) runs inside.
    bool runUntil(const std::function<bool()>& done, double seconds);

    // Any thread: `action` runs on the worker after each turn of server callbacks and of
    // tasks, outside any task and outside runUntil (what the callbacks gathered is handed on
    // from there). Once this returns, the previous action has finished and never runs again.
    void setIdleAction(std::function<void()> action);

    // Holds the loop still for a thread other than the worker; no-op on the worker.
    class Access {
    public:
        explicit Access(const PulseLoopQueue& queue);
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

    private:
        const PulseLoopQueue& queue_;
        bool locked_;
    };

    struct State;

private:
    static void run(std::shared_ptr<State> state);

    // Shared with the worker, which keeps it alive until it has left its loop.
    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace sleevora::linux_qt
