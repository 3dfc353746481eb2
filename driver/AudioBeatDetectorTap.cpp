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
    auto stepFailed = [this](AudioCapture::Step step, int status) {
        logError(platform::format("tap: %.*s failed, status %d",
                                  static_cast<int>(capture_->callName(step).size()),
                                  capture_->callName(step).data(), status));
    };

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
    AudioCapture::Created proc = capture_->createIOProc(
        aggID_, queue_,
        bindWeak(shared_from_this(), [](AudioBeatDetector& self,
                                        std::span<const Buffer> buffers) {
            self.acceptBuffers(buffers);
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
    setSampleRate(capture_->readTapSampleRate(tapID_).value_or(kInitialRate));
    outputLatency_ = measureOutputLatency();
    installListeners();
    log_->write(platform::LogLevel::info, kLogCategory,
                platform::format("tap: running, output latency %.*fs", 3, outputLatency_));
    return true;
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
}

void AudioBeatDetector::defaultDeviceChanged() {
    if (stopped_) {
        return;
    }
    double now = clock_->now();
    double wait = lastDeviceRebuild_ + kDeviceRebuildSeconds - now;
    if (wait <= 0) {
        lastDeviceRebuild_ = now;
        teardownTap();
        running_ = false;
        running_ = reportTapState(buildTap());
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
    return std::min(frames / timing->nominalRate, kMaxOutputLatencySeconds);
}

}  // namespace sleevora::driver
