#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/MediaClock.h"

namespace sleevora::audio {

// The diagnostic beat log: one UTF-8 text file, one line per event, each line the media time
// with three decimals, two spaces and the message. The file starts empty when the log is
// opened and starts empty again once more than 2,000,000 bytes were written to it; a failed
// open or write closes the log for the rest of the run and messages are dropped. Nothing
// ever reaches the caller.
//
// Main thread only: writers on other queues post their message to the main thread first.
//
//     BeatLog::shared().write(platform::format("level %.3f", level));
class BeatLog {
public:
    static constexpr std::int64_t kLimitBytes = 2'000'000;

    // The process-wide log at $XDG_STATE_HOME/Sleevora/beat.log, stamped with the monotonic
    // clock; opened (emptied) on first use and kept for the life of the process.
    static BeatLog& shared();

    // A log at `file` (its folder is created when missing), emptied now, stamped by `clock`.
    BeatLog(std::filesystem::path file, std::shared_ptr<const platform::MediaClock> clock);
    ~BeatLog();
    BeatLog(const BeatLog&) = delete;
    BeatLog& operator=(const BeatLog&) = delete;

    // Appends one line; drops it silently when the log is closed.
    void write(std::string_view message);

    const std::filesystem::path& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }

private:
    void openAfresh();
    void close();

    std::filesystem::path path_;
    std::shared_ptr<const platform::MediaClock> clock_;
    int fd_ = -1;
    std::int64_t written_ = 0;
};

}  // namespace sleevora::audio
