#include "linux/JournalLog.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace sleevora::linux_qt {

void JournalLog::write(platform::LogLevel level, const std::string& category, const std::string& message) {
    int priority = level == platform::LogLevel::error ? LOG_ERR : LOG_INFO;
    // Each field is passed as a "%s" argument, so no message text is read as a format.
    sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", priority,
                    "SYSLOG_IDENTIFIER=%s", "Sleevora", "SUBSYSTEM=%s", kSubsystem,
                    "CATEGORY=%s", category.c_str(), nullptr);
    stderr_.write(level, category, message);
}

}  // namespace sleevora::linux_qt
