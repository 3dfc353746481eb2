/*
 * Turns player notifications, a repeating poll and full player reads into one current track, one
 * play state and the decision whether the beat detector captures. A notification can show playing
 * at once; the track comes from a refresh, which reads the players on the player queue and returns
 * its result to the main loop. stateGeneration_ ties these together: a notification raises it, and
 * a read begun earlier may no longer change the play state. Polls and current refreshes end in
 * applyPlayState(), which starts, holds, heals or stops capture.
 */
#include "players/NowPlayingWatcher.h"

#include <algorithm>

#include "platform/BindWeak.h"
#include "platform/Format.h"

namespace sleevora::players {

using platform::bindWeak;

std::shared_ptr<NowPlayingWatcher> NowPlayingWatcher::make(
    const platform::Context& context, std::shared_ptr<NowPlaying> nowPlaying,
    std::shared_ptr<library::CoverLibrary> library, std::shared_ptr<rhythm::BeatClock> clock,
    std::shared_ptr<PlayerQueries> queries, std::shared_ptr<PlayerNotifications> notifications,
    DetectorFactory makeDetector, audio::BeatLog& beatLog) {
    std::shared_ptr<NowPlayingWatcher> watcher(new NowPlayingWatcher(
        context, std::move(nowPlaying), std::move(library), std::move(clock), std::move(queries),
        std::move(notifications), std::move(makeDetector), beatLog));
    // start() calls shared_from_this(), which throws until a shared_ptr owns the object, so it
    // runs here and not in the constructor.
    watcher->start();
    return watcher;
}

// beat_ is made by calling the member makeDetector_, since the parameter has been moved from by
// then. Members are initialised in declaration order, so makeDetector_ must stay declared before
// beat_.
NowPlayingWatcher::NowPlayingWatcher(const platform::Context& context,
                                     std::shared_ptr<NowPlaying> nowPlaying,
                                     std::shared_ptr<library::CoverLibrary> library,
                                     std::shared_ptr<rhythm::BeatClock> clock,
                                     std::shared_ptr<PlayerQueries> queries,
                                     std::shared_ptr<PlayerNotifications> notifications,
                                     DetectorFactory makeDetector, audio::BeatLog& beatLog)
    : main_(context.main),
      mediaClock_(context.clock),
      queries_(std::move(queries)),
      notifications_(std::move(notifications)),
      makeDetector_(std::move(makeDetector)),
      beatLog_(beatLog),
      nowPlaying_(std::move(nowPlaying)),
      library_(std::move(library)),
      clock_(std::move(clock)),
      beat_(makeDetector_()),
      playerQueue_(context.makeQueue(kPlayerQueueLabel, platform::QueuePriority::utility)) {}

// Also runs after stop(), which empties observers_ and resets both handles, so nothing is removed
// or cancelled twice.
NowPlayingWatcher::~NowPlayingWatcher() {
    // Observers left registered would outlive their owner in the notification centre.
    for (auto token : observers_) {
        notifications_->removeObserver(token);
    }
    if (pollTimer_) {
        pollTimer_->cancel();
    }
    if (pending_) {
        pending_->cancel();
    }
}

void NowPlayingWatcher::start() {
    wire(*beat_);
    auto self = shared_from_this();
    observers_.push_back(notifications_->addObserver(
        kSpotifyNotification,
        bindWeak(self, [](NowPlayingWatcher& w, const PlayerNotifications::UserInfo& info) {
            w.handleNotification(PlayerQueries::kSpotify, info);
        })));
    observers_.push_back(notifications_->addObserver(
        kMusicNotification,
        bindWeak(self, [](NowPlayingWatcher& w, const PlayerNotifications::UserInfo& info) {
            w.handleNotification(PlayerQueries::kMusic, info);
        })));
    scheduleRefresh(kFirstRefreshSeconds);
    pollTimer_ = main_->repeat(kPollSeconds, bindWeak(self, [](NowPlayingWatcher& w) { w.poll(); }));
    poll();
}

// Serves the first detector and the replacement made in applyPlayState(), so that one gets the
// stored speed and offset too. Tick and pulse callbacks go straight to the beat clock; onLevel
// passes through the watcher.
void NowPlayingWatcher::wire(Detector& detector) {
    detector.setSpeed(speed_);
    detector.setSyncOffset(syncOffset_);
    detector.onCover = bindWeak(clock_, [](rhythm::BeatClock& c, double time,
                                           const std::string& kind,
                                           std::optional<std::int64_t> tickID) {
        c.schedule(kind, tickID, time);
    });
    detector.onTicksReset = bindWeak(clock_, [](rhythm::BeatClock& c) { c.resetTicks(); });
    detector.onAnnounce = bindWeak(clock_, [](rhythm::BeatClock& c, std::int64_t id,
                                              std::optional<double> time) {
        if (time) {
            c.announce(id, *time);
        } else {
            c.cancel(id);
        }
    });
    detector.onPulse = bindWeak(clock_, [](rhythm::BeatClock& c, double beatPeriod,
                                           double coversPerBeat, const audio::VoiceInfo& voice) {
        c.pulse(beatPeriod, coversPerBeat, voice);
    });
    // The beat log lives for the whole process; this callback needs no watcher.
    detector.onTapState = [log = &beatLog_](bool running, double outputLatencySeconds) {
        log->write(running ? platform::format("tap running, output latency %.0f ms",
                                              outputLatencySeconds * 1000)
                           : std::string("tap FAILED to start"));
    };
    detector.onLevel = bindWeak(shared_from_this(),
                                [](NowPlayingWatcher& w, double level) { w.handleLevel(level); });
}

void NowPlayingWatcher::setSpeed(double speed) {
    speed_ = speed;
    beat_->setSpeed(speed);
}

void NowPlayingWatcher::setSyncOffset(double seconds) {
    syncOffset_ = seconds;
    beat_->setSyncOffset(seconds);
}

// A level must exceed 0.02 to count as sound. lastSoundAt_ then puts off both the healing and the
// hold in applyPlayState(), and the cleared heal counters give a later silent spell its full set
// of attempts.
void NowPlayingWatcher::handleLevel(double level) {
    double now = mediaClock_->now();
    if (level > kLoudLevel) {
        clock_->lastLoud = now;
    }
    if (now - lastLevelLog_ > kLevelLogSeconds) {
        lastLevelLog_ = now;
        beatLog_.write(platform::format("level %.3f", level));
    }
    if (level > kLoudLevel) {
        lastSoundAt_ = now;
        healFailures_ = 0;
        healExhausted_ = false;
    }
}

void NowPlayingWatcher::handleNotification(const std::string& playerId,
                                           const PlayerNotifications::UserInfo& info) {
    lastNotified_ = playerId;
    auto state = info.find(kStateKey);
    if (state != info.end()) {
        if (const auto* text = std::get_if<std::string>(&state->second)) {
            // Poll and refresh reads already under way carry the old number, so their states,
            // perhaps read before this change, are not applied over it.
            ++stateGeneration_;
            bool playing = *text == "Playing";
            playerPlaying_[playerId] = playing;
            // A notification never reports the end of playing; the refresh that follows does.
            if (playing) {
                nowPlaying_->setIsPlaying(true);
                startCapture();
            }
        }
    }
    refreshRetries_ = 0;
    scheduleRefresh(kRefreshSeconds);
}

// The new refresh is due after the given seconds or at the bound, whichever is sooner. With the
// first request at 10.0 the bound is 11.0: a request at 10.5 is due at 10.75, one at 10.9 after
// 0.1 s instead of 0.25, and one past 11.0 at once.
void NowPlayingWatcher::scheduleRefresh(double seconds) {
    if (pending_) {
        pending_->cancel();
    }
    // Each request moves the refresh later, but never past a bound from the first one, so a
    // player that notifies without pause cannot keep the others from being read.
    double now = mediaClock_->now();
    if (!pendingSince_) {
        pendingSince_ = now;
    }
    double delay = std::clamp(*pendingSince_ + kMaxRefreshWaitSeconds - now, 0.0, seconds);
    pending_ = main_->postAfter(delay,
                                bindWeak(shared_from_this(), [](NowPlayingWatcher& w) {
                                    w.refresh();
                                }));
}

void NowPlayingWatcher::refresh() {
    pendingSince_.reset();
    int gen = stateGeneration_;
    std::weak_ptr<NowPlayingWatcher> weak = shared_from_this();
    // The read holds only the queries: a watcher released meanwhile is neither kept alive nor
    // destroyed on the player queue.
    playerQueue_->post([weak, queries = queries_, main = main_, gen] {
        if (weak.expired()) {
            return;
        }
        Reads reads = queries->readAll();
        main->post(bindWeak(weak, [reads = std::move(reads), gen](NowPlayingWatcher& w) {
            w.handleRefreshResult(reads, gen);
        }));
    });
}

void NowPlayingWatcher::poll() {
    // With one poll already queued or running, this tick is skipped, so slow players do not make
    // polls pile up on the serial queue.
    if (pollInFlight_) {
        return;
    }
    pollInFlight_ = true;
    int gen = stateGeneration_;
    std::vector<std::string> order = PlayerQueries::kPlayerList;
    // Players last known to play go to the front, and both groups keep the list's order. If only
    // the second of two players plays, the order becomes second, first.
    std::stable_partition(order.begin(), order.end(), [this](const std::string& id) {
        auto it = playerPlaying_.find(id);
        return it != playerPlaying_.end() && it->second;
    });
    std::weak_ptr<NowPlayingWatcher> weak = shared_from_this();
    playerQueue_->post([weak, queries = queries_, main = main_, gen, order = std::move(order)] {
        if (weak.expired()) {
            return;
        }
        Polled polled = queries->pollStates(order);
        main->post(bindWeak(weak, [polled = std::move(polled), gen](NowPlayingWatcher& w) {
            w.handlePollResult(polled, gen);
        }));
    });
}

void NowPlayingWatcher::handlePollResult(const Polled& polled, int gen) {
    // Cleared even for an outdated result, as poll() would otherwise never ask again.
    pollInFlight_ = false;
    States states;
    for (const auto& [id, entry] : polled) {
        states[id] = entry.state;
    }
    // Must come before updatePlayerPlaying(): it finds players that started playing by comparing
    // with playerPlaying_, which that call overwrites.
    bool sawChange = pollSawChange(polled);
    std::set<std::string> silent;
    for (const auto& [id, state] : states) {
        if (state == PlayState::unknown) {
            silent.insert(id);
        }
    }
    bool newlySilent = std::any_of(silent.begin(), silent.end(),
                                   [this](const std::string& id) { return !silentPlayers_.count(id); });
    if (newlySilent) {
        beatLog_.write("player didn't answer");
    }
    silentPlayers_ = std::move(silent);

    bool playing = nowPlaying_->isPlaying();
    // If a notification came in between, these states and the change seen are dropped; that
    // notification has scheduled a refresh of its own.
    if (gen == stateGeneration_) {
        bool changed = updatePlayerPlaying(states);
        bool owedTrackSettled =
            std::any_of(trackOwedBy_.begin(), trackOwedBy_.end(), [&](const std::string& id) {
                auto it = states.find(id);
                return it == states.end() || it->second == PlayState::playing ||
                       it->second == PlayState::stopped;
            });
        if (owedTrackSettled || changed || sawChange) {
            trackOwedBy_.clear();
            refreshRetries_ = 0;
            scheduleRefresh(kRefreshSeconds);
        }
        playing = somePlayerPlaying();
    }
    applyPlayState(playing, !states.empty());
}

// Stores the new tracks while comparing, so a second call with the same result would miss a change
// of track. A player seen for the first time counts as a change.
bool NowPlayingWatcher::pollSawChange(const Polled& polled) {
    bool change = false;
    for (const auto& [id, entry] : polled) {
        auto known = polledTracks_.find(id);
        bool appeared = known == polledTracks_.end();
        auto playing = playerPlaying_.find(id);
        bool startedPlaying = entry.state == PlayState::playing &&
                              (playing == playerPlaying_.end() || !playing->second);
        bool trackChanged = !appeared && entry.state == PlayState::playing &&
                            known->second != entry.trackID;
        change = change || appeared || startedPlaying || trackChanged;
        // A player that is not playing keeps its stored id. If it held a, shows b while stopped
        // and then plays b, the difference is still there to be found.
        if (appeared || entry.state == PlayState::playing) {
            polledTracks_[id] = entry.trackID;
        }
    }
    // Forgetting players that are gone makes them count as appeared when they return.
    std::erase_if(polledTracks_, [&](const auto& entry) { return !polled.count(entry.first); });
    return change;
}

// Returns whether the map shrank, as it does when a known player quits and no other is added. An
// unknown state changes nothing, so a playing player that misses one answer still counts as
// playing.
bool NowPlayingWatcher::updatePlayerPlaying(const States& states) {
    size_t before = playerPlaying_.size();
    std::erase_if(playerPlaying_, [&](const auto& entry) { return !states.count(entry.first); });
    for (const auto& [id, state] : states) {
        if (state == PlayState::playing || state == PlayState::stopped) {
            playerPlaying_[id] = state == PlayState::playing;
        }
    }
    return playerPlaying_.size() < before;
}

bool NowPlayingWatcher::somePlayerPlaying() const {
    return std::any_of(playerPlaying_.begin(), playerPlaying_.end(),
                       [](const auto& entry) { return entry.second; });
}

// The track is taken even from an outdated read, the states only from a current one. handleTrack()
// comes before currentPlayer(), which looks at the track id it stores.
void NowPlayingWatcher::handleRefreshResult(const Reads& reads, int gen) {
    auto [retry, track] = chooseTrack(reads);
    if (track) {
        handleTrack(*track);
    }
    // What this read saw is what the next poll compares with.
    for (const auto& [id, read] : reads) {
        if (read.state != PlayState::unknown) {
            polledTracks_[id] = read.track ? std::optional(read.track->id) : std::nullopt;
        }
    }
    if (gen != stateGeneration_) {
        return;
    }
    States states;
    for (const auto& [id, read] : reads) {
        states[id] = read.state;
    }
    updatePlayerPlaying(states);
    applyPlayState(somePlayerPlaying(), !reads.empty());
    auto winner = currentPlayer(reads);
    // A silent player owes a track unless it was last known stopped, and even then if it is the
    // current player. handlePollResult() asks for a refresh once one of them is settled.
    trackOwedBy_.clear();
    for (const auto& [id, read] : reads) {
        if (read.state != PlayState::unknown) {
            continue;
        }
        auto known = playerPlaying_.find(id);
        bool notKnownStopped = known == playerPlaying_.end() || known->second;
        if (notKnownStopped || id == winner) {
            trackOwedBy_.insert(id);
        }
    }
    // Up to five retries, one second apart; a notification or a change seen by a poll sets the
    // count back.
    if (retry && refreshRetries_ < kMaxRetries) {
        ++refreshRetries_;
        scheduleRefresh(kRetrySeconds);
    }
}

// Returns whether to read again, and the track to show, if any. A playing player with a track
// wins, in list order. Next, a player that plays without a track, or is silent but was last known
// playing, asks for a retry, so a stopped player's track does not replace what is shown. Then
// comes the current player's track and, without a current player, the first track found.
std::pair<bool, std::optional<TrackInfo>> NowPlayingWatcher::chooseTrack(const Reads& reads) const {
    std::vector<const PlayerRead*> ordered;
    for (const auto& id : PlayerQueries::kPlayerList) {
        if (auto it = reads.find(id); it != reads.end()) {
            ordered.push_back(&it->second);
        }
    }
    for (const PlayerRead* read : ordered) {
        if (read->state == PlayState::playing && read->track) {
            return {false, read->track};
        }
    }
    for (const auto& id : PlayerQueries::kPlayerList) {
        auto it = reads.find(id);
        if (it == reads.end()) {
            continue;
        }
        const PlayerRead& read = it->second;
        bool playingWithoutTrack = read.state == PlayState::playing && !read.track;
        if (!playingWithoutTrack && read.state != PlayState::unknown) {
            continue;
        }
        if (read.state == PlayState::playing) {
            return {true, std::nullopt};
        }
        if (auto known = playerPlaying_.find(id); known != playerPlaying_.end() && known->second) {
            return {true, std::nullopt};
        }
    }
    if (auto winner = currentPlayer(reads)) {
        const PlayerRead& read = reads.at(*winner);
        bool incomplete = read.state == PlayState::unknown ||
                          (read.state == PlayState::playing && !read.track);
        return {incomplete, read.track};
    }
    for (const PlayerRead* read : ordered) {
        if (read->track) {
            return {false, read->track};
        }
    }
    return {false, std::nullopt};
}

std::optional<std::string> NowPlayingWatcher::playerOf(const std::string& trackID) {
    for (const auto& id : PlayerQueries::kPlayerList) {
        if (trackID.starts_with(PlayerQueries::idPrefix(id))) {
            return id;
        }
    }
    return std::nullopt;
}

// The player that notified last comes before the owner of the last track, and either counts only
// if this read contains it. If the last notifier has quit, the owner is taken.
std::optional<std::string> NowPlayingWatcher::currentPlayer(const Reads& reads) const {
    std::optional<std::string> owner;
    if (lastTrackID_) {
        owner = playerOf(*lastTrackID_);
    }
    for (const auto& candidate : {lastNotified_, owner}) {
        if (candidate && reads.count(*candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void NowPlayingWatcher::handleTrack(const TrackInfo& track) {
    if (lastTrackID_ == track.id) {
        return;
    }
    // Stored before the artwork is sought, so a failed fetch is not repeated while this track
    // stays.
    lastTrackID_ = track.id;
    beat_->newTrack();
    nowPlaying_->title = track.title;
    nowPlaying_->artist = track.artist;
    nowPlaying_->album = track.album;
    beatLog_.write("track " + track.artist + " — " + track.title);

    std::string key = library::CoverLibrary::albumKey(track.artist, track.album, track.title);
    if (library_->touch(key)) {
        return;
    }
    // Numbered at the track change, not at arrival, so addArtwork() can tell an old picture that
    // arrives late from a newer one.
    const int request = ++artworkRequests_;
    if (track.artworkImage) {
        addArtwork(*track.artworkImage, key, track, request);
        return;
    }
    if (!track.artworkURL && !track.artworkFile) {
        return;
    }
    // The album may have been stored by the time the picture arrives, for example through another
    // of its tracks, so the library is asked again.
    auto fetched = bindWeak(shared_from_this(), [track, request](NowPlayingWatcher& w,
                                                                 ImageRef image) {
        if (!image) {
            return;
        }
        std::string again =
            library::CoverLibrary::albumKey(track.artist, track.album, track.title);
        if (w.library_->touch(again)) {
            return;
        }
        w.addArtwork(*image, again, track, request);
    });
    if (track.artworkURL) {
        queries_->fetchArtwork(*track.artworkURL, std::move(fetched));
    } else {
        queries_->fetchEmbeddedArtwork(*track.artworkFile, std::move(fetched));
    }
}

void NowPlayingWatcher::addArtwork(const ArtworkImage& image, const std::string& key,
                                   const TrackInfo& track, int request) {
    // Only a player's newest picture is worth preparing: handing one over drops the older
    // one still queued in the library unprepared, and a picture that arrives after a newer
    // one of the same player was handed over is not handed over at all. A player that
    // changes track every moment would otherwise queue picture behind picture.
    auto& newest = newestArtwork_[playerOf(track.id).value_or(std::string())];
    // If request 7 was handed over, a late 5 stops here and 8 goes through.
    if (request < newest.request) {
        return;
    }
    newest.request = request;
    // Replacing the pointer frees the previous one, so the weak pointer handed over with the older
    // picture expires; that is what marks it as unwanted.
    newest.wanted = std::make_shared<int>(request);
    // The library prepares the picture on its own utility queue and returns at once.
    library_->add(image.encoded, key, track.title, track.artist, track.album,
                  std::weak_ptr<const void>(newest.wanted));
}

// A held capture delivers again on start().
void NowPlayingWatcher::startCapture() {
    beat_->start();
    captureHeld_ = false;
}

void NowPlayingWatcher::setScreenAsleep(bool asleep) {
    if (asleep) {
        // A repeated call keeps the first time, so it does not put off the hold, which
        // applyPlayState() makes once enough time has passed.
        if (asleepSince_ == 0) {
            asleepSince_ = mediaClock_->now();
        }
        return;
    }
    asleepSince_ = 0;
    if (!heldAsleep_) {
        return;
    }
    heldAsleep_ = false;
    // If playing ended while the screen slept, capture stays held until a player plays again.
    if (nowPlaying_->isPlaying()) {
        double now = mediaClock_->now();
        startCapture();
        playingSince_ = now;
        playbackStartedAt_ = now;
    }
}

// Called with the same state again and again: the holds, the healing and the idle stop rely on the
// regular polls to notice that time has passed. A zero in the time fields means not set.
void NowPlayingWatcher::applyPlayState(bool playing, bool anyRunning) {
    double now = mediaClock_->now();
    nowPlaying_->setIsPlaying(playing);
    // If the screen went to sleep at 100, capture goes on through 110 and is held at the first
    // call after that.
    if (playing && asleepSince_ > 0 && (heldAsleep_ || now - asleepSince_ > kHoldAsleepSeconds)) {
        // Nobody sees the covers: nothing to capture, nothing to heal.
        if (!heldAsleep_) {
            beat_->hold();
            captureHeld_ = true;
            heldAsleep_ = true;
        }
        playingSince_ = 0;
        playbackStartedAt_ = 0;
        return;
    }
    if (playing) {
        startCapture();
        idleSince_ = 0;
        stillSince_ = 0;
        if (playingSince_ == 0) {
            playingSince_ = now;
        }
        if (playbackStartedAt_ == 0) {
            playbackStartedAt_ = now;
        }
        // Deaf means over 8 s of playing and no sound in the last 10 s, or none at all. Playing
        // since 100 without a sound is deaf after 108; with the last sound at 105, only after 115.
        double elapsed = now - playingSince_;
        bool deaf = elapsed > kDeafAfterSeconds &&
                    (lastSoundAt_ == 0 || now - lastSoundAt_ > kSoundFreshSeconds);
        // Attempts are more than 30 s apart. With rebuilds at 109 and 140, the next attempt, after
        // 170, replaces the detector.
        if (deaf && !healExhausted_ && now - lastHealAt_ > kHealSpacingSeconds) {
            lastHealAt_ = now;
            if (healFailures_ > 1) {
                // Two rebuilds did not help: a fresh detector with the same wiring.
                beat_->stop();
                // The new detector is wired before it starts, so its first callbacks are not lost.
                beat_ = makeDetector_();
                wire(*beat_);
                startCapture();
                healFailures_ = 0;
                healExhausted_ = true;
            } else {
                ++healFailures_;
                beat_->restart();
            }
            // Gives the new capture another eight seconds before it can count as deaf;
            // playbackStartedAt_ keeps the start of the stretch.
            playingSince_ = now;
        }
        return;
    }
    playingSince_ = 0;
    playbackStartedAt_ = 0;
    healExhausted_ = false;
    if (stillSince_ == 0) {
        stillSince_ = now;
    }
    // Three seconds are counted from the later of the stop and the last sound: stopped at 50 with
    // sound until 52, capture is held after 55.
    if (!captureHeld_ && now - std::max(stillSince_, lastSoundAt_) > kHoldAfterSilentSeconds) {
        beat_->hold();
        captureHeld_ = true;
    }
    if (anyRunning) {
        idleSince_ = 0;
        return;
    }
    if (idleSince_ == 0) {
        idleSince_ = now;
    }
    // The count runs only while no player is open; one that is open but paused sets it back to
    // zero above. Clearing lastSoundAt_ makes the next playing stretch count as not yet heard.
    if (now - idleSince_ > kIdleStopSeconds) {
        beat_->stop();
        lastSoundAt_ = 0;
    }
}

// The timers and observers go before the detector stops, as a later notification or poll tick
// could start capture again.
void NowPlayingWatcher::stop() {
    if (pollTimer_) {
        pollTimer_->cancel();
        pollTimer_.reset();
    }
    if (pending_) {
        pending_->cancel();
        pending_.reset();
    }
    for (auto token : observers_) {
        notifications_->removeObserver(token);
    }
    observers_.clear();
    beat_->stop();
}

}  // namespace sleevora::players
