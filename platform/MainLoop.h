#pragma once

#include <memory>

#include "platform/TaskRunner.h"

namespace sleevora::platform {

// A one-shot timer of the main loop that is armed again and again: each arm() replaces the
// wake-up not yet fired, so a timer moved to another moment costs no wake-up for the old
// one. Precise: it fires no earlier than armed and as soon after as the platform's timers
// allow, never batched with other timers. Main thread only; destroying it disarms it.
//
//     auto timer = loop->wakeTimer([&] { tick(); });
//     timer->arm(0.25);
//     timer->arm(0.01);  // fires once, 10 ms from now
class WakeTimer {
public:
    virtual ~WakeTimer() = default;
    virtual void arm(double seconds) = 0;
    virtual void disarm() = 0;
};

// The main thread's run loop. All models, the watcher, the library and the beat clock live
// here. post and postAfter may be called from any thread; the tasks run on the main thread.
// Timers are created and cancelled on the main thread only.
class MainLoop : public TaskRunner {
public:
    // Calls action every interval seconds until the returned handle is cancelled. The timer
    // keeps firing while menus or popups are open.
    virtual Cancelable repeat(double intervalSeconds, Task action) = 0;
    // A disarmed WakeTimer that calls action when it fires. Main thread only; the timer
    // keeps firing while menus or popups are open.
    virtual std::unique_ptr<WakeTimer> wakeTimer(Task action) = 0;
};

}  // namespace sleevora::platform
