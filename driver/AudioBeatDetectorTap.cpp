// The system audio tap of AudioBeatDetector: building and tearing it down step by step,
// following default-device and format changes, and measuring the output latency. Capture
// queue only.
#include <algorithm>
#include <cmath>

#include "driver/AudioBeatDetector.h"
#include "platform/BindWeak.h"
#include "platform/Format.h"

namespace sleevora::driver {

using platform::AudioCapture;
using platform::bindWeak;

namespace {

// The status to log for a creation that failed or made nothing (0 when only the id is missing).
bool failed(const AudioCapture::Created& c) {
    return c.status != 0 || c.id == 0;
}

}  // namespace

bool AudioBeatDetector::buildTap() {
    if (tapID_ != 0 || aggID_ != 0 || procID_) {
        teardownTap();
    }
    AudioCapture::Created tap = capture_->createTap();
    if (failed(tap)) {
        stepFailed(AudioCapture::Step::createTap, tap.status);
        return false;
    }
    tapID_ = tap.id;
    std::optional<std::string> uid = capture_->readTapUID(tapID_);
    if (!uid) {
        logError("tap: could not read tap UID");
        teardownTap();
        return false;
    }
    AudioCapture::Created aggregate = capture_->createAggregate(tapID_, *uid);
    if (failed(aggregate)) {
        stepFailed(AudioCapture::Step::createAggregate, aggregate.status);
        teardownTap();
        return false;
    }
    aggID_ = aggregate.id;
    // Every delivery carries the stream it belongs to.
    std::uint64_t stream = ++lastStream_;
    AudioCapture::Created proc = capture_->createIOProc(
        aggID_, queue_,
        bindWeak(shared_from_this(),
                 [stream](AudioBeatDetector& self, std::span<const Buffer> buffers,
                          std::optional<double> capturedAt) {
                     self.acceptStreamBuffers(stream, buffers, capturedAt);
                 }));
    if (failed(proc)) {
        stepFailed(AudioCapture::Step::createIOProc, proc.status);
        teardownTap();
        return false;
    }
    procID_ = proc.id;
    if (int status = capture_->startDevice(aggID_, *procID_); status != 0) {
        stepFailed(AudioCapture::Step::startDevice, status);
        teardownTap();
        return false;
    }

    // Every successful build rebuilds the analysis chain, even at an unchanged rate.
    stream_ = stream;
    lost_ = false;
    setSampleRate(capture_->readTapSampleRate(tapID_).value_or(kInitialRate));
    outputLatency_ = measureOutputLatency();
    held_ = false;
    installListeners();
    startSettling();
    reportRunning();
    return true;
}

void AudioBeatDetector::stepFailed(AudioCapture::Step step, int status) {
    logError(platform::format("tap: %.*s failed, status %d",
                              static_cast<int>(capture_->callName(step).size()),
                              capture_->callName(step).data(), status));
}

// The latency moves while the server adapts to a stream that starts delivering: it is read
// every settle step until it holds still, then every refresh period.
void AudioBeatDetector::startSettling() {
    lastReading_ = outputLatency_;
    builtAt_ = clock_->now();
    settling_ = true;
    ++refreshRun_;
    scheduleLatencyRefresh(kSettleStepSeconds);
}

void AudioBeatDetector::resume() {
    held_ = false;
    if (int status = capture_->startDevice(aggID_, *procID_); status != 0) {
        stepFailed(AudioCapture::Step::startDevice, status);
        teardownTap();
        running_ = false;  // the caller builds it again
        return;
    }
    // Our stream asks the sink for its latency again.
    outputLatency_ = measureOutputLatency();
    startSettling();
}

void AudioBeatDetector::reportRunning() {
    reportedLatency_ = outputLatency_;
    log_->write(platform::LogLevel::info, kLogCategory,
                platform::format("tap: running, output latency %.*fs", 3, outputLatency_));
    if (onTapState) {
        main_->post(bindWeak(shared_from_this(),
                             [latency = outputLatency_](AudioBeatDetector& self) {
                                 self.onTapState(true, latency);
                             }));
    }
}

void AudioBeatDetector::scheduleLatencyRefresh(double delay) {
    queue_->postAfter(delay, bindWeak(shared_from_this(), [stream = stream_, run = refreshRun_](
                                                              AudioBeatDetector& self) {
        if (self.stream_ != stream || self.refreshRun_ != run) {
            return;  // that stream is gone or held; a successor has its own refreshes
        }
        self.refreshLatency();
        self.scheduleLatencyRefresh(self.settling_ ? kSettleStepSeconds
                                                   : kLatencyRefreshSeconds);
    }));
}

void AudioBeatDetector::refreshLatency() {
    if (stream_ == 0 || held_) {
        return;
    }
    double latency = measureOutputLatency();
    outputLatency_ = latency;
    if (!settling_) {
        return;
    }
    double since = clock_->now() - builtAt_;
    bool steady = std::fabs(latency - lastReading_) <= kSettledWithinSeconds;
    lastReading_ = latency;
    if ((steady && since >= kSettleMinSeconds) || since >= kSettleMaxSeconds) {
        settling_ = false;
        // The value reported at the build was read while the server still adapted to the
        // new stream; the settled one is told again when it reads differently.
        if (std::fabs(latency - reportedLatency_) >= kReportedWithinSeconds) {
            reportRunning();
        }
    }
}

void AudioBeatDetector::teardownTap() {
    if (formatListener_) {
        if (tapID_ != 0) {
            capture_->removeFormatListener(tapID_, *formatListener_);
        }
        formatListener_.reset();
    }
    if (deviceListener_) {
        capture_->removeDefaultDeviceListener(*deviceListener_);
        deviceListener_.reset();
    }
    if (timingListener_) {
        capture_->removeTimingListener(*timingListener_);
        timingListener_.reset();
    }
    if (lostListener_) {
        capture_->removeLostListener(*lostListener_);
        lostListener_.reset();
    }
    stream_ = 0;
    settling_ = false;
    held_ = false;
    if (procID_ && aggID_ != 0) {
        capture_->stopDevice(aggID_, *procID_);
        capture_->destroyIOProc(aggID_, *procID_);
    }
    procID_.reset();
    if (aggID_ != 0) {
        capture_->destroyAggregate(aggID_);
        aggID_ = 0;
    }
    if (tapID_ != 0) {
        capture_->destroyTap(tapID_);
        tapID_ = 0;
    }
}

void AudioBeatDetector::installListeners() {
    if (!deviceListener_) {
        deviceListener_ = capture_->addDefaultDeviceListener(
            queue_, bindWeak(shared_from_this(),
                             [](AudioBeatDetector& self) { self.defaultDeviceChanged(); }));
    }
    if (!formatListener_ && tapID_ != 0) {
        formatListener_ = capture_->addFormatListener(
            tapID_, queue_,
            bindWeak(shared_from_this(), [](AudioBeatDetector& self) { self.formatChanged(); }));
    }
    if (!timingListener_) {
        timingListener_ = capture_->addTimingListener(
            queue_,
            bindWeak(shared_from_this(), [](AudioBeatDetector& self) { self.refreshLatency(); }));
    }
    if (!lostListener_) {
        lostListener_ = capture_->addLostListener(
            queue_, bindWeak(shared_from_this(), [](AudioBeatDetector& self) { self.tapLost(); }));
    }
}

void AudioBeatDetector::tapLost() {
    if (stopped_ || stream_ == 0) {
        return;
    }
    log_->write(platform::LogLevel::error, kLogCategory,
                "tap: capture ended by the sound server, building again");
    lost_ = true;
    defaultDeviceChanged();
}

void AudioBeatDetector::rebuild() {
    lastDeviceRebuild_ = clock_->now();
    teardownTap();
    running_ = false;
    running_ = reportTapState(buildTap());
    if (running_ || !lost_ || stopped_) {
        return;
    }
    // The server is not back yet: try again soon, quietly, until a build succeeds.
    queue_->postAfter(kLostRetrySeconds, bindWeak(shared_from_this(), [](AudioBeatDetector& self) {
                          if (self.lost_ && !self.running_ && !self.stopped_ &&
                              !self.rebuildPending_) {
                              self.quiet_ = true;
                              self.rebuild();
                              self.quiet_ = false;
                          }
                      }));
}

void AudioBeatDetector::defaultDeviceChanged() {
    if (stopped_) {
        return;
    }
    double now = clock_->now();
    double wait = lastDeviceRebuild_ + kDeviceRebuildSeconds - now;
    if (wait <= 0) {
        rebuild();
        return;
    }
    // Any number of changes inside the two seconds make one delayed rebuild.
    if (!rebuildPending_) {
        rebuildPending_ = true;
        queue_->postAfter(wait, bindWeak(shared_from_this(), [](AudioBeatDetector& self) {
                              self.rebuildPending_ = false;
                              self.defaultDeviceChanged();
                          }));
    }
}

void AudioBeatDetector::formatChanged() {
    if (tapID_ == 0 || stopped_) {
        return;
    }
    std::optional<double> rate = capture_->readTapSampleRate(tapID_);
    if (rate && (*rate != sampleRate_ || std::isnan(*rate) || std::isnan(sampleRate_))) {
        setSampleRate(*rate);
        outputLatency_ = measureOutputLatency();
    }
}

double AudioBeatDetector::measureOutputLatency() {
    std::optional<AudioCapture::OutputTiming> timing = capture_->readOutputTiming();
    if (!timing || !(timing->nominalRate > 0)) {
        return 0;
    }
    double frames = timing->latencyFrames.value_or(0) + timing->safetyOffsetFrames.value_or(0) +
                    timing->bufferFrames.value_or(0) + timing->streamLatencyFrames.value_or(0);
    double seconds = frames / timing->nominalRate;
    bool above = seconds > kMaxOutputLatencySeconds;
    if (above && !aboveCap_) {
        // Steps will come early by the difference: say so once, not at every reading.
        log_->write(platform::LogLevel::error, kLogCategory,
                    platform::format("tap: output latency %.*fs is above the %.*fs cap", 3, seconds,
                                     1, kMaxOutputLatencySeconds));
    }
    aboveCap_ = above;
    return std::min(seconds, kMaxOutputLatencySeconds);
}

}  // namespace sleevora::driver
