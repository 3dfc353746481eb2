#pragma once

#include "platform/TaskRunner.h"

namespace sleevora::platform {

// The main thread's run loop. All models, the watcher, the library and the beat clock live
// here. post and postAfter may be called from any thread; the tasks run on the main thread.
// Timers are created and cancelled on the main thread only.
class MainLoop : public TaskRunner {
public:
    // Calls action every interval seconds until the returned handle is cancelled. The timer
    // keeps firing while menus or popups are open.
    virtual Cancelable repeat(double intervalSeconds, Task action) = 0;
};

}  // namespace sleevora::platform
