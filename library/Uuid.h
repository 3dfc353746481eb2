#pragma once

#include <string>
#include <string_view>

#include "platform/RandomSource.h"

namespace sleevora::library {

// Cover ids: random (version 4) UUIDs, made in their canonical upper-case text form, such as
// "3F2504E0-4F89-41D3-9A0C-0305E82C3301". An id also names a file, so only UUID text is ever
// accepted as one.
std::string makeUuid(platform::RandomSource& random);

// True for 36 characters: hex digits of either case in groups of 8, 4, 4, 4 and 12, joined by
// hyphens. An id read back is kept exactly as written, since it names its file; nothing else
// (braces, slashes, dots, other lengths) passes.
bool isUuid(std::string_view text);

}  // namespace sleevora::library
