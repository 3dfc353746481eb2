/*
 * Collects log lines in memory behind a mutex, so threads may write while a test reads what has
 * been logged so far.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/SystemLog.h"

namespace sleevora::platform::testing {

// Keeps every system-log message so a test can check it.
class RecordingLog final : public SystemLog {
public:
    struct Line {
        LogLevel level;
        std::string category;
        std::string message;
    };
    void write(LogLevel level, const std::string& category, const std::string& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, category, message});
    }
    // Returns a copy, so the caller can walk it without the lock.
    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace sleevora::platform::testing
