#include "library/AlbumKey.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace sleevora::library {

namespace {

// Replaces every invalid UTF-8 sequence by U+FFFD, since the folding refuses invalid input
// and track text comes from other programs.
std::string repairUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t used = utf8proc_iterate(p, left, &cp);
        if (used <= 0) {
            out += "\xEF\xBF\xBD";
            ++p;
            --left;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(used));
        p += used;
        left -= used;
    }
    return out;
}

// White space and line breaks: the Unicode White_Space code points.
bool isSpace(utf8proc_int32_t cp) {
    if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) {
        return true;
    }
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return true;
        default:
            return false;
    }
}

std::string trim(const std::string& text) {
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t begin = size;
    utf8proc_ssize_t end = 0;
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t used = utf8proc_iterate(data + at, size - at, &cp);
        if (used <= 0) {
            used = 1;
            cp = 0xFFFD;
        }
        if (!isSpace(cp)) {
            begin = std::min(begin, at);
            end = at + used;
        }
        at += used;
    }
    if (begin >= end) {
        return {};
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string foldForKey(std::string_view text) {
    std::string valid = repairUtf8(text);
    utf8proc_uint8_t* folded = nullptr;
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                        UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);
    utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                     static_cast<utf8proc_ssize_t>(valid.size()), &folded, options);
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(folded, &std::free);
    if (length < 0 || folded == nullptr) {
        // Only an allocation failure gets here; the unfolded text is the best key left.
        return trim(valid);
    }
    return trim(std::string(reinterpret_cast<const char*>(folded),
                            static_cast<std::size_t>(length)));
}

std::string albumKey(std::string_view artist, std::string_view album, std::string_view title) {
    std::string albumPart = foldForKey(album);
    if (albumPart.empty()) {
        albumPart = "track:" + foldForKey(title);
    }
    return foldForKey(artist) + "|" + albumPart;
}

}  // namespace sleevora::library
