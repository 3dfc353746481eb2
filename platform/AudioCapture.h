#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/TaskRunner.h"

namespace sleevora::platform {

// The operations of the system audio tap, one call per step, so that the build and teardown
// logic (with its log lines) lives in the core and runs against a fake. The objects are:
//   the tap        a connection to the sound server that can read the mixed output,
//   the tap UID    the name of the source that carries that output (the default sink's monitor),
//   the aggregate  the capture stream on that source (mono 32-bit float, its native rate),
//   the IO proc    the delivery of the stream's blocks to a queue,
//   the device     started once the delivery is set up.
// Ids are 0 when absent. Failures come back as a status (0 for success) and never throw.
//
// Called on the capture queue only, one call at a time; every call returns within a bounded
// time even when the sound server is absent or dies. Handlers given to the capture run on
// the queue given with them.
class AudioCapture {
public:
    using ObjectID = std::uint32_t;
    using ListenerID = std::uint64_t;

    // The steps whose failure is logged with the name of the platform call behind them.
    enum class Step { createTap, createAggregate, createIOProc, startDevice };

    struct Created {
        int status = 0;   // 0 when the call succeeded
        ObjectID id = 0;  // 0 when nothing was made
    };

    // One buffer of a delivery: `data` may be null (a gap in the stream) with a size.
    struct Buffer {
        const void* data = nullptr;
        std::uint32_t byteSize = 0;
    };
    // One device callback: its buffers, and the media time at which their last sample was
    // captured when the platform knows it better than the callback's own arrival on the queue
    // (absent: the receiver reads the clock on entry).
    using Delivery = std::function<void(std::span<const Buffer>, std::optional<double> capturedAt)>;

    // How long a sample takes from the output device's input to being heard, in its frames.
    // Absent parts were not readable.
    struct OutputTiming {
        double nominalRate = 0;
        std::optional<double> latencyFrames;
        std::optional<double> safetyOffsetFrames;
        std::optional<double> bufferFrames;
        std::optional<double> streamLatencyFrames;  // of the device's first output stream
    };

    virtual ~AudioCapture() = default;

    // The queue on which the platform runs its deliveries and listeners when it has a thread
    // of its own for them; the capture queue is then this one (named `label`), so a block
    // reaches it without a hand-over. Null: any serial queue will do. Asked before any other
    // call, from any thread.
    virtual std::shared_ptr<TaskRunner> captureQueue(const std::string& label) {
        (void)label;
        return nullptr;
    }

    // The platform call that failed in the last attempt of `step`, for the log
    // ("pa_context_connect", "pa_stream_connect_record", ...).
    virtual std::string_view callName(Step step) const = 0;

    virtual Created createTap() = 0;
    virtual std::optional<std::string> readTapUID(ObjectID tap) = 0;
    virtual Created createAggregate(ObjectID tap, const std::string& tapUID) = 0;
    // Blocks of the aggregate are handed to `delivery` on `queue`.
    virtual Created createIOProc(ObjectID aggregate, std::shared_ptr<TaskRunner> queue,
                                 Delivery delivery) = 0;
    virtual int startDevice(ObjectID aggregate, ObjectID ioProc) = 0;
    virtual void stopDevice(ObjectID aggregate, ObjectID ioProc) = 0;
    virtual void destroyIOProc(ObjectID aggregate, ObjectID ioProc) = 0;
    virtual void destroyAggregate(ObjectID aggregate) = 0;
    virtual void destroyTap(ObjectID tap) = 0;

    // The sample rate of the tap's source as it is now, which the tap's blocks follow; absent
    // when unreadable.
    virtual std::optional<double> readTapSampleRate(ObjectID tap) = 0;
    // The default output device's timing; absent when there is no default output device.
    virtual std::optional<OutputTiming> readOutputTiming() = 0;

    // `handler` runs on `queue` when the default output device changes. Absent when the
    // listener could not be added.
    virtual std::optional<ListenerID> addDefaultDeviceListener(std::shared_ptr<TaskRunner> queue,
                                                               Task handler) = 0;
    virtual void removeDefaultDeviceListener(ListenerID listener) = 0;
    // `handler` runs on `queue` when the tap's format may have changed.
    virtual std::optional<ListenerID> addFormatListener(ObjectID tap,
                                                        std::shared_ptr<TaskRunner> queue,
                                                        Task handler) = 0;
    virtual void removeFormatListener(ObjectID tap, ListenerID listener) = 0;
    // `handler` runs on `queue` when the output timing may have changed (a sink, a playing
    // client or the server changed).
    virtual std::optional<ListenerID> addTimingListener(std::shared_ptr<TaskRunner> queue,
                                                        Task handler) = 0;
    virtual void removeTimingListener(ListenerID listener) = 0;
    // `handler` runs on `queue` when the connection to the sound server or the stream failed
    // or ended without being asked to (the server died, the source went away).
    virtual std::optional<ListenerID> addLostListener(std::shared_ptr<TaskRunner> queue,
                                                      Task handler) = 0;
    virtual void removeLostListener(ListenerID listener) = 0;
};

}  // namespace sleevora::platform
