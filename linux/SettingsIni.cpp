/*
 * Reads and writes settings text in the INI dialect of QSettings without using QSettings. parse()
 * splits the text into the [General] entries, kept in their escaped form, and all other sections,
 * kept as plain lines; text() joins the two again. value() unescapes an entry only when asked and
 * setValue() escapes the new one, so entries nobody sets are written back with the same raw value.
 * escape() and unescape() have to stay a matching pair.
 */
#include "linux/SettingsIni.h"

#include <cctype>
#include <cstdint>

namespace sleevora::linux_qt {

namespace {

constexpr std::string_view kGeneral = "General";
constexpr char kHexDigits[] = "0123456789abcdef";
// The characters written as a backslash and a letter, and their letters.
constexpr std::string_view kEscapedChars = "\a\b\f\n\r\t\v";
// Letter i stands for character i of kEscapedChars. Both directions look up by index, so the two
// strings must keep the same order and length.
constexpr std::string_view kEscapeCodes = "abfnrtv";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The carriage return is cut too, so files with CRLF line ends give the same keys and values.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// The digit's value, or -1 when c is not a hex digit.
int hexValue(char c) {
    // Lowercased first, so the position in kHexDigits is the value: 'B' is found as 'b' at 11.
    auto lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = std::string_view(kHexDigits).find(lower);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Writes the shortest form, lowest digit first, each put in front: 27 gives "b", then "1b". The do
// loop makes 0 come out as "0".
void appendHex(std::string& out, unsigned value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), kHexDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    out += digits;
}

// A UTF-16 code unit from a \x or octal escape, as UTF-8.
void appendCodeUnit(std::string& out, std::uint32_t unit) {
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        // Two bytes, for example 0xE9: 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9.
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

// Characters before `limit` stay even if they are blank.
void chopTrailingBlanks(std::string& s, std::size_t limit) {
    while (s.size() > limit && isBlank(s.back())) {
        s.pop_back();
    }
}

}  // namespace

SettingsIni SettingsIni::parse(std::string_view text) {
    SettingsIni ini;
    bool inGeneral = true;  // entries before any header belong to [General]
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // Without a final newline `end` is npos, and substr then takes the whole rest as the last
        // line.
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::string_view content = trimmed(line);
        if (content.size() >= 2 && content.front() == '[' && content.back() == ']') {
            inGeneral = content.substr(1, content.size() - 2) == kGeneral;
            // The [General] header is not stored, as text() writes its own, and repeated [General]
            // sections merge. Any other header falls through and is copied with its section.
            if (inGeneral) {
                continue;
            }
        }
        if (!inGeneral) {
            // Copies the untrimmed line, so comments, indentation and carriage returns in other
            // sections survive.
            ini.otherSections_.append(line).append("\n");
            continue;
        }
        // Only the first equals sign splits, so a value may contain more of them.
        std::size_t equals = content.find('=');
        // Comments, blank lines and lines without an equals sign in [General] are dropped and do
        // not come back in text().
        if (content.empty() || content.front() == ';' || equals == std::string_view::npos) {
            continue;
        }
        std::string key(trimmed(content.substr(0, equals)));
        std::string raw(trimmed(content.substr(equals + 1)));
        bool replaced = false;
        for (Entry& entry : ini.general_) {
            if (entry.key == key) {
                entry.raw = raw;  // the last of two equal keys counts
                replaced = true;
            }
        }
        if (!replaced && !key.empty()) {
            ini.general_.push_back(Entry{std::move(key), std::move(raw)});
        }
    }
    return ini;
}

std::string SettingsIni::text() const {
    std::string out;
    if (!general_.empty()) {
        out += "[General]\n";
        for (const Entry& entry : general_) {
            out += entry.key + "=" + entry.raw + "\n";
        }
    }
    if (!otherSections_.empty()) {
        // The separating blank line falls under [General] when parsed again and is dropped there,
        // so repeated round trips do not pile up blank lines.
        if (!out.empty()) {
            out += "\n";
        }
        out += otherSections_;
    }
    return out;
}

// Gives nullopt both for a missing key and for an entry that is not a single text. Keys are
// compared as they stand in the file, with no unescaping.
std::optional<std::string> SettingsIni::value(std::string_view key) const {
    for (const Entry& entry : general_) {
        if (entry.key == key) {
            return unescape(entry.raw);
        }
    }
    return std::nullopt;
}

void SettingsIni::setValue(std::string_view key, std::string_view value) {
    std::string raw = escape(value);
    for (Entry& entry : general_) {
        if (entry.key == key) {
            entry.raw = std::move(raw);
            return;
        }
    }
    // A new key goes to the end and is written as given, so it must already be in the file's form.
    general_.push_back(Entry{std::string(key), std::move(raw)});
}

std::string SettingsIni::escape(std::string_view value) {
    // A text that starts with "@" would read back as a typed value: QSettings doubles it,
    // and marks one that holds a null character as a text.
    std::string text = value.find('\0') != std::string_view::npos
                           ? "@String(" + std::string(value) + ")"
                       : value.starts_with('@') ? "@" + std::string(value)
                                                : std::string(value);
    std::string out;
    bool needsQuotes = false;
    // After a numeric escape a following hex digit would be read as part of it.
    bool escapeNextIfDigit = false;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Outside quotes a comma would split the value into a list.
        if (c == ';' || c == ',' || c == '=') {
            needsQuotes = true;
        }
        // For the character 0x01 followed by "f", plain output would be \x1f, a single character;
        // this writes \x1\x66 instead. The flag stays set, because the digit just written ends in
        // a numeric escape too.
        if (escapeNextIfDigit && hexValue(c) >= 0) {
            out += "\\x";
            appendHex(out, byte);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
            case '\0':
                out += "\\0";
                // \0 reads back as an octal escape, which would take in the digits after it.
                escapeNextIfDigit = true;
                break;
            case '\a':
            case '\b':
            case '\f':
            case '\n':
            case '\r':
            case '\t':
            case '\v':
                out += '\\';
                out += kEscapeCodes[kEscapedChars.find(c)];
                break;
            case '"':
            case '\\':
                out += '\\';
                out += c;
                break;
            default:
                if (byte <= 0x1F) {
                    out += "\\x";
                    appendHex(out, byte);
                    escapeNextIfDigit = true;
                } else {
                    out += c;  // UTF-8 as it is
                }
        }
    }
    // Blanks at either end would be trimmed on reading, so quotes protect them. An empty text
    // needs none and reads back as empty.
    if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) {
        out = "\"" + out + "\"";
    }
    return out;
}

// Walks the raw value once, taking an escape, a quote or a run of plain characters at each step,
// and deals with the leading "@" marks at the end. Gives nullopt for a list or a typed value.
std::optional<std::string> SettingsIni::unescape(std::string_view raw) {
    std::string out;
    bool inQuotes = false;
    bool quoted = false;
    // Length of `out` up to the last escape. A blank written as an escape, such as \t at the end,
    // is part of the text and must outlast the trimming below.
    std::size_t chopLimit = 0;
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < raw.size() && isBlank(raw[i])) {
            ++i;
        }
    };
    skipBlanks();
    while (i < raw.size()) {
        char c = raw[i];
        if (c == '\\') {
            if (++i >= raw.size()) {
                break;
            }
            char code = raw[i++];
            // Besides the letters, a quote, question mark, apostrophe or backslash stands
            // for itself.
            if (auto at = kEscapeCodes.find(code); at != std::string_view::npos) {
                out += kEscapedChars[at];
            } else if (code == '"' || code == '?' || code == '\'' || code == '\\') {
                out += code;
            } else if (code == 'x' && i < raw.size() && hexValue(raw[i]) >= 0) {
                std::uint32_t unit = 0;
                while (i < raw.size() && hexValue(raw[i]) >= 0) {
                    // Takes all hex digits that follow and keeps the low 16 bits: \x12345 gives
                    // 0x2345.
                    unit = ((unit << 4) | static_cast<std::uint32_t>(hexValue(raw[i++]))) & 0xFFFF;
                }
                appendCodeUnit(out, unit);
            } else if (code >= '0' && code <= '7') {
                std::uint32_t unit = static_cast<std::uint32_t>(code - '0');
                while (i < raw.size() && raw[i] >= '0' && raw[i] <= '7') {
                    // For \101 the unit goes 1, 8, 65, which is "A".
                    unit = ((unit << 3) | static_cast<std::uint32_t>(raw[i++] - '0')) & 0xFFFF;
                }
                appendCodeUnit(out, unit);
            }
            // Any other escaped character is dropped, as QSettings drops it.
            chopLimit = out.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            // Quotes only switch the mode and are not copied. Blanks after a closing quote are
            // skipped, so "a" b, with only the a quoted, reads as ab.
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
            }
        } else if (c == ',' && !inQuotes) {
            return std::nullopt;  // a list of texts, not one text
        } else {
            // The search starts one past i because the character at i may itself be a comma inside
            // quotes; starting at i would find it again and never move on.
            std::size_t end = raw.find_first_of("\\\",", i + 1);
            if (end == std::string_view::npos) {
                end = raw.size();
            }
            out.append(raw.substr(i, end - i));
            i = end;
        }
    }
    if (!quoted) {
        chopTrailingBlanks(out, chopLimit);
    }
    if (out.starts_with('@')) {
        // The reverse of the doubling in escape(): @@home gives @home.
        if (out.starts_with("@@")) {
            return out.substr(1);
        }
        constexpr std::string_view kMarkedText = "@String(";
        // The mark ends in an opening bracket, so a match on both ends has at least nine
        // characters and the length below cannot go negative: "@String(a)" has 10, and 10 - 8 - 1
        // leaves 1.
        if (out.starts_with(kMarkedText) && out.ends_with(')')) {
            return out.substr(kMarkedText.size(), out.size() - kMarkedText.size() - 1);
        }
        return std::nullopt;  // a typed value such as @Variant(...)
    }
    return out;
}

}  // namespace sleevora::linux_qt
