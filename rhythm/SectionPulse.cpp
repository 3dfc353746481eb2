// The per-frame step of the tracker: level, envelope, decision timing and the order in which
// the grid, the decisions and the fallback covers run.
#include "rhythm/SectionPulse.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sleevora::rhythm {

namespace {

constexpr std::uint64_t kIdRange = std::uint64_t{1} << 40;
constexpr double kQuietDb = -55;
constexpr double kEnvelopeFloorDb = -90;
constexpr int kSoftFrames = 35;
constexpr int kSilentFramesForGap = 50;
constexpr double kFallbackSpacing = 0.25;
constexpr double kHandleDelay = 0.025;

std::int64_t drawId(platform::RandomSource& random) {
    return static_cast<std::int64_t>(random.below(kIdRange));
}

}  // namespace

SectionPulse::SectionPulse(double sampleRate, platform::RandomSource& random)
    : follower(sampleRate), subID(-(drawId(random) + 1)), tickID(drawId(random) + 1) {}

void SectionPulse::updateLevel(double db) {
    if (!refDB) {
        refDB = db;
    } else if (db > *refDB) {
        *refDB += 0.05 * (db - *refDB);
    } else {
        *refDB = std::max(*refDB - 0.01, kQuietDb);
    }
    softN = db < *refDB - 30 ? softN + 1 : 0;
}

void SectionPulse::writeEnvelope(double db) {
    auto& slot = env[static_cast<std::size_t>(envHead)];
    for (std::size_t g = 0; g < 4; ++g) {
        float sum = 0;
        for (std::size_t k = 0; k < 5; ++k) {
            sum += follower.bandFlux[g * 5 + k];
        }
        const double mean = static_cast<double>(sum) / 5;
        slot[g] = std::isfinite(mean) ? mean : 0.0;
    }
    envHead = (envHead + 1) % kEnvSlots;
    envN += 1;
    if (db >= kQuietDb) {
        audibleN += 1;
    }
}

std::vector<SectionPulse::Cover> SectionPulse::processFrame(
    const std::vector<audio::VoiceFollower::Cover>& followerCovers,
    std::vector<Announcement>& announcements, double time) {
    std::vector<Cover> covers;
    if (!std::isfinite(time)) {
        return covers;
    }
    const double now = time;
    lastFrameEnd = now;

    double db = 10 * std::log10(follower.framePower + 1e-12);
    if (!std::isfinite(db)) {
        db = -120;
    }
    updateLevel(db);

    std::rotate(dbHistory.begin(), dbHistory.begin() + 1, dbHistory.end());
    dbHistory.back() = db;
    const bool quiet =
        std::all_of(dbHistory.end() - 5, dbHistory.end(), [](double x) { return x < kQuietDb; });

    if (follower.silentFrames == kSilentFramesForGap) {
        resumeAfterGap();
    }

    if (db >= kEnvelopeFloorDb || state != State::search) {
        writeEnvelope(db);
    }

    const long long k = std::llround(100 * now);
    const bool decisionFrame = k % 25 == 0;
    peak.feed(follower.bandFlux, follower.framePower);
    if (decisionFrame) {
        boost = peak.evaluate();
    }

    // Subs that no longer lie on the current subdivision go.
    const int r = perBeat();
    std::erase_if(subs, [r](const Sub& s) { return s.of <= 0 || (s.step * r) % s.of != 0; });

    while (!deferredSupport.empty() && now >= deferredSupport.front() + kHandleDelay) {
        const double t = deferredSupport.front();
        deferredSupport.pop_front();
        if (state != State::search) {
            noteSupport(t);
        }
    }

    // Ticks and subs are handled 25 ms after their time so that the follower can register a
    // hit on them; on decision frames everything up to now is handled before the grid moves.
    while (nextTick && state != State::search && p > 0 && std::isfinite(p)) {
        if (!subs.empty() && subs.front().time <= *nextTick) {
            const double s = subs.front().time;
            if (now >= s + kHandleDelay || (decisionFrame && now >= s)) {
                takeSub(quiet, covers, announcements, now);
                continue;
            }
            break;
        }
        const double t = *nextTick;
        if (now >= t + kHandleDelay) {
            noteSupport(t);
        } else if (!decisionFrame || now < t) {
            break;
        } else {
            deferredSupport.push_back(t);
        }
        processTick(t, quiet, covers, announcements, now);
    }

    if (decisionFrame) {
        bool ran = false;
        if (now >= 2.5 && envN >= 250 && (state != State::search || audibleN >= 250)) {
            decide(now);
            ran = true;
        } else if (state == State::search && memory && envN >= 100 && audibleN >= 100) {
            tryResume(now);
            ran = true;
        }
        if (ran && onDecision) {
            onDecision(Decision{now, state, b, m, p, every, sectionWhy});
        }
    }

    if (state != State::locked) {
        for (const auto& c : followerCovers) {
            if (c.time - lastCover >= kFallbackSpacing && !quiet) {
                covers.push_back(Cover{c.decision, c.time, Kind::fromFollower(c.kind), {}});
                lastCover = c.time;
                lastGap = std::numeric_limits<double>::infinity();
                recordCover(c.time, false);
            }
        }
    }

    suppressSoftPassage(decisionFrame, covers, announcements, now);
    announce(quiet, announcements);
    return covers;
}

void SectionPulse::suppressSoftPassage(bool decisionFrame, std::vector<Cover>& covers,
                                      std::vector<Announcement>& announcements, double now) {
    // Held covers whose time + 25 ms has come are judged with this frame's level, as the
    // ordinary path judges a cover handled then.
    std::vector<Cover> due;
    std::erase_if(heldCovers, [&](const Cover& c) {
        if (now < c.time + kHandleDelay) {
            return false;
        }
        due.push_back(c);
        return true;
    });
    if (softN < kSoftFrames) {
        covers.insert(covers.begin(), due.begin(), due.end());
        return;
    }
    if (covers.empty() && due.empty()) {
        return;
    }
    // In a soft passage the covers are taken back, history included, so that the spacing
    // rule does not count them. This frame's entries are the newest of the history, in the
    // order of its covers; those of held covers stay until their covers are judged.
    const auto early = [&](const Cover& c) {
        return decisionFrame && c.kind.isTick() && now < c.time + kHandleDelay;
    };
    const std::size_t mine = std::min(covers.size(), coverTimes.size());
    std::vector<CoverTime> kept;
    for (std::size_t i = 0; i < mine; ++i) {
        if (early(covers[covers.size() - mine + i])) {
            kept.push_back(coverTimes[coverTimes.size() - mine + i]);
        }
    }
    coverTimes.erase(coverTimes.end() - static_cast<std::ptrdiff_t>(mine), coverTimes.end());
    for (const Cover& c : due) {
        const auto entry = std::find_if(coverTimes.rbegin(), coverTimes.rend(),
                                        [&](const CoverTime& e) { return e.time == c.time; });
        if (entry != coverTimes.rend()) {
            coverTimes.erase(std::next(entry).base());
        }
    }
    coverTimes.insert(coverTimes.end(), kept.begin(), kept.end());
    lastCover = coverTimes.empty() ? -1e9 : coverTimes.back().time;
    for (const Cover& c : due) {
        if (c.tickID) {
            announcements.push_back(Announcement::cancel(*c.tickID));
        }
    }
    for (const Cover& c : covers) {
        if (early(c)) {
            heldCovers.push_back(c);
        } else if (c.tickID) {
            announcements.push_back(Announcement::cancel(*c.tickID));
        }
    }
    covers.clear();
}

void SectionPulse::recordCover(double t, bool sub) {
    coverTimes.push_back(CoverTime{t, sub});
    while (coverTimes.size() > static_cast<std::size_t>(kCoverTimesCap)) {
        coverTimes.pop_front();
    }
}

}  // namespace sleevora::rhythm
