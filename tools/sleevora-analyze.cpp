// sleevora-analyze FILE [--speed 0.5|1|2] [--announce] [--trace]
// sleevora-analyze --live [--seconds N] [--record FILE.wav] [--speed 0.5|1|2] [--announce] [--trace]
//
// Runs sound through the app's own block analysis (follower and section pulse) and prints one
// line per cover step: the time with three decimals, a tab, the kind text ("tick" or
// "early <follower kind>") and, for steps with an id, a tab and the id.
//
// FILE (WAV, FLAC, Ogg; any rate; mixed to mono) is fed in 512-sample blocks, upsampled below
// 32 kHz as live capture is, and its times are on the file's timeline. --live captures the
// default output's monitor through the app's capture path instead, for N seconds or until
// interrupted, and prints the steps as the app receives them (presentation time in media
// time), each tap build as "time<TAB>tap<TAB>running|failed<TAB>latency"; --record writes the
// analysed stream to a WAV file and prints "# record <media time of its first sample> <rate>"
// before the first step.
//
// --announce adds "time<TAB>set<TAB>id" and "time<TAB>cancel<TAB>id" lines (a cancel carries
// the time of the block that withdrew it); --trace adds one line per tracker decision:
// "time<TAB>state<TAB>b<TAB>m<TAB>p<TAB>every<TAB>section reason". The cover speed is 2 unless
// given, as in the app.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/auxv.h>
#include <unistd.h>

#include "driver/AnalysisChain.h"
#include "driver/BlockAnalysis.h"
#include "platform/RandomSource.h"
#include "rhythm/SectionPulse.h"

#if SLEEVORA_ANALYZE_LIVE
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <memory>

#include "driver/AudioBeatDetector.h"
#include "platform/Context.h"
#include "platform/Format.h"
#include "linux/JournalLog.h"
#include "linux/PulseAudioCapture.h"
#include "linux/QtMainLoop.h"
#include "tools/LiveCapture.h"
#endif

namespace {

using sleevora::driver::AnalysisChain;
using sleevora::rhythm::SectionPulse;

constexpr const char* kUsage =
    "usage: sleevora-analyze FILE [--speed 0.5|1|2] [--announce] [--trace]\n"
    "       sleevora-analyze --live [--seconds N] [--record FILE.wav] [--speed 0.5|1|2]"
    " [--announce] [--trace]\n";
constexpr sf_count_t kBlockFrames = 512;
// Frames read from the file at a time, a whole number of blocks: one small read per block
// would cost more system time than the analysis of the block.
constexpr sf_count_t kReadFrames = 128 * kBlockFrames;
constexpr float kShortScale = 1.0f / 32768.0f;

struct Options {
    std::string path;
    double speed = 2;
    bool announce = false;
    bool trace = false;
    bool live = false;
    double seconds = 0;
    std::string record;
};

// Each frame's channels summed from 0 in channel order and divided by their count. A count
// known when compiled (mono, stereo; 0 for any other) lets the compiler widen the loop.
// 16-bit samples are read as they are stored and brought to [-1, 1) here, as the library's
// float reading does: times 2^-15, which is exact, so each sample is the very float it would
// have given, without its own pass over the data.
template <std::size_t kChannels, class Sample>
void mixDown(const Sample* frames, std::size_t channels, std::vector<float>& mono) {
    const std::size_t n = kChannels != 0 ? kChannels : channels;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < n; ++c) {
            if constexpr (std::is_same_v<Sample, short>) {
                sum += static_cast<float>(frames[i * n + c]) * kShortScale;
            } else {
                sum += frames[i * n + c];
            }
        }
        mono[i] = sum / static_cast<float>(n);
    }
}

template <class Sample>
void mixDownAny(const Sample* frames, std::size_t channels, std::vector<float>& mono) {
    if (channels == 1) {
        mixDown<1>(frames, channels, mono);
    } else if (channels == 2) {
        mixDown<2>(frames, channels, mono);
    } else {
        mixDown<0>(frames, channels, mono);
    }
}

sf_count_t readFrames(SNDFILE* file, std::vector<float>& floats, std::vector<short>& shorts,
                      sf_count_t frames) {
    return shorts.empty() ? sf_readf_float(file, floats.data(), frames)
                          : sf_readf_short(file, shorts.data(), frames);
}

std::optional<double> parseNumber(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    bool havePath = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--speed" && hasValue) {
            auto speed = parseNumber(argv[++i]);
            if (!speed || !(*speed == 0.5 || *speed == 1 || *speed == 2)) {
                return std::nullopt;
            }
            options.speed = *speed;
        } else if (arg == "--seconds" && hasValue) {
            auto seconds = parseNumber(argv[++i]);
            if (!seconds || *seconds <= 0) {
                return std::nullopt;
            }
            options.seconds = *seconds;
        } else if (arg == "--record" && hasValue) {
            options.record = argv[++i];
        } else if (arg == "--announce") {
            options.announce = true;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--live") {
            options.live = true;
        } else if ((!arg.empty() && arg[0] == '-' && arg != "-") || havePath) {
            return std::nullopt;
        } else {
            options.path = arg;
            havePath = true;
        }
    }
    // A file, or live capture: exactly one source. The live options need --live.
    if (havePath == options.live) {
        return std::nullopt;
    }
    if (!options.live && (options.seconds > 0 || !options.record.empty())) {
        return std::nullopt;
    }
    return options;
}

const char* stateName(SectionPulse::State state) {
    switch (state) {
        case SectionPulse::State::search:
            return "search";
        case SectionPulse::State::locked:
            return "locked";
        case SectionPulse::State::idle:
            return "idle";
    }
    return "?";
}

std::string decisionLine(const SectionPulse::Decision& d) {
    char line[256];
    std::snprintf(line, sizeof line, "%.3f\t%s\t%.4f\t%g\t%.4f\t%d\t%s", d.time, stateName(d.state),
                  d.b, d.m, d.p, d.every, d.sectionWhy.c_str());
    return line;
}

std::string coverLine(const AnalysisChain::Cover& c) {
    char line[160];
    if (c.tickID) {
        std::snprintf(line, sizeof line, "%.3f\t%s\t%lld", c.time, c.kind.c_str(),
                      static_cast<long long>(*c.tickID));
    } else {
        std::snprintf(line, sizeof line, "%.3f\t%s", c.time, c.kind.c_str());
    }
    return line;
}

std::string announcementLine(const AnalysisChain::Announcement& a, double blockEnd) {
    char line[128];
    std::snprintf(line, sizeof line, "%.3f\t%s\t%lld", a.time.value_or(blockEnd),
                  a.time ? "set" : "cancel", static_cast<long long>(a.id));
    return line;
}

void print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

int analyseFile(const Options& options) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(options.path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "sleevora-analyze: cannot read %s: %s\n", options.path.c_str(),
                     sf_strerror(nullptr));
        return 1;
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        std::fprintf(stderr, "sleevora-analyze: %s has no usable audio\n", options.path.c_str());
        sf_close(file);
        return 1;
    }

    const double rate = info.samplerate;
    const int upsample = sleevora::driver::upsampleFactor(rate);
    // A fixed seed: the same file always gives the same ids.
    sleevora::platform::SeededRandom random(1);
    sleevora::driver::BlockAnalysis<SectionPulse> chain(rate * upsample, random);
    chain.setSpeed(options.speed);
    if (options.trace) {
        chain.pulse->onDecision = [](const SectionPulse::Decision& d) { print(decisionLine(d)); };
    }

    const auto channels = static_cast<std::size_t>(info.channels);
    const std::size_t readSamples = static_cast<std::size_t>(kReadFrames) * channels;
    const bool pcm16 = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    std::vector<float> interleaved(pcm16 ? 0 : readSamples);
    std::vector<short> stored(pcm16 ? readSamples : 0);
    std::vector<float> mono;
    sf_count_t framesRead = 0;
    for (;;) {
        const sf_count_t read = readFrames(file, interleaved, stored, kReadFrames);
        if (read <= 0) {
            break;
        }
        for (sf_count_t offset = 0; offset < read; offset += kBlockFrames) {
            const sf_count_t got = std::min(kBlockFrames, read - offset);
            const std::size_t first = static_cast<std::size_t>(offset) * channels;
            mono.resize(static_cast<std::size_t>(got));
            if (pcm16) {
                mixDownAny(stored.data() + first, channels, mono);
            } else {
                mixDownAny(interleaved.data() + first, channels, mono);
            }
            // The file's timeline stands in for media time, with no latency and no delay.
            const double start = static_cast<double>(framesRead) / rate;
            framesRead += got;
            const double end = static_cast<double>(framesRead) / rate;
            auto result = chain.analyse(mono, {start, rate, upsample, 0}, end,
                                        AnalysisChain::Reporting::unwanted);
            if (options.announce) {
                for (const auto& a : result.announcements) {
                    print(announcementLine(a, end));
                }
            }
            for (const auto& c : result.covers) {
                print(coverLine(c));
            }
        }
    }
    const int error = sf_error(file);
    sf_close(file);
    if (error != SF_ERR_NO_ERROR) {
        std::fprintf(stderr, "sleevora-analyze: error reading %s: %s\n", options.path.c_str(),
                     sf_error_number(error));
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

#if SLEEVORA_ANALYZE_LIVE

volatile std::sig_atomic_t interrupted = 0;

int analyseLive(const Options& options, int argc, char** argv) {
    using namespace sleevora;
    QCoreApplication app(argc, argv);
    auto main = std::make_shared<linux_qt::QtMainLoop>();
    platform::Context context = platform::makeDefaultContext(main);
    context.log = std::make_shared<linux_qt::JournalLog>();
    auto say = [main](std::string line) {
        main->post([line = std::move(line)] {
            print(line);
            std::fflush(stdout);
        });
    };

    std::shared_ptr<tools::StreamRecorder> recorder;
    if (!options.record.empty()) {
        recorder = std::make_shared<tools::StreamRecorder>(
            options.record, [say, path = options.record](double first, double rate) {
                say(platform::format("# record %.6f %.0f %s", first, rate, path.c_str()));
            });
    }
    auto onBlock = [recorder](std::span<const float> block, const AnalysisChain::Input& input) {
        if (recorder) {
            recorder->add(block, input.chunkStart, input.sampleRate);
        }
    };
    auto random = context.random;
    bool trace = options.trace;
    auto detector = driver::AudioBeatDetector::make(
        context, std::make_shared<linux_qt::PulseAudioCapture>(),
        [random, onBlock, trace, say](double rate) -> std::unique_ptr<AnalysisChain> {
            auto chain = std::make_unique<tools::ObservedChain>(rate, *random, onBlock);
            if (trace) {
                chain->chain.pulse->onDecision = [say](const SectionPulse::Decision& d) {
                    say(decisionLine(d));
                };
            }
            return chain;
        },
        audio::BeatLog::shared());
    auto clock = context.clock;
    detector->onTapState = [clock](bool running, double latency) {
        print(platform::format("%.3f\ttap\t%s\t%.3f", clock->now(),
                               running ? "running" : "failed", latency));
        std::fflush(stdout);
    };
    detector->onCover = [](double time, const std::string& kind, std::optional<std::int64_t> id) {
        print(coverLine({time, kind, id}));
        std::fflush(stdout);
    };
    if (options.announce) {
        detector->onAnnounce = [clock](std::int64_t id, std::optional<double> time) {
            print(announcementLine({id, time}, clock->now()));
            std::fflush(stdout);
        };
    }
    detector->setSpeed(options.speed);
    detector->start();

    std::signal(SIGINT, [](int) { interrupted = 1; });
    std::signal(SIGTERM, [](int) { interrupted = 1; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (interrupted) {
            QCoreApplication::quit();
        }
    });
    poll.start(100);
    if (options.seconds > 0) {
        QTimer::singleShot(static_cast<int>(options.seconds * 1000), [] {
            QCoreApplication::quit();
        });
    }
    app.exec();
    // The stop task tears the tap down on the capture queue; give it a moment to finish.
    detector->stop();
    detector.reset();
    QTimer::singleShot(300, [] { QCoreApplication::quit(); });
    app.exec();
    return std::fflush(stdout) == 0 && !(recorder && recorder->failed()) ? 0 : 1;
}

#endif

#if !SLEEVORA_ANALYZE_LIVE && defined(SLEEVORA_ANALYZE_LIVE_TOOL)
// The folder this program's own file is in: from /proc, or, where /proc can't be read,
// from the path the kernel ran it by. Nothing when neither names a folder: a bare name or
// the current folder is never a guess at where the program lives.
std::optional<std::string> ownFolder() {
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length > 0) {
        self.resize(static_cast<std::size_t>(length));
    } else {
        const auto* ran = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
        char* resolved = ran != nullptr && std::strchr(ran, '/') != nullptr ? realpath(ran, nullptr)
                                                                            : nullptr;
        if (resolved == nullptr) {
            return std::nullopt;
        }
        self = resolved;
        std::free(resolved);
    }
    const std::string::size_type slash = self.rfind('/');
    if (slash == std::string::npos || self[0] != '/') {
        return std::nullopt;
    }
    return self.substr(0, slash);
}

// Live capture is the build of this tool that links Qt and PulseAudio, installed next to it;
// the file analysis starts without loading either. It replaces this process, so the pid and
// the CPU time of a capture stay those of the command that was run.
int runLiveTool(char** argv) {
    const auto folder = ownFolder();
    if (!folder) {
        std::fprintf(stderr, "sleevora-analyze: cannot find its own folder to run %s from\n",
                     SLEEVORA_ANALYZE_LIVE_TOOL);
        return 2;
    }
    const std::string live = *folder + "/" + SLEEVORA_ANALYZE_LIVE_TOOL;
    execv(live.c_str(), argv);
    std::fprintf(stderr, "sleevora-analyze: cannot run %s: %s\n", live.c_str(),
                 std::strerror(errno));
    return 2;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options->live) {
#if SLEEVORA_ANALYZE_LIVE
        return analyseLive(*options, argc, argv);
#elif defined(SLEEVORA_ANALYZE_LIVE_TOOL)
        return runLiveTool(argv);
#else
        std::fputs("sleevora-analyze: built without live capture\n", stderr);
        return 2;
#endif
    }
    return analyseFile(*options);
}
