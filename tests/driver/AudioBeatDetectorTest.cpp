// links: sleevora::driver sleevora::platform_testing
// labels: queue
#include "driver/AudioBeatDetector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

#include "platform/SerialQueue.h"
#include "platform/testing/FakeAudioCapture.h"
#include "platform/testing/TestContext.h"

namespace sleevora::driver {
namespace {

using platform::AudioCapture;
using platform::testing::FakeAudioCapture;
using platform::testing::TestContext;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the detector asked of its analysis chains, and what they are to answer.
struct ChainRecord {
    // This is the rate the chain works at, not the device's: a 22050 Hz device appears here as
    // 44100.
    std::vector<double> madeFor;  // analysis rate of each chain made
    std::vector<std::vector<float>> blocks;
    std::vector<AnalysisChain::Input> inputs;
    std::vector<AnalysisChain::Reporting> reporting;
    std::vector<double> speeds;
    int newTracks = 0;
    // Each analysed block takes one answer from the front; once they run out, blocks get an empty
    // result.
    std::deque<AnalysisChain::Result> answers;
    // The carried state each block found, as "behind/upsampleFrom"; each block then leaves
    // its last sample as the anchor and a negative first sample as lateness.
    std::vector<std::string> carried;
};

// Stands in for the real analysis. The detector replaces its chain on rebuilds and rate changes,
// so everything is kept in a shared record that outlives each single chain and shows the calls to
// all of them in one sequence.
class RecordingChain final : public AnalysisChain {
public:
    explicit RecordingChain(std::shared_ptr<ChainRecord> record) : record_(std::move(record)) {}
    Result analyse(std::span<const float> block, const Input& input, double,
                   Reporting reports) override {
        // Copied, because the span only borrows the caller's samples.
        record_->blocks.emplace_back(block.begin(), block.end());
        record_->inputs.push_back(input);
        record_->reporting.push_back(reports);
        if (record_->answers.empty()) {
            return {};
        }
        Result r = std::move(record_->answers.front());
        record_->answers.pop_front();
        return r;
    }
    Result analyseContinuing(std::span<const float> block, const Input& input, double now,
                             Reporting reports, Continuity& continuity) override {
        // Notes the state before changing it, so the entry shows what the previous block left
        // behind. After a block of {-1, 0.25} the next entry reads "1/0.25", even if another chain
        // handles that block.
        record_->carried.push_back(
            platform::format("%d/%g", continuity.behind,
                             static_cast<double>(continuity.upsampleFrom)));
        continuity.behind = !block.empty() && block.front() < 0;
        continuity.upsampleFrom = block.empty() ? 0 : block.back();
        // Passes on to analyse(), so blocks, inputs and answers are recorded the same way on both
        // paths.
        return analyse(block, input, now, reports);
    }
    void setSpeed(double speed) override { record_->speeds.push_back(speed); }
    void newTrack() override { ++record_->newTracks; }

private:
    std::shared_ptr<ChainRecord> record_;
};

// Connects a detector to a fake capture, recording chains and the test context's clock and queues.
// Work handed to a queue or to the main loop waits until a test runs it with settle() or
// advance(), so tests can look at the state between a call and its effect.
class AudioBeatDetectorTest : public ::testing::Test {
protected:
    // The process id in the file name keeps test processes running side by side from writing to
    // the same log.
    AudioBeatDetectorTest()
        : logFile(std::filesystem::temp_directory_path() /
                  ("detector-" + std::to_string(::getpid()) + ".log")),
          beatLog(logFile, t.clock) {
        capture->outputTiming = AudioCapture::OutputTiming{48000, 512, 256, 256, std::nullopt};
        detector = AudioBeatDetector::make(
            t.context, capture,
            [record = chains](double rate) {
                record->madeFor.push_back(rate);
                return std::make_unique<RecordingChain>(record);
            },
            beatLog);
        // Callbacks are stored as text in one list, so that tests can check the order between
        // different kinds of them.
        detector->onTapState = [this](bool running, double latency) {
            events.push_back(platform::format("tapState %d %.4f", running, latency));
        };
        detector->onTicksReset = [this] { events.push_back("ticksReset"); };
    }
    ~AudioBeatDetectorTest() override { std::filesystem::remove(logFile); }

    std::vector<std::string> logMessages() const {
        std::vector<std::string> out;
        for (const auto& line : t.log->lines()) {
            out.push_back(line.message);
        }
        return out;
    }
    std::string beatLogText() const {
        std::ifstream in(logFile);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Counts attempts, including those where createTap fails, since the calls were last cleared.
    int builds() const {
        return static_cast<int>(std::count(capture->calls.begin(), capture->calls.end(),
                                           "createTap"));
    }

    // The order of these members matters: beatLog is built from the clock in t and from logFile,
    // so both come first. The detector is declared after beatLog and is therefore released before
    // it.
    TestContext t;
    std::filesystem::path logFile;
    audio::BeatLog beatLog;
    std::shared_ptr<FakeAudioCapture> capture = std::make_shared<FakeAudioCapture>();
    std::shared_ptr<ChainRecord> chains = std::make_shared<ChainRecord>();
    std::shared_ptr<AudioBeatDetector> detector;
    std::vector<std::string> events;
};

TEST_F(AudioBeatDetectorTest, StartBuildsTheTapStepByStep) {
    // Both queues exist as soon as the detector is made, before any start.
    EXPECT_NE(t.queue(AudioBeatDetector::kCaptureQueueLabel), nullptr);
    EXPECT_NE(t.queue(AudioBeatDetector::kAnalysisQueueLabel), nullptr);
    detector->start();
    t.settle();
    // The fake hands out 11 for the tap, 22 for the aggregate device and 33 for the IO proc, so
    // each call shows which object it was given. The listeners are added last, once the device
    // runs and its rate is known.
    EXPECT_THAT(capture->calls,
                ElementsAre("createTap", "readTapUID 11", "createAggregate 11 sink.monitor",
                            "createIOProc 22", "startDevice 22 33", "readTapSampleRate 11",
                            "addDefaultDeviceListener", "addFormatListener 11",
                            "addTimingListener", "addLostListener"));
    // 512 + 256 + 256 frames at 48 kHz.
    EXPECT_THAT(logMessages(), ElementsAre("tap: running, output latency 0.021s"));
    EXPECT_EQ(t.log->lines()[0].category, "audiotap");
    EXPECT_THAT(events, ElementsAre("tapState 1 0.0213", "ticksReset"));
    // One chain is made together with the detector and one by the build, even though the rate is
    // the same.
    EXPECT_THAT(chains->madeFor, ElementsAre(48000, 48000));

    detector->start();  // already running: nothing
    t.settle();
    EXPECT_EQ(builds(), 1);

    capture->calls.clear();
    detector->stop();
    t.settle();
    // Listeners go first, so that none can call into a stream being taken apart. The objects then
    // go in the reverse order of their creation: IO proc, aggregate, tap.
    EXPECT_THAT(capture->calls,
                ElementsAre("removeFormatListener 11 2", "removeDefaultDeviceListener 1",
                            "removeTimingListener 3", "removeLostListener 4", "stopDevice 22 33", "destroyIOProc 22 33", "destroyAggregate 22",
                            "destroyTap 11"));
    EXPECT_EQ(events.size(), 2u);  // stop reports nothing
}

TEST_F(AudioBeatDetectorTest, FailedBuildLogsTheCallUndoesItAndTriesAgainNextStart) {
    using Step = AudioCapture::Step;
    // Each row breaks one step of the build and lists the calls expected to undo the steps before
    // it.
    struct Row {
        const char* name;
        std::function<void(FakeAudioCapture&)> breakIt;
        const char* message;
        std::vector<std::string> undone;
    };
    // An id of 0 counts as a failure even when the status is 0, which is why some messages end in
    // "status 0". Only what had been created is destroyed, but a failed startDevice is still
    // followed by stopDevice.
    const std::vector<Row> rows = {
        {"tap", [](auto& c) { c.failStatus[Step::createTap] = -6; },
         "tap: createTap failed, status -6", {}},
        {"tap id", [](auto& c) { c.tapID = 0; }, "tap: createTap failed, status 0", {}},
        {"uid", [](auto& c) { c.tapUID.reset(); }, "tap: could not read tap UID",
         {"destroyTap 11"}},
        {"aggregate", [](auto& c) { c.failStatus[Step::createAggregate] = 3; },
         "tap: createAggregate failed, status 3", {"destroyTap 11"}},
        {"io proc", [](auto& c) { c.ioProcID = 0; }, "tap: createIOProc failed, status 0",
         {"destroyAggregate 22", "destroyTap 11"}},
        {"start", [](auto& c) { c.failStatus[Step::startDevice] = 9; },
         "tap: startDevice failed, status 9",
         {"stopDevice 22 33", "destroyIOProc 22 33", "destroyAggregate 22", "destroyTap 11"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets its own context, capture and detector, so neither log lines nor the state
        // of a failed build carry over.
        TestContext tc;
        auto fake = std::make_shared<FakeAudioCapture>();
        row.breakIt(*fake);
        auto made = std::make_shared<int>(0);
        auto d = AudioBeatDetector::make(
            tc.context, fake,
            [made, record = chains](double) {
                ++*made;
                return std::make_unique<RecordingChain>(record);
            },
            beatLog);
        std::vector<std::string> states;
        d->onTapState = [&](bool running, double) { states.push_back(running ? "up" : "down"); };
        d->start();
        tc.settle();
        // An ASSERT, because the next lines read the first entry. It also means that a failed
        // build logs exactly one line.
        ASSERT_EQ(tc.log->lines().size(), 1u);
        EXPECT_EQ(tc.log->lines()[0].message, row.message);
        EXPECT_EQ(tc.log->lines()[0].level, platform::LogLevel::error);
        // Keeps only the teardown calls; the calls that built the tap depend on the row and are
        // not compared.
        std::vector<std::string> destroyed;
        for (const auto& call : fake->calls) {
            if (call.starts_with("destroy") || call.starts_with("stop")) {
                destroyed.push_back(call);
            }
        }
        EXPECT_EQ(destroyed, row.undone);
        EXPECT_EQ(*made, 1);  // no chain rebuilt for a failed build

        *fake = FakeAudioCapture();
        // The fake was reset in place, so the detector still holds the same capture, now with
        // nothing broken.
        d->start();
        tc.settle();
        // The failure was reported once as down, and a plain second start() built the tap without
        // a stop() in between.
        EXPECT_THAT(states, ElementsAre("down", "up"));
    }
}

TEST_F(AudioBeatDetectorTest, IntakeClampsStampsAndSkipsEmptyBuffers) {
    detector->start();
    t.settle();
    const float inf = std::numeric_limits<float>::infinity();
    // Samples that are not finite become 0 and the others are limited to -16 to 16. The empty
    // buffer in the middle yields no block, so three buffers make two.
    capture->deliver({{inf, 20, -20, 0.5f, std::nanf("")}, {}, {0.25f}});
    double callback = t.clock->now();
    t.settle();
    ASSERT_EQ(chains->blocks.size(), 2u);
    EXPECT_THAT(chains->blocks[0], ElementsAre(0.0f, 16.0f, -16.0f, 0.5f, 0.0f));
    EXPECT_THAT(chains->blocks[1], ElementsAre(0.25f));
    // Without a time stamp, each buffer is taken to end at the callback. Its start lies its own
    // length earlier: 5 samples at 48 kHz are about 104 µs, and the single sample of the other
    // block about 21 µs.
    EXPECT_DOUBLE_EQ(chains->inputs[0].chunkStart, callback - 5 / 48000.0);
    EXPECT_DOUBLE_EQ(chains->inputs[1].chunkStart, callback - 1 / 48000.0);
    EXPECT_EQ(chains->inputs[0].sampleRate, 48000);
    EXPECT_EQ(chains->inputs[0].upsample, 1);
    EXPECT_NEAR(chains->inputs[0].outputLatencySeconds, 1024 / 48000.0, 1e-12);
    EXPECT_EQ(chains->reporting[0], AnalysisChain::Reporting::unwanted);  // no onPulse set
}

TEST_F(AudioBeatDetectorTest, AStampedCallbackIsTimedWhenItsSamplesWereCaptured) {
    detector->start();
    t.settle();
    double captured = t.clock->now() - 0.04;  // the queue got to it 40 ms late
    capture->deliver({{0.5f, 0.5f}}, captured);
    t.settle();
    ASSERT_EQ(chains->inputs.size(), 1u);
    // Counted back from the stamp and not from the time of delivery, which would place the block
    // 40 ms too late.
    EXPECT_DOUBLE_EQ(chains->inputs[0].chunkStart, captured - 2 / 48000.0);
}

TEST_F(AudioBeatDetectorTest, LevelIsTheMeanScaledRmsAboutTenTimesASecond) {
    std::vector<double> levels;
    detector->onLevel = [&](double level) { levels.push_back(level); };
    detector->start();
    t.settle();
    // A constant block has an RMS equal to its value, so the expected levels can be worked out by
    // hand.
    auto block = [](float rms) { return std::vector<float>(64, rms); };
    capture->deliver({block(0.05f)});  // first block: more than 0.1 s since time 0
    t.settle();
    for (float rms : {0.05f, 0.2f, 0.0f}) {
        // Three steps of 0.04 s: after two of them 0.08 s have passed and nothing is due; the
        // third makes it 0.12 s.
        t.clock->advance(0.04);
        capture->deliver({block(rms)});
        t.settle();
    }
    // 0.12 s after the first report: 0.5, 1 and 0 (scaled, capped at 1) averaged.
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_NEAR(levels[0], 0.5, 1e-6);
    // The level is ten times the RMS, so 0.2 would give 2 and is capped at 1 before averaging:
    // (0.5 + 1 + 0) / 3 = 0.5.
    EXPECT_NEAR(levels[1], 0.5, 1e-6);
    capture->deliver({{}});  // no data: no level update
    t.clock->advance(0.2);
    t.settle();
    EXPECT_EQ(levels.size(), 2u);
}

TEST_F(AudioBeatDetectorTest, BlockResultsReachTheMainThreadInOrder) {
    detector->onAnnounce = [this](std::int64_t id, std::optional<double> time) {
        // An announcement without a time withdraws the one with that id.
        events.push_back(time ? platform::format("set %lld %.2f", static_cast<long long>(id),
                                                 *time)
                              : platform::format("cancel %lld", static_cast<long long>(id)));
    };
    detector->onCover = [this](double time, const std::string& kind,
                               std::optional<std::int64_t> id) {
        events.push_back(platform::format("cover %.2f %s %lld", time, kind.c_str(),
                                          static_cast<long long>(id.value_or(0))));
    };
    detector->onPulse = [this](double b, double perBeat, const audio::VoiceInfo& voice) {
        events.push_back(platform::format("pulse %.2f %g %.0f", b, perBeat, voice.highHz));
    };
    detector->start();
    t.settle();
    // Drops the events of the start, so the list below holds only what the blocks produced.
    events.clear();

    AnalysisChain::Result first;
    // The first block reports only that it skipped, which goes to the beat log and makes no event.
    first.skippedBehindSeconds = 0.84;
    AnalysisChain::Result second;
    second.covers = {{2.5, "tick", 4}, {2.6, "early hit", std::nullopt}};
    second.announcements = {{4, 2.5}, {3, std::nullopt}};
    second.pulse = AnalysisChain::PulseReport{0.5, 2, audio::VoiceInfo{100, 400, 0.5, 0.5}};
    chains->answers = {first, second};
    capture->deliver({{0.1f}});
    capture->deliver({{0.1f}});
    t.settle();
    // Announcements come first, then covers, then the pulse, so the owner knows of an id's time
    // before the cover that carries it.
    EXPECT_THAT(events, ElementsAre("set 4 2.50", "cancel 3", "cover 2.50 tick 4",
                                    "cover 2.60 early hit 0", "pulse 0.50 2 400"));
    // Setting onPulse is what makes the detector ask the chain for pulse reports.
    EXPECT_EQ(chains->reporting.back(), AnalysisChain::Reporting::wanted);
    EXPECT_EQ(beatLogText(), "1000.000  analysis 0.8 s behind: skipping to catch up\n");
}

// The main thread is woken once for a block, whatever it reports, and not at all for a
// block with nothing to report; the level due with a block comes first.
TEST_F(AudioBeatDetectorTest, ABlockWakesTheMainThreadOnceAndOnlyWithSomethingToReport) {
    detector->onLevel = [this](double level) {
        events.push_back(platform::format("level %.2f", level));
    };
    detector->onAnnounce = [this](std::int64_t id, std::optional<double>) {
        events.push_back(platform::format("set %lld", static_cast<long long>(id)));
    };
    detector->onCover = [this](double time, const std::string&, std::optional<std::int64_t>) {
        events.push_back(platform::format("cover %.2f", time));
    };
    detector->onPulse = [this](double b, double, const audio::VoiceInfo&) {
        events.push_back(platform::format("pulse %.2f", b));
    };
    detector->start();
    t.settle();
    events.clear();
    // Runs the two worker queues but not the main loop, so that the tasks waiting for the main
    // thread can be counted. The capture queue goes first because it feeds the analysis queue.
    auto queues = [this] {
        t.queue(AudioBeatDetector::kCaptureQueueLabel)->runDue();
        t.queue(AudioBeatDetector::kAnalysisQueueLabel)->runDue();
    };

    AnalysisChain::Result reporting;
    reporting.announcements = {{7, 3.0}};
    reporting.covers = {{2.5, "tick", 6}};
    reporting.pulse = AnalysisChain::PulseReport{0.5, 2, {}};
    chains->answers = {reporting};
    capture->deliver({std::vector<float>(64, 0.05f)});  // the first block's level is due
    queues();
    // One task carries the level, the announcement, the cover and the pulse together.
    EXPECT_EQ(t.main->pending(), 1);
    t.main->runDue();
    EXPECT_THAT(events, ElementsAre("level 0.50", "set 7", "cover 2.50", "pulse 0.50"));

    // Within the level's interval and without results: nothing to wake the main thread for.
    t.clock->advance(0.05);
    capture->deliver({std::vector<float>(64, 0.05f)});
    queues();
    EXPECT_EQ(t.main->pending(), 0);
    // A level alone is one task too.
    t.clock->advance(0.06);
    capture->deliver({std::vector<float>(64, 0.1f)});
    queues();
    EXPECT_EQ(t.main->pending(), 1);
    t.settle();
    // 0.11 s after the last report a level is due again. It averages both blocks since then, 0.5
    // and 1, so the block that woke nobody still counted.
    EXPECT_EQ(events.back(), "level 0.75");
}

TEST_F(AudioBeatDetectorTest, FormatChangesRebuildTheChainForTheNewRate) {
    detector->start();
    t.settle();
    events.clear();
    capture->calls.clear();

    capture->changeFormat();  // same rate: nothing
    t.settle();
    EXPECT_THAT(events, IsEmpty());

    capture->sampleRate = 44100;
    // 4410 frames at 44100 Hz make a latency of exactly 0.1 s, which shows that the timing is read
    // again along with the rate.
    capture->outputTiming = AudioCapture::OutputTiming{44100, 4410, {}, {}, {}};
    capture->changeFormat();
    t.settle();
    EXPECT_THAT(events, ElementsAre("ticksReset"));
    capture->deliver({{0.1f}});
    t.settle();
    EXPECT_EQ(chains->inputs.back().sampleRate, 44100);
    EXPECT_NEAR(chains->inputs.back().outputLatencySeconds, 0.1, 1e-12);

    capture->sampleRate = 22050;
    capture->changeFormat();
    t.settle();
    capture->sampleRate = 8000;
    capture->changeFormat();
    t.settle();
    capture->deliver({{0.1f, 0.1f}});
    double callback = t.clock->now();
    t.settle();
    // Low rates are raised by a whole factor before analysis: 22050 is doubled to 44100 and 8000
    // is multiplied by 4 to 32000. The second 44100 shows that a new device rate brings a new
    // chain even when the analysis rate stays the same.
    EXPECT_THAT(chains->madeFor, ElementsAre(48000, 48000, 44100, 44100, 32000));
    EXPECT_EQ(chains->inputs.back().upsample, 4);
    // The block's first sample is two samples of the device's rate back, whatever the
    // analysis makes of them.
    EXPECT_DOUBLE_EQ(chains->inputs.back().chunkStart, callback - 2 / 8000.0);
    EXPECT_THAT(events, ElementsAre("ticksReset", "ticksReset", "ticksReset"));
}

TEST_F(AudioBeatDetectorTest, AHeldTapRestsAndDeliversAgainOnStartWithoutARebuild) {
    detector->start();
    // Lets the latency check that follows a start go by, so that later events come from the hold
    // and the resume alone.
    t.advance(3);
    capture->calls.clear();
    events.clear();
    detector->hold();
    detector->hold();
    t.settle();
    // Two holds stop the device once. The tap, the aggregate device and the listeners all stay in
    // place.
    EXPECT_THAT(capture->calls, ElementsAre("stopDevice 22 33"));

    // Held, nothing reads the latency, whatever the server says.
    capture->outputTiming = AudioCapture::OutputTiming{48000, 4800, {}, {}, {}};
    capture->changeTiming();
    t.advance(5);
    // The fake delivers even while the device is stopped, which lets the test see which latency
    // the detector still uses.
    capture->deliver({{0.1f}});
    t.settle();
    EXPECT_NEAR(chains->inputs.back().outputLatencySeconds, 0.0213, 1e-4);

    // start() resumes the same stream, with the latency read afresh and, once settled,
    // reported.
    detector->start();
    t.settle();
    EXPECT_THAT(capture->calls, ElementsAre("stopDevice 22 33", "startDevice 22 33"));
    capture->deliver({{0.1f}});
    t.settle();
    EXPECT_NEAR(chains->inputs.back().outputLatencySeconds, 0.1, 1e-12);
    t.advance(1);
    // There is no ticksReset, since the stream is still the same one.
    EXPECT_THAT(events, ElementsAre("tapState 1 0.1000"));
    EXPECT_EQ(builds(), 0);

    // A resume the server refuses builds the tap again.
    detector->hold();
    // The failure applies to every startDevice call, so it hits the resume and also the build that
    // follows. Hence one createTap and a last message about startDevice.
    capture->failStatus[AudioCapture::Step::startDevice] = -3;
    detector->start();
    t.settle();
    EXPECT_EQ(builds(), 1);
    EXPECT_EQ(logMessages().back(), "tap: startDevice failed, status -3");
}

TEST_F(AudioBeatDetectorTest, SpeedAndNewTrackReachTheChainAndSurviveARebuild) {
    // Set before any start, so it reaches the chain made together with the detector.
    detector->setSpeed(0.5);
    detector->newTrack();
    t.settle();
    detector->start();
    t.settle();
    EXPECT_THAT(chains->speeds, ElementsAre(0.5, 0.5));  // the rebuilt chain gets it too
    // A new track is a single event and, unlike the speed, is not repeated to the rebuilt chain.
    EXPECT_EQ(chains->newTracks, 1);
}

TEST_F(AudioBeatDetectorTest, SyncOffsetAddsToTheLatencyFromTheNextBlockWithoutARebuild) {
    detector->start();
    t.settle();
    int built = builds();
    double latency = 1024 / 48000.0;
    // Each offset replaces the one before, so 0.0 returns to the plain latency. With -0.2 the sum
    // is negative, about -0.179 s, and is passed on as it is.
    for (double offset : {0.15, -0.2, 0.0}) {
        detector->setSyncOffset(offset);
        capture->deliver({{0.1f}});
        t.settle();
        EXPECT_DOUBLE_EQ(chains->inputs.back().outputLatencySeconds, latency + offset);
    }
    EXPECT_EQ(builds(), built);
    EXPECT_THAT(chains->madeFor, ElementsAre(48000, 48000));  // no new chain either
}

TEST_F(AudioBeatDetectorTest, OutputLatencyCountsEveryReadablePartAndIsCapped) {
    struct Row {
        std::optional<AudioCapture::OutputTiming> timing;
        const char* logged;
    };
    // Parts that can't be read count as 0, and a rate of 0 gives no latency instead of a division
    // by zero. 4096 / 8000 = 0.512 s is cut to the cap of 0.5 s, and (96 + 384) / 48000 = 0.010 s.
    const Row rows[] = {
        {std::nullopt, "tap: running, output latency 0.000s"},
        {AudioCapture::OutputTiming{0, 512, {}, {}, {}}, "tap: running, output latency 0.000s"},
        {AudioCapture::OutputTiming{8000, {}, {}, 4096, {}}, "tap: running, output latency 0.500s"},
        {AudioCapture::OutputTiming{48000, {}, 96, {}, 384}, "tap: running, output latency 0.010s"},
    };
    for (const Row& row : rows) {
        capture->outputTiming = row.timing;
        // Unlike start(), restart() builds again while the tap runs, so each row's timing is read
        // afresh.
        detector->restart();
        t.settle();
        EXPECT_EQ(logMessages().back(), row.logged);
    }
}

TEST_F(AudioBeatDetectorTest, OutputLatencyIsKeptCurrentWhileTheTapRuns) {
    // The latency travels with each block's input, so a block has to be delivered to see the
    // current value.
    auto latencyOfNextBlock = [this] {
        capture->deliver({{0.1f}});
        t.settle();
        return chains->inputs.back().outputLatencySeconds;
    };
    detector->start();
    t.settle();
    // The server adapts to the new stream: the settled value is reported once more.
    capture->outputTiming = AudioCapture::OutputTiming{48000, 4800, {}, {}, {}};
    // At 0.3 s the new value is not reported yet; the one check after a start falls at 0.5 s.
    t.advance(0.3);
    EXPECT_THAT(events, ElementsAre("tapState 1 0.0213", "ticksReset"));
    t.advance(0.2);
    EXPECT_THAT(events, ElementsAre("tapState 1 0.0213", "ticksReset", "tapState 1 0.1000"));
    EXPECT_EQ(logMessages().back(), "tap: running, output latency 0.100s");
    EXPECT_NEAR(latencyOfNextBlock(), 0.1, 1e-12);

    // Read again every second, and at once when the server tells of a change.
    capture->outputTiming = AudioCapture::OutputTiming{48000, 2400, {}, {}, {}};
    // Only half a second after the previous reading, so the block still carries the old 0.1 s.
    t.advance(0.5);
    EXPECT_NEAR(latencyOfNextBlock(), 0.1, 1e-12);
    t.advance(0.5);
    EXPECT_NEAR(latencyOfNextBlock(), 0.05, 1e-12);
    capture->outputTiming = AudioCapture::OutputTiming{48000, 1440, {}, {}, {}};
    // No time passes here, so the new 1440 / 48000 = 0.03 s can only come from the notification.
    capture->changeTiming();
    EXPECT_NEAR(latencyOfNextBlock(), 0.03, 1e-12);

    // Above the cap: capped, and said once.
    capture->outputTiming = AudioCapture::OutputTiming{48000, 38400, {}, {}, {}};
    // 38400 / 48000 = 0.8 s. Three seconds cover several readings, all above the cap, yet the
    // message must appear once.
    t.advance(3);
    EXPECT_NEAR(latencyOfNextBlock(), 0.5, 1e-12);
    std::vector<std::string> messages = logMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "tap: output latency 0.800s is above the 0.5s cap"),
              1);
    EXPECT_EQ(events.size(), 3u);  // later changes reach the blocks, not the owner
}

TEST_F(AudioBeatDetectorTest, BlocksOfATornDownStreamNeverReachTheNewChain) {
    detector->start();
    t.settle();
    // Keeps the old stream's callback, because the rebuild replaces the one stored in the fake.
    AudioCapture::Delivery old = capture->delivery;
    // Moves well past the two seconds that must lie between rebuilds, so the device change below
    // takes effect at once.
    t.advance(10);
    capture->changeDefaultDevice();
    t.settle();
    ASSERT_EQ(builds(), 2);
    // A block of the old stream still queued behind the rebuild.
    std::vector<float> samples{0.5f};
    // Posted by hand after the rebuild, as a late callback would arrive. The samples are captured
    // by reference and stay valid because settle() runs the task within this test.
    capture->deliveryQueue->post([old, &samples] {
        AudioCapture::Buffer buffer{samples.data(), sizeof(float)};
        old(std::span<const AudioCapture::Buffer>(&buffer, 1), std::nullopt);
    });
    t.settle();
    // The block is dropped although the detector is running: what counts is the stream it came
    // from.
    EXPECT_THAT(chains->blocks, IsEmpty());
    capture->deliver({{0.25f}});
    t.settle();
    ASSERT_EQ(chains->blocks.size(), 1u);
    EXPECT_THAT(chains->blocks[0], ElementsAre(0.25f));
}

TEST_F(AudioBeatDetectorTest, LatenessAndTheInterpolationAnchorSurviveARebuild) {
    detector->start();
    t.settle();
    capture->deliver({{-1, 0.25f}});  // the chain marks itself behind, anchored at 0.25
    t.settle();
    detector->restart();
    t.settle();
    capture->sampleRate = 22050;
    capture->changeFormat();
    t.settle();
    capture->deliver({{0.5f}});
    t.settle();
    EXPECT_THAT(chains->madeFor, ElementsAre(48000, 48000, 48000, 44100));
    // Neither the restart nor the change of rate had a block in between, so the state had to pass
    // through two chain replacements to get here.
    EXPECT_THAT(chains->carried, ElementsAre("0/0", "1/0.25"));
}

TEST_F(AudioBeatDetectorTest, ALostServerIsBuiltAgainAtOnceAndRetriedQuietlyUntilItReturns) {
    detector->start();
    t.settle();
    t.advance(10);
    // Remembers where the new messages begin, so that those of the first start are left out of the
    // comparison.
    std::size_t logged = logMessages().size();
    capture->failStatus[AudioCapture::Step::createTap] = -1;  // the server is gone
    capture->loseServer();
    t.settle();
    EXPECT_EQ(builds(), 2);
    std::vector<std::string> messages = logMessages();
    EXPECT_THAT(std::vector<std::string>(messages.begin() + static_cast<long>(logged),
                                         messages.end()),
                ElementsAre("tap: capture ended by the sound server, building again",
                            "tap: createTap failed, status -1"));
    // The loss is reported as the tap going down, with the last known latency.
    EXPECT_EQ(events.back(), "tapState 0 0.0213");
    std::size_t reported = events.size();
    logged = logMessages().size();

    t.advance(3.05);
    // Two builds so far, the start and the immediate retry, plus one retry at 1, 2 and 3 s make 5.
    // The extra 0.05 s keeps the count clear of the exact moment a retry is due.
    EXPECT_EQ(builds(), 5);  // once a second, neither logged nor reported
    EXPECT_EQ(logMessages().size(), logged);
    EXPECT_EQ(events.size(), reported);

    capture->failStatus.clear();  // back
    t.advance(1);
    EXPECT_EQ(builds(), 6);
    EXPECT_EQ(events.back(), "ticksReset");
    EXPECT_EQ(events[events.size() - 2], "tapState 1 0.0213");
    // Once a build succeeds the retries end, so three more seconds add none.
    t.advance(3);
    EXPECT_EQ(builds(), 6);

    // While stopped a loss changes nothing.
    detector->stop();
    t.settle();
    capture->loseServer();
    t.advance(3);
    EXPECT_EQ(builds(), 6);
}

TEST_F(AudioBeatDetectorTest, DeviceChangesRebuildAtMostEveryTwoSeconds) {
    detector->start();
    t.settle();
    t.advance(10);
    capture->changeDefaultDevice();  // long after the last rebuild: at once
    t.settle();
    EXPECT_EQ(builds(), 2);
    t.advance(0.5);
    capture->changeDefaultDevice();  // 1.5 s too early: one delayed rebuild
    t.settle();
    EXPECT_EQ(builds(), 2);
    t.advance(0.5);
    capture->changeDefaultDevice();  // already pending: nothing more
    // 0.5 + 0.99 = 1.49 s after the change that was put off, just before its 1.5 s are over; the
    // next 0.02 s go past them.
    t.advance(0.99);
    EXPECT_EQ(builds(), 2);
    t.advance(0.02);
    EXPECT_EQ(builds(), 3);
    // The third change was merged into the pending rebuild and must not cause another one later.
    t.advance(5);
    EXPECT_EQ(builds(), 3);
    // One report for the start and one for each rebuild. Later readings find the same latency and
    // add nothing.
    EXPECT_EQ(std::count(events.begin(), events.end(), "tapState 1 0.0213"), 3);
    EXPECT_EQ(std::count(events.begin(), events.end(), "ticksReset"), 3);
}

TEST_F(AudioBeatDetectorTest, NothingRebuildsWhileStopped) {
    detector->start();
    t.settle();
    // Takes effect at once although the tap has only just started: the two seconds run from a
    // rebuild, not from start().
    capture->changeDefaultDevice();
    t.settle();
    t.advance(0.5);
    capture->changeDefaultDevice();  // schedules a rebuild for 1.5 s later
    t.settle();
    detector->stop();
    t.advance(3);
    // The start and the first change. Stopping has cancelled the rebuild that was still waiting.
    EXPECT_EQ(builds(), 2);
    capture->sampleRate = 44100;
    capture->changeFormat();  // the listener is gone with the tap
    t.settle();
    // One chain made with the detector, one by the start and one by the rebuild; the later change
    // of rate adds none.
    EXPECT_EQ(chains->madeFor.size(), 3u);
}

TEST_F(AudioBeatDetectorTest, StopTearsDownEvenWhenTheOwnerDropsTheDetector) {
    detector->start();
    t.settle();
    detector->stop();
    std::weak_ptr<AudioBeatDetector> weak = detector;
    detector.reset();
    EXPECT_FALSE(weak.expired());  // the stop task holds it
    t.settle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(capture->calls.back(), "destroyTap 11");
}

TEST_F(AudioBeatDetectorTest, TasksOfADroppedDetectorDoNothing) {
    detector->start();
    detector->setSpeed(1);
    detector.reset();
    t.settle();
    // The start task had not run yet when the last reference went. Unlike the stop task it doesn't
    // keep the detector alive, so not even a tap is created.
    EXPECT_THAT(capture->calls, IsEmpty());
    EXPECT_THAT(chains->speeds, IsEmpty());
    EXPECT_THAT(events, IsEmpty());
}

TEST_F(AudioBeatDetectorTest, DroppingARunningDetectorTearsTheTapDown) {
    detector->start();
    t.settle();
    // Not settled on purpose, so that the block is still on its way when the detector goes.
    capture->deliver({{0.1f}});
    detector.reset();
    t.settle();  // the delivery in flight finds no detector
    EXPECT_EQ(capture->calls.back(), "destroyTap 11");
    EXPECT_THAT(chains->blocks, IsEmpty());
}

// On real queues the owner's stop-and-drop leaves the last reference with the stop task on
// the capture queue; the tap must still come down and no queue may outlive its detector.
TEST(AudioBeatDetectorOnThreads, StopAndDropAlwaysTearsDown) {
    // Which thread lets go of the detector last depends on timing, so the sequence is repeated to
    // meet different interleavings.
    for (int round = 0; round < 20; ++round) {
        auto clock = std::make_shared<platform::testing::FakeClock>();
        auto main = std::make_shared<platform::testing::ManualLoop>(clock);
        platform::Context context;
        context.main = main;
        context.clock = clock;
        context.random = std::make_shared<platform::SeededRandom>(1);
        context.log = std::make_shared<platform::testing::RecordingLog>();
        // Weak references, so that the test can watch the queues end without keeping them alive
        // itself.
        std::vector<std::weak_ptr<platform::TaskRunner>> queues;
        context.makeQueue = [&](const std::string& label, platform::QueuePriority priority) {
            auto q = std::make_shared<platform::SerialQueue>(label, priority);
            queues.push_back(q);
            return q;
        };
        auto capture = std::make_shared<FakeAudioCapture>();
        auto record = std::make_shared<ChainRecord>();
        std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("detector-threads-" + std::to_string(::getpid()));
        audio::BeatLog log(file, clock);
        auto detector = AudioBeatDetector::make(
            context, capture,
            [record](double) { return std::make_unique<RecordingChain>(record); }, log);
        detector->start();
        // The locked reference lasts only for this block; held any longer, it would itself keep
        // the queue from expiring.
        if (auto q = queues[0].lock()) {
            q->post([capture] { capture->deliver({{0.1f, 0.2f}}); });
        }
        detector->stop();
        std::weak_ptr<AudioBeatDetector> weak = detector;
        detector.reset();
        // The detector's destructor hands its queues to the main loop, which releases them
        // (joining their workers).
        for (int spin = 0; spin < 100000 && !(queues[0].expired() && queues[1].expired());
             ++spin) {
            // The main loop moves only when it is run here, so the queues can't be released
            // without this call. The bound on the loop turns a queue that never ends into a failed
            // check instead of a hang.
            main->runDue();
            std::this_thread::yield();
        }
        ASSERT_TRUE(weak.expired());
        ASSERT_TRUE(queues[0].expired() && queues[1].expired());
        // The calls can be read without a lock only because both queues have ended by now, so no
        // worker can still be adding to them.
        EXPECT_EQ(capture->calls.back(), "destroyTap 11");
        std::filesystem::remove(file);
    }
}

}  // namespace
}  // namespace sleevora::driver
