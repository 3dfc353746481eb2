#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/BeatLog.h"
#include "driver/AudioBeatDetector.h"
#include "library/CoverLibrary.h"
#include "platform/Context.h"
#include "players/NowPlaying.h"
#include "players/PlayState.h"
#include "players/PlayerNotifications.h"
#include "players/PlayerQueries.h"
#include "players/PlayerRead.h"
#include "players/PolledState.h"
#include "players/TrackInfo.h"
#include "rhythm/BeatClock.h"

namespace sleevora::players {

// Keeps NowPlaying current from the players' notifications, a one-second state poll and full
// reads scheduled after notifications and after polls that suggest a change (a player
// appeared, quit, started playing or plays another track, so players that never notify are
// followed too); a refresh gathers notifications for 0.25 s but waits at most 1 s. On every new
// track it tells the beat detector, writes a track line to the beat log and hands the album's
// artwork to the cover library. It owns the beat detector: wires its six callbacks to the beat
// clock and the beat log, starts capture when a player plays, heals a tap that hears nothing
// (two rebuilds, then one fresh detector, then nothing until sound returns or playback
// stops), and stops capture after a minute with no player running. While the screen sleeps,
// what plays needs no covers: capture is held after a while and resumes when the screen
// wakes, as if playing had just begun.
//
// Main thread only. Player reads run on the watcher's own serial player queue, one at a
// time; their results come back to the main thread by value. Every timer, delayed task,
// callback and notification observer holds the watcher weakly.
//
//     auto watcher = NowPlayingWatcher::make(context, nowPlaying, library, clock, queries,
//                                            notifications, makeDetector);
//     watcher->setSpeed(settings.coverSpeed);
//     ...
//     watcher->stop();
class NowPlayingWatcher : public std::enable_shared_from_this<NowPlayingWatcher> {
public:
    using Detector = driver::AudioBeatDetector;
    // Makes a detector whose callbacks are not yet wired; called at construction and by the
    // heal that replaces the detector.
    using DetectorFactory = std::function<std::shared_ptr<Detector>()>;

    static constexpr const char* kPlayerQueueLabel = "com.brightmeadowlabs.Sleevora.players";
    static constexpr const char* kSpotifyNotification = "com.spotify.client.PlaybackStateChanged";
    static constexpr const char* kMusicNotification = "com.apple.Music.playerInfo";
    static constexpr const char* kStateKey = "Player State";
    static constexpr double kFirstRefreshSeconds = 0.25;
    static constexpr double kPollSeconds = 1.0;
    static constexpr double kRefreshSeconds = 0.25;
    static constexpr double kRetrySeconds = 1.0;
    // However often a chatty player notifies, a refresh waits at most this long after the
    // first request it answers.
    static constexpr double kMaxRefreshWaitSeconds = 1.0;
    static constexpr int kMaxRetries = 5;
    static constexpr double kLoudLevel = 0.02;
    static constexpr double kLevelLogSeconds = 2.0;
    static constexpr double kDeafAfterSeconds = 8.0;
    static constexpr double kSoundFreshSeconds = 10.0;
    static constexpr double kHealSpacingSeconds = 30.0;
    static constexpr double kIdleStopSeconds = 60.0;
    // While nothing plays, capture is held after this long without sound: the sound card may
    // suspend and the analysis rests until the next playing state.
    static constexpr double kHoldAfterSilentSeconds = 3.0;
    // While the screen sleeps, capture is held after this long, so that a screen that blanks
    // for a moment does not cost the tracker its pulse.
    static constexpr double kHoldAsleepSeconds = 10.0;

    // Constructs and starts everything: the detector, the notifications, a first refresh
    // after 0.25 s, the one-second poll and one poll right away.
    static std::shared_ptr<NowPlayingWatcher> make(
        const platform::Context& context, std::shared_ptr<NowPlaying> nowPlaying,
        std::shared_ptr<library::CoverLibrary> library, std::shared_ptr<rhythm::BeatClock> clock,
        std::shared_ptr<PlayerQueries> queries, std::shared_ptr<PlayerNotifications> notifications,
        DetectorFactory makeDetector, audio::BeatLog& beatLog = audio::BeatLog::shared());
    ~NowPlayingWatcher();
    NowPlayingWatcher(const NowPlayingWatcher&) = delete;
    NowPlayingWatcher& operator=(const NowPlayingWatcher&) = delete;

    // Ends watching: the poll, the pending refresh and the notifications; stops capture.
    void stop();
    // The user's cover-speed setting, applied now and to every detector wired later.
    void setSpeed(double speed);
    // The user's sync offset in seconds, kept for every detector wired and passed to the
    // current one.
    void setSyncOffset(double seconds);
    // Whether the screen sleeps. Asleep longer than kHoldAsleepSeconds, capture is held, and
    // playbackStartedAt() is 0 (nothing is listened to); awake again, capture resumes at once
    // and a playing stretch starts afresh.
    void setScreenAsleep(bool asleep);

    // Read by the application model.
    const std::shared_ptr<Detector>& beat() const { return beat_; }
    double lastSoundAt() const { return lastSoundAt_; }
    double playbackStartedAt() const { return playbackStartedAt_; }
    // Read by tests and diagnostics.
    const std::optional<std::string>& lastTrackID() const { return lastTrackID_; }
    const std::map<std::string, bool>& playerPlaying() const { return playerPlaying_; }

private:
    using States = std::map<std::string, PlayState>;
    using Polled = std::map<std::string, PolledState>;
    using Reads = std::map<std::string, PlayerRead>;

    NowPlayingWatcher(const platform::Context& context, std::shared_ptr<NowPlaying> nowPlaying,
                      std::shared_ptr<library::CoverLibrary> library,
                      std::shared_ptr<rhythm::BeatClock> clock,
                      std::shared_ptr<PlayerQueries> queries,
                      std::shared_ptr<PlayerNotifications> notifications,
                      DetectorFactory makeDetector, audio::BeatLog& beatLog);
    void start();
    void wire(Detector& detector);
    void handleLevel(double level);
    void handleNotification(const std::string& playerId, const PlayerNotifications::UserInfo& info);
    void scheduleRefresh(double seconds);
    void refresh();
    void poll();
    void handlePollResult(const Polled& polled, int gen);
    bool pollSawChange(const Polled& polled);
    void handleRefreshResult(const Reads& reads, int gen);
    bool updatePlayerPlaying(const States& states);
    std::pair<bool, std::optional<TrackInfo>> chooseTrack(const Reads& reads) const;
    std::optional<std::string> currentPlayer(const Reads& reads) const;
    void handleTrack(const TrackInfo& track);
    void addArtwork(const ArtworkImage& image, const std::string& key, const TrackInfo& track,
                    int request);
    // The player whose tracks carry the id's prefix.
    static std::optional<std::string> playerOf(const std::string& trackID);
    void applyPlayState(bool playing, bool anyRunning);
    void startCapture();
    bool somePlayerPlaying() const;

    // Platform services and collaborators, fixed at construction.
    std::shared_ptr<platform::MainLoop> main_;
    std::shared_ptr<platform::MediaClock> mediaClock_;
    std::shared_ptr<PlayerQueries> queries_;
    std::shared_ptr<PlayerNotifications> notifications_;
    DetectorFactory makeDetector_;
    audio::BeatLog& beatLog_;

    // Main thread, in the order of their description.
    std::shared_ptr<NowPlaying> nowPlaying_;
    std::shared_ptr<library::CoverLibrary> library_;
    std::shared_ptr<rhythm::BeatClock> clock_;
    std::shared_ptr<Detector> beat_;
    double speed_ = 2.0;
    double syncOffset_ = 0.0;
    std::optional<std::string> lastTrackID_;
    std::optional<platform::Cancelable> pending_;
    std::optional<platform::Cancelable> pollTimer_;
    std::vector<PlayerNotifications::Token> observers_;
    double lastSoundAt_ = 0;
    double lastLevelLog_ = 0;
    double playingSince_ = 0;
    double lastHealAt_ = 0;
    int healFailures_ = 0;
    double idleSince_ = 0;
    bool pollInFlight_ = false;
    std::map<std::string, bool> playerPlaying_;
    std::optional<std::string> lastNotified_;
    std::set<std::string> silentPlayers_;
    int refreshRetries_ = 0;
    std::set<std::string> trackOwedBy_;
    int stateGeneration_ = 0;
    double playbackStartedAt_ = 0;
    bool healExhausted_ = false;
    // Start of the current stretch without playing; 0 while playing.
    double stillSince_ = 0;
    // The detector was told to hold its capture and has not been started since.
    bool captureHeld_ = false;
    // Media time the screen fell asleep; 0 while it is awake.
    double asleepSince_ = 0;
    // Capture is held because the screen sleeps.
    bool heldAsleep_ = false;
    // Media time of the first request the pending refresh answers; none once it has run.
    std::optional<double> pendingSince_;
    // Per player running at the last poll: the id of its current track as last read by a
    // poll or a refresh (none when not read or unreadable). Lets the poll see players that
    // appear, start playing or change track without notifying.
    std::map<std::string, std::optional<std::string>> polledTracks_;
    // Artwork requests, one per new track whose album is not stored, numbered in order.
    int artworkRequests_ = 0;
    // Per player: the request of the newest picture handed to the library, and what keeps
    // its preparation wanted.
    struct NewestArtwork {
        int request = 0;
        std::shared_ptr<const int> wanted;
    };
    std::map<std::string, NewestArtwork> newestArtwork_;
    std::shared_ptr<platform::TaskRunner> playerQueue_;  // Last: stops before the state above.
};

}  // namespace sleevora::players
