#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/AudioCapture.h"

struct pa_context;
struct pa_stream;

namespace sleevora::linux_qt {

// The system audio tap on a PulseAudio server (or PipeWire's pulse server): the tap is a
// server connection, its UID the default sink's monitor source, the aggregate a mono
// FLOAT32NE record stream on that monitor at its rate (made again when the monitor's rate
// changes), and starting the device uncorks the stream. The server's client loop runs on the
// capture queue's own thread (captureQueue()), between its tasks: what the read callbacks of
// one turn find goes to the delivery right there as one block, stamped with when its samples
// were taken (CaptureClock), so neither a held-up thread nor a hop between threads moves them.
// Server "change" events whose default sink differs from the last one seen fire the
// default-device listener; changes of the monitor source fire the format listener.
//
// Capture queue only (one call at a time); teardown also from another thread. Every wait on
// the server is bounded and runs only the server's callbacks, never the queue's tasks or a
// delivery, so an absent or dying server makes a step fail with its status instead of hanging.
class PulseAudioCapture final : public platform::AudioCapture {
public:
    static constexpr double kWaitSeconds = 2.0;
    // The capture's fragment, which is also the latency it asks of the sink (for every client
    // that asks for none lower). Longer ones cost the server and this process fewer wake-ups
    // (20 ms halves both against 10 ms), but they cost timing. A block is taken as heard one
    // sink latency after it arrives. The monitor, though, keeps back the part of each render
    // that the sink could still rewrite, which is all but the last piece the player wrote, and
    // hands it over with the next render. So a block's last sample is heard one such piece
    // after it arrives, and a player writing pieces shorter than the fragment moves the steps
    // late by the difference. By mpv's clock, the capture alone: within 1 ms at 20 and 25 ms,
    // 10 ms late at 30 ms, 20 ms at 40 ms, 0-9 ms at 50 ms; the app's steps came 5-11 ms late
    // at 25 ms. With the client loop on the capture queue, 25 ms against 20 ms in one sitting:
    // the covers 1-3.5 ms later in three of the four heard moments (+0.8, +4.0, +1.9, +6.0 ms
    // against +0.4, +3.1, +3.1, +2.5 ms), for 10 fewer blocks a second. Tried again with the
    // wake-ups counted: 25 ms would save a fifth of what the capture costs the machine (618 ->
    // 480 wake-ups/s with the server's and the player's), and the heard test's covers came only
    // about 2 ms later, but the rate-switch test's stretches came 10-15 ms late (once past its
    // 15 ms limit) against 2-7 ms at 20 ms.
    static constexpr double kFragmentSeconds = 0.02;
    // PipeWire's graph runs in cycles set by its streams' fragments (PipeWireCycle.h): 512
    // frames at 48 kHz for this one. Its pulse server counts none of the cycle in the sink's
    // latency and hands a cycle's samples over one cycle after the sink rendered them, so the
    // blocks are stamped that much earlier; uncounted, the steps came one cycle and 1-2 ms
    // late (10 ms: 6-9 ms, 20 ms: 11-12 ms, 22 ms: 25 ms, 45 ms: 38-47 ms by mpv's clock).
    // Counted, 20 ms against 10 ms: the server's cycles and this process's blocks halve (the
    // server 867 -> 478 wake-ups/s, the capture and analysis 309 -> 157), and the steps'
    // signed medians by mpv's clock stay within a few milliseconds (-7.7 to +3.7 ms over
    // eleven runs' judged moments, against -3.6 to +1.3 ms at 10 ms; music already playing
    // when capture starts lands 4-5 ms early where the graph keeps this cycle).
    // The fragment still shortens the cycle of a player that plays already (mpv's 60 ms runs
    // at 2048 frames): no sound moves, but mpv's clock of what is heard wanders from then on.
    // A fragment that keeps a player's cycle is 43 ms or more, and at that cycle mpv's clock
    // wanders by tens of milliseconds whatever the capture does. 25 ms, a 1024-frame cycle,
    // would cut the server's wake-ups from 462 to 279 a second (the machine's by 30 %), and
    // the heard test's steps stayed within -10 and +1 ms; but in the rate-switch and restart
    // tests mpv's clock wandered by 6-10 ms at that cycle and read the steps 13-29 ms early,
    // so neither could judge them. The heard tests hold the graph at this fragment
    // (hold_capture_cycle in tests/integration/lib/heard.sh): a new one changes both.
    static constexpr double kPipeWireFragmentSeconds = 0.02;
    // The fragment a held (corked) stream asks for on PulseAudio, which counts a corked
    // stream's latency in the sink's: long enough to leave the sink at its other clients'.
    static constexpr double kHeldFragmentSeconds = 2.0;

    PulseAudioCapture();
    ~PulseAudioCapture() override;
    PulseAudioCapture(const PulseAudioCapture&) = delete;
    PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

    std::shared_ptr<platform::TaskRunner> captureQueue(const std::string& label) override;
    std::string_view callName(Step step) const override;
    Created createTap() override;
    std::optional<std::string> readTapUID(ObjectID tap) override;
    Created createAggregate(ObjectID tap, const std::string& tapUID) override;
    Created createIOProc(ObjectID aggregate, std::shared_ptr<platform::TaskRunner> queue,
                         Delivery delivery) override;
    int startDevice(ObjectID aggregate, ObjectID ioProc) override;
    void stopDevice(ObjectID aggregate, ObjectID ioProc) override;
    void destroyIOProc(ObjectID aggregate, ObjectID ioProc) override;
    void destroyAggregate(ObjectID aggregate) override;
    void destroyTap(ObjectID tap) override;
    std::optional<double> readTapSampleRate(ObjectID tap) override;
    std::optional<OutputTiming> readOutputTiming() override;
    std::optional<ListenerID> addDefaultDeviceListener(std::shared_ptr<platform::TaskRunner> queue,
                                                       platform::Task handler) override;
    void removeDefaultDeviceListener(ListenerID listener) override;
    std::optional<ListenerID> addFormatListener(ObjectID tap, std::shared_ptr<platform::TaskRunner> queue,
                                                platform::Task handler) override;
    void removeFormatListener(ObjectID tap, ListenerID listener) override;
    std::optional<ListenerID> addTimingListener(std::shared_ptr<platform::TaskRunner> queue,
                                                platform::Task handler) override;
    void removeTimingListener(ListenerID listener) override;
    std::optional<ListenerID> addLostListener(std::shared_ptr<platform::TaskRunner> queue,
                                              platform::Task handler) override;
    void removeLostListener(ListenerID listener) override;

    // What the server's callbacks share with the calls. Public for the C callbacks.
    struct Shared;

private:
    bool connected() const;
    void failing(Step step, std::string_view call);

    std::unique_ptr<Shared> shared_;
    ObjectID nextID_ = 0;
    ObjectID tapID_ = 0;
    ObjectID aggregateID_ = 0;
    ObjectID ioProcID_ = 0;
    ListenerID nextListener_ = 0;
    std::string_view failedCall_[4] = {"pa_context_connect", "pa_context_get_source_info_by_name",
                                       "pa_stream_connect_record", "pa_stream_cork"};
};

}  // namespace sleevora::linux_qt
