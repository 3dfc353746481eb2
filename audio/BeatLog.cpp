#include "audio/BeatLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/Format.h"
#include "platform/XdgPaths.h"

namespace sleevora::audio {

BeatLog& BeatLog::shared() {
    // Never destroyed: writers may still log while other statics are torn down.
    static BeatLog* const log = new BeatLog(platform::stateHome() / "Sleevora" / "beat.log",
                                            std::make_shared<platform::MonotonicClock>());
    return *log;
}

BeatLog::BeatLog(std::filesystem::path file, std::shared_ptr<const platform::MediaClock> clock)
    : path_(std::move(file)), clock_(std::move(clock)) {
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    openAfresh();
}

BeatLog::~BeatLog() {
    close();
}

void BeatLog::openAfresh() {
    close();
    // O_TRUNC discards the previous run's lines (or the lines past the size limit).
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    written_ = 0;
}

void BeatLog::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void BeatLog::write(std::string_view message) {
    if (written_ > kLimitBytes && fd_ >= 0) {
        openAfresh();
    }
    if (fd_ < 0) {
        return;
    }
    std::string line = platform::format("%.3f  ", clock_->now());
    line.append(message);
    line.push_back('\n');
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A log that cannot be written stays closed: nothing more for this run.
            close();
            return;
        }
        done += static_cast<size_t>(n);
    }
    written_ += static_cast<std::int64_t>(done);
}

}  // namespace sleevora::audio
