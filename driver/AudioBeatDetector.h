#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/BeatLog.h"
#include "audio/VoiceFollower.h"
#include "driver/AnalysisChain.h"
#include "platform/AudioCapture.h"
#include "platform/Context.h"

namespace sleevora::driver {

// Where sound enters: builds the system audio tap, meters and stamps each captured block,
// and runs the analysis chain on it; the owner hears about cover steps, announced ticks,
// resets, the pulse, the tap state and the level through six callbacks, always on the main
// thread and, within one block, the level before announcements before covers before the
// pulse. A block's reports reach the main thread as one task, and only a block that has
// something to report wakes it.
//
// Public operations may be called from the main thread at any time and return at once; the
// work happens on the two serial queues the detector owns: the capture queue (tap build and
// teardown, device callbacks, metering, listeners) and the analysis queue (the chain).
// Every task holds the detector weakly except stop(), which always tears the tap down.
//
//     auto detector = AudioBeatDetector::make(context, capture);
//     detector->onCover = [clock](double t, const std::string& kind, auto id) { ... };
//     detector->setSpeed(2);
//     detector->start();
class AudioBeatDetector : public std::enable_shared_from_this<AudioBeatDetector> {
public:
    using ChainFactory = std::function<std::unique_ptr<AnalysisChain>(double analysisRate)>;
    using Buffer = platform::AudioCapture::Buffer;

    static constexpr const char* kCaptureQueueLabel = "com.brightmeadowlabs.Sleevora.audiotap";
    static constexpr const char* kAnalysisQueueLabel = "com.brightmeadowlabs.Sleevora.analysis";
    static constexpr const char* kLogCategory = "audiotap";
    static constexpr double kInitialRate = 48000;
    static constexpr double kLevelIntervalSeconds = 0.1;
    static constexpr double kDeviceRebuildSeconds = 2;
    static constexpr double kMaxOutputLatencySeconds = 0.5;
    // The output latency is read again this often while the tap runs, and sooner on events.
    static constexpr double kLatencyRefreshSeconds = 1;
    // After a build the latency moves while the server adapts to the new stream: it is read
    // this often until two readings agree (or the longest wait is over), and the settled
    // value is reported.
    static constexpr double kSettleStepSeconds = 0.2;
    static constexpr double kSettleMinSeconds = 0.4;
    static constexpr double kSettleMaxSeconds = 2;
    static constexpr double kSettledWithinSeconds = 0.002;
    static constexpr double kReportedWithinSeconds = 0.001;
    // While the sound server is gone, a build is tried this often.
    static constexpr double kLostRetrySeconds = 1;

    // The detector of the app: the follower and the section pulse behind the capture.
    static std::shared_ptr<AudioBeatDetector> make(
        const platform::Context& context, std::shared_ptr<platform::AudioCapture> capture);
    // The same around any chain; `beatLog` takes the skip lines (main thread).
    static std::shared_ptr<AudioBeatDetector> make(const platform::Context& context,
                                                   std::shared_ptr<platform::AudioCapture> capture,
                                                   ChainFactory makeChain,
                                                   audio::BeatLog& beatLog);
    ~AudioBeatDetector();
    AudioBeatDetector(const AudioBeatDetector&) = delete;
    AudioBeatDetector& operator=(const AudioBeatDetector&) = delete;

    // Owner: assigned once, before start(); each is called on the main thread only.
    std::function<void(double time, const std::string& kind, std::optional<std::int64_t> tickID)>
        onCover;
    std::function<void(std::int64_t id, std::optional<double> time)> onAnnounce;
    std::function<void()> onTicksReset;
    std::function<void(double beatPeriod, double coversPerBeat, const audio::VoiceInfo& voice)> onPulse;
    std::function<void(bool running, double outputLatencySeconds)> onTapState;
    std::function<void(double level)> onLevel;

    // Owner, any time: builds the tap unless it runs; a held tap delivers again.
    void start();
    // Owner: holds the tap's deliveries while nothing plays, so the sound server may let the
    // sink suspend and the analysis rests; the tap stays built, and start() resumes it.
    void hold();
    // Owner: tears the tap down; listeners stop rebuilding. No tap-state report.
    void stop();
    // Owner: tears the tap down and builds it again.
    void restart();
    // Owner: the cover-speed setting (0.5, 1 or 2).
    void setSpeed(double speed);
    // Owner: seconds added to the output latency for every step and announcement from the
    // next block on, for a delay the sound server does not know about (positive: later).
    void setSyncOffset(double seconds);
    // Owner: a new track began.
    void newTrack();

    // Capture queue: one device callback's buffers, of the stream now captured, with the
    // time their last sample was captured when the capture knows it.
    void acceptBuffers(std::span<const Buffer> buffers,
                       std::optional<double> capturedAt = std::nullopt);
    // Capture queue: the tap's rate; rebuilds the analysis chain for it.
    void setSampleRate(double rate);

private:
    AudioBeatDetector(const platform::Context& context,
                      std::shared_ptr<platform::AudioCapture> capture, ChainFactory makeChain,
                      audio::BeatLog& beatLog);

    // Capture queue.
    bool reportTapState(bool built);
    bool buildTap();
    void teardownTap();
    void installListeners();
    void defaultDeviceChanged();
    void formatChanged();
    void tapLost();
    void rebuild();
    void acceptStreamBuffers(std::uint64_t stream, std::span<const Buffer> buffers,
                             std::optional<double> capturedAt);
    double measureOutputLatency();
    void refreshLatency();
    void scheduleLatencyRefresh(double delay);
    void startSettling();
    void resume();
    void stepFailed(platform::AudioCapture::Step step, int status);
    void reportRunning();
    // The level report now due, if any, and the owner listens.
    std::optional<double> meter(float rms, double now);
    void logError(const std::string& message);

    // Analysis queue.
    void analyseBlock(const std::vector<float>& block, const AnalysisChain::Input& input,
                      std::optional<double> level);

    // Any thread.
    std::shared_ptr<platform::MainLoop> main_;
    std::shared_ptr<platform::MediaClock> clock_;
    std::shared_ptr<platform::SystemLog> log_;
    std::shared_ptr<platform::AudioCapture> capture_;
    ChainFactory makeChain_;
    audio::BeatLog& beatLog_;

    // Capture queue.
    bool running_ = false;
    platform::AudioCapture::ObjectID tapID_ = 0;
    platform::AudioCapture::ObjectID aggID_ = 0;
    std::optional<platform::AudioCapture::ObjectID> procID_;
    std::optional<platform::AudioCapture::ListenerID> deviceListener_;
    std::optional<platform::AudioCapture::ListenerID> formatListener_;
    std::optional<platform::AudioCapture::ListenerID> timingListener_;
    std::optional<platform::AudioCapture::ListenerID> lostListener_;
    double lastDeviceRebuild_ = 0;
    bool rebuildPending_ = false;
    bool stopped_ = false;
    double sampleRate_ = kInitialRate;
    int upsample_ = 1;
    double outputLatency_ = 0;
    // The stream now captured: blocks of any other are stale and dropped.
    std::uint64_t stream_ = 0;
    std::uint64_t lastStream_ = 0;
    // Deliveries are held (the stream is corked); the latency refreshes rest meanwhile.
    bool held_ = false;
    std::uint64_t refreshRun_ = 0;
    // The latency is settling after a build or a resume; the value last reported.
    bool settling_ = false;
    double builtAt_ = 0;
    double lastReading_ = 0;
    double reportedLatency_ = 0;
    bool aboveCap_ = false;  // the real latency is over the cap (logged once)
    // The server or the stream went away: builds are retried until one succeeds.
    bool lost_ = false;
    bool quiet_ = false;  // a retry's failure is neither logged nor reported
    float levelAcc_ = 0;
    int levelN_ = 0;
    double lastLevelT_ = 0;

    // Analysis queue.
    std::unique_ptr<AnalysisChain> chain_;
    std::uint64_t chainStream_ = 0;
    AnalysisChain::Continuity continuity_;  // survives every rebuild of the chain
    double speed_ = 2;
    double syncOffset_ = 0;

    // Last, so they stop before the state their tasks use goes away.
    std::shared_ptr<platform::TaskRunner> queue_;
    std::shared_ptr<platform::TaskRunner> analysisQueue_;
};

}  // namespace sleevora::driver
