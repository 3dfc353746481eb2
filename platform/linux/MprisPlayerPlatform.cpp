/*
 * Finds player names on the session bus and opens handles on that same connection. The names are
 * listed, filtered and paired with their current owners, and the list of running applications is
 * built from that map. Questions to the bus go through one blocking helper, so a caller waits for
 * the reply or the timeout.
 */
#include "platform/linux/MprisPlayerPlatform.h"

#include <QDBusMessage>
#include <QStringList>

#include "platform/linux/MprisNames.h"
#include "platform/linux/MprisObjects.h"

namespace sleevora::platform::linux_qt {

namespace {

std::optional<QVariant> busCall(QDBusConnection& bus, const char* method,
                                const QList<QVariant>& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method);
    message.setArguments(arguments);
    QDBusMessage reply = bus.call(message, QDBus::Block, mpris::kTimeoutMs);
    // Bus errors and timeouts arrive as a message of another type. They give none, as does a reply
    // without arguments, so front() is not called on an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().front();
}

}  // namespace

MprisPlayerPlatform::MprisPlayerPlatform(std::shared_ptr<ArtworkFetch> artwork)
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)),
      artwork_(std::move(artwork)) {}

MprisPlayerPlatform::~MprisPlayerPlatform() {
    QDBusConnection::disconnectFromBus(kConnectionName);
}

std::map<std::string, std::string> MprisPlayerPlatform::playerNames() {
    std::map<std::string, std::string> names;
    auto listed = busCall(bus_, "ListNames", {});
    if (!listed) {
        return names;
    }
    for (const QString& name : listed->toStringList()) {
        std::string busName = name.toStdString();
        if (!mpris::isPlayerName(busName)) {
            continue;
        }
        auto owner = busCall(bus_, "GetNameOwner", {name});
        // The name may have lost its owner since it was listed; it then stays in the map with an
        // empty owner.
        names[busName] = owner ? owner->toString().toStdString() : std::string();
    }
    return names;
}

std::vector<players::RunningApp> MprisPlayerPlatform::runningApplications(
    const std::string& bundleId) {
    std::vector<players::RunningApp> apps;
    for (const auto& owner : mpris::ownersFor(bundleId, playerNames())) {
        // An empty unique name is still reported, with the second field true to mark it.
        apps.push_back({owner.unique, owner.unique.empty()});
    }
    return apps;
}

std::shared_ptr<players::PlayerHandle> MprisPlayerPlatform::openHandle(const std::string& process) {
    if (process.empty() || !bus_.isConnected()) {
        return nullptr;
    }
    return std::make_shared<MprisHandle>(bus_, QString::fromStdString(process));
}

void MprisPlayerPlatform::fetch(const std::string& url, FetchDone done) {
    artwork_->fetch(url, std::move(done));
}

}  // namespace sleevora::platform::linux_qt
