#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>

#include "linux/MprisNameChanges.h"
#include "players/PlayerNotifications.h"

namespace sleevora::linux_qt {

// The players' notifications from MPRIS: a PropertiesChanged signal of
// org.mpris.MediaPlayer2.Player sent by the owner that plays Spotify's role arrives as
// "com.spotify.client.PlaybackStateChanged", one sent by the owner that plays the other role
// as "com.apple.Music.playerInfo"; when PlaybackStatus is among the changes its text
// ("Playing", "Paused", "Stopped") is the user info's "Player State". Signals of other
// senders are ignored. Which owner plays which role is kept current from NameOwnerChanged,
// with no blocking call on the main thread.
//
// Main thread only: the signals arrive on the main thread's session-bus connection.
class MprisNotifications final : public QObject, public players::PlayerNotifications {
    Q_OBJECT

public:
    static constexpr const char* kSpotifyName = "com.spotify.client.PlaybackStateChanged";
    static constexpr const char* kOtherName = "com.apple.Music.playerInfo";

    // changes, when given, is told of every change of a player name's owner.
    explicit MprisNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                std::shared_ptr<MprisNameChanges> changes = nullptr);
    ~MprisNotifications() override;

    Token addObserver(const std::string& name, Observer observer) override;
    void removeObserver(Token token) override;

    // Bus names of players and their unique owners, as last heard.
    const std::map<std::string, std::string>& names() const { return names_; }

private slots:
    void onPropertiesChanged(const QDBusMessage& message);
    void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void lookUpOwner(const QString& name);
    void post(const std::string& name, const UserInfo& info);

    QDBusConnection bus_;
    std::shared_ptr<MprisNameChanges> changes_;
    std::map<std::string, std::string> names_;
    std::map<Token, std::pair<std::string, Observer>> observers_;
    Token lastToken_ = 0;
};

}  // namespace sleevora::linux_qt
