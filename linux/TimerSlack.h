#pragma once

#include "platform/ProcessActivity.h"

namespace sleevora::linux_qt {

// The activity as the calling thread's timer slack lowered to 1 ns while held, so the
// kernel wakes the frame timer on time instead of batching its wake-ups; the thread's
// previous slack comes back when the token goes. Timer slack is per thread: begin and end
// on the thread whose timers matter (the main thread). Idle sleep is not affected.
class TimerSlack final : public platform::ProcessActivity {
public:
    std::unique_ptr<Token> begin(const std::string& reason) override;

    // The calling thread's timer slack in nanoseconds.
    static long current();
};

}  // namespace sleevora::linux_qt
