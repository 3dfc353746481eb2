#pragma once

#include <functional>

namespace sleevora::desktop {

// What happens once launching has finished, in this order: the update controller starts,
// then the application model (constructed first if nothing reached it yet). Both steps are
// handed in so the order can be checked on its own. GUI thread only.
struct Launch {
    std::function<void()> startUpdates;
    std::function<void()> startModel;

    void finishLaunching() const {
        if (startUpdates) {
            startUpdates();
        }
        if (startModel) {
            startModel();
        }
    }
};

}  // namespace sleevora::desktop
