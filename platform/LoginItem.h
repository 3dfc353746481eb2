#pragma once

#include <optional>
#include <string>

namespace sleevora::platform {

// The registration that opens the application when the user logs in. Main thread only.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    // True when the application is registered to open at login.
    virtual bool isEnabled() const = 0;
    // Registers (true) or unregisters (false) the application. Returns none on success, or
    // the description of what went wrong.
    virtual std::optional<std::string> setEnabled(bool enabled) = 0;
};

}  // namespace sleevora::platform
