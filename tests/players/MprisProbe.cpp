// The player queries and the now-playing watcher on the real session bus, for the mpris_*.sh
// integration scripts and the idle-cost script. One line per fact on standard output:
//
//     sleevora-mpris-probe states               state <player id> <playing|stopped|unknown|unasked>
//     sleevora-mpris-probe read                 read <player id> <state>
//                                               track <field>=<value>   (id, title, artist, album,
//                                                                        url, file, image)
//     sleevora-mpris-probe follow SECS          full reads back to back for SECS, each change
//                                               of what they give as one line:
//                                               seen <player id> <state> <title|artist or ->
//     sleevora-mpris-probe notifications SECS   notification <name> <Player State or ->
//     sleevora-mpris-probe watch SECS           the whole watcher on PulseAudio capture:
//                                               playing 0|1, title <text>, covers <keys...>
//     sleevora-mpris-probe idle SECS            the watcher with a capture that hears nothing:
//                                               cpu <seconds of user + system time>
//
// Every read command ends with "elapsed <seconds>". Reads run on a player queue thread of
// their own, as in the program.
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>

#include "audio/BeatLog.h"
#include "driver/AudioBeatDetector.h"
#include "library/CoverLibrary.h"
#include "platform/Context.h"
#include "platform/SerialQueue.h"
#include "linux/ArtworkFetch.h"
#include "linux/MprisNotifications.h"
#include "linux/MprisPlayerPlatform.h"
#include "linux/PulseAudioCapture.h"
#include "linux/QtImageCodec.h"
#include "linux/QtMainLoop.h"
#include "platform/testing/FakeAudioCapture.h"
#include "players/NowPlayingWatcher.h"
#include "players/PlayerQueries.h"
#include "rhythm/BeatClock.h"

using namespace sleevora;

namespace {

void out(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char* stateName(players::PlayState state) {
    switch (state) {
        case players::PlayState::playing:
            return "playing";
        case players::PlayState::stopped:
            return "stopped";
        case players::PlayState::unknown:
            return "unknown";
        case players::PlayState::unasked:
            return "unasked";
    }
    return "?";
}

// CPU seconds per live thread name, from the scheduler's nanosecond counters. The detector's
// own queues are left out: the idle figure is about the watcher, not about audio analysis.
std::map<std::string, double> threadCpu() {
    std::map<std::string, double> result;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(task.path() / "comm");
        std::ifstream statFile(task.path() / "schedstat");
        std::string comm;
        double ns = 0;
        if (!std::getline(commFile, comm) || !(statFile >> ns)) {
            continue;
        }
        if (comm.ends_with("analysis") || comm.ends_with("audiotap")) {
            continue;
        }
        result[comm] += ns * 1e-9;
    }
    return result;
}

double total(const std::map<std::string, double>& cpu) {
    double sum = 0;
    for (const auto& [name, seconds] : cpu) {
        sum += seconds;
    }
    return sum;
}

// Runs f on a player queue and waits for it, timing the run.
template <class F>
auto onPlayerQueue(F f) {
    platform::SerialQueue queue(players::NowPlayingWatcher::kPlayerQueueLabel,
                                platform::QueuePriority::utility);
    std::promise<decltype(f())> result;
    auto start = std::chrono::steady_clock::now();
    queue.post([&] { result.set_value(f()); });
    auto value = result.get_future().get();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return std::make_pair(value, elapsed.count());
}

// Reads without pause, so that the moments a player shows no tags yet are read too.
int followCommand(double seconds, players::PlayerQueries& queries) {
    platform::SerialQueue queue(players::NowPlayingWatcher::kPlayerQueueLabel,
                                platform::QueuePriority::utility);
    std::promise<int> reads;
    queue.post([&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::map<std::string, std::string> last;
        int n = 0;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& [id, read] : queries.readAll()) {
                std::string line = "seen " + id + " " + stateName(read.state) + " " +
                                   (read.track ? read.track->title + "|" + read.track->artist
                                               : std::string("-"));
                if (last[id] != line) {
                    last[id] = line;
                    out(line);
                }
            }
            ++n;
        }
        reads.set_value(n);
    });
    out(platform::format("reads %d", reads.get_future().get()));
    return 0;
}

int readCommand(const std::string& command, players::PlayerQueries& queries) {
    if (command == "states") {
        auto [states, elapsed] =
            onPlayerQueue([&] { return queries.readStates(players::PlayerQueries::kPlayerList); });
        for (const auto& [id, state] : states) {
            out("state " + id + " " + stateName(state));
        }
        out(platform::format("elapsed %.3f", elapsed));
        return 0;
    }
    auto [reads, elapsed] = onPlayerQueue([&] { return queries.readAll(); });
    for (const auto& [id, read] : reads) {
        out("read " + id + " " + stateName(read.state));
        if (!read.track) {
            continue;
        }
        const auto& t = *read.track;
        out("track id=" + t.id);
        out("track title=" + t.title);
        out("track artist=" + t.artist);
        out("track album=" + t.album);
        if (t.artworkURL) {
            out("track url=" + *t.artworkURL);
        }
        if (t.artworkFile) {
            out("track file=" + *t.artworkFile);
        }
        if (t.artworkImage) {
            out(platform::format("track image=%dx%d", t.artworkImage->width,
                                 t.artworkImage->height));
        }
    }
    out(platform::format("elapsed %.3f", elapsed));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: sleevora-mpris-probe states|read|follow|notifications|watch|idle [SECS]\n");
        return 2;
    }
    std::string command = argv[1];
    double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;

    auto main = std::make_shared<linux_qt::QtMainLoop>();
    platform::Context context = platform::makeDefaultContext(main);
    auto codec = std::make_shared<linux_qt::QtImageCodec>();
    auto fetch = linux_qt::ArtworkFetch::make(main);
    auto nameChanges = std::make_shared<linux_qt::MprisNameChanges>();
    auto queries = std::make_shared<players::PlayerQueries>(
        std::make_shared<linux_qt::MprisPlayerPlatform>(fetch, nameChanges), codec);

    if (command == "states" || command == "read") {
        return readCommand(command, *queries);
    }
    if (command == "follow") {
        return followCommand(seconds, *queries);
    }

    auto notifications =
        std::make_shared<linux_qt::MprisNotifications>(QDBusConnection::sessionBus(), nameChanges);
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);

    if (command == "notifications") {
        for (const char* name : {linux_qt::MprisNotifications::kSpotifyName,
                                 linux_qt::MprisNotifications::kOtherName}) {
            notifications->addObserver(name, [name](const players::PlayerNotifications::UserInfo& info) {
                auto it = info.find("Player State");
                const std::string* state =
                    it == info.end() ? nullptr : std::get_if<std::string>(&it->second);
                out(std::string("notification ") + name + " " + (state ? *state : "-"));
            });
        }
        out("ready");
        return app.exec();
    }

    if (command != "watch" && command != "idle") {
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
        return 2;
    }
    const bool live = command == "watch";
    auto library = library::CoverLibrary::make(context, codec);
    auto beatClock = std::make_shared<rhythm::BeatClock>(context.clock);
    auto nowPlaying = std::make_shared<players::NowPlaying>();
    auto makeDetector = [context, live] {
        std::shared_ptr<platform::AudioCapture> capture;
        if (live) {
            capture = std::make_shared<linux_qt::PulseAudioCapture>();
        } else {
            capture = std::make_shared<platform::testing::FakeAudioCapture>();
        }
        return driver::AudioBeatDetector::make(context, capture);
    };
    auto watched = {
        nowPlaying->title.observe([&] { out("title " + nowPlaying->title.get()); }),
        nowPlaying->observeIsPlaying(
            [&] { out(std::string("playing ") + (nowPlaying->isPlaying() ? "1" : "0")); }),
        library->observeCovers([&] {
            std::string keys;
            for (const auto& c : library->covers()) {
                keys += " " + c.key;
            }
            out("covers" + keys);
        }),
    };
    (void)watched;
    auto watcher = players::NowPlayingWatcher::make(context, nowPlaying, library, beatClock,
                                                    queries, notifications, makeDetector);
    out("ready");
    // Start-up (loading the library, the first reads) is left out of the idle figure.
    constexpr double kWarmUpSeconds = 2;
    std::map<std::string, double> cpuAtStart;
    QTimer::singleShot(static_cast<int>(kWarmUpSeconds * 1000), &app,
                       [&cpuAtStart] { cpuAtStart = threadCpu(); });
    int status = app.exec();
    auto cpuAtEnd = threadCpu();
    watcher->stop();
    for (const auto& [name, atEnd] : cpuAtEnd) {
        auto before = cpuAtStart.find(name);
        double used = atEnd - (before == cpuAtStart.end() ? 0 : before->second);
        out(platform::format("thread %s %.4f", name.c_str(), used));
    }
    out(platform::format("cpu %.4f", total(cpuAtEnd) - total(cpuAtStart)));
    out(platform::format("seconds %.1f", seconds - kWarmUpSeconds));
    return status;
}
