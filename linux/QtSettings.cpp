#include "linux/QtSettings.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <sys/stat.h>

#include "library/AtomicFile.h"
#include "linux/JournalLog.h"
#include "platform/XdgPaths.h"

namespace sleevora::linux_qt {

namespace {

constexpr const char* kCategory = "settings";

// Why the file at path is not one to read or replace, found after reading it failed.
std::string whyUnreadable(const std::filesystem::path& path, int error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            return "is not a regular file";
        }
        if (static_cast<std::uintmax_t>(info.st_size) > QtSettings::kMaxFileBytes) {
            return "is larger than " + std::to_string(QtSettings::kMaxFileBytes) + " bytes";
        }
    }
    return std::string("can't be read (") + std::strerror(error) + ")";
}

}  // namespace

QtSettings::QtSettings()
    : QtSettings(platform::configHome() / "Sleevora" / "Sleevora.conf",
                 std::make_shared<JournalLog>()) {}

QtSettings::QtSettings(const std::filesystem::path& file, std::shared_ptr<platform::SystemLog> log)
    : file_(file), log_(std::move(log)) {
    load();
}

void QtSettings::load() {
    errno = 0;
    auto bytes = library::readWholeFile(file_, kMaxFileBytes);
    if (bytes) {
        ini_ = SettingsIni::parse(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        return;
    }
    int error = errno;
    struct stat info {};
    if (::lstat(file_.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return;  // no settings yet: the defaults, and the first change makes the file
    }
    leftAlone_ = true;
    kept_ = false;
    logOnce("settings file " + file_.string() + " " + whyUnreadable(file_, error) +
            ": the defaults are used and the file is left alone");
}

std::optional<double> QtSettings::number(const std::string& key) const {
    auto value = ini_.value(key);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    double number = 0;
    const char* end = value->data() + value->size();
    auto [stop, error] = std::from_chars(value->data(), end, number);
    if (error != std::errc() || stop != end || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<bool> QtSettings::boolean(const std::string& key) const {
    auto value = ini_.value(key);
    if (value == "true") {
        return true;
    }
    if (value == "false") {
        return false;
    }
    return std::nullopt;
}

std::optional<std::string> QtSettings::text(const std::string& key) const {
    return ini_.value(key);
}

void QtSettings::setNumber(const std::string& key, double value) {
    // The shortest text that reads back as the same number, in the C locale's form.
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    ini_.setValue(key, error == std::errc() ? std::string_view(buffer, end) : "0");
    store();
}

void QtSettings::setBoolean(const std::string& key, bool value) {
    ini_.setValue(key, value ? "true" : "false");
    store();
}

void QtSettings::setText(const std::string& key, const std::string& value) {
    ini_.setValue(key, value);
    store();
}

void QtSettings::store() {
    if (leftAlone_) {
        return;  // said once at launch
    }
    // Through a link to the file the link points to, so a link kept by the user stays.
    std::filesystem::path target = file_;
    struct stat info {};
    if (::lstat(file_.c_str(), &info) == 0) {
        std::error_code error;
        target = std::filesystem::canonical(file_, error);
        if (error || ::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            kept_ = false;
            logOnce("settings file " + file_.string() +
                    " is not a regular file: changed settings are not stored");
            return;
        }
    }
    std::error_code ignored;
    std::filesystem::create_directories(target.parent_path(), ignored);
    std::string text = ini_.text();
    errno = 0;
    if (!library::writeFileAtomically(
            target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
        int error = errno;
        kept_ = false;
        logOnce("can't store the settings in " + target.string() + ": " + std::strerror(error));
        return;
    }
    kept_ = true;
    failureLogged_ = false;
}

void QtSettings::logOnce(const std::string& message) {
    // One line for a run of failures, not one per change; a kept write starts afresh.
    if (!failureLogged_) {
        failureLogged_ = true;
        log_->write(platform::LogLevel::error, kCategory, message);
    }
}

}  // namespace sleevora::linux_qt
