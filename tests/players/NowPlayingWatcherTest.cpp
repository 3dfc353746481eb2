// links: sleevora::players sleevora::platform_testing
// labels: queue
#include "players/NowPlayingWatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/testing/FakeAudioCapture.h"
#include "platform/testing/RawImageCodec.h"
#include "platform/testing/TestContext.h"
#include "tests/players/FakePlayerPlatform.h"

namespace sleevora::players {
namespace {

using driver::AnalysisChain;
using driver::AudioBeatDetector;
using platform::testing::FakeAudioCapture;
using platform::testing::ManualLoop;
using platform::testing::RawImageCodec;
using testing::FakePlayerPlatform;
using testing::fakeTrack;
using testing::fourCC;

constexpr const char* kSpotify = PlayerQueries::kSpotify;
constexpr const char* kMusic = PlayerQueries::kMusic;
constexpr std::uint32_t kPlaying = fourCC("kPSP");
constexpr std::uint32_t kPaused = fourCC("kPSp");

// The notification centre: delivers a posted notification to the observers of its name.
class FakeNotifications : public PlayerNotifications {
public:
    Token addObserver(const std::string& name, Observer observer) override {
        observers[++last] = {name, std::move(observer)};
        return last;
    }
    void removeObserver(Token token) override { observers.erase(token); }
    void post(const std::string& name, const UserInfo& info = {}) {
        auto copy = observers;
        for (auto& [token, entry] : copy) {
            if (entry.first == name) {
                entry.second(info);
            }
        }
    }
    std::map<Token, std::pair<std::string, Observer>> observers;
    Token last = 0;
};

// What the detectors' analysis chains were told.
struct ChainLog {
    int newTracks = 0;
    std::vector<double> speeds;
};

class CountingChain : public AnalysisChain {
public:
    explicit CountingChain(std::shared_ptr<ChainLog> log) : log_(std::move(log)) {}
    Result analyse(std::span<const float>, const Input&, double, Reporting) override { return {}; }
    void setSpeed(double speed) override { log_->speeds.push_back(speed); }
    void newTrack() override { log_->newTracks++; }

private:
    std::shared_ptr<ChainLog> log_;
};

// A uniform picture; pictures of different albums get tints far enough apart that the
// library does not take them for the same artwork.
platform::RgbaImage picture(std::uint8_t grey) {
    return platform::RgbaImage{2, 2, std::vector<std::uint8_t>(16, grey)};
}

struct WatcherTest : ::testing::Test {
    WatcherTest() {
        dir = std::filesystem::temp_directory_path() /
              ("sleevora-watcher-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        context = t.context;
        context.makeQueue = [this](const std::string& label, platform::QueuePriority) {
            auto q = std::make_shared<ManualLoop>(t.clock);
            queues.emplace_back(label, q);
            return q;
        };
        beatLog = std::make_unique<audio::BeatLog>(dir / "beat.log", t.clock);
        library = library::CoverLibrary::make(context, codec,
                                              {dir / "Covers", [] { return 700000000.0; }});
        beatClock = std::make_shared<rhythm::BeatClock>(t.clock, *beatLog);
        queries = std::make_shared<PlayerQueries>(platform, codec);
    }

    ~WatcherTest() override {
        if (watcher) {
            watcher->stop();
        }
        settle();
        watcher.reset();
        settle();
        std::filesystem::remove_all(dir);
    }

    void start() {
        watcher = NowPlayingWatcher::make(
            context, nowPlaying, library, beatClock, queries, notifications,
            [this] {
                captures.push_back(std::make_shared<FakeAudioCapture>());
                return AudioBeatDetector::make(
                    context, captures.back(),
                    [log = chainLog](double) { return std::make_unique<CountingChain>(log); },
                    *beatLog);
            },
            *beatLog);
    }

    void settle() {
        for (int round = 0; round < 1000; ++round) {
            int ran = t.main->runDue();
            for (auto& [label, q] : queues) {
                ran += q->runDue();
            }
            if (ran == 0) {
                return;
            }
        }
    }

    // Moves time forward, running every task at its own due time.
    void advance(double seconds) {
        double end = t.clock->now() + seconds;
        settle();
        for (;;) {
            double next = t.main->nextDue();
            for (auto& [label, q] : queues) {
                double due = q->nextDue();
                if (due >= 0 && (next < 0 || due < next)) {
                    next = due;
                }
            }
            if (next < 0 || next > end) {
                break;
            }
            t.clock->set(std::max(next, t.clock->now()));
            settle();
        }
        t.clock->set(end);
        settle();
    }

    std::shared_ptr<ManualLoop> queue(const std::string& label) {
        for (auto it = queues.rbegin(); it != queues.rend(); ++it) {
            if (it->first == label) {
                return it->second;
            }
        }
        return nullptr;
    }

    // Beat-log messages, without their time stamps.
    std::vector<std::string> logLines() {
        std::ifstream in(dir / "beat.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            auto gap = line.find("  ");
            lines.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
        }
        return lines;
    }
    int logCount(const std::string& message) {
        auto lines = logLines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), message));
    }

    // Tap builds of every detector made so far.
    int builds() {
        int n = 0;
        for (auto& c : captures) {
            n += static_cast<int>(std::count(c->calls.begin(), c->calls.end(), "createTap"));
        }
        return n;
    }
    // Calls of a detector's capture (the first, unless told) whose text begins with `name`.
    int captureCalls(const std::string& name, size_t detector = 0) {
        auto& calls = captures.at(detector)->calls;
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) {
            return c.rfind(name, 0) == 0;
        }));
    }
    int teardowns(size_t detector) { return captureCalls("destroyTap", detector); }

    void playSpotify(std::uint32_t state, const std::string& title,
                     const std::string& album = "Record") {
        auto& p = platform->players[kSpotify];
        p.running = true;
        p.state = state;
        p.currentTrack = fakeTrack({{"name", title},
                                    {"id", "spotify:track:" + title},
                                    {"artist", std::string("Band")},
                                    {"album", album},
                                    {"artworkUrl", "https://i.scdn.co/image/" + album}});
        platform->urls["https://i.scdn.co/image/" + album] = RawImageCodec::encode(picture(grey));
        grey = static_cast<std::uint8_t>(grey + 40);
    }
    // The other player on a track of its own, with its picture as the artwork's data.
    void playMusic(std::uint32_t state, const std::string& title,
                   std::map<std::string, ScriptValue> more = {}) {
        auto& p = platform->players[kMusic];
        p.running = true;
        p.state = state;
        auto art = std::make_shared<testing::FakeElements>();
        std::shared_ptr<ScriptObject> first =
            fakeTrack({{"data", RawBytes{RawImageCodec::encode(picture(grey))}}});
        art->elements.assign(1, first);
        grey = static_cast<std::uint8_t>(grey + 40);
        more.try_emplace("artist", std::string("Duo"));
        more.try_emplace("album", title + " Album");
        more["name"] = title;
        more["artworks"] = std::shared_ptr<ElementArray>(art);
        p.currentTrack = fakeTrack(std::move(more));
    }
    // Moves time on in small steps until the title shows; the seconds that took, or -1 when
    // it did not show within `limit`.
    double secondsUntilTitle(const std::string& title, double limit) {
        for (double waited = 0; waited <= limit + 1e-9; waited += 0.05) {
            if (nowPlaying->title.get() == title) {
                return waited;
            }
            advance(0.05);
        }
        return -1;
    }
    void notify(const std::string& name, const char* state) {
        notifications->post(name, {{NowPlayingWatcher::kStateKey, std::string(state)}});
    }
    int spotifyTrackReads() { return platform->trackReads[kSpotify]; }

    platform::testing::TestContext t;
    platform::Context context;
    std::vector<std::pair<std::string, std::shared_ptr<ManualLoop>>> queues;
    std::filesystem::path dir;
    std::shared_ptr<RawImageCodec> codec = std::make_shared<RawImageCodec>();
    std::unique_ptr<audio::BeatLog> beatLog;
    std::shared_ptr<library::CoverLibrary> library;
    std::shared_ptr<rhythm::BeatClock> beatClock;
    std::shared_ptr<NowPlaying> nowPlaying = std::make_shared<NowPlaying>();
    std::shared_ptr<FakePlayerPlatform> platform = std::make_shared<FakePlayerPlatform>();
    std::shared_ptr<PlayerQueries> queries;
    std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
    std::shared_ptr<ChainLog> chainLog = std::make_shared<ChainLog>();
    std::vector<std::shared_ptr<FakeAudioCapture>> captures;
    std::shared_ptr<NowPlayingWatcher> watcher;
    std::uint8_t grey = 20;
};

TEST_F(WatcherTest, StartsWithAPollAndAFirstRefreshThenFollowsThePlayingTrack) {
    playSpotify(kPlaying, "Song");
    int starts = 0;
    nowPlaying->onStart = [&] { starts++; };
    start();
    ASSERT_TRUE(queue(NowPlayingWatcher::kPlayerQueueLabel));
    EXPECT_EQ(notifications->observers.size(), 2u);

    advance(0.2);
    EXPECT_EQ(platform->stateReads[kSpotify], 1);  // the poll at construction
    EXPECT_EQ(spotifyTrackReads(), 1);             // it reads the playing track's id
    EXPECT_EQ(nowPlaying->title.get(), "");
    EXPECT_TRUE(nowPlaying->isPlaying());
    EXPECT_EQ(builds(), 1);

    advance(0.1);
    EXPECT_EQ(spotifyTrackReads(), 2);
    EXPECT_EQ(nowPlaying->title.get(), "Song");
    EXPECT_EQ(nowPlaying->artist.get(), "Band");
    EXPECT_EQ(nowPlaying->album.get(), "Record");
    EXPECT_EQ(watcher->lastTrackID(), "spotify:spotify:track:Song");
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(chainLog->newTracks, 1);
    EXPECT_EQ(chainLog->speeds.front(), 2.0);
    ASSERT_EQ(library->covers().size(), 1u);
    EXPECT_EQ(library->covers()[0].key, "band|record");
    EXPECT_EQ(platform->fetched, std::vector<std::string>{"https://i.scdn.co/image/Record"});
    EXPECT_EQ(logCount("tap running, output latency 0 ms"), 1);
    EXPECT_EQ(logCount("track Band — Song"), 1);

    // The poll keeps running each second; the same track read again changes nothing.
    advance(3.0);
    EXPECT_EQ(platform->stateReads[kSpotify], 5);  // the refresh read the state too
    EXPECT_EQ(spotifyTrackReads(), 5);
    notifications->post(NowPlayingWatcher::kSpotifyNotification);
    advance(0.3);
    EXPECT_EQ(spotifyTrackReads(), 6);
    EXPECT_EQ(chainLog->newTracks, 1);
    EXPECT_EQ(platform->fetched.size(), 1u);
    EXPECT_EQ(starts, 1);
}

TEST_F(WatcherTest, DetectorReportsReachTheBeatClockAndTheLog) {
    start();
    auto& beat = *watcher->beat();
    beat.onCover(5.0, "tick", 3);
    beat.onAnnounce(4, 6.0);
    beat.onAnnounce(4, std::nullopt);
    beat.onAnnounce(7, 7.0);
    EXPECT_EQ(beatClock->due, (std::vector<rhythm::BeatClock::Step>{{5.0, 3}, {7.0, 7}}));
    beat.onTicksReset();
    EXPECT_TRUE(beatClock->due.empty());
    beat.onPulse(0.5, 2, audio::VoiceInfo{100, 200, 0.5, 0.5});
    EXPECT_TRUE(beatClock->locked);
    beat.onTapState(false, 0);
    beat.onTapState(true, 0.0423);
    EXPECT_EQ(logCount("tap FAILED to start"), 1);
    EXPECT_EQ(logCount("tap running, output latency 42 ms"), 1);

    // Levels: loud ones mark the clock; a level line at most every 2 s.
    double t0 = t.clock->now();
    beat.onLevel(0.5);
    EXPECT_EQ(beatClock->lastLoud, t0);
    EXPECT_EQ(watcher->lastSoundAt(), t0);
    advance(1.0);
    beat.onLevel(0.01);
    EXPECT_EQ(beatClock->lastLoud, t0);
    EXPECT_EQ(watcher->lastSoundAt(), t0);
    advance(1.5);
    beat.onLevel(0.02);
    EXPECT_EQ(logCount("level 0.500"), 1);
    EXPECT_EQ(logCount("level 0.010"), 0);
    EXPECT_EQ(logCount("level 0.020"), 1);
    EXPECT_EQ(watcher->lastSoundAt(), t0);  // 0.02 is not above 0.02
}

TEST_F(WatcherTest, NotificationsSetPlayingAheadAndTwoCloseOnesCauseOneRefresh) {
    playSpotify(kPaused, "Song");
    start();
    advance(0.5);
    ASSERT_EQ(spotifyTrackReads(), 1);
    EXPECT_FALSE(nowPlaying->isPlaying());

    platform->players[kSpotify].state = kPlaying;
    notify(NowPlayingWatcher::kSpotifyNotification, "Playing");
    EXPECT_TRUE(nowPlaying->isPlaying());  // at once, before any read
    advance(0.1);
    EXPECT_EQ(builds(), 1);
    notify(NowPlayingWatcher::kSpotifyNotification, "Playing");
    advance(0.24);
    EXPECT_EQ(spotifyTrackReads(), 1);
    advance(0.02);
    EXPECT_EQ(spotifyTrackReads(), 2);
    advance(0.5);
    EXPECT_EQ(spotifyTrackReads(), 3);  // only the poll at 1 s, which finds the same track

    // Any other text: the player is known stopped, but isPlaying waits for the refresh.
    platform->players[kSpotify].state = kPaused;
    notify(NowPlayingWatcher::kSpotifyNotification, "Paused");
    EXPECT_EQ(watcher->playerPlaying().at(kSpotify), false);
    EXPECT_TRUE(nowPlaying->isPlaying());
    advance(0.3);
    EXPECT_FALSE(nowPlaying->isPlaying());

    // A state that is not a string is no state: only a refresh follows.
    notifications->post(NowPlayingWatcher::kMusicNotification,
                        {{NowPlayingWatcher::kStateKey, 1.0}});
    EXPECT_FALSE(nowPlaying->isPlaying());
    EXPECT_EQ(watcher->playerPlaying().count(kMusic), 0u);
}

TEST_F(WatcherTest, APollStartedBeforeAStateNotificationDoesNotTouchPlayState) {
    playSpotify(kPaused, "Song");
    start();
    advance(0.5);
    ASSERT_FALSE(nowPlaying->isPlaying());

    // The next poll is read as paused, but its result arrives after a "Playing" notification.
    advance(0.5);  // the timer fires; the read waits on the player queue
    auto players = queue(NowPlayingWatcher::kPlayerQueueLabel);
    t.main->runDue();
    notify(NowPlayingWatcher::kSpotifyNotification, "Playing");
    players->runDue();
    t.main->runDue();
    EXPECT_EQ(watcher->playerPlaying().at(kSpotify), true);
    EXPECT_TRUE(nowPlaying->isPlaying());

    // The refresh started after the notification applies what the player says.
    advance(0.3);
    EXPECT_EQ(watcher->playerPlaying().at(kSpotify), false);
    EXPECT_FALSE(nowPlaying->isPlaying());
}

TEST_F(WatcherTest, PausedTrackIsChosenWhenNothingPlays) {
    playSpotify(kPaused, "Song");
    start();
    advance(0.5);
    EXPECT_EQ(nowPlaying->title.get(), "Song");
    EXPECT_FALSE(nowPlaying->isPlaying());
    EXPECT_EQ(library->covers().size(), 1u);
    EXPECT_EQ(builds(), 0);
}

TEST_F(WatcherTest, WithBothPlayingSpotifyWinsAndTheOtherPlayerGivesItsOwnPicture) {
    playSpotify(kPlaying, "Song");
    auto art = std::make_shared<testing::FakeElements>();
    std::shared_ptr<ScriptObject> first =
        fakeTrack({{"data", RawBytes{RawImageCodec::encode(picture(250))}}});
    art->elements.assign(1, first);
    platform->players[kMusic].currentTrack =
        fakeTrack({{"name", std::string("Other")},
                   {"artist", std::string("Duo")},
                   {"album", std::string("Elsewhere")},
                   {"artworks", std::shared_ptr<ElementArray>(art)}});
    start();
    advance(0.5);
    EXPECT_EQ(nowPlaying->title.get(), "Song");

    // Spotify quits; the other player's track becomes current with its embedded artwork.
    platform->players[kSpotify].running = false;
    notify(NowPlayingWatcher::kMusicNotification, "Playing");
    advance(0.5);
    EXPECT_EQ(nowPlaying->title.get(), "Other");
    EXPECT_EQ(watcher->lastTrackID(), "music:Other|Duo");
    ASSERT_EQ(library->covers().size(), 2u);
    EXPECT_EQ(library->covers()[0].key, "duo|elsewhere");
    EXPECT_EQ(platform->fetched.size(), 1u);  // only Spotify's artwork was fetched
}

TEST_F(WatcherTest, UnreadableTrackOfAPlayingPlayerIsRetriedFiveTimes) {
    playSpotify(kPlaying, "Song");
    platform->players[kSpotify].currentTrack = fakeTrack({{"name", std::string()}});
    start();
    advance(20.0);
    // 21 polls (each reads the track of the playing player), the first refresh and 5 retries.
    EXPECT_EQ(spotifyTrackReads(), 21 + 6);
    EXPECT_EQ(nowPlaying->title.get(), "");
    EXPECT_FALSE(watcher->lastTrackID());
    EXPECT_TRUE(nowPlaying->isPlaying());

    // A notification resets the count.
    notifications->post(NowPlayingWatcher::kSpotifyNotification);
    advance(20.0);
    EXPECT_EQ(spotifyTrackReads(), 27 + 20 + 6);
}

TEST_F(WatcherTest, SilentPlayerIsLoggedOnceAndReadAgainWhenItAnswers) {
    playSpotify(kPlaying, "Song");
    platform->players[kSpotify].state = std::monostate{};
    start();
    advance(5.5);
    EXPECT_EQ(logCount("player didn't answer"), 1);
    EXPECT_EQ(spotifyTrackReads(), 0);  // unknown state: the track is not asked for
    int reads = platform->stateReads[kSpotify];

    platform->players[kSpotify].state = kPlaying;
    advance(1.0);
    EXPECT_GT(platform->stateReads[kSpotify], reads);
    advance(0.3);  // it answered: the track it owed is read
    EXPECT_EQ(nowPlaying->title.get(), "Song");
    EXPECT_EQ(logCount("player didn't answer"), 1);
}

// Players that never notify: each change below is made without a notification and must show
// by the next poll (at most 1 s) and the refresh it schedules (0.25 s).
TEST_F(WatcherTest, PollCatchesATrackChangeOfASilentPlayer) {
    playSpotify(kPlaying, "A");
    start();
    advance(0.5);
    ASSERT_EQ(nowPlaying->title.get(), "A");
    advance(0.3);

    playSpotify(kPlaying, "B", "Second");
    double took = secondsUntilTitle("B", 1.5);
    EXPECT_GE(took, 0) << "still showing " << nowPlaying->title.get();
    EXPECT_LE(took, 1.3);
    EXPECT_EQ(library->covers().size(), 2u);

    // The same track read by every later poll schedules nothing more.
    int reads = spotifyTrackReads();
    advance(5.0);
    EXPECT_EQ(spotifyTrackReads(), reads + 5);  // the five polls only
}

TEST_F(WatcherTest, PollCatchesASilentPlayerRelaunchedOnAnotherTrack) {
    playSpotify(kPlaying, "A");
    start();
    advance(0.5);
    ASSERT_EQ(nowPlaying->title.get(), "A");

    platform->players[kSpotify].running = false;
    advance(1.0);
    ASSERT_FALSE(nowPlaying->isPlaying());
    // Relaunched paused: appearing alone is reason to read it.
    playSpotify(kPaused, "C", "Third");
    EXPECT_GE(secondsUntilTitle("C", 1.5), 0) << "still showing " << nowPlaying->title.get();
    EXPECT_FALSE(nowPlaying->isPlaying());
}

TEST_F(WatcherTest, PollCatchesASilentPlayerThatStartsPlaying) {
    // The other player plays and is shown; Spotify waits paused on a track already read.
    playSpotify(kPaused, "S");
    playMusic(kPlaying, "M");
    start();
    advance(0.5);
    ASSERT_EQ(nowPlaying->title.get(), "M");

    // The user pauses one and plays the other; neither says so, and no track id changed.
    platform->players[kMusic].state = kPaused;
    platform->players[kSpotify].state = kPlaying;
    EXPECT_GE(secondsUntilTitle("S", 1.5), 0) << "still showing " << nowPlaying->title.get();
    EXPECT_TRUE(nowPlaying->isPlaying());
}

TEST_F(WatcherTest, PlayerThatQuitsHandsOverToTheOneLeft) {
    playSpotify(kPlaying, "S");
    playMusic(kPlaying, "M");
    start();
    advance(0.5);
    ASSERT_EQ(nowPlaying->title.get(), "S");

    // Spotify quits without a word; only its missing entry says a refresh is due.
    platform->players[kSpotify].running = false;
    EXPECT_GE(secondsUntilTitle("M", 1.5), 0) << "still showing " << nowPlaying->title.get();
    EXPECT_EQ(watcher->playerPlaying(), (std::map<std::string, bool>{{kMusic, true}}));
}

TEST_F(WatcherTest, PollAsksAPlayingPlayerFirstAndSparesTheOther) {
    playSpotify(kPaused, "S");
    playMusic(kPlaying, "M");
    start();
    advance(0.5);
    ASSERT_EQ(watcher->playerPlaying().at(kMusic), true);

    // The other player answers playing first, so Spotify is not asked at all.
    int spotifyStates = platform->stateReads[kSpotify];
    int musicStates = platform->stateReads[kMusic];
    advance(5.0);
    EXPECT_EQ(platform->stateReads[kSpotify], spotifyStates);
    EXPECT_EQ(platform->stateReads[kMusic], musicStates + 5);
}

TEST_F(WatcherTest, WithNothingPlayingTheLastNotifiedPlayerThenTheTrackOwnerIsCurrent) {
    playMusic(kPlaying, "M");
    start();
    advance(0.5);
    ASSERT_EQ(nowPlaying->title.get(), "M");
    platform->players[kMusic].state = kPaused;
    advance(1.0);
    ASSERT_FALSE(nowPlaying->isPlaying());

    // Spotify appears paused: nobody notified, so the owner of the last track stays current.
    playSpotify(kPaused, "S");
    advance(1.5);
    ASSERT_EQ(platform->trackReads[kSpotify], 1);  // it was read
    EXPECT_EQ(nowPlaying->title.get(), "M");

    // Spotify notifies (no state: its volume, say): now it is the current player.
    notifications->post(NowPlayingWatcher::kSpotifyNotification);
    advance(0.3);
    EXPECT_EQ(nowPlaying->title.get(), "S");
}

// A paused player that announces its volume five times a second must not hold up the reads
// that follow the other player's track changes: the 0.25 s delay still gathers notifications,
// but no refresh waits more than 1 s after the first one it answers.
TEST_F(WatcherTest, ChattyPausedPlayerDoesNotStarveThePlayingOne) {
    playSpotify(kPlaying, "Track 0", "Album0");
    playMusic(kPaused, "M");
    start();
    advance(0.5);
    ASSERT_EQ(nowPlaying->title.get(), "Track 0");

    // Five volume notifications a second for `seconds`; the seconds until `title` showed.
    auto flood = [&](double seconds, const std::string& title) {
        double shown = -1;
        for (int step = 0; step < static_cast<int>(std::lround(seconds / 0.05)); ++step) {
            if (step % 4 == 0) {
                notifications->post(NowPlayingWatcher::kMusicNotification);
            }
            advance(0.05);
            if (shown < 0 && nowPlaying->title.get() == title) {
                shown = (step + 1) * 0.05;
            }
        }
        return shown;
    };
    flood(1.0, "");
    for (int album = 1; album <= 4; ++album) {
        std::string title = "Track " + std::to_string(album);
        playSpotify(kPlaying, title, "Album" + std::to_string(album));
        notify(NowPlayingWatcher::kSpotifyNotification, "Playing");
        double shown = flood(2.0, title);
        EXPECT_GT(shown, 0) << title << " never shown";
        EXPECT_LE(shown, 1.0 + 1e-6) << title;
    }
    EXPECT_EQ(library->covers().size(), 5u);
    // About one refresh a second during the 9 s of flood, not one per notification.
    EXPECT_LE(platform->trackReads[kMusic], 1 + 10);
}

TEST_F(WatcherTest, RefreshWaitsAtMostOneSecondAfterTheFirstNotification) {
    playSpotify(kPlaying, "A");
    playMusic(kPaused, "M");
    start();
    advance(0.5);
    int first = platform->trackReads[kMusic];

    // Notifications 0.2 s apart from 0.5 s on: the refresh comes 1 s after the first.
    for (int i = 0; i < 4; ++i) {
        notifications->post(NowPlayingWatcher::kMusicNotification);
        advance(0.2);
    }
    notifications->post(NowPlayingWatcher::kMusicNotification);  // at 1.3 s
    advance(0.19);
    EXPECT_EQ(platform->trackReads[kMusic], first);
    advance(0.02);
    EXPECT_EQ(platform->trackReads[kMusic], first + 1);
}

// mpv and its kin show the file name for a moment before the tags are read. That read is no
// track: nothing is shown or stored from it, and the retry a second later gets the tags.
TEST_F(WatcherTest, FileNameBeforeTheTagsIsReadAgain) {
    struct Case {
        const char* what;
        bool notifiesTags;
    };
    for (const Case c : {Case{"tags announced", true}, Case{"tags arrive silently", false}}) {
        SCOPED_TRACE(c.what);
        platform->players.clear();
        playMusic(kPlaying, "track.mp3",
                  {{"artist", std::string()}, {"album", std::string()},
                   {"location", std::string("file:///home/u/Music/track.mp3")}});
        watcher.reset();
        nowPlaying = std::make_shared<NowPlaying>();
        start();
        advance(0.5);
        EXPECT_EQ(nowPlaying->title.get(), "");
        EXPECT_TRUE(nowPlaying->isPlaying());
        EXPECT_TRUE(library->covers().empty());

        playMusic(kPlaying, "Song",
                  {{"artist", std::string("Band")}, {"album", std::string("Record")},
                   {"location", std::string("file:///home/u/Music/track.mp3")}});
        if (c.notifiesTags) {
            notifications->post(NowPlayingWatcher::kMusicNotification);
        }
        EXPECT_GE(secondsUntilTitle("Song", 1.0), 0);
        ASSERT_EQ(library->covers().size(), 1u);
        EXPECT_EQ(library->covers()[0].key, "band|record");
        EXPECT_EQ(watcher->lastTrackID(), "music:Song|Band");
        library->removeAll();
        watcher->stop();
        settle();
    }
}

TEST_F(WatcherTest, DeafTapIsRebuiltTwiceThenReplacedThenLeftAlone) {
    playSpotify(kPlaying, "Song");
    start();
    advance(0.5);
    ASSERT_EQ(builds(), 1);
    struct Step {
        double at;  // seconds since start
        int builds;
        size_t detectors;
    };
    const Step steps[] = {
        {8.5, 1, 1},    // 8 s of playing are not yet more than 8
        {9.5, 2, 1},    // first rebuild at 9
        {39.5, 2, 1},   // 30 s after it: not more than 30
        {40.5, 3, 1},   // second rebuild at 40
        {70.5, 3, 1},
        {71.5, 4, 2},   // a fresh detector at 71, started at once
        {200.0, 4, 2},  // healing gave up
    };
    double t0 = t.clock->now() - 0.5;
    for (const auto& s : steps) {
        advance(t0 + s.at - t.clock->now());
        EXPECT_EQ(builds(), s.builds) << "at " << s.at;
        EXPECT_EQ(captures.size(), s.detectors) << "at " << s.at;
    }
    EXPECT_EQ(teardowns(0), 3);  // two rebuilds and the stop before the replacement

    // Sound ends the episode: the fresh detector's level reaches the watcher, and once that
    // sound is more than 10 s old healing starts over.
    watcher->beat()->onLevel(0.5);  // at 200
    advance(10.5);
    EXPECT_EQ(builds(), 4);
    advance(1.0);
    EXPECT_EQ(builds(), 5);  // a rebuild at 211
}

TEST_F(WatcherTest, RecentSoundPostponesHealing) {
    playSpotify(kPlaying, "Song");
    start();
    advance(5.0);
    watcher->beat()->onLevel(0.5);  // heard at 5
    advance(10.5);
    EXPECT_EQ(builds(), 1);  // at 9 to 15 the sound is at most 10 s old
    advance(1.0);
    EXPECT_EQ(builds(), 2);  // at 16 it is 11 s old
}

TEST_F(WatcherTest, QuittingPlayersStopCaptureAfterAMinuteAndKeepTheLastTrack) {
    playSpotify(kPlaying, "Song");
    start();
    advance(0.5);
    watcher->beat()->onLevel(0.5);
    ASSERT_EQ(nowPlaying->title.get(), "Song");
    ASSERT_GT(watcher->lastSoundAt(), 0);

    platform->players[kSpotify].running = false;
    advance(1.0);  // the poll at 1 finds no player: idle from then on
    EXPECT_FALSE(nowPlaying->isPlaying());
    EXPECT_EQ(nowPlaying->title.get(), "Song");
    EXPECT_EQ(nowPlaying->artist.get(), "Band");
    EXPECT_EQ(nowPlaying->album.get(), "Record");
    EXPECT_EQ(watcher->lastTrackID(), "spotify:spotify:track:Song");
    advance(60.0);  // the poll at 61: 60 s without any player is not more than 60
    EXPECT_EQ(teardowns(0), 0);
    advance(1.0);
    EXPECT_EQ(teardowns(0), 1);
    EXPECT_EQ(watcher->lastSoundAt(), 0);

    // Relaunched on the same track: not a new track, and capture starts again.
    auto covers = library->covers();
    platform->players[kSpotify].running = true;
    advance(1.3);
    EXPECT_TRUE(nowPlaying->isPlaying());
    EXPECT_EQ(chainLog->newTracks, 1);
    EXPECT_EQ(library->covers(), covers);
    EXPECT_EQ(platform->fetched.size(), 1u);
    EXPECT_EQ(builds(), 2);
}

TEST_F(WatcherTest, CaptureIsHeldAfterSilenceWhileNothingPlaysAndDeliversOnTheNextPlay) {
    auto calls = [this](const std::string& name) { return captureCalls(name); };
    playSpotify(kPlaying, "Song");
    start();
    advance(0.5);
    watcher->beat()->onLevel(0.5);  // heard at 0.5
    advance(1.0);
    ASSERT_EQ(calls("startDevice"), 1);

    // Paused at 2: the last sound (still heard at 4) counts, not only the pause.
    playSpotify(kPaused, "Song");
    advance(1.0);
    EXPECT_FALSE(nowPlaying->isPlaying());
    watcher->beat()->onLevel(0.5);
    advance(3.0);  // polls at 5 and 6: 3 s of silence are not more than 3
    EXPECT_EQ(calls("stopDevice"), 0);
    advance(1.0);
    EXPECT_EQ(calls("stopDevice"), 1);
    advance(20.0);  // held once, the player still open, nothing healed or stopped
    EXPECT_EQ(calls("stopDevice"), 1);
    EXPECT_EQ(builds(), 1);

    // Playing again: the notification resumes the held tap at once, without a rebuild.
    playSpotify(kPlaying, "Song");
    notifications->post(NowPlayingWatcher::kSpotifyNotification, {{"Player State", "Playing"}});
    settle();
    EXPECT_EQ(calls("startDevice"), 2);
    EXPECT_EQ(builds(), 1);

    // Paused again: held again after the silence.
    playSpotify(kPaused, "Song");
    advance(6.0);
    EXPECT_EQ(calls("stopDevice"), 2);
}

TEST_F(WatcherTest, CaptureIsHeldWhileTheScreenSleepsAndResumesAsAFreshStretchOnWaking) {
    auto calls = [this](const std::string& name) { return captureCalls(name); };
    playSpotify(kPlaying, "Song");
    start();
    advance(0.5);
    watcher->beat()->onLevel(0.5);
    ASSERT_EQ(calls("startDevice"), 1);

    // Asleep at 0.5: the polls at 1 to 10 keep listening; the one at 11 holds.
    watcher->setScreenAsleep(true);
    advance(10.0);
    EXPECT_EQ(calls("stopDevice"), 0);
    EXPECT_GT(watcher->playbackStartedAt(), 0);
    advance(1.0);
    EXPECT_EQ(calls("stopDevice"), 1);
    EXPECT_TRUE(nowPlaying->isPlaying());
    EXPECT_EQ(watcher->playbackStartedAt(), 0);  // nothing listened to: none can be missed
    // Asleep for long, still playing: held once, nothing healed although nothing is heard.
    watcher->setScreenAsleep(true);
    advance(120.0);
    EXPECT_EQ(calls("stopDevice"), 1);
    EXPECT_EQ(builds(), 1);

    // Awake: delivering again at once, a stretch begun now, healing waits its 8 s again.
    double woke = t.clock->now();
    watcher->setScreenAsleep(false);
    settle();
    EXPECT_EQ(calls("startDevice"), 2);
    EXPECT_EQ(watcher->playbackStartedAt(), woke);
    advance(7.5);
    EXPECT_EQ(builds(), 1);

    // A screen that sleeps less than 10 s holds nothing.
    watcher->beat()->onLevel(0.5);
    watcher->setScreenAsleep(true);
    advance(9.0);
    watcher->setScreenAsleep(false);
    watcher->beat()->onLevel(0.5);
    advance(5.0);
    EXPECT_EQ(calls("stopDevice"), 1);
    EXPECT_EQ(builds(), 1);
}

TEST_F(WatcherTest, StoredAlbumIsMovedToTheFrontWithoutArtworkRequest) {
    playSpotify(kPlaying, "Song", "First");
    start();
    advance(0.5);
    playSpotify(kPlaying, "Other", "Second");
    notifications->post(NowPlayingWatcher::kSpotifyNotification);
    advance(0.5);
    ASSERT_EQ(library->covers().size(), 2u);
    EXPECT_EQ(library->covers()[0].key, "band|second");

    playSpotify(kPlaying, "Third", "First");
    notifications->post(NowPlayingWatcher::kSpotifyNotification);
    advance(0.5);
    EXPECT_EQ(nowPlaying->title.get(), "Third");
    EXPECT_EQ(library->covers()[0].key, "band|first");
    EXPECT_EQ(platform->fetched.size(), 2u);
}

TEST_F(WatcherTest, FailedArtworkStoresNothingAndIsTriedAgainNextTime) {
    playSpotify(kPlaying, "Song");
    platform->urls["https://i.scdn.co/image/Record"] = std::nullopt;
    start();
    advance(0.5);
    EXPECT_EQ(nowPlaying->title.get(), "Song");
    EXPECT_TRUE(library->covers().empty());

    playSpotify(kPlaying, "Next");
    notifications->post(NowPlayingWatcher::kSpotifyNotification);
    advance(0.5);
    EXPECT_EQ(library->covers().size(), 1u);
}

TEST_F(WatcherTest, EmbeddedPictureIsReadOncePerTrackAndOnlyWhenItsTrackIsCurrent) {
    // Spotify plays; the other player's track has only a picture embedded in its file.
    playSpotify(kPlaying, "Song");
    auto embedded = std::make_shared<testing::FakeObject>();
    embedded->properties["file"] = std::string("file:///music/other.mp3");
    auto art = std::make_shared<testing::FakeElements>();
    art->elements.assign(1, fakeTrack({{"rawData", std::shared_ptr<ScriptObject>(embedded)}}));
    platform->players[kMusic].currentTrack =
        fakeTrack({{"name", std::string("Other")},
                   {"artist", std::string("Duo")},
                   {"album", std::string("Inside")},
                   {"artworks", std::shared_ptr<ElementArray>(art)}});
    platform->urls["file:///music/other.mp3"] = RawImageCodec::encode(picture(240));
    start();
    advance(0.5);
    EXPECT_EQ(nowPlaying->title.get(), "Song");
    EXPECT_TRUE(platform->embeddedFetched.empty());  // read by every refresh, but not current

    platform->players[kSpotify].running = false;
    for (int i = 0; i < 4; ++i) {
        notify(NowPlayingWatcher::kMusicNotification, "Playing");
        advance(1.5);
    }
    EXPECT_EQ(nowPlaying->title.get(), "Other");
    EXPECT_EQ(platform->embeddedFetched, std::vector<std::string>{"file:///music/other.mp3"});
    ASSERT_EQ(library->covers().size(), 2u);
    EXPECT_EQ(library->covers()[0].key, "duo|inside");
}

TEST_F(WatcherTest, OnlyTheNewestPictureOfAPlayerIsPrepared) {
    // Three tracks in a row, each handed to the library before it prepared the one before:
    // only the last is prepared and stored.
    auto covers = [this] { return queue("com.brightmeadowlabs.Sleevora.covers"); };
    auto readUntil = [this](const std::string& title) {
        auto players = queue(NowPlayingWatcher::kPlayerQueueLabel);
        for (int step = 0; step < 40 && nowPlaying->title.get() != title; ++step) {
            t.clock->set(t.clock->now() + 0.05);
            t.main->runDue();
            players->runDue();
            t.main->runDue();
        }
        ASSERT_EQ(nowPlaying->title.get(), title);
    };
    playMusic(kPlaying, "One");
    start();
    readUntil("One");
    for (const char* title : {"Two", "Three"}) {
        playMusic(kPlaying, title);
        notify(NowPlayingWatcher::kMusicNotification, "Playing");
        readUntil(title);
    }
    ASSERT_TRUE(covers());
    EXPECT_EQ(covers()->pending(), 3);
    advance(0.5);
    ASSERT_EQ(library->covers().size(), 1u);
    EXPECT_EQ(library->covers()[0].key, "duo|three album");

    // A later track of the same player is prepared as before.
    playMusic(kPlaying, "Four");
    notify(NowPlayingWatcher::kMusicNotification, "Playing");
    advance(0.5);
    EXPECT_EQ(library->covers().size(), 2u);
}

TEST_F(WatcherTest, ADownloadThatAnswersAfterANewerPictureWasHandedOverIsDropped) {
    platform->holdFetches = true;
    playSpotify(kPlaying, "Slow", "First");
    start();
    advance(0.5);
    playSpotify(kPlaying, "Quick", "Second");
    notifications->post(NowPlayingWatcher::kSpotifyNotification);
    advance(0.5);
    ASSERT_EQ(platform->held.size(), 2u);

    // The newer track's picture comes first and is handed over; the older one's, coming
    // after it, would otherwise drop it still unprepared.
    auto [quick, quickBytes] = std::move(platform->held[1]);
    quick(std::move(quickBytes));
    auto [slow, slowBytes] = std::move(platform->held[0]);
    slow(std::move(slowBytes));
    advance(0.5);
    ASSERT_EQ(library->covers().size(), 1u);
    EXPECT_EQ(library->covers()[0].key, "band|second");
}

TEST_F(WatcherTest, StopEndsPollingNotificationsAndCapture) {
    playSpotify(kPlaying, "Song");
    start();
    advance(2.5);
    watcher->stop();
    int reads = platform->stateReads[kSpotify];
    EXPECT_TRUE(notifications->observers.empty());
    advance(5.0);
    EXPECT_EQ(platform->stateReads[kSpotify], reads);
    EXPECT_EQ(teardowns(0), 1);

    // A watcher that is gone leaves no task behind that touches it.
    watcher.reset();
    advance(5.0);
    EXPECT_EQ(platform->stateReads[kSpotify], reads);
}

}  // namespace
}  // namespace sleevora::players
