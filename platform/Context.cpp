/*
 * Builds a Context around the caller's main loop, which it shares; copies of the result share one
 * clock, random source and log, while each makeQueue call starts a new worker thread.
 */
#include "platform/Context.h"

namespace sleevora::platform {

Context makeDefaultContext(std::shared_ptr<MainLoop> main) {
    Context context;
    context.main = std::move(main);
    context.clock = std::make_shared<MonotonicClock>();
    context.random = std::make_shared<SystemRandom>();
    context.log = std::make_shared<StderrLog>();
    context.makeQueue = [](const std::string& label, QueuePriority priority) {
        return std::make_shared<SerialQueue>(label, priority);
    };
    return context;
}

}  // namespace sleevora::platform
