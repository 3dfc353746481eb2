#pragma once

#include <QDBusConnection>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/ArtworkFetch.h"
#include "linux/MprisNameChanges.h"
#include "linux/MprisObjects.h"
#include "players/PlayerPlatform.h"

namespace sleevora::linux_qt {

// The player queries' platform operations on MPRIS over the D-Bus session bus. A running
// "application" is a player's unique bus owner (see MprisNames.h for which owner plays which
// role); a handle talks to that owner with a one-second reply time-out. Artwork addresses
// are fetched through ArtworkFetch.
//
// The blocking calls run on the player queue over a session-bus connection of their own, so
// they neither wait on nor hold up the main thread's connection; fetch() is for the main
// thread. Needs a QCoreApplication.
//
// One read asks for the running players several times within milliseconds, so the listing is
// reused for kListingSeconds, and for as long as MprisNameChanges, when given, counts no
// change of a player name's owner; owners are looked up again only when the bus's names
// changed; whether an owner has the player interface is asked once per
// owner (a unique bus name is never given to another connection). The picture behind the
// other player's local artwork address is read again only when its source changed.
class MprisPlayerPlatform final : public players::PlayerPlatform {
public:
    static constexpr const char* kConnectionName = "com.brightmeadowlabs.Sleevora.players";
    static constexpr double kListingSeconds = 0.1;

    explicit MprisPlayerPlatform(std::shared_ptr<ArtworkFetch> artwork,
                                 std::shared_ptr<const MprisNameChanges> changes = nullptr);
    ~MprisPlayerPlatform() override;

    std::vector<players::RunningApp> runningApplications(const std::string& bundleId) override;
    std::shared_ptr<players::PlayerHandle> openHandle(const std::string& process) override;
    void fetch(const std::string& url, FetchDone done) override;
    void fetchEmbedded(const std::string& file, FetchDone done) override;

    // Player queue: every MPRIS bus name with its unique owner (empty when the lookup
    // failed: the player is quitting).
    std::map<std::string, std::string> playerNames();

private:
    QDBusConnection bus_;
    std::shared_ptr<ArtworkFetch> artwork_;
    std::shared_ptr<const MprisNameChanges> changes_;

    // Player queue.
    std::map<std::string, std::string> names_;
    QStringList lastListing_;
    double namesAt_ = -1;
    std::optional<std::uint64_t> namesMark_;  // the change count read before that listing
    std::map<std::string, std::shared_ptr<std::optional<bool>>> scriptable_;  // by unique owner
    std::shared_ptr<LocalArtworkCache> localArtwork_ = std::make_shared<LocalArtworkCache>();
};

}  // namespace sleevora::linux_qt
