#pragma once

#include <functional>
#include <string>

#include "platform/Observed.h"

namespace sleevora::players {

// The observable current track: title, artist and album of the track followed, and whether
// some player plays. Each field notifies its observers only when its value changes. onStart
// runs each time isPlaying goes from false to true, never when it is set to true again.
//
// Main thread only.
//
//     nowPlaying->onStart = [] { wakeFrameLoop(); };
//     auto sub = nowPlaying->title.observe([&] { redrawRow(); });
class NowPlaying {
public:
    platform::Observed<std::string> title;
    platform::Observed<std::string> artist;
    platform::Observed<std::string> album;
    std::function<void()> onStart;

    bool isPlaying() const { return isPlaying_.get(); }
    void setIsPlaying(bool playing) {
        bool was = isPlaying_.get();
        isPlaying_ = playing;
        if (playing && !was && onStart) {
            onStart();
        }
    }
    [[nodiscard]] platform::Subscription observeIsPlaying(std::function<void()> observer) {
        return isPlaying_.observe(std::move(observer));
    }

private:
    platform::Observed<bool> isPlaying_{false};
};

}  // namespace sleevora::players
