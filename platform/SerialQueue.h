#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/TaskRunner.h"

namespace sleevora::platform {

enum class QueuePriority { userInitiated, normal, utility };

// A serial queue with one worker thread of its own. Tasks run one at a time in posting
// order; delayed tasks run once due. The queue's mutex is the only lock in the program:
// the code that posts here holds none.
//
// Destruction runs no further tasks: a task already running finishes, the rest are dropped.
// Destruction from one of the queue's own tasks is allowed.
//
//     auto queue = std::make_shared<SerialQueue>("com.example.work", QueuePriority::normal);
//     queue->post([] { doWork(); });
//     auto later = queue->postAfter(2.0, [] { retry(); });
//     later.cancel();
class SerialQueue final : public TaskRunner {
public:
    SerialQueue(std::string label, QueuePriority priority);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(Task task) override;
    Cancelable postAfter(double seconds, Task task) override;

    const std::string& label() const { return label_; }
    // True on this queue's worker thread.
    bool isCurrent() const;

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    std::string label_;
    // Shared with the worker thread, which keeps it alive until it has left its loop: the last
    // owner may release the queue from one of the queue's own tasks.
    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace sleevora::platform
