#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/ArtworkReadCache.h"
#include "platform/MainLoop.h"
#include "platform/TaskRunner.h"

class QNetworkAccessManager;

namespace sleevora::linux_qt {

// Fetches artwork by address: http and https through Qt Network, at most 16 MiB per request
// and 15 s from its start, however slowly the bytes come (redirects only as safe as the
// request); file://, bare-path and data: artwork read
// directly, regular files only, under the same cap, on a queue of its own. Whatever the source,
// only bytes whose content looks like a picture are handed on; everything else, and every
// failure, answers none. The address is never logged (some carry tokens in their query).
//
// Made and used on the main thread: fetch() returns at once and answers on the main thread.
// It may be released on any thread; answers still owed then are dropped.
//
//     auto fetch = ArtworkFetch::make(mainLoop);
//     fetch->fetch(url, [](std::optional<std::vector<std::uint8_t>> bytes) { ... });
class ArtworkFetch : public std::enable_shared_from_this<ArtworkFetch> {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Done = std::function<void(std::optional<Bytes>)>;

    // Every download ends this long after it started, answered or not.
    static constexpr std::chrono::milliseconds kDeadline{15000};
    static constexpr int kMaxRedirects = 5;

    static std::shared_ptr<ArtworkFetch> make(std::shared_ptr<platform::MainLoop> main,
                                              std::chrono::milliseconds deadline = kDeadline);
    ~ArtworkFetch();
    ArtworkFetch(const ArtworkFetch&) = delete;
    ArtworkFetch& operator=(const ArtworkFetch&) = delete;

    void fetch(const std::string& url, Done done);
    // The picture embedded in a local track file, read within the tag budget of
    // artwork::readEmbedded on the same queue as local artwork, and answered again without a
    // read while the file stays as it was. Only the newest request is read: one still
    // waiting when another comes answers none unread, so a player that skips through
    // tracks cannot queue one budget behind the other. Answers like fetch().
    void fetchEmbedded(const std::string& trackUrl, Done done);

private:
    ArtworkFetch(std::shared_ptr<platform::MainLoop> main, std::chrono::milliseconds deadline);
    void download(const std::string& url, Done done);

    std::shared_ptr<platform::MainLoop> main_;
    std::chrono::milliseconds deadline_;
    std::unique_ptr<QNetworkAccessManager> network_;
    void readOnFiles(std::function<std::optional<Bytes>()> read, Done done);

    // Main thread: held for the newest embedded request only.
    std::shared_ptr<const int> newestEmbedded_;
    // The queue below's own: the last embedded picture read.
    std::shared_ptr<ArtworkReadCache<std::optional<Bytes>>> embedded_;
    std::shared_ptr<platform::TaskRunner> files_;  // Last: stops before the state above.
};

}  // namespace sleevora::linux_qt
