#pragma once

#include <string>

namespace sleevora::platform {

enum class LogLevel { info, error };

// The system log. Any thread may write. Messages carry a category such as "audiotap";
// the subsystem is the program's own.
class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void write(LogLevel level, const std::string& category,
                       const std::string& message) = 0;
};

// Writes to standard error; the fallback where no journal is wired in.
class StderrLog final : public SystemLog {
public:
    void write(LogLevel level, const std::string& category, const std::string& message) override;
};

}  // namespace sleevora::platform
