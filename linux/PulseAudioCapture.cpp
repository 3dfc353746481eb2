#include "linux/PulseAudioCapture.h"

#include <pulse/pulseaudio.h>

#include "linux/CaptureClock.h"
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

    pa_threaded_mainloop* loop = nullptr;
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
};

namespace {

class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

void signalLoop(pa_threaded_mainloop* loop) {
    pa_threaded_mainloop_signal(loop, 0);
}

bool contextAlive(pa_context* context) {
    return context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

// Waits, with the loop's lock held, until `done` holds, the connection dies or the bounded
// wait is over. Every callback the waits depend on signals the loop.
bool waitFor(PulseAudioCapture::Shared& s, const std::function<bool()>& done) {
    struct Timer {
        pa_threaded_mainloop* loop;
        bool expired = false;
    } timer{s.loop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(s.loop);
    timeval due{};
    pa_gettimeofday(&due);
    pa_timeval_add(&due, static_cast<pa_usec_t>(PulseAudioCapture::kWaitSeconds * 1e6));
    pa_time_event* event = api->time_new(
        api, &due,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
            auto* t = static_cast<Timer*>(user);
            t->expired = true;
            signalLoop(t->loop);
        },
        &timer);
    while (!done() && !timer.expired && contextAlive(s.context)) {
        pa_threaded_mainloop_wait(s.loop);
    }
    api->time_free(event);
    return done();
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
    explicit ServerInfo(pa_threaded_mainloop* l) : loop(l) {}
    pa_threaded_mainloop* loop;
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
    signalLoop(r->loop);
}

struct SinkInfo {
    explicit SinkInfo(pa_threaded_mainloop* l) : loop(l) {}
    pa_threaded_mainloop* loop;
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
    signalLoop(r->loop);
}

struct SourceInfo {
    explicit SourceInfo(pa_threaded_mainloop* l) : loop(l) {}
    pa_threaded_mainloop* loop;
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
    signalLoop(r->loop);
}

struct Success {
    explicit Success(pa_threaded_mainloop* l) : loop(l) {}
    pa_threaded_mainloop* loop;
    bool done = false;
    bool ok = false;
};

void onSuccess(pa_context*, int success, void* user) {
    auto* r = static_cast<Success*>(user);
    r->ok = success != 0;
    r->done = true;
    signalLoop(r->loop);
}

void onStreamSuccess(pa_stream*, int success, void* user) {
    onSuccess(nullptr, success, user);
}

std::optional<SinkInfo> defaultSink(PulseAudioCapture::Shared& s) {
    ServerInfo server(s.loop);
    if (!finish(s, pa_context_get_server_info(s.context, onServerInfo, &server), server) ||
        server.defaultSink.empty()) {
        return std::nullopt;
    }
    SinkInfo sink(s.loop);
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
    SinkInfo sink(s.loop);
    if (!finish(s, pa_context_get_sink_info_by_index(s.context, s.sinkIndex, onSinkInfo, &sink),
                sink) ||
        !sink.found) {
        return std::nullopt;
    }
    return sink;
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
    signalLoop(s->loop);
}

void onStreamState(pa_stream* stream, void* user) {
    auto* s = static_cast<PulseAudioCapture::Shared*>(user);
    auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        reportLost(*s);
    }
    signalLoop(s->loop);
}

void onServerEvent(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                   void* user) {
    auto* s = static_cast<PulseAudioCapture::Shared*>(user);
    auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
        (facility == PA_SUBSCRIPTION_EVENT_SINK && index == s->sinkIndex)) {
        // A client came, went or asked for another latency; the sink was reconfigured.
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

// Posts what has been gathered as one device callback, stamped with when its last sample
// was taken.
void deliver(PulseAudioCapture::Shared& s, std::vector<float>& samples, double arrival) {
    double capturedAt = s.captured->add(arrival, samples.size());
    if (s.delivery && !samples.empty()) {
        s.deliveryQueue->post([delivery = s.delivery, samples = std::move(samples), capturedAt] {
            platform::AudioCapture::Buffer buffer{
                samples.data(), static_cast<std::uint32_t>(samples.size() * sizeof(float))};
            delivery(std::span<const platform::AudioCapture::Buffer>(&buffer, 1), capturedAt);
        });
    }
    samples = {};
}

// Everything readable now is one callback: the fragments of a burst are consecutive samples,
// and a burst comes when this thread was held up.
void onRead(pa_stream* stream, size_t, void* user) {
    auto* s = static_cast<PulseAudioCapture::Shared*>(user);
    double arrival = s->clock.now();
    std::vector<float> samples;
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            break;
        }
        if (data) {
            const auto* first = static_cast<const float*>(data);
            samples.insert(samples.end(), first, first + bytes / sizeof(float));
            pa_stream_drop(stream);
            continue;
        }
        // A null pointer with a size is a hole: no data, but the samples' time passes.
        pa_stream_drop(stream);
        deliver(*s, samples, arrival);
        s->captured->add(arrival, bytes / sizeof(float));
    }
    deliver(*s, samples, arrival);
}

void clearStreamCallbacks(pa_stream* stream) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
}

bool streamConnected(pa_stream* stream) {
    auto state = pa_stream_get_state(stream);
    return state == PA_STREAM_CREATING || state == PA_STREAM_READY;
}

// Ends the stream's deliveries; the loop is locked. Callbacks first: a stream disconnected
// with its callbacks set stops the next one's data.
void detachStream(PulseAudioCapture::Shared& s) {
    clearStreamCallbacks(s.stream);
    s.delivery = nullptr;
    s.deliveryQueue.reset();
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

// Subscribes once per connection to the events the listeners need.
void subscribe(PulseAudioCapture::Shared& s) {
    if (s.subscribed) {
        return;
    }
    pa_context_set_subscribe_callback(s.context, onServerEvent, &s);
    Success result(s.loop);
    auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
        PA_SUBSCRIPTION_MASK_SINK_INPUT);
    s.subscribed = finish(s, pa_context_subscribe(s.context, mask, onSuccess, &result), result) &&
                   result.ok;
}

using Slot = std::optional<PulseAudioCapture::Shared::Handler> PulseAudioCapture::Shared::*;

// Stores a handler for server events; absent when the events cannot be subscribed to.
std::optional<platform::AudioCapture::ListenerID> addHandler(
    PulseAudioCapture::Shared& s, platform::AudioCapture::ListenerID& next, Slot slot,
    std::shared_ptr<platform::TaskRunner> queue, platform::Task handler, bool needsEvents = true) {
    if (!s.loop) {
        return std::nullopt;
    }
    Lock lock(s.loop);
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
    if (!s.loop) {
        return;
    }
    Lock lock(s.loop);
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
}

std::string_view PulseAudioCapture::callName(Step step) const {
    return failedCall_[static_cast<std::size_t>(step)];
}

void PulseAudioCapture::failing(Step step, std::string_view call) {
    failedCall_[static_cast<std::size_t>(step)] = call;
}

bool PulseAudioCapture::connected() const {
    if (!shared_->loop) {
        return false;
    }
    Lock lock(shared_->loop);
    return shared_->context && pa_context_get_state(shared_->context) == PA_CONTEXT_READY;
}

platform::AudioCapture::Created PulseAudioCapture::createTap() {
    destroyTap(tapID_);
    Shared& s = *shared_;
    s.loop = pa_threaded_mainloop_new();
    if (!s.loop) {
        failing(Step::createTap, "pa_threaded_mainloop_new");
        return {PA_ERR_INTERNAL, 0};
    }
    s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), "Sleevora");
    bool started = s.context && pa_threaded_mainloop_start(s.loop) >= 0;
    if (!started) {
        failing(Step::createTap, s.context ? "pa_threaded_mainloop_start" : "pa_context_new");
        tapID_ = ++nextID_;  // so that destroyTap releases what was made
        destroyTap(tapID_);
        return {PA_ERR_INTERNAL, 0};
    }
    failing(Step::createTap, "pa_context_connect");
    int status = 0;
    {
        Lock lock(s.loop);
        s.lostPosted = false;
        pa_context_set_state_callback(s.context, onContextState, &s);
        // Never spawn a server: with none running the build fails and is tried again later.
        if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            status = errorOf(s.context);
        } else if (!waitFor(s, [&] {
                       return pa_context_get_state(s.context) == PA_CONTEXT_READY;
                   })) {
            status = errorOf(s.context);
        }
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
    Lock lock(shared_->loop);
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
    Lock lock(s.loop);
    SourceInfo source(s.loop);
    if (!finish(s, pa_context_get_source_info_by_name(s.context, tapUID.c_str(), onSourceInfo,
                                                       &source),
                source) ||
        !source.found || source.rate == 0) {
        return {PA_ERR_NOENTITY, 0};
    }
    // Mono at the monitor's own rate: the server mixes the channels down, never resamples.
    failing(Step::createAggregate, "pa_stream_new");
    s.spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, source.rate, 1};
    s.stream = pa_stream_new(s.context, "Sleevora capture", &s.spec, nullptr);
    if (!s.stream) {
        return {errorOf(s.context), 0};
    }
    pa_stream_set_state_callback(s.stream, onStreamState, &s);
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
    Lock lock(s.loop);
    s.deliveryQueue = std::move(queue);
    s.delivery = std::move(delivery);
    s.captured.emplace(static_cast<double>(s.spec.rate));
    pa_stream_set_read_callback(s.stream, onRead, &s);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // An explicit fragment size: with the server's default some servers hold data for a second.
    double fragment = s.onPipeWire ? kPipeWireFragmentSeconds : kFragmentSeconds;
    attr.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(fragment * 1e6), &s.spec));
    // The fragment asks the sink for that latency (for every client); the stream is never
    // moved to another sink (a new default sink means a new stream). Its rate is the
    // monitor's own, asked for explicitly and fixed for the stream's life: FIX_RATE would
    // give PipeWire's graph rate instead of a 44.1 kHz sink's, and no flag lets the server
    // change the sink's rate for us.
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
    Lock lock(s.loop);
    s.captured.emplace(static_cast<double>(s.spec.rate));  // a corked stream's time stood still
    Success result(s.loop);
    if (!finish(s, pa_stream_cork(s.stream, 0, onStreamSuccess, &result), result) || !result.ok) {
        return errorOf(s.context);
    }
    return 0;
}

void PulseAudioCapture::stopDevice(ObjectID aggregate, ObjectID ioProc) {
    Shared& s = *shared_;
    if (aggregate != aggregateID_ || ioProc != ioProcID_ || !s.stream) {
        return;
    }
    Lock lock(s.loop);
    if (pa_stream_get_state(s.stream) == PA_STREAM_READY) {
        if (pa_operation* op = pa_stream_cork(s.stream, 1, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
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
    Lock lock(s.loop);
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
    Lock lock(s.loop);
    releaseStream(s);
    s.monitorIndex = PA_INVALID_INDEX;
}

void PulseAudioCapture::destroyTap(ObjectID tap) {
    Shared& s = *shared_;
    if (tap == 0 || tap != tapID_ || !s.loop) {
        return;
    }
    tapID_ = 0;
    {
        Lock lock(s.loop);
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
    }
    pa_threaded_mainloop_stop(s.loop);
    pa_threaded_mainloop_free(s.loop);
    s.loop = nullptr;
    s.subscribed = false;
    s.monitorIndex = PA_INVALID_INDEX;
    s.sinkIndex = PA_INVALID_INDEX;
    s.knownDefaultSink.clear();
    s.onPipeWire = false;
    aggregateID_ = 0;
    ioProcID_ = 0;
}

std::optional<double> PulseAudioCapture::readTapSampleRate(ObjectID tap) {
    Shared& s = *shared_;
    if (tap == 0 || tap != tapID_ || !s.stream) {
        return std::nullopt;
    }
    // The rate blocks arrive at: a stream keeps its rate for life (the server resamples when
    // the monitor's own rate changes).
    Lock lock(s.loop);
    const pa_sample_spec* spec = pa_stream_get_sample_spec(s.stream);
    if (!spec || spec->rate == 0) {
        return std::nullopt;
    }
    return static_cast<double>(spec->rate);
}

std::optional<platform::AudioCapture::OutputTiming> PulseAudioCapture::readOutputTiming() {
    if (!connected()) {
        return std::nullopt;
    }
    Shared& s = *shared_;
    Lock lock(s.loop);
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
