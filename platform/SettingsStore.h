#pragma once

#include <optional>
#include <string>

namespace sleevora::platform {

// The user's per-user defaults: one value per key. Each typed read gives the stored value only
// when it is of that type (a stored text is not a number), so callers can fall back to their
// defaults without guessing. Main thread only; every write is persisted at once.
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

    // True when the last write could not be kept on disk (a read-only or full folder), until
    // a later write is kept. A store that cannot fail keeps the default.
    virtual bool writeFailed() const { return false; }
};

}  // namespace sleevora::platform
