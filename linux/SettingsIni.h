#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sleevora::linux_qt {

// The settings file's text in the INI form QSettings reads and writes: the [General]
// section's key=value lines, each value escaped as QSettings escapes a text. Entries this
// program does not know, and every other section, come out as they went in, so a file
// written by an earlier version or another tool keeps what it holds. Text only; no file is
// touched here. Any thread, one object per thread.
//
//     SettingsIni ini = SettingsIni::parse("[General]\ndisplay=\"a, b\"\n");
//     ini.value("display");      // "a, b"
//     ini.setValue("coverSpeed", "2");
//     ini.text();                // "[General]\ndisplay=\"a, b\"\ncoverSpeed=2\n"
class SettingsIni {
public:
    static SettingsIni parse(std::string_view text);
    std::string text() const;

    // The text stored under key in [General]; none when the key is absent or holds a list or
    // a typed value (QSettings' "@Variant(...)" and the like), which are not texts.
    std::optional<std::string> value(std::string_view key) const;
    // Stores value as a text under key in [General], replacing what was there.
    void setValue(std::string_view key, std::string_view value);

    // One value as QSettings writes it and reads it back.
    static std::string escape(std::string_view value);
    static std::optional<std::string> unescape(std::string_view raw);

private:
    struct Entry {
        std::string key;
        std::string raw;  // as it stands in the file, escapes and quotes included
    };
    std::vector<Entry> general_;
    std::string otherSections_;  // every other section's lines, headers included
};

}  // namespace sleevora::linux_qt
