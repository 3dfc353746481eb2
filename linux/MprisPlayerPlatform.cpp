/*
 * Answers the player queries over a session-bus connection of its own. playerNames() is the base:
 * it lists the bus, looks up the owner of each player name and caches the result, from which
 * runningApplications() takes the owners for one application. Such an owner's unique name is what
 * openHandle() expects. Handles share caches kept here, and these maps have no lock, so their
 * users must stay on one queue.
 */
#include "linux/MprisPlayerPlatform.h"

#include <QDBusMessage>
#include <QStringList>

#include <algorithm>

#include "linux/MprisNames.h"
#include "linux/MprisObjects.h"

namespace sleevora::linux_qt {

namespace {

// Blocks until the reply or the time-out; an error, a time-out and an empty reply all give no
// value.
std::optional<QVariant> busCall(QDBusConnection& bus, const char* method,
                                const QList<QVariant>& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method);
    message.setArguments(arguments);
    QDBusMessage reply = bus.call(message, QDBus::Block, mpris::kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().front();
}

}  // namespace

MprisPlayerPlatform::MprisPlayerPlatform(std::shared_ptr<ArtworkFetch> artwork,
                                         std::shared_ptr<const MprisNameChanges> changes)
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)),
      artwork_(std::move(artwork)),
      changes_(std::move(changes)) {}

MprisPlayerPlatform::~MprisPlayerPlatform() {
    // Only drops the name: the connection closes once bus_ and the copies in open handles are gone
    // too.
    QDBusConnection::disconnectFromBus(kConnectionName);
}

std::map<std::string, std::string> MprisPlayerPlatform::playerNames() {
    double now = std::chrono::duration<double>(
                     std::chrono::steady_clock::now().time_since_epoch()).count();
    bool allOwned = std::none_of(names_.begin(), names_.end(),
                                 [](const auto& entry) { return entry.second.empty(); });
    // Read before listing: a change that lands during the listing moves it for next time.
    std::optional<std::uint64_t> mark = changes_ ? changes_->count() : std::nullopt;
    // After a listing at 5.00 s, a call at 5.05 s reuses it regardless; one at 5.30 s needs every
    // owner known and an unmoved count, say 7 and still 7.
    if (namesAt_ >= 0 &&
        (now - namesAt_ < kListingSeconds || (allOwned && mark && mark == namesMark_))) {
        return names_;
    }
    std::map<std::string, std::string> names;
    auto listed = busCall(bus_, "ListNames", {});
    // A failed listing leaves the cache and its mark untouched.
    if (!listed) {
        return names;
    }
    namesMark_ = mark;
    QStringList all = listed->toStringList();
    // Sorted so that the bus's reply order cannot make equal listings differ.
    all.sort();
    // The same connections with the same names as last time: the owners are the same too
    // (MPRIS players do not queue for each other's names), so they are not asked again.
    if (namesAt_ >= 0 && allOwned && all == lastListing_) {
        namesAt_ = now;
        return names_;
    }
    lastListing_ = all;
    for (const QString& name : all) {
        std::string busName = name.toStdString();
        if (!mpris::isPlayerName(busName)) {
            continue;
        }
        auto owner = busCall(bus_, "GetNameOwner", {name});
        // An empty owner makes allOwned false, so the lookup is retried once kListingSeconds have
        // passed.
        names[busName] = owner ? owner->toString().toStdString() : std::string();
    }
    // Owners that left take their answers with them.
    std::erase_if(scriptable_, [&names](const auto& entry) {
        // Open handles hold their own shared pointer, so erasing an entry does not affect them.
        return std::none_of(names.begin(), names.end(),
                            [&entry](const auto& n) { return n.second == entry.first; });
    });
    names_ = names;
    namesAt_ = now;
    return names;
}

std::vector<players::RunningApp> MprisPlayerPlatform::runningApplications(
    const std::string& bundleId) {
    std::vector<players::RunningApp> apps;
    for (const auto& owner : mpris::ownersFor(bundleId, playerNames())) {
        apps.push_back({owner.unique, owner.unique.empty()});
    }
    return apps;
}

std::shared_ptr<players::PlayerHandle> MprisPlayerPlatform::openHandle(const std::string& process) {
    if (process.empty() || !bus_.isConnected()) {
        return nullptr;
    }
    // A new entry starts as a null pointer and is filled once; later handles to this owner share
    // it.
    auto& scriptable = scriptable_[process];
    if (!scriptable) {
        scriptable = std::make_shared<std::optional<bool>>();
    }
    return std::make_shared<MprisHandle>(bus_, QString::fromStdString(process), scriptable,
                                         localArtwork_);
}

void MprisPlayerPlatform::fetch(const std::string& url, FetchDone done) {
    artwork_->fetch(url, std::move(done));
}

void MprisPlayerPlatform::fetchEmbedded(const std::string& file, FetchDone done) {
    artwork_->fetchEmbedded(file, std::move(done));
}

}  // namespace sleevora::linux_qt
