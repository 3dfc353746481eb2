#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace sleevora::linux_qt {

// How often the players' bus names have changed hands, as the main thread's NameOwnerChanged
// watch saw it. The player queue lists the bus again only when the count moved, so a state
// poll costs one call to the player instead of two. Any thread.
//
//     changes->watching(true);              // the watch is in place
//     changes->changed();                   // a player name got or lost its owner
//     auto mark = changes->count();         // read before listing; compare next time
class MprisNameChanges {
public:
    void watching(bool on) { watching_.store(on); }
    void changed() { count_.fetch_add(1); }
    // Absent while no watch is in place: then nothing tells of a change, and every poll lists.
    std::optional<std::uint64_t> count() const {
        if (!watching_.load()) {
            return std::nullopt;
        }
        return count_.load();
    }

private:
    std::atomic<bool> watching_{false};
    std::atomic<std::uint64_t> count_{0};
};

}  // namespace sleevora::linux_qt
