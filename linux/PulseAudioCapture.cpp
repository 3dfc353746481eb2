#include "linux/PulseAudioCapture.h"

#include <pulse/pulseaudio.h>

#include "linux/CaptureClock.h"
#include "linux/PipeWireCycle.h"
#include "linux/PulseLoopQueue.h"
#include "platform/MediaClock.h"

#include <functional>
#include <optional>
#include <vector>

namespace sleevora::linux_qt {

struct PulseAudioCapture::Shared {
    struct Handler {
        ListenerID id = 0;
        std::shared_ptr<platform::TaskRunner> queue;
        platform::Task task;
    };

    // The capture queue: the server's callbacks run on its thread, between its tasks.
    std::shared_ptr<PulseLoopQueue> queue;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool subscribed = false;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 0, 1};
    std::string monitorName;
    std::uint32_t monitorIndex = PA_INVALID_INDEX;
    // The default sink last seen: a server change event that names another one is a switch.
    std::string knownDefaultSink;
    // The captured sink: its change events may move the output latency.
    std::uint32_t sinkIndex = PA_INVALID_INDEX;
    // PipeWire's pulse server, whose sink latency leaves out the graph's cycle.
    bool onPipeWire = false;
    // PipeWire's graph cycle on the sink as last read with the output timing (0 elsewhere):
    // the pulse server hands a cycle's samples over one cycle after the sink rendered them.
    double cycleSeconds = 0;
    std::optional<Handler> device;
    std::optional<Handler> format;
    std::optional<Handler> timing;
    std::optional<Handler> lost;
    bool lostPosted = false;
    std::shared_ptr<platform::TaskRunner> deliveryQueue;
    Delivery delivery;
    platform::MonotonicClock clock;
    // When the stream's samples were taken, timed afresh whenever the stream starts.
    std::optional<CaptureClock> captured;
    // What the read callbacks of one turn gathered, handed on once the turn is over: the
    // samples read, and holes (samples whose time passed without data) where they fell.
    struct Piece {
        std::vector<float> samples;
        std::uint64_t holeFrames = 0;
    };
    std::vector<Piece> pending;
    double lastReadAt = 0;
    // The stream is corked (it starts so, and stopDevice corks it again).
    bool corked = true;
    // Held by stopDevice with the long fragment asked for, until the next start.
    bool relaxed = false;
};

namespace {

bool contextAlive(pa_context* context) {
    return context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

// Runs the server's callbacks, and nothing else, until `done` holds, the connection dies or
// the bounded wait is over. Only on the capture queue's own thread: the loop is its own.
bool waitFor(PulseAudioCapture::Shared& s, const std::function<bool()>& done) {
    if (!s.queue->isCurrent()) {
        return false;
    }
    return s.queue->runUntil([&] { return done() || !contextAlive(s.context); },
                             PulseAudioCapture::kWaitSeconds) &&
           done();
}

// Runs one server query to its end, or cancels it so its callback never fires late.
template <class Result>
bool finish(PulseAudioCapture::Shared& s, pa_operation* op, Result& result) {
    if (!op) {
        return false;
    }
    bool ok = waitFor(s, [&] { return result.done; });
    if (!ok) {
        pa_operation_cancel(op);
    }
    pa_operation_unref(op);
    return ok;
}

struct ServerInfo {
    bool done = false;
    std::string defaultSink;
    std::string name;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
    auto* r = static_cast<ServerInfo*>(user);
    if (info && info->default_sink_name) {
        r->defaultSink = info->default_sink_name;
    }
    if (info && info->server_name) {
        r->name = info->server_name;
    }
    r->done = true;
}

struct SinkInfo {
    bool done = false;
    bool found = false;
    std::string monitor;
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t rate = 0;
    pa_usec_t latency = 0;
    pa_usec_t configuredLatency = 0;
};

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* r = static_cast<SinkInfo*>(user);
    if (eol == 0 && info) {
        r->found = true;
        r->monitor = info->monitor_source_name ? info->monitor_source_name : "";
        r->index = info->index;
        r->rate = info->sample_spec.rate;
        r->latency = info->latency;
        r->configuredLatency = info->configured_latency;
        return;
    }
    r->done = true;
}

struct SourceInfo {
    bool done = false;
    bool found = false;
    std::uint32_t rate = 0;
    std::uint32_t index = PA_INVALID_INDEX;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* r = static_cast<SourceInfo*>(user);
    if (eol == 0 && info) {
        r->found = true;
        r->rate = info->sample_spec.rate;
        r->index = info->index;
        return;
    }
    r->done = true;
}

struct Success {
    bool done = false;
    bool ok = false;
};

void onSuccess(pa_context*, int success, void* user) {
    auto* r = static_cast<Success*>(user);
    r->ok = success != 0;
    r->done = true;
}

void onStreamSuccess(pa_stream*, int success, void* user) {
    onSuccess(nullptr, success, user);
}

std::optional<SinkInfo> defaultSink(PulseAudioCapture::Shared& s) {
    ServerInfo server;
    if (!finish(s, pa_context_get_server_info(s.context, onServerInfo, &server), server) ||
        server.defaultSink.empty()) {
        return std::nullopt;
    }
    SinkInfo sink;
    if (!finish(s, pa_context_get_sink_info_by_name(s.context, server.defaultSink.c_str(),
                                                     onSinkInfo, &sink),
                sink) ||
        !sink.found) {
        return std::nullopt;
    }
    s.knownDefaultSink = server.defaultSink;
    s.onPipeWire = server.name.find("PipeWire") != std::string::npos;
    s.sinkIndex = sink.index;
    return sink;
}

// The sink whose monitor is captured (the default sink the capture was built on).
std::optional<SinkInfo> captureSink(PulseAudioCapture::Shared& s) {
    if (s.sinkIndex == PA_INVALID_INDEX) {
        return defaultSink(s);
    }
    SinkInfo sink;
    if (!finish(s, pa_context_get_sink_info_by_index(s.context, s.sinkIndex, onSinkInfo, &sink),
                sink) ||
        !sink.found) {
        return std::nullopt;
    }
    return sink;
}

// The running streams on the captured sink and its monitor, as PipeWire's graph cycle sees
// them: a corked stream's node is idle and sets no cycle.
struct Streams {
    bool done = false;
    std::uint32_t sink = PA_INVALID_INDEX;
    std::uint32_t monitor = PA_INVALID_INDEX;
    CycleEstimate cycle;
};

void addStream(Streams& r, const pa_proplist* properties) {
    if (const char* latency = pa_proplist_gets(properties, "node.latency")) {
        r.cycle.add(nodeLatencySeconds(latency));
    }
}

// A stream of the list (a sink input on `sink`, a source output on `monitor`) counts while
// it runs.
template <class Info, std::uint32_t Info::*device, std::uint32_t Streams::*wanted>
void onStream(pa_context*, const Info* info, int eol, void* user) {
    auto* r = static_cast<Streams*>(user);
    if (eol == 0 && info) {
        if (info->*device == r->*wanted && !info->corked) {
            addStream(*r, info->proplist);
        }
        return;
    }
    r->done = true;
}

// PipeWire's graph cycle on the captured sink in frames, absent when it cannot be told.
std::optional<double> graphCycle(PulseAudioCapture::Shared& s, const SinkInfo& sink) {
    Streams streams{false, sink.index, s.monitorIndex, {}};
    auto* inputs = onStream<pa_sink_input_info, &pa_sink_input_info::sink, &Streams::sink>;
    auto* outputs =
        onStream<pa_source_output_info, &pa_source_output_info::source, &Streams::monitor>;
    if (!finish(s, pa_context_get_sink_input_info_list(s.context, inputs, &streams), streams)) {
        return std::nullopt;
    }
    streams.done = false;
    if (!finish(s, pa_context_get_source_output_info_list(s.context, outputs, &streams),
                streams)) {
        return std::nullopt;
    }
    return streams.cycle.frames(sink.rate);
}

void post(const std::optional<PulseAudioCapture::Shared::Handler>& handler) {
    if (handler) {
        handler->queue->post(handler->task);
    }
}

void onDefaultSinkSeen(pa_context*, const pa_server_info* info, void* user) {
    auto* s = static_cast<PulseAudioCapture::Shared*>(user);
    if (!info || !info->default_sink_name || s->knownDefaultSink == info->default_sink_name) {
        return;  // some other server property changed
    }
    s->knownDefaultSink = info->default_sink_name;
    post(s->device);
}

// The connection or the stream ended without our asking (our own teardown clears the
// callbacks first): the server died or the source went away. Told once per connection.
void reportLost(PulseAudioCapture::Shared& s) {
    if (!s.lostPosted && s.lost) {
        s.lostPosted = true;
        post(s.lost);
    }
}

void onContextState(pa_context* context, void* user) {
    auto* s = static_cast<PulseAudioCapture::Shared*>(user);
    auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        reportLost(*s);
    }
}

void onStreamState(pa_stream* stream, void* user) {
    auto* s = static_cast<PulseAudioCapture::Shared*>(user);
    auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        reportLost(*s);
    }
}

void onServerEvent(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                   void* user) {
    auto* s = static_cast<PulseAudioCapture::Shared*>(user);
    auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
        facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT ||
        (facility == PA_SUBSCRIPTION_EVENT_SINK && index == s->sinkIndex)) {
        // A client came, went, corked or asked for another latency (a recorder on the
        // monitor too, the capture itself among them); the sink was reconfigured.
        post(s->timing);
        return;
    }
    if (type != PA_SUBSCRIPTION_EVENT_CHANGE) {
        return;
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        post(s->timing);
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && s->device) {
        // Disconnecting the context cancels this query, so `s` outlives its callback.
        if (pa_operation* op = pa_context_get_server_info(context, onDefaultSinkSeen, s)) {
            pa_operation_unref(op);
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && index == s->monitorIndex) {
        post(s->format);
    }
}

// Hands on what the read callbacks of the last turn gathered: each run of samples as one
// device callback, stamped with when its last sample was taken. On the capture queue, outside
// its tasks, so the delivery runs there at once.
void deliverPending(PulseAudioCapture::Shared& s) {
    if (s.pending.empty()) {
        return;
    }
    std::vector<PulseAudioCapture::Shared::Piece> pieces;
    pieces.swap(s.pending);
    std::vector<std::pair<std::vector<float>, double>> blocks;
    for (auto& piece : pieces) {
        std::uint64_t frames = piece.samples.empty() ? piece.holeFrames : piece.samples.size();
        double capturedAt = s.captured->add(s.lastReadAt, frames) - s.cycleSeconds;
        if (!piece.samples.empty()) {
            blocks.emplace_back(std::move(piece.samples), capturedAt);
        }
    }
    if (!s.delivery || !s.deliveryQueue) {
        return;
    }
    // A delivery may end the capture itself (the detector's last owner lets go), so nothing
    // of `s` is touched once the first has run.
    platform::AudioCapture::Delivery delivery = s.delivery;
    std::shared_ptr<platform::TaskRunner> queue = s.deliveryQueue;
    bool here = queue == s.queue;
    for (auto& [samples, capturedAt] : blocks) {
        auto call = [delivery, samples = std::move(samples), capturedAt = capturedAt] {
            platform::AudioCapture::Buffer buffer{
                samples.data(), static_cast<std::uint32_t>(samples.size() * sizeof(float))};
            delivery(std::span<const platform::AudioCapture::Buffer>(&buffer, 1), capturedAt);
        };
        if (here) {
            call();
        } else {
            queue->post(std::move(call));
        }
    }
}

// Gathers everything readable now; the turn's end hands it on. The fragments of a burst are
// consecutive samples, and a burst comes when this thread was held up.
void onRead(pa_stream* stream, size_t, void* user) {
    auto* s = static_cast<PulseAudioCapture::Shared*>(user);
    s->lastReadAt = s->clock.now();
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            break;
        }
        if (data) {
            if (s->pending.empty() || s->pending.back().holeFrames != 0) {
                s->pending.emplace_back();
            }
            const auto* first = static_cast<const float*>(data);
            auto& samples = s->pending.back().samples;
            samples.insert(samples.end(), first, first + bytes / sizeof(float));
        } else {
            // A null pointer with a size is a hole: no data, but the samples' time passes.
            s->pending.push_back({{}, bytes / sizeof(float)});
        }
        pa_stream_drop(stream);
    }
}

void clearStreamCallbacks(pa_stream* stream) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
}

bool streamConnected(pa_stream* stream) {
    auto state = pa_stream_get_state(stream);
    return state == PA_STREAM_CREATING || state == PA_STREAM_READY;
}

// Ends the stream's deliveries. Callbacks first: a stream disconnected with its callbacks set
// stops the next one's data.
void detachStream(PulseAudioCapture::Shared& s) {
    clearStreamCallbacks(s.stream);
    s.delivery = nullptr;
    s.deliveryQueue.reset();
    s.pending.clear();
    if (streamConnected(s.stream)) {
        pa_stream_disconnect(s.stream);
    }
}

void releaseStream(PulseAudioCapture::Shared& s) {
    detachStream(s);
    pa_stream_unref(s.stream);
    s.stream = nullptr;
}

int errorOf(pa_context* context) {
    int error = context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED;
    return error != 0 ? error : PA_ERR_TIMEOUT;
}

// A new record stream on the monitor at `rate`, corked; not yet connected.
bool makeStream(PulseAudioCapture::Shared& s, std::uint32_t rate) {
    s.spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, rate, 1};
    s.stream = pa_stream_new(s.context, "Sleevora capture", &s.spec, nullptr);
    if (!s.stream) {
        return false;
    }
    pa_stream_set_state_callback(s.stream, onStreamState, &s);
    s.corked = true;
    return true;
}

// A record stream's buffer with a fragment of this many seconds; the rest as the server likes.
pa_buffer_attr bufferAttr(const PulseAudioCapture::Shared& s, double fragment) {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(fragment * 1e6), &s.spec));
    return attr;
}

double captureFragment(const PulseAudioCapture::Shared& s) {
    return s.onPipeWire ? PulseAudioCapture::kPipeWireFragmentSeconds
                        : PulseAudioCapture::kFragmentSeconds;
}

// Connects the stream, corked, and waits until it is ready; 0 or the server's error.
int connectStream(PulseAudioCapture::Shared& s) {
    s.captured.emplace(static_cast<double>(s.spec.rate));
    pa_stream_set_read_callback(s.stream, onRead, &s);
    // An explicit fragment size: with the server's default some servers hold data for a second.
    pa_buffer_attr attr = bufferAttr(s, captureFragment(s));
    s.relaxed = false;
    // The fragment asks the sink for that latency (for every client); the stream is never
    // moved to another sink (a new default sink means a new stream). Its rate is the
    // monitor's own, asked for explicitly and fixed for the stream's life (a monitor at
    // another rate means a new stream): FIX_RATE would give PipeWire's graph rate instead of
    // a 44.1 kHz sink's, and no flag lets the server change the sink's rate for us.
    auto flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE;
    int status = 0;
    if (pa_stream_connect_record(s.stream, s.monitorName.c_str(), &attr,
                                 static_cast<pa_stream_flags_t>(flags)) < 0) {
        status = errorOf(s.context);
    } else if (!waitFor(s, [&] { return pa_stream_get_state(s.stream) == PA_STREAM_READY; })) {
        status = errorOf(s.context);
    }
    if (status != 0) {
        pa_stream_set_read_callback(s.stream, nullptr, nullptr);
    }
    return status;
}

// Corks or uncorks the stream and waits for the server's answer; 0 or its error.
int cork(PulseAudioCapture::Shared& s, bool corked) {
    if (!corked) {
        s.captured.emplace(static_cast<double>(s.spec.rate));  // a corked stream's time stood still
        if (s.relaxed) {
            // The fragment back before the first sample, so the sink's latency is the one
            // the stream's timing is read with.
            pa_buffer_attr attr = bufferAttr(s, captureFragment(s));
            Success restored;
            if (!finish(s, pa_stream_set_buffer_attr(s.stream, &attr, onStreamSuccess, &restored),
                        restored) ||
                !restored.ok) {
                return errorOf(s.context);
            }
            s.relaxed = false;
        }
    }
    Success result;
    if (!finish(s, pa_stream_cork(s.stream, corked ? 1 : 0, onStreamSuccess, &result), result) ||
        !result.ok) {
        return errorOf(s.context);
    }
    s.corked = corked;
    return 0;
}

struct MonitorRate {
    bool done = false;
    std::uint32_t rate = 0;
};

void onMonitorRate(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* r = static_cast<MonitorRate*>(user);
    if (eol == 0 && info) {
        r->rate = info->sample_spec.rate;
        return;
    }
    r->done = true;
}

// The monitor's rate as it is now: a sink may change its own (a sink that avoids resampling
// takes the first player's rate whenever it starts from suspended).
std::optional<std::uint32_t> monitorRate(PulseAudioCapture::Shared& s) {
    if (s.monitorIndex == PA_INVALID_INDEX) {
        return std::nullopt;
    }
    MonitorRate result;
    if (!finish(s,
                pa_context_get_source_info_by_index(s.context, s.monitorIndex, onMonitorRate,
                                                    &result),
                result) ||
        result.rate == 0) {
        return std::nullopt;
    }
    return result.rate;
}

// The stream made again at the monitor's new rate, in the state it was in, with the same
// delivery: the server would otherwise resample for us and the blocks keep the old rate.
bool followRate(PulseAudioCapture::Shared& s, std::uint32_t rate) {
    platform::AudioCapture::Delivery delivery = s.delivery;
    std::shared_ptr<platform::TaskRunner> deliveryQueue = s.deliveryQueue;
    bool wasCorked = s.corked;
    releaseStream(s);
    if (!makeStream(s, rate)) {
        reportLost(s);
        return false;
    }
    s.delivery = std::move(delivery);
    s.deliveryQueue = std::move(deliveryQueue);
    if (connectStream(s) != 0 || (!wasCorked && cork(s, false) != 0)) {
        reportLost(s);  // the detector builds the tap again
        return false;
    }
    return true;
}

// Subscribes once per connection to the events the listeners need.
void subscribe(PulseAudioCapture::Shared& s) {
    if (s.subscribed) {
        return;
    }
    pa_context_set_subscribe_callback(s.context, onServerEvent, &s);
    Success result;
    auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
        PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
    s.subscribed = finish(s, pa_context_subscribe(s.context, mask, onSuccess, &result), result) &&
                   result.ok;
}

using Slot = std::optional<PulseAudioCapture::Shared::Handler> PulseAudioCapture::Shared::*;

// Stores a handler for server events; absent when the events cannot be subscribed to.
std::optional<platform::AudioCapture::ListenerID> addHandler(
    PulseAudioCapture::Shared& s, platform::AudioCapture::ListenerID& next, Slot slot,
    std::shared_ptr<platform::TaskRunner> queue, platform::Task handler, bool needsEvents = true) {
    if (!s.context || pa_context_get_state(s.context) != PA_CONTEXT_READY) {
        return std::nullopt;
    }
    if (needsEvents) {
        subscribe(s);
        if (!s.subscribed) {
            return std::nullopt;
        }
    }
    s.*slot = PulseAudioCapture::Shared::Handler{++next, std::move(queue), std::move(handler)};
    return (s.*slot)->id;
}

void removeHandler(PulseAudioCapture::Shared& s, Slot slot,
                   platform::AudioCapture::ListenerID listener) {
    if (!s.queue) {
        return;
    }
    PulseLoopQueue::Access access(*s.queue);
    auto& handler = s.*slot;
    if (handler && handler->id == listener) {
        handler.reset();
    }
}

}  // namespace

PulseAudioCapture::PulseAudioCapture() : shared_(std::make_unique<Shared>()) {}

PulseAudioCapture::~PulseAudioCapture() {
    destroyIOProc(aggregateID_, ioProcID_);
    destroyAggregate(aggregateID_);
    destroyTap(tapID_);
    if (shared_->queue) {
        // The queue may run on after us (its last owner lets it go on the main thread).
        shared_->queue->setIdleAction(nullptr);
    }
}

std::shared_ptr<platform::TaskRunner> PulseAudioCapture::captureQueue(const std::string& label) {
    Shared& s = *shared_;
    if (!s.queue) {
        s.queue = std::make_shared<PulseLoopQueue>(label);
        s.queue->setIdleAction([shared = &s] { deliverPending(*shared); });
    }
    return s.queue;
}

std::string_view PulseAudioCapture::callName(Step step) const {
    return failedCall_[static_cast<std::size_t>(step)];
}

void PulseAudioCapture::failing(Step step, std::string_view call) {
    failedCall_[static_cast<std::size_t>(step)] = call;
}

bool PulseAudioCapture::connected() const {
    const Shared& s = *shared_;
    return s.queue && s.context && pa_context_get_state(s.context) == PA_CONTEXT_READY;
}

platform::AudioCapture::Created PulseAudioCapture::createTap() {
    destroyTap(tapID_);
    Shared& s = *shared_;
    captureQueue("com.brightmeadowlabs.Sleevora.audiotap");
    if (!s.queue->isCurrent()) {
        failing(Step::createTap, "pa_mainloop_new");  // the loop runs on its own queue only
        return {PA_ERR_BADSTATE, 0};
    }
    // The blocks come through the socket, not shared memory: each shared block given back
    // is a message that wakes the server, which then preempts this thread, twice a block in
    // all, to save copying a few kilobytes.
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, "context.force.disable.shm", "yes");
    s.context = pa_context_new_with_proplist(s.queue->api(), "Sleevora", properties);
    pa_proplist_free(properties);
    if (!s.context) {
        failing(Step::createTap, "pa_context_new");
        return {PA_ERR_INTERNAL, 0};
    }
    failing(Step::createTap, "pa_context_connect");
    int status = 0;
    s.lostPosted = false;
    pa_context_set_state_callback(s.context, onContextState, &s);
    // Never spawn a server: with none running the build fails and is tried again later.
    if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        status = errorOf(s.context);
    } else if (!waitFor(s, [&] { return pa_context_get_state(s.context) == PA_CONTEXT_READY; })) {
        status = errorOf(s.context);
    }
    tapID_ = ++nextID_;
    if (status != 0) {
        destroyTap(tapID_);
        return {status, 0};
    }
    return {0, tapID_};
}

std::optional<std::string> PulseAudioCapture::readTapUID(ObjectID tap) {
    if (tap == 0 || tap != tapID_ || !connected()) {
        return std::nullopt;
    }
    std::optional<SinkInfo> sink = defaultSink(*shared_);
    if (!sink || sink->monitor.empty()) {
        return std::nullopt;
    }
    return sink->monitor;
}

platform::AudioCapture::Created PulseAudioCapture::createAggregate(ObjectID tap, const std::string& tapUID) {
    failing(Step::createAggregate, "pa_context_get_source_info_by_name");
    if (tap == 0 || tap != tapID_ || !connected()) {
        return {PA_ERR_BADSTATE, 0};
    }
    Shared& s = *shared_;
    SourceInfo source;
    if (!finish(s, pa_context_get_source_info_by_name(s.context, tapUID.c_str(), onSourceInfo,
                                                       &source),
                source) ||
        !source.found || source.rate == 0) {
        return {PA_ERR_NOENTITY, 0};
    }
    // Mono at the monitor's own rate: the server mixes the channels down, never resamples.
    failing(Step::createAggregate, "pa_stream_new");
    if (!makeStream(s, source.rate)) {
        return {errorOf(s.context), 0};
    }
    s.monitorName = tapUID;
    s.monitorIndex = source.index;
    aggregateID_ = ++nextID_;
    return {0, aggregateID_};
}

platform::AudioCapture::Created PulseAudioCapture::createIOProc(ObjectID aggregate,
                                                      std::shared_ptr<platform::TaskRunner> queue,
                                                      Delivery delivery) {
    Shared& s = *shared_;
    failing(Step::createIOProc, "pa_stream_connect_record");
    if (aggregate == 0 || aggregate != aggregateID_ || !s.stream) {
        return {PA_ERR_BADSTATE, 0};
    }
    s.deliveryQueue = std::move(queue);
    s.delivery = std::move(delivery);
    if (int status = connectStream(s); status != 0) {
        s.delivery = nullptr;
        s.deliveryQueue.reset();
        return {status, 0};
    }
    ioProcID_ = ++nextID_;
    return {0, ioProcID_};
}

int PulseAudioCapture::startDevice(ObjectID aggregate, ObjectID ioProc) {
    Shared& s = *shared_;
    failing(Step::startDevice, "pa_stream_cork");
    if (aggregate != aggregateID_ || ioProc == 0 || ioProc != ioProcID_ || !s.stream) {
        return PA_ERR_BADSTATE;
    }
    return cork(s, false);
}

void PulseAudioCapture::stopDevice(ObjectID aggregate, ObjectID ioProc) {
    Shared& s = *shared_;
    if (aggregate != aggregateID_ || ioProc != ioProcID_ || !s.stream) {
        return;
    }
    PulseLoopQueue::Access access(*s.queue);
    if (pa_stream_get_state(s.stream) == PA_STREAM_READY) {
        // Not waited for: what is read before the server has it is dropped here.
        if (pa_operation* op = pa_stream_cork(s.stream, 1, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        // PulseAudio keeps a corked stream's latency in the sink's: held, the stream asks for
        // next to none, so the sink and the user's player go back to their own pace.
        // PipeWire leaves a corked stream out of the graph's cycle already.
        if (!s.onPipeWire) {
            pa_buffer_attr attr = bufferAttr(s, PulseAudioCapture::kHeldFragmentSeconds);
            if (pa_operation* op = pa_stream_set_buffer_attr(s.stream, &attr, nullptr, nullptr)) {
                pa_operation_unref(op);
                s.relaxed = true;
            }
        }
        s.corked = true;
        s.pending.clear();
    }
}

void PulseAudioCapture::destroyIOProc(ObjectID aggregate, ObjectID ioProc) {
    Shared& s = *shared_;
    if (ioProc == 0 || aggregate != aggregateID_ || ioProc != ioProcID_) {
        return;
    }
    ioProcID_ = 0;
    if (!s.stream) {
        return;
    }
    PulseLoopQueue::Access access(*s.queue);
    detachStream(s);
}

void PulseAudioCapture::destroyAggregate(ObjectID aggregate) {
    Shared& s = *shared_;
    if (aggregate == 0 || aggregate != aggregateID_) {
        return;
    }
    aggregateID_ = 0;
    if (!s.stream) {
        return;
    }
    PulseLoopQueue::Access access(*s.queue);
    releaseStream(s);
    s.monitorIndex = PA_INVALID_INDEX;
}

void PulseAudioCapture::destroyTap(ObjectID tap) {
    Shared& s = *shared_;
    if (tap == 0 || tap != tapID_ || !s.queue) {
        return;
    }
    tapID_ = 0;
    {
        PulseLoopQueue::Access access(*s.queue);
        if (s.stream) {
            releaseStream(s);
        }
        if (s.context) {
            pa_context_set_state_callback(s.context, nullptr, nullptr);
            pa_context_set_subscribe_callback(s.context, nullptr, nullptr);
            pa_context_disconnect(s.context);
            pa_context_unref(s.context);
            s.context = nullptr;
        }
        s.device.reset();
        s.format.reset();
        s.timing.reset();
        s.lost.reset();
        s.delivery = nullptr;
        s.deliveryQueue.reset();
        s.pending.clear();
    }
    s.subscribed = false;
    s.monitorIndex = PA_INVALID_INDEX;
    s.sinkIndex = PA_INVALID_INDEX;
    s.knownDefaultSink.clear();
    s.onPipeWire = false;
    s.cycleSeconds = 0;
    aggregateID_ = 0;
    ioProcID_ = 0;
}

std::optional<double> PulseAudioCapture::readTapSampleRate(ObjectID tap) {
    Shared& s = *shared_;
    if (tap == 0 || tap != tapID_ || !s.stream || !connected()) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> rate = monitorRate(s);
    if (!rate) {
        return std::nullopt;
    }
    // A stream keeps its rate for life: one at another rate than the monitor's now is made
    // again at it.
    if (*rate != s.spec.rate && ioProcID_ != 0 && !followRate(s, *rate)) {
        return std::nullopt;
    }
    return static_cast<double>(*rate);
}

std::optional<platform::AudioCapture::OutputTiming> PulseAudioCapture::readOutputTiming() {
    if (!connected()) {
        return std::nullopt;
    }
    Shared& s = *shared_;
    std::optional<SinkInfo> sink = captureSink(s);
    if (!sink) {
        return std::nullopt;
    }
    OutputTiming timing;
    timing.nominalRate = sink->rate;
    // The monitor delivers a sample when the sink renders it, one sink buffer before it is
    // heard. The sink renders a whole buffer at a time, so its current latency saws between
    // that buffer and 0 (a reading at any moment is off by up to a buffer); the latency it
    // is configured to is the steady figure. A sink that reports none (PipeWire's) gives its
    // current one.
    pa_usec_t latency = sink->configuredLatency > 0 ? sink->configuredLatency : sink->latency;
    timing.latencyFrames = static_cast<double>(latency) * 1e-6 * sink->rate;
    if (s.onPipeWire) {
        std::optional<double> cycle = graphCycle(s, *sink);
        s.cycleSeconds = cycle ? *cycle / sink->rate : 0;  // no cycle without a sink rate
    }
    return timing;
}

std::optional<platform::AudioCapture::ListenerID> PulseAudioCapture::addDefaultDeviceListener(
    std::shared_ptr<platform::TaskRunner> queue, platform::Task handler) {
    return addHandler(*shared_, nextListener_, &Shared::device, std::move(queue), std::move(handler));
}

void PulseAudioCapture::removeDefaultDeviceListener(ListenerID listener) {
    removeHandler(*shared_, &Shared::device, listener);
}

std::optional<platform::AudioCapture::ListenerID> PulseAudioCapture::addFormatListener(
    ObjectID tap, std::shared_ptr<platform::TaskRunner> queue, platform::Task handler) {
    if (tap == 0 || tap != tapID_) {
        return std::nullopt;
    }
    return addHandler(*shared_, nextListener_, &Shared::format, std::move(queue), std::move(handler));
}

void PulseAudioCapture::removeFormatListener(ObjectID tap, ListenerID listener) {
    if (tap == tapID_) {
        removeHandler(*shared_, &Shared::format, listener);
    }
}

std::optional<platform::AudioCapture::ListenerID> PulseAudioCapture::addTimingListener(
    std::shared_ptr<platform::TaskRunner> queue, platform::Task handler) {
    return addHandler(*shared_, nextListener_, &Shared::timing, std::move(queue), std::move(handler));
}

void PulseAudioCapture::removeTimingListener(ListenerID listener) {
    removeHandler(*shared_, &Shared::timing, listener);
}

std::optional<platform::AudioCapture::ListenerID> PulseAudioCapture::addLostListener(
    std::shared_ptr<platform::TaskRunner> queue, platform::Task handler) {
    return addHandler(*shared_, nextListener_, &Shared::lost, std::move(queue), std::move(handler),
                      false);
}

void PulseAudioCapture::removeLostListener(ListenerID listener) {
    removeHandler(*shared_, &Shared::lost, listener);
}

}  // namespace sleevora::linux_qt
