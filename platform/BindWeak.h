#pragma once

#include <memory>
#include <utility>

namespace sleevora::platform {

// Wraps f so that it runs only while the object is alive: every task or callback that
// refers to a longer-lived object captures it through this one helper.
//
//     queue->post(bindWeak(shared_from_this(), [](Detector& self) { self.analyse(); }));
template <class T, class F>
auto bindWeak(const std::shared_ptr<T>& object, F f) {
    return [weak = std::weak_ptr<T>(object), f = std::move(f)](auto&&... args) mutable {
        if (auto strong = weak.lock()) {
            f(*strong, std::forward<decltype(args)>(args)...);
        }
    };
}

template <class T, class F>
auto bindWeak(const std::weak_ptr<T>& weak, F f) {
    return [weak, f = std::move(f)](auto&&... args) mutable {
        if (auto strong = weak.lock()) {
            f(*strong, std::forward<decltype(args)>(args)...);
        }
    };
}

}  // namespace sleevora::platform
