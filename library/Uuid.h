#pragma once

#include <string>
#include <string_view>

#include "platform/RandomSource.h"

namespace sleevora::library {

// Cover ids: random (version 4) UUIDs in their canonical upper-case text form, such as
// "3F2504E0-4F89-41D3-9A0C-0305E82C3301". An id also names a file, so only text of exactly
// this form is ever accepted as one.
std::string makeUuid(platform::RandomSource& random);

// True for 36 characters: upper-case hex digits in groups of 8, 4, 4, 4 and 12, joined by
// hyphens. Nothing else (no lower case, braces, slashes or dots) passes.
bool isCanonicalUuid(std::string_view text);

}  // namespace sleevora::library
