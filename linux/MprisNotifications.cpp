/*
 * Turns D-Bus signals into calls on registered observers. The constructor subscribes to owner
 * changes and property changes, then asks for the names already on the bus; the replies and later
 * owner signals fill names_. Each property change is matched against that map by its sender before
 * it is posted. Answers and signals arrive through the event loop, so a change from a player whose
 * owner is not yet known is dropped.
 */
#include "linux/MprisNotifications.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include "linux/MprisNames.h"

namespace sleevora::linux_qt {

MprisNotifications::MprisNotifications(QDBusConnection bus,
                                       std::shared_ptr<MprisNameChanges> changes)
    : bus_(std::move(bus)), changes_(std::move(changes)) {
    // Subscribed before ListNames is sent, so a player that starts in between is caught by the
    // signal.
    bool watched = bus_.connect("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", this,
                                SLOT(onNameOwnerChanged(QString, QString, QString)));
    // The result is passed on as it is: after a failed connection the counter must give no count,
    // or its reader would take an unmoved count for an unchanged bus.
    if (changes_) {
        changes_->watching(watched);
    }
    // The empty service name accepts the signal from any sender; onPropertiesChanged then sorts
    // senders by role.
    bus_.connect(QString(), mpris::kObjectPath, "org.freedesktop.DBus.Properties",
                 "PropertiesChanged", this, SLOT(onPropertiesChanged(QDBusMessage)));
    // The players already running: asked without waiting, answered through the event loop.
    QDBusMessage list = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames");
    // The watcher is a child of this object, which is also the connection's context, so no reply
    // reaches the lambda after destruction.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(list, mpris::kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            return;
        }
        for (const QString& name : reply.value()) {
            if (mpris::isPlayerName(name.toStdString())) {
                lookUpOwner(name);
            }
        }
    });
}

MprisNotifications::~MprisNotifications() {
    // The counter is shared and may outlive this object; from here on its readers must list the
    // bus at every poll.
    if (changes_) {
        changes_->watching(false);
    }
    bus_.disconnect("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameOwnerChanged", this,
                    SLOT(onNameOwnerChanged(QString, QString, QString)));
    bus_.disconnect(QString(), mpris::kObjectPath, "org.freedesktop.DBus.Properties",
                    "PropertiesChanged", this, SLOT(onPropertiesChanged(QDBusMessage)));
}

void MprisNotifications::lookUpOwner(const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner");
    get.setArguments({name});
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get, mpris::kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, name](QDBusPendingCallWatcher* w) {
                QDBusPendingReply<QString> reply = *w;
                w->deleteLater();
                // A NameOwnerChanged that came meanwhile is newer than this answer.
                if (!reply.isError() && !names_.count(name.toStdString())) {
                    names_[name.toStdString()] = reply.value().toStdString();
                }
            });
}

void MprisNotifications::onNameOwnerChanged(const QString& name, const QString&,
                                            const QString& newOwner) {
    std::string busName = name.toStdString();
    if (!mpris::isPlayerName(busName)) {
        return;
    }
    // Reached only for player names, so other connections coming and going do not make the player
    // queue list the bus again.
    if (changes_) {
        changes_->changed();
    }
    // A name that lost its owner is removed, not kept with an empty one: ownersFor would still
    // list it, and at the front it would keep the other role from any running player.
    if (newOwner.isEmpty()) {
        names_.erase(busName);
    } else {
        names_[busName] = newOwner.toStdString();
    }
}

void MprisNotifications::onPropertiesChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    // Other interfaces at this object path send the same signal, so the interface named in the
    // first argument is checked before the changes are unpacked.
    if (args.size() < 2 || args[0].toString() != mpris::kPlayerInterface ||
        args[1].metaType() != QMetaType::fromType<QDBusArgument>()) {
        return;
    }
    auto role = mpris::roleOf(message.service().toStdString(), names_);
    if (!role) {
        return;
    }
    auto changedArg = args[1].value<QDBusArgument>();
    // Reading into a QVariantMap fits only this signature, so it is checked before extraction.
    if (changedArg.currentSignature() != "a{sv}") {
        return;
    }
    QVariantMap changed;
    changedArg >> changed;
    UserInfo info;
    auto status = changed.find("PlaybackStatus");
    // Without a status text the info stays empty, but observers are still told, so a change of
    // track alone reaches them too.
    if (status != changed.end() && status->metaType() == QMetaType::fromType<QString>()) {
        info["Player State"] = status->toString().toStdString();
    }
    post(*role == mpris::kSpotifyId ? kSpotifyName : kOtherName, info);
}

players::PlayerNotifications::Token MprisNotifications::addObserver(const std::string& name,
                                                           Observer observer) {
    // Tokens count up from 1 and are not reused after removal, so an old token cannot remove a
    // later observer.
    observers_[++lastToken_] = {name, std::move(observer)};
    return lastToken_;
}

void MprisNotifications::removeObserver(Token token) {
    observers_.erase(token);
}

void MprisNotifications::post(const std::string& name, const UserInfo& info) {
    // Copied: an observer may remove itself or others while being told.
    auto current = observers_;
    for (auto& [token, entry] : current) {
        // The live map is asked again before each call: an observer removed earlier in this round
        // is skipped, and one added during it waits for the next post.
        if (entry.first == name && observers_.count(token)) {
            entry.second(info);
        }
    }
}

}  // namespace sleevora::linux_qt
