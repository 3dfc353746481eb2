/*
 * Answers audio capture calls from fields the test sets and appends text to a log the test can
 * compare. A successful createIOProc keeps the handler and its queue, which deliver() uses to post
 * sample blocks; destroyIOProc drops both. The four kinds of listener have one slot each, and the
 * change methods fire a slot through the queue it was registered with. Handlers are not called
 * directly, so nothing happens until that queue runs the posted task. The fields have no lock, so
 * the test must keep access to them on one thread or in a fixed order.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioCapture.h"
#include "platform/Format.h"

namespace sleevora::platform::testing {

// A sound server in memory: records every call in order, fails the steps a test chooses,
// and lets the test deliver blocks and fire the listeners on the queues they were given.
//
//     auto capture = std::make_shared<FakeAudioCapture>();
//     capture->failStatus[AudioCapture::Step::createAggregate] = -3;
//     ... build ...
//     EXPECT_EQ(capture->calls, (std::vector<std::string>{"createTap", ...}));
class FakeAudioCapture final : public AudioCapture {
public:
    std::string_view callName(Step step) const override {
        // There is no default label, so compiler switch warnings can point out a Step added later;
        // the return below covers values outside the enum.
        switch (step) {
            case Step::createTap:
                return "createTap";
            case Step::createAggregate:
                return "createAggregate";
            case Step::createIOProc:
                return "createIOProc";
            case Step::startDevice:
                return "startDevice";
        }
        return "?";
    }

    Created createTap() override { return make(Step::createTap, "createTap", tapID); }
    std::optional<std::string> readTapUID(ObjectID tap) override {
        calls.push_back(format("readTapUID %u", tap));
        return tapUID;
    }
    Created createAggregate(ObjectID tap, const std::string& uid) override {
        calls.push_back(format("createAggregate %u %s", tap, uid.c_str()));
        // The line above has logged the call with its arguments, so make() gets no name and adds
        // no second entry.
        return make(Step::createAggregate, nullptr, aggregateID);
    }
    Created createIOProc(ObjectID aggregate, std::shared_ptr<TaskRunner> queue,
                         Delivery handler) override {
        calls.push_back(format("createIOProc %u", aggregate));
        Created c = make(Step::createIOProc, nullptr, ioProcID);
        // An id of 0 means the step failed; the handler is then not kept, and deliver() has
        // nothing new to call.
        if (c.id != 0) {
            deliveryQueue = std::move(queue);
            delivery = std::move(handler);
        }
        return c;
    }
    int startDevice(ObjectID aggregate, ObjectID ioProc) override {
        calls.push_back(format("startDevice %u %u", aggregate, ioProc));
        // This step creates no object, so the bare status is the whole answer: 0 unless the test
        // has set one.
        auto it = failStatus.find(Step::startDevice);
        return it == failStatus.end() ? 0 : it->second;
    }
    void stopDevice(ObjectID aggregate, ObjectID ioProc) override {
        // Stopping is only logged: deliver() keeps posting blocks until destroyIOProc clears the
        // handler.
        calls.push_back(format("stopDevice %u %u", aggregate, ioProc));
    }
    void destroyIOProc(ObjectID aggregate, ObjectID ioProc) override {
        calls.push_back(format("destroyIOProc %u %u", aggregate, ioProc));
        // Later deliver() calls do nothing, but blocks already posted hold their own copy of the
        // handler and still run.
        delivery = nullptr;
        deliveryQueue.reset();
    }
    void destroyAggregate(ObjectID aggregate) override {
        calls.push_back(format("destroyAggregate %u", aggregate));
    }
    void destroyTap(ObjectID tap) override { calls.push_back(format("destroyTap %u", tap)); }

    std::optional<double> readTapSampleRate(ObjectID tap) override {
        calls.push_back(format("readTapSampleRate %u", tap));
        return sampleRate;
    }
    std::optional<OutputTiming> readOutputTiming() override { return outputTiming; }

    std::optional<ListenerID> addDefaultDeviceListener(std::shared_ptr<TaskRunner> queue,
                                                       Task handler) override {
        calls.push_back("addDefaultDeviceListener");
        // The call is logged before this check, so a refused registration shows up in the log too.
        if (!listenersWork) {
            return std::nullopt;
        }
        // A second registration replaces the first, whose id then no longer matches on removal.
        deviceListener = Listener{++lastListener, std::move(queue), std::move(handler)};
        return deviceListener->id;
    }
    void removeDefaultDeviceListener(ListenerID listener) override {
        calls.push_back(format("removeDefaultDeviceListener %llu",
                               static_cast<unsigned long long>(listener)));
        // The id must match: removing with an outdated id is logged but leaves the current
        // listener in place.
        if (deviceListener && deviceListener->id == listener) {
            deviceListener.reset();
        }
    }
    std::optional<ListenerID> addFormatListener(ObjectID tap, std::shared_ptr<TaskRunner> queue,
                                                Task handler) override {
        calls.push_back(format("addFormatListener %u", tap));
        if (!listenersWork) {
            return std::nullopt;
        }
        formatListener = Listener{++lastListener, std::move(queue), std::move(handler)};
        return formatListener->id;
    }
    void removeFormatListener(ObjectID tap, ListenerID listener) override {
        calls.push_back(format("removeFormatListener %u %llu", tap,
                               static_cast<unsigned long long>(listener)));
        // The tap is only logged; the listener id alone decides what is removed.
        if (formatListener && formatListener->id == listener) {
            formatListener.reset();
        }
    }

    std::optional<ListenerID> addTimingListener(std::shared_ptr<TaskRunner> queue,
                                                Task handler) override {
        return add("addTimingListener", timingListener, std::move(queue), std::move(handler));
    }
    void removeTimingListener(ListenerID listener) override {
        remove("removeTimingListener", timingListener, listener);
    }
    std::optional<ListenerID> addLostListener(std::shared_ptr<TaskRunner> queue,
                                              Task handler) override {
        return add("addLostListener", lostListener, std::move(queue), std::move(handler));
    }
    void removeLostListener(ListenerID listener) override {
        remove("removeLostListener", lostListener, listener);
    }

    // Test side: the server changes its default output, the tap's format or the output
    // timing, or it goes away.
    void changeDefaultDevice() { fire(deviceListener); }
    void changeFormat() { fire(formatListener); }
    void changeTiming() { fire(timingListener); }
    void loseServer() { fire(lostListener); }
    // Test side: one device callback with these buffers, posted to the delivery queue.
    void deliver(std::vector<std::vector<float>> buffers,
                 std::optional<double> capturedAt = std::nullopt) {
        if (!delivery) {
            return;
        }
        // The task owns the samples and a copy of the handler, so both outlive this call however
        // late the queue runs it.
        deliveryQueue->post([handler = delivery, buffers = std::move(buffers), capturedAt] {
            std::vector<Buffer> list;
            for (const auto& b : buffers) {
                // The pointers lead into the task's own vectors, so they are valid only while the
                // task exists. The size is in bytes: 512 floats of 4 bytes give 2048, and an empty
                // buffer gives a null pointer with size 0.
                list.push_back({b.empty() ? nullptr : b.data(),
                                static_cast<std::uint32_t>(b.size() * sizeof(float))});
            }
            handler(list, capturedAt);
        });
    }

    // What the fake answers.
    ObjectID tapID = 11;
    // The three ids differ by default, so a mixed-up tap, aggregate or IO proc shows in the logged
    // text.
    ObjectID aggregateID = 22;
    ObjectID ioProcID = 33;
    std::optional<std::string> tapUID = std::string("sink.monitor");
    std::optional<double> sampleRate = 48000;
    std::optional<OutputTiming> outputTiming;
    std::map<Step, int> failStatus;  // a status for each step that fails
    bool listenersWork = true;

    // What the fake saw.
    std::vector<std::string> calls;
    // createIOProc sets this together with deliveryQueue and destroyIOProc clears both, which is
    // why deliver() tests only this one.
    Delivery delivery;
    std::shared_ptr<TaskRunner> deliveryQueue;
    struct Listener {
        ListenerID id;
        std::shared_ptr<TaskRunner> queue;
        Task handler;
    };
    std::optional<Listener> deviceListener;
    std::optional<Listener> formatListener;
    std::optional<Listener> timingListener;
    std::optional<Listener> lostListener;

private:
    std::optional<ListenerID> add(const char* name, std::optional<Listener>& slot,
                                  std::shared_ptr<TaskRunner> queue, Task handler) {
        calls.push_back(name);
        if (!listenersWork) {
            return std::nullopt;
        }
        slot = Listener{++lastListener, std::move(queue), std::move(handler)};
        return slot->id;
    }
    void remove(const char* name, std::optional<Listener>& slot, ListenerID listener) {
        calls.push_back(format("%s %llu", name, static_cast<unsigned long long>(listener)));
        if (slot && slot->id == listener) {
            slot.reset();
        }
    }
    static void fire(const std::optional<Listener>& slot) {
        if (slot) {
            // Posts a copy of the handler, so a listener removed before the queue runs still gets
            // this one call.
            slot->queue->post(slot->handler);
        }
    }

    // Gives the result of a creating step; a null name means the caller has already logged the
    // call.
    Created make(Step step, const char* name, ObjectID id) {
        if (name) {
            calls.push_back(name);
        }
        auto it = failStatus.find(step);
        // The presence of an entry decides, not its number: -3 for createAggregate gives {-3, 0},
        // while no entry gives {0, 22} with the default id.
        if (it != failStatus.end()) {
            return {it->second, 0};
        }
        return {0, id};
    }

    // Shared by all four kinds and raised before use, so ids start at 1 and do not repeat between
    // kinds.
    ListenerID lastListener = 0;
};

}  // namespace sleevora::platform::testing
