#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace sleevora::platform {

using Task = std::function<void()>;

// A handle to a delayed task. cancel() may be called from any thread; a task cancelled
// before it starts never runs. Copies share the same task. A default handle is inert.
class Cancelable {
public:
    Cancelable() = default;
    explicit Cancelable(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}

    void cancel() const {
        if (flag_) {
            flag_->store(true);
        }
    }
    bool cancelled() const { return flag_ && flag_->load(); }
    bool valid() const { return flag_ != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Runs tasks one at a time, in the order they were posted (delayed tasks in order of
// their due time, then of posting). Any thread may post.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual void post(Task task) = 0;
    virtual Cancelable postAfter(double seconds, Task task) = 0;
};

}  // namespace sleevora::platform
