// A live run of the detector on the PulseAudio capture, for the integration scripts. It prints
// one line per event on standard output and takes commands on standard input:
//
//     sleevora-pulse-probe [--seconds N] [--record FILE.wav]
//     stdin:  start | stop | restart | hold | newtrack | sync <ms> | quit
//     stdout: ready
//             tap <media time> <running 0|1> <output latency s>
//             reset <media time>                      (a build made a new chain)
//             block <chunk start> <rate> <upsample> <samples> <rms>
//             cover <presentation time> <kind> <id or -> <media time it reached the owner>
//             pulse <media time> <beat period> <covers per beat>
//             shown <media time> <on screen>          (a step shown, as the app's frame loop
//                                                      shows it: the beat log's "shown at",
//                                                      and one display frame later, when
//                                                      the frame drawn for it is on screen)
//             log <category> <message>
//             record <media time of the first sample> <rate>
//
// The recording holds the analysed blocks back to back, in the order of the block lines, so an
// onset found in it converts to capture time through its block's start exactly as the driver
// converts it.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/AudioBeatDetector.h"
#include "rhythm/BeatClock.h"
#include "platform/Context.h"
#include "platform/Format.h"
#include "linux/PulseAudioCapture.h"
#include "linux/QtMainLoop.h"
#include "tools/LiveCapture.h"

using namespace sleevora;

namespace {

void out(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class StdoutLog final : public platform::SystemLog {
public:
    void write(platform::LogLevel, const std::string& category,
               const std::string& message) override {
        std::lock_guard lock(mutex_);
        out("log " + category + " " + message);
    }

private:
    std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 0;
    std::string recordPath;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--record" && i + 1 < argc) {
            recordPath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--record FILE.wav]\n", argv[0]);
            return 2;
        }
    }

    auto main = std::make_shared<linux_qt::QtMainLoop>();
    platform::Context context = platform::makeDefaultContext(main);
    context.log = std::make_shared<StdoutLog>();
    std::shared_ptr<tools::StreamRecorder> recorder;
    if (!recordPath.empty()) {
        recorder = std::make_shared<tools::StreamRecorder>(recordPath, [main](double first,
                                                                               double rate) {
            main->post([line = platform::format("record %.6f %.0f", first, rate)] { out(line); });
        });
    }
    // Each block is printed (and recorded) on its way into the app's chain.
    auto onBlock = [main, recorder](std::span<const float> block,
                                    const driver::AnalysisChain::Input& input) {
        double sum = 0;
        for (float x : block) {
            sum += static_cast<double>(x) * static_cast<double>(x);
        }
        double rms = block.empty() ? 0 : std::sqrt(sum / static_cast<double>(block.size()));
        main->post([line = platform::format("block %.6f %.0f %d %zu %.5f", input.chunkStart,
                                            input.sampleRate, input.upsample, block.size(),
                                            rms)] { out(line); });
        if (recorder) {
            recorder->add(block, input.chunkStart, input.sampleRate);
        }
    };
    auto random = context.random;
    auto detector = driver::AudioBeatDetector::make(
        context, std::make_shared<linux_qt::PulseAudioCapture>(),
        [random, onBlock](double rate) -> std::unique_ptr<driver::AnalysisChain> {
            return std::make_unique<tools::ObservedChain>(rate, *random, onBlock);
        },
        audio::BeatLog::shared());
    auto clock = context.clock;
    detector->onTapState = [clock](bool running, double latency) {
        char line[96];
        std::snprintf(line, sizeof line, "tap %.6f %d %.6f", clock->now(), running ? 1 : 0,
                      latency);
        out(line);
    };
    // The steps go to a beat clock wired as the app wires it, and a frame loop that wakes
    // as the app's does shows them: what a listener sees.
    auto beats = std::make_shared<rhythm::BeatClock>(clock);
    detector->onCover = [clock, beats](double time, const std::string& kind,
                                       std::optional<std::int64_t> id) {
        char line[192];
        std::snprintf(line, sizeof line, "cover %.6f %s %s %.6f", time, kind.c_str(),
                      id ? std::to_string(*id).c_str() : "-", clock->now());
        out(line);
        beats->schedule(kind, id, time);
    };
    detector->onAnnounce = [beats](std::int64_t id, std::optional<double> time) {
        if (time) {
            beats->announce(id, *time);
        } else {
            beats->cancel(id);
        }
    };
    detector->onTicksReset = [clock, beats] {
        beats->resetTicks();
        out(platform::format("reset %.6f", clock->now()));
    };
    // Its one timer is armed for the moment the clock first counts its next step as due (at
    // least a display frame after the last step shown), else a quarter second on; every
    // insertion arms it again.
    double lastShown = -1e9;
    std::unique_ptr<platform::WakeTimer> frames;
    auto armFrames = [&] {
        double now = clock->now();
        double at = now + 0.25;
        if (std::optional<double> due = beats->dueAt()) {
            at = std::min(at, std::max(*due, lastShown + beats->presentLead) + 1e-6);
        }
        frames->arm(std::max(0.0, at - now));
    };
    frames = main->wakeTimer([&] {
        if (beats->showDue(true, false)) {
            double now = clock->now();
            lastShown = now;
            out(platform::format("shown %.6f %.6f", now, now + beats->presentLead));
        }
        armFrames();
    });
    beats->onScheduled = armFrames;
    armFrames();
    detector->onPulse = [clock, beats](double b, double perBeat, const audio::VoiceInfo& voice) {
        char line[96];
        std::snprintf(line, sizeof line, "pulse %.6f %.6f %g", clock->now(), b, perBeat);
        out(line);
        beats->pulse(b, perBeat, voice);
    };
    detector->setSpeed(2);
    detector->start();

    // Commands arrive on a reader thread and are handed to the main loop.
    std::thread([main, weak = std::weak_ptr(detector)] {
        std::string command;
        while (std::getline(std::cin, command)) {
            main->post([command, weak] {
                auto d = weak.lock();
                if (!d) {
                    return;
                }
                if (command == "start") {
                    d->start();
                } else if (command == "stop") {
                    d->stop();
                } else if (command == "restart") {
                    d->restart();
                } else if (command == "hold") {
                    d->hold();
                } else if (command == "newtrack") {
                    d->newTrack();
                } else if (command.rfind("sync ", 0) == 0) {
                    d->setSyncOffset(std::atof(command.c_str() + 5) / 1000.0);
                } else if (command == "quit") {
                    QCoreApplication::quit();
                }
            });
        }
    }).detach();
    if (seconds > 0) {
        QTimer::singleShot(static_cast<int>(seconds * 1000), [] { QCoreApplication::quit(); });
    }
    out("ready");
    int status = app.exec();
    detector->stop();
    detector.reset();
    // Let the stop task finish its teardown before the process ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::fflush(stdout);
    std::_Exit(status);
}
