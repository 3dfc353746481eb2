#pragma once

#include <memory>

#include "platform/MainLoop.h"

class QObject;

namespace sleevora::linux_qt {

// The main loop on Qt's event loop. post and postAfter may be called from any thread and run
// their tasks on the thread that made this object (the GUI thread); repeat is for that thread
// only, and so are wake timers. Timers are precise (no coalescing) and keep firing while
// popups and menus are open, since those run inside the same event loop. Destroying the loop
// stops every timer.
class QtMainLoop final : public platform::MainLoop {
public:
    QtMainLoop();
    ~QtMainLoop() override;
    QtMainLoop(const QtMainLoop&) = delete;
    QtMainLoop& operator=(const QtMainLoop&) = delete;

    void post(platform::Task task) override;
    platform::Cancelable postAfter(double seconds, platform::Task task) override;
    platform::Cancelable repeat(double intervalSeconds, platform::Task action) override;
    std::unique_ptr<platform::WakeTimer> wakeTimer(platform::Task action) override;

private:
    // Parent and thread anchor of every timer; lives on the GUI thread.
    std::unique_ptr<QObject> anchor_;
};

}  // namespace sleevora::linux_qt
