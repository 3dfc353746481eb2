/*
 * Makes and checks the text form of UUIDs: makeUuid turns two 64-bit random draws into 16 bytes,
 * fixes the version and variant bits and writes them as hex, while isUuid checks only the layout,
 * not those bits.
 */
#include "library/Uuid.h"

#include <cstdint>

namespace sleevora::library {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Text positions of the hyphens; they match the ones makeUuid writes before bytes 4, 6, 8 and 10,
// as byte 4 starts after 8 digits and byte 6 after 8 + 1 + 4 = 13 characters.
bool isHyphenAt(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

std::string makeUuid(platform::RandomSource& random) {
    std::uint8_t bytes[16];
    for (int half = 0; half < 2; ++half) {
        std::uint64_t v = random.next();
        for (int i = 0; i < 8; ++i) {
            bytes[half * 8 + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

bool isUuid(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (isHyphenAt(i)) {
            if (c != '-') {
                return false;
            }
        } else if (!isHexDigit(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace sleevora::library
