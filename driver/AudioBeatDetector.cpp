#include "driver/AudioBeatDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/BindWeak.h"
#include "platform/Format.h"

namespace sleevora::driver {

using platform::bindWeak;

std::shared_ptr<AudioBeatDetector> AudioBeatDetector::make(
    const platform::Context& context, std::shared_ptr<platform::AudioCapture> capture,
    ChainFactory makeChain, audio::BeatLog& beatLog) {
    return std::shared_ptr<AudioBeatDetector>(
        new AudioBeatDetector(context, std::move(capture), std::move(makeChain), beatLog));
}

namespace {

// The platform's own delivery thread where it has one, so that a block is handed over once,
// to the analysis queue.
std::shared_ptr<platform::TaskRunner> captureQueue(const platform::Context& context,
                                                   platform::AudioCapture& capture) {
    if (auto own = capture.captureQueue(AudioBeatDetector::kCaptureQueueLabel)) {
        return own;
    }
    return context.makeQueue(AudioBeatDetector::kCaptureQueueLabel,
                             platform::QueuePriority::normal);
}

}  // namespace

AudioBeatDetector::AudioBeatDetector(const platform::Context& context,
                                     std::shared_ptr<platform::AudioCapture> capture,
                                     ChainFactory makeChain, audio::BeatLog& beatLog)
    : main_(context.main),
      clock_(context.clock),
      log_(context.log),
      capture_(std::move(capture)),
      makeChain_(std::move(makeChain)),
      beatLog_(beatLog),
      chain_(makeChain_(kInitialRate)),
      queue_(captureQueue(context, *capture_)),
      analysisQueue_(
          context.makeQueue(kAnalysisQueueLabel, platform::QueuePriority::userInitiated)) {}

AudioBeatDetector::~AudioBeatDetector() {
    teardownTap();
    // The last reference may be dropped by a task on one of our own queues; a queue must not
    // be destroyed by its own worker, so the main loop releases them.
    main_->post([capture = std::move(queue_), analysis = std::move(analysisQueue_)] {});
}

void AudioBeatDetector::start() {
    queue_->post(bindWeak(shared_from_this(), [](AudioBeatDetector& self) {
        self.stopped_ = false;
        if (self.running_ && self.held_) {
            self.resume();
        }
        if (!self.running_) {
            self.running_ = self.reportTapState(self.buildTap());
        }
    }));
}

void AudioBeatDetector::hold() {
    queue_->post(bindWeak(shared_from_this(), [](AudioBeatDetector& self) {
        if (!self.running_ || self.held_ || !self.procID_) {
            return;
        }
        self.capture_->stopDevice(self.aggID_, *self.procID_);
        self.held_ = true;
        self.settling_ = false;
        ++self.refreshRun_;  // nothing moves the latency we would hear while held
    }));
}

void AudioBeatDetector::stop() {
    // The one strong capture: the tap is torn down even when the owner drops the detector
    // right after stopping it.
    queue_->post([self = shared_from_this()] {
        self->stopped_ = true;
        self->lost_ = false;
        self->teardownTap();
        self->running_ = false;
    });
}

void AudioBeatDetector::restart() {
    queue_->post(bindWeak(shared_from_this(), [](AudioBeatDetector& self) {
        self.stopped_ = false;
        self.teardownTap();
        self.running_ = false;
        self.running_ = self.reportTapState(self.buildTap());
    }));
}

void AudioBeatDetector::setSpeed(double speed) {
    analysisQueue_->post(bindWeak(shared_from_this(), [speed](AudioBeatDetector& self) {
        self.speed_ = speed;
        self.chain_->setSpeed(speed);
    }));
}

void AudioBeatDetector::setSyncOffset(double seconds) {
    analysisQueue_->post(bindWeak(shared_from_this(), [seconds](AudioBeatDetector& self) {
        self.syncOffset_ = seconds;
    }));
}

void AudioBeatDetector::newTrack() {
    analysisQueue_->post(
        bindWeak(shared_from_this(), [](AudioBeatDetector& self) { self.chain_->newTrack(); }));
}

bool AudioBeatDetector::reportTapState(bool built) {
    // A running tap is reported by the build itself (reportRunning), and once more when its
    // latency has settled elsewhere; a retry while the server is away stays quiet until it
    // succeeds.
    if (!built && onTapState && !quiet_) {
        main_->post(bindWeak(shared_from_this(),
                             [built, latency = outputLatency_](AudioBeatDetector& self) {
                                 self.onTapState(built, latency);
                             }));
    }
    return built;
}

void AudioBeatDetector::acceptBuffers(std::span<const Buffer> buffers,
                                      std::optional<double> capturedAt) {
    acceptStreamBuffers(stream_, buffers, capturedAt);
}

void AudioBeatDetector::acceptStreamBuffers(std::uint64_t stream,
                                            std::span<const Buffer> buffers,
                                            std::optional<double> capturedAt) {
    // Blocks still on their way from a torn-down stream would be stamped with the new
    // stream's rate and latency.
    if (stream == 0 || stream != stream_) {
        return;
    }
    // The callback's moment: when the capture says its samples were taken, which a queue
    // held up by a busy system does not move.
    double now = capturedAt.value_or(clock_->now());
    for (const Buffer& buffer : buffers) {
        std::size_t count = buffer.byteSize / sizeof(float);
        if (buffer.data == nullptr || count == 0) {
            continue;
        }
        std::vector<float> block(count);
        std::memcpy(block.data(), buffer.data, count * sizeof(float));
        float sumSquares = 0;
        for (float& x : block) {
            x = std::isfinite(x) ? std::clamp(x, -16.0f, 16.0f) : 0.0f;
            sumSquares += x * x;
        }
        std::optional<double> level =
            meter(std::sqrt(sumSquares / static_cast<float>(count)), now);
        AnalysisChain::Input input{now - static_cast<double>(count) / sampleRate_, sampleRate_,
                                   upsample_, outputLatency_, stream};
        // The level report rides with its block, so the main thread is woken once for both.
        analysisQueue_->post(bindWeak(shared_from_this(), [block = std::move(block), input,
                                                           level](AudioBeatDetector& self) {
            self.analyseBlock(block, input, level);
        }));
    }
}

std::optional<double> AudioBeatDetector::meter(float rms, double now) {
    levelAcc_ += std::min(rms / 0.1f, 1.0f);
    levelN_ += 1;
    if (now - lastLevelT_ <= kLevelIntervalSeconds) {
        return std::nullopt;
    }
    double level = static_cast<double>(levelAcc_ / static_cast<float>(levelN_));
    levelAcc_ = 0;
    levelN_ = 0;
    lastLevelT_ = now;
    return onLevel ? std::optional<double>(level) : std::nullopt;
}

namespace {

// One block's reports to the owner, in the order the owner hears them.
struct BlockReports {
    std::optional<double> level;
    std::optional<double> skippedBehindSeconds;
    std::vector<AnalysisChain::Announcement> announcements;
    std::vector<AnalysisChain::Cover> covers;
    std::optional<AnalysisChain::PulseReport> pulse;

    bool empty() const {
        return !level && !skippedBehindSeconds && announcements.empty() && covers.empty() &&
               !pulse;
    }
};

}  // namespace

void AudioBeatDetector::analyseBlock(const std::vector<float>& block,
                                     const AnalysisChain::Input& input,
                                     std::optional<double> level) {
    BlockReports reports;
    reports.level = level;
    // A block captured before the chain was rebuilt for a newer stream is not analysed; its
    // level still counts.
    if (input.stream == chainStream_) {
        auto reporting = onPulse ? AnalysisChain::Reporting::wanted
                                 : AnalysisChain::Reporting::unwanted;
        AnalysisChain::Input shifted = input;
        shifted.outputLatencySeconds += syncOffset_;
        AnalysisChain::Result result =
            chain_->analyseContinuing(block, shifted, clock_->now(), reporting, continuity_);
        reports.skippedBehindSeconds = result.skippedBehindSeconds;
        if (onAnnounce) {
            reports.announcements = std::move(result.announcements);
        }
        if (onCover) {
            reports.covers = std::move(result.covers);
        }
        if (onPulse) {
            reports.pulse = result.pulse;
        }
    }
    if (reports.empty()) {
        return;
    }
    main_->post(bindWeak(shared_from_this(), [reports = std::move(reports)](
                                                 AudioBeatDetector& self) {
        if (reports.level) {
            self.onLevel(*reports.level);
        }
        if (reports.skippedBehindSeconds) {
            self.beatLog_.write(platform::format("analysis %.1f s behind: skipping to catch up",
                                                 *reports.skippedBehindSeconds));
        }
        for (const auto& r : reports.announcements) {
            self.onAnnounce(r.id, r.time);
        }
        for (const auto& r : reports.covers) {
            self.onCover(r.time, r.kind, r.tickID);
        }
        if (reports.pulse) {
            self.onPulse(reports.pulse->beatPeriod, reports.pulse->coversPerBeat,
                         reports.pulse->voice);
        }
    }));
}

void AudioBeatDetector::setSampleRate(double rate) {
    sampleRate_ = rate;
    upsample_ = upsampleFactor(rate);
    double analysisRate = rate * upsample_;
    analysisQueue_->post(bindWeak(shared_from_this(), [analysisRate, stream = stream_](
                                                          AudioBeatDetector& self) {
        // Blocks queued before this task still ran through the old chain at their own factor;
        // lateness and the interpolation anchor carry over.
        self.chain_ = self.makeChain_(analysisRate);
        self.chainStream_ = stream;
        self.chain_->setSpeed(self.speed_);
        if (self.onTicksReset) {
            self.main_->post(bindWeak(self.shared_from_this(),
                                      [](AudioBeatDetector& detector) { detector.onTicksReset(); }));
        }
    }));
}

void AudioBeatDetector::logError(const std::string& message) {
    if (quiet_) {
        return;
    }
    log_->write(platform::LogLevel::error, kLogCategory, message);
}

}  // namespace sleevora::driver
