#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace sleevora::players {

// The players' change notifications, as a system-wide notification centre delivers them:
// by name, with a user-info dictionary whose values may be of any of a few types. Observers
// are added and removed on the main thread and are called there.
class PlayerNotifications {
public:
    using Value = std::variant<std::string, double, bool>;
    using UserInfo = std::map<std::string, Value>;
    using Observer = std::function<void(const UserInfo& info)>;
    using Token = std::uint64_t;

    virtual ~PlayerNotifications() = default;
    virtual Token addObserver(const std::string& name, Observer observer) = 0;
    // Removing an unknown or already removed token does nothing.
    virtual void removeObserver(Token token) = 0;
};

}  // namespace sleevora::players
