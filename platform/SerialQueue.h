#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/TaskRunner.h"

namespace sleevora::platform {

enum class QueuePriority { userInitiated, normal, utility };

// A serial queue with one worker thread of its own. Tasks run one at a time in posting
// order; delayed tasks run once due. The queue's mutex is the only lock in the program:
// the code that posts here holds none.
//
// Destruction runs no further tasks: tasks already running finish, the rest are dropped.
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
    struct Delayed {
        double due;
        std::uint64_t order;
        Task task;
        Cancelable handle;
    };
    void run();

    std::string label_;
    QueuePriority priority_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::vector<Delayed> delayed_;
    std::uint64_t order_ = 0;
    bool quit_ = false;
    std::thread worker_;  // Last, so it stops before the state its tasks use goes away.
};

}  // namespace sleevora::platform
