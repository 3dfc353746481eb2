#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/Context.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/ManualLoop.h"
#include "platform/testing/RecordingLog.h"

namespace sleevora::platform::testing {

// A whole fake platform: the manual main loop, a fake clock, a seeded random source, a
// recording log, and manual loops standing in for every serial queue (by label).
//
//     TestContext t;
//     auto detector = AudioBeatDetector::make(t.context);
//     t.queue("com.brightmeadowlabs.Sleevora.analysis")->runDue();
//     t.main->runDue();
struct TestContext {
    TestContext() {
        clock = std::make_shared<FakeClock>();
        main = std::make_shared<ManualLoop>(clock);
        log = std::make_shared<RecordingLog>();
        context.main = main;
        context.clock = clock;
        context.random = std::make_shared<SeededRandom>(42);
        context.log = log;
        context.makeQueue = [this](const std::string& label, QueuePriority) {
            auto q = std::make_shared<ManualLoop>(clock);
            queues[label] = q;
            return q;
        };
    }

    // The latest queue made with this label, or null.
    std::shared_ptr<ManualLoop> queue(const std::string& label) {
        auto it = queues.find(label);
        return it == queues.end() ? nullptr : it->second.lock();
    }

    // Runs all due work on every queue and the main loop until nothing is left to run.
    void settle() {
        for (int round = 0; round < 1000; ++round) {
            int ran = main->runDue();
            for (auto& [label, weak] : queues) {
                if (auto q = weak.lock()) {
                    ran += q->runDue();
                }
            }
            if (ran == 0) {
                return;
            }
        }
    }

    // Moves time forward by dt, in steps of at most step seconds, settling at each.
    void advance(double dt, double step = 0.01) {
        double end = clock->now() + dt;
        while (clock->now() < end) {
            double next = std::min(end, clock->now() + step);
            clock->set(next);
            settle();
        }
        settle();
    }

    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<ManualLoop> main;
    std::shared_ptr<RecordingLog> log;
    std::map<std::string, std::weak_ptr<ManualLoop>> queues;
    Context context;
};

}  // namespace sleevora::platform::testing
