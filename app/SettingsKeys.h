#pragma once

namespace sleevora::app::settings {

// The user's defaults keys. The login item is not stored here but asked of the platform.
inline constexpr const char* kCoverScale = "coverScale";
inline constexpr const char* kCoverSpeed = "coverSpeed";
inline constexpr const char* kMotionPaused = "motionPaused";
inline constexpr const char* kDisplay = "display";
// Milliseconds added to the output latency, for outputs that hide part of their delay.
inline constexpr const char* kSyncOffsetMs = "syncOffsetMs";

}  // namespace sleevora::app::settings
