/*
 * Formats a log entry for standard error as category, level and message, ending it with a newline.
 */
#include "platform/SystemLog.h"

#include <cstdio>

namespace sleevora::platform {

void StderrLog::write(LogLevel level, const std::string& category, const std::string& message) {
    std::fprintf(stderr, "Sleevora[%s] %s: %s\n", category.c_str(),
                 level == LogLevel::error ? "error" : "info", message.c_str());
}

}  // namespace sleevora::platform
