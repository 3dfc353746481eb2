#pragma once

#include <string>

#include "platform/SystemLog.h"

namespace sleevora::linux_qt {

// The system log on journald: identifier "Sleevora", the category in the CATEGORY field and
// the subsystem in SUBSYSTEM, errors at priority 3 and the rest at 6. Every message also
// goes to standard error, since journald reports success even where no journal runs.
// Any thread.
class JournalLog final : public platform::SystemLog {
public:
    static constexpr const char* kSubsystem = "com.brightmeadowlabs.Sleevora";

    void write(platform::LogLevel level, const std::string& category, const std::string& message) override;

private:
    platform::StderrLog stderr_;
};

}  // namespace sleevora::linux_qt
