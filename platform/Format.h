#pragma once

#include <string>

namespace sleevora::platform {

// printf-style formatting into a std::string (the log formats are printf formats).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sleevora::platform
