#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "players/ScriptValue.h"
#include "players/SilentErrors.h"

namespace sleevora::players {

// One running instance of a player application. `process` names the process to open a
// handle to (on Linux the player's unique bus name).
struct RunningApp {
    std::string process;
    bool terminated = false;
};

// A scripting handle to one player process. Opened afresh for every read, used on the player
// queue only, never shared between threads.
class PlayerHandle : public ScriptObject {
public:
    // Whether the player's scripting interface answers the property `selector`.
    virtual bool respondsTo(const std::string& selector) = 0;
    virtual void setDelegate(std::shared_ptr<const SilentErrors> delegate) = 0;
    // Reply time-out of every later request, in ticks of 1/60 second.
    virtual void setTimeout(int ticks) = 0;
    // The error of the last request, none when it succeeded.
    virtual std::optional<std::string> lastError() = 0;
};

// The platform operations the player queries are written against; a test double implements
// the same list. Pictures are decoded through platform::ImageCodec. Every call but fetch runs on the player queue and may block for up to the
// handle's time-out per request.
class PlayerPlatform {
public:
    using Bytes = std::vector<std::uint8_t>;
    using FetchDone = std::function<void(std::optional<Bytes>)>;

    virtual ~PlayerPlatform() = default;
    // The running instances of the application `bundleId`, in the platform's order.
    virtual std::vector<RunningApp> runningApplications(const std::string& bundleId) = 0;
    // A handle to the process, or null when none can be opened.
    virtual std::shared_ptr<PlayerHandle> openHandle(const std::string& process) = 0;
    // Main thread: fetches the bytes at url without blocking and calls done on the main
    // thread with them, or with none on a transport error.
    virtual void fetch(const std::string& url, FetchDone done) = 0;
    // Main thread: like fetch, for the picture embedded in the local track file `file` (a
    // file:// URL or an absolute path), read within a bound on bytes and time.
    virtual void fetchEmbedded(const std::string& file, FetchDone done) = 0;
};

}  // namespace sleevora::players
