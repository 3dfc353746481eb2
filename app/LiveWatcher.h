#pragma once

#include <memory>

#include "app/WatcherHandle.h"
#include "players/NowPlayingWatcher.h"

namespace sleevora::app {

// The model's handle on the real now-playing watcher. Main thread only.
class LiveWatcher final : public WatcherHandle {
public:
    explicit LiveWatcher(std::shared_ptr<players::NowPlayingWatcher> watcher)
        : watcher_(std::move(watcher)) {}

    void stop() override { watcher_->stop(); }
    // The watcher keeps the speed for every detector it wires and passes it to the current one.
    void setSpeed(double speed) override { watcher_->setSpeed(speed); }
    void setSyncOffset(double seconds) override { watcher_->setSyncOffset(seconds); }
    void setScreenAsleep(bool asleep) override { watcher_->setScreenAsleep(asleep); }
    double lastSoundAt() const override { return watcher_->lastSoundAt(); }
    double playbackStartedAt() const override { return watcher_->playbackStartedAt(); }

    const std::shared_ptr<players::NowPlayingWatcher>& watcher() const { return watcher_; }

private:
    std::shared_ptr<players::NowPlayingWatcher> watcher_;
};

}  // namespace sleevora::app
