#pragma once

#include <string>

namespace sleevora::platform {

// printf-style formatting into a std::string (the log formats are printf formats). Numbers
// always take the C locale's form ("0.021", never "0,021"), whatever locale the process runs
// under: the beat log and the journal are read by tools and people alike. Any thread.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sleevora::platform
