#include "library/AlbumKey.h"

#include <utf8proc.h>

#include <vector>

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

// The combining diacritical marks of Latin, Greek and Cyrillic letters: the accents a
// diacritic-insensitive comparison ignores. The marks of other scripts (Devanagari and Thai
// vowel signs, Arabic harakat) are parts of their letters and stay.
bool isDiacritic(utf8proc_int32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
           (cp >= 0xFE20 && cp <= 0xFE2F);
}

}  // namespace

std::string foldForKey(std::string_view text) {
    std::string valid = repairUtf8(text);
    const auto* input = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
    const auto inputSize = static_cast<utf8proc_ssize_t>(valid.size());
    const auto decompose =
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD);
    // Case folded and fully decomposed, so that every accent stands as a mark of its own.
    std::vector<utf8proc_int32_t> points(valid.size() + 1);
    utf8proc_ssize_t length = 0;
    for (;;) {
        length = utf8proc_decompose(input, inputSize, points.data(),
                                    static_cast<utf8proc_ssize_t>(points.size()), decompose);
        if (length < 0) {
            return trim(valid);  // Only an allocation failure gets here.
        }
        if (static_cast<std::size_t>(length) <= points.size()) {
            break;
        }
        points.resize(static_cast<std::size_t>(length));
    }
    points.resize(static_cast<std::size_t>(length));
    std::erase_if(points, isDiacritic);
    // Recomposed, so the marks that stay (vowel signs, nuktas) sit on their letters as before.
    // The UTF-8 text is written over the code points, which take at least as many bytes.
    const auto compose = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    points.push_back(0);
    utf8proc_ssize_t bytes =
        utf8proc_reencode(points.data(), static_cast<utf8proc_ssize_t>(points.size() - 1), compose);
    if (bytes < 0) {
        return trim(valid);
    }
    return trim(std::string(reinterpret_cast<const char*>(points.data()),
                            static_cast<std::size_t>(bytes)));
}

std::string albumKey(std::string_view artist, std::string_view album, std::string_view title) {
    std::string albumPart = foldForKey(album);
    if (albumPart.empty()) {
        albumPart = "track:" + foldForKey(title);
    }
    return foldForKey(artist) + "|" + albumPart;
}

}  // namespace sleevora::library
