#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>

#include "linux/ArtworkReadCache.h"
#include "players/PlayerPlatform.h"
#include "players/ScriptValue.h"

namespace sleevora::linux_qt {

// The picture behind the other player's local artUrl, from its last read while the source is
// unchanged. Player queue only.
using LocalArtworkCache = ArtworkReadCache<players::ImageRef>;

// The scripting objects of one MPRIS player, as the player queries read them: the handle
// answers "playerState" (PlaybackStatus as a four-character code) and "currentTrack" (the
// Metadata map); the track answers "name", "artist", "album", "id", "artworkUrl", "location"
// (xesam:url) and "artworks". A request that fails or times out gives what the handle's error delegate says
// (no value) and sets the last error; a value of the wrong type gives no value.
//
// Player queue only; one handle per read, never shared between threads.
class MprisHandle final : public players::PlayerHandle {
public:
    // `scriptable` remembers, across handles to the same owner, that it has the player
    // interface; empty until it was found to have it.
    // `artwork` keeps the last local artwork read, across handles, so that a picture handed
    // over again unchanged is not read again.
    MprisHandle(QDBusConnection bus, QString owner,
                std::shared_ptr<std::optional<bool>> scriptable = nullptr,
                std::shared_ptr<LocalArtworkCache> artwork = nullptr);

    bool respondsTo(const std::string& selector) override;
    void setDelegate(std::shared_ptr<const players::SilentErrors> delegate) override;
    void setTimeout(int ticks) override;
    std::optional<std::string> lastError() override;
    players::ScriptValue valueForKey(const std::string& name) override;
    players::ScriptValue get() override { return {}; }

    // The four-character code of a PlaybackStatus text, none for a text MPRIS does not define.
    static std::optional<std::uint32_t> stateCode(const QString& status);

private:
    std::optional<QVariant> property(const char* name);
    std::optional<QList<QVariant>> call(const QString& interface, const QString& method,
                                        const QList<QVariant>& arguments);
    players::ScriptValue failed() const;

    QDBusConnection bus_;
    QString owner_;
    std::shared_ptr<std::optional<bool>> scriptable_;
    std::shared_ptr<LocalArtworkCache> artwork_;
    std::shared_ptr<const players::SilentErrors> delegate_;
    int timeoutMs_;
    std::optional<std::string> lastError_;
};

// One Metadata map, already taken apart into the fields the readers ask for. Its one artwork
// gives as "data" the picture behind a local artUrl, read through `artwork` when given, and
// as "rawData" an object whose "file" is the local track file with the embedded picture,
// which is not read here: the player queue must not wait on a file.
class MprisTrack final : public players::ScriptObject {
public:
    explicit MprisTrack(const QVariantMap& metadata,
                        std::shared_ptr<LocalArtworkCache> artwork = nullptr);

    players::ScriptValue valueForKey(const std::string& name) override;
    players::ScriptValue get() override { return {}; }

private:
    std::optional<std::string> title_;
    std::optional<std::string> artist_;
    std::optional<std::string> album_;
    std::optional<std::string> trackId_;
    std::optional<std::string> artUrl_;
    std::optional<std::string> url_;
    std::shared_ptr<LocalArtworkCache> artwork_;
};

}  // namespace sleevora::linux_qt
