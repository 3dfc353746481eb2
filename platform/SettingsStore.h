#pragma once

#include <optional>
#include <string>

namespace sleevora::platform {

// The user's per-user defaults: one value per key. Each typed read gives the stored value only
// when it is of that type (a stored text is not a number), so callers can fall back to their
// defaults without guessing. Main thread only; every write is persisted at once, or
// keepsChanges() says it was not.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The stored finite number, or none when the key is absent or holds something else.
    virtual std::optional<double> number(const std::string& key) const = 0;
    // The stored bool, or none when the key is absent or holds something else.
    virtual std::optional<bool> boolean(const std::string& key) const = 0;
    // The stored text, or none when the key is absent or holds something else.
    virtual std::optional<std::string> text(const std::string& key) const = 0;

    virtual void setNumber(const std::string& key, double value) = 0;
    virtual void setBoolean(const std::string& key, bool value) = 0;
    virtual void setText(const std::string& key, const std::string& value) = 0;

    // Whether changes reach the disk: false after a write that could not be kept (a folder
    // that can't be written, a full disk) and for the whole run when the stored file is one
    // that is never replaced (not a regular file); true again after a write that was kept.
    // Read it after a setter to tell the user that changed settings can't be stored.
    virtual bool keepsChanges() const { return true; }
};

}  // namespace sleevora::platform
