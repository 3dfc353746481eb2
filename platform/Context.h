#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/MainLoop.h"
#include "platform/MediaClock.h"
#include "platform/RandomSource.h"
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"
#include "platform/TaskRunner.h"

namespace sleevora::platform {

// The platform services a core object needs, handed down from its owner. The app fills it
// with the real main loop, clock and queues; tests fill it with the manual loop, a fake
// clock and manual queues.
struct Context {
    std::shared_ptr<MainLoop> main;
    std::shared_ptr<MediaClock> clock;
    std::shared_ptr<RandomSource> random;
    std::shared_ptr<SystemLog> log;
    // Makes a new serial queue with the given label.
    std::function<std::shared_ptr<TaskRunner>(const std::string& label, QueuePriority)> makeQueue;
};

// Real serial queues, the monotonic clock, the system random source and a stderr log around
// the given main loop.
Context makeDefaultContext(std::shared_ptr<MainLoop> main);

}  // namespace sleevora::platform
