#pragma once

namespace sleevora::app {

// What the application model asks of the running now-playing watcher. The desktop build
// wraps the real watcher; tests give a stand-in whose times they set. Main thread only.
class WatcherHandle {
public:
    virtual ~WatcherHandle() = default;

    // Ends watching: no more timers, notifications or capture.
    virtual void stop() = 0;
    // The user's cover-speed multiplier, for the watcher and its beat detector.
    virtual void setSpeed(double speed) = 0;
    // The user's sync offset in seconds, added to the output latency of every step.
    virtual void setSyncOffset(double seconds) = 0;
    // Whether the screen sleeps: while it does, what plays needs no capture.
    virtual void setScreenAsleep(bool asleep) = 0;
    // Media time of the last level above the watcher's threshold; 0 for none yet.
    virtual double lastSoundAt() const = 0;
    // Media time the current stretch of playing began; 0 when not playing.
    virtual double playbackStartedAt() const = 0;
};

}  // namespace sleevora::app
