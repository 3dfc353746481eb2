#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace sleevora::platform {

// Keeps an observer registered for as long as it is held. Owner's thread only.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<std::function<void()>> observer)
        : observer_(std::move(observer)) {}
    void reset() { observer_.reset(); }

private:
    std::shared_ptr<std::function<void()>> observer_;
};

// The list of observers of one observable thing. notify() calls each live observer once,
// in registration order; observers whose subscription was dropped are forgotten.
class ObserverList {
public:
    [[nodiscard]] Subscription observe(std::function<void()> observer) {
        auto shared = std::make_shared<std::function<void()>>(std::move(observer));
        observers_.push_back(shared);
        return Subscription(shared);
    }

    void notify() {
        // Copy first: an observer may subscribe or unsubscribe while being notified.
        auto current = observers_;
        for (auto& weak : current) {
            if (auto observer = weak.lock()) {
                (*observer)();
            }
        }
        std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    }

private:
    std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

// An observed field: assigning a different value notifies the observers, an equal value is
// stored silently. Used on the owner's thread only (the main thread for every model).
//
//     Observed<bool> playing{false};
//     auto sub = playing.observe([&] { redraw(); });
//     playing = true;   // redraw() runs
//     playing = true;   // nothing
template <class T>
class Observed {
public:
    Observed() = default;
    explicit Observed(T initial) : value_(std::move(initial)) {}

    const T& get() const { return value_; }
    operator const T&() const { return value_; }  // NOLINT: reads like the plain field.

    Observed& operator=(T value) {
        if (value == value_) {
            value_ = std::move(value);
            return *this;
        }
        value_ = std::move(value);
        observers_.notify();
        return *this;
    }

    [[nodiscard]] Subscription observe(std::function<void()> observer) {
        return observers_.observe(std::move(observer));
    }

private:
    T value_{};
    ObserverList observers_;
};

// A setting: observed like a field, and its change action runs on every assignment, equal
// values included (so it is persisted every time the user sets it).
template <class T>
class Setting {
public:
    Setting(T initial, std::function<void(const T&)> onChange)
        : value_(std::move(initial)), onChange_(std::move(onChange)) {}

    const T& get() const { return value_.get(); }
    operator const T&() const { return value_.get(); }  // NOLINT: reads like the plain field.

    Setting& operator=(T value) {
        value_ = value;
        if (onChange_) {
            onChange_(value_.get());
        }
        return *this;
    }

    [[nodiscard]] Subscription observe(std::function<void()> observer) {
        return value_.observe(std::move(observer));
    }

private:
    Observed<T> value_;
    std::function<void(const T&)> onChange_;
};

}  // namespace sleevora::platform
