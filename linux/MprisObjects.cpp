/*
 * Answers key lookups on a player with blocking D-Bus calls and turns the replies into track and
 * artwork objects. MprisHandle asks the bus again for each known key, while the track it gives for
 * "currentTrack" copies its fields out of one metadata reply, so reading them makes no further
 * calls and cannot mix two songs. Picture files are left until an artwork's "data" is asked for.
 * The bus is reached through call alone, which also records or clears the last error.
 */
#include "linux/MprisObjects.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>

#include "linux/ArtworkFetchLocal.h"
#include "linux/MprisNames.h"
#include "platform/ImageCodec.h"

namespace sleevora::linux_qt {

namespace {

using players::RawBytes;
using players::ScriptValue;

// Packs four characters with the first in the highest byte: "kPSP" gives 0x6B505350. The casts to
// unsigned char keep a negative char from spreading its sign over the other bytes. The array of
// five is four characters and the closing zero, so a literal of another length does not compile.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// Tests the exact type, because QVariant::toString would also turn a number or boolean into text,
// and a field of the wrong type is to read as absent.
std::optional<std::string> text(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<QString>()) {
        return v.toString().toStdString();
    }
    return std::nullopt;
}

std::optional<QStringList> textList(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<QStringList>()) {
        return v.toStringList();
    }
    // A list can also arrive still marshalled; its signature is checked first, since only an array
    // of strings can be cast to a QStringList.
    if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
        auto arg = v.value<QDBusArgument>();
        if (arg.currentSignature() == "as") {
            return qdbus_cast<QStringList>(arg);
        }
    }
    return std::nullopt;
}

std::optional<std::string> field(const QVariantMap& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::nullopt : text(*it);
}

// A picture embedded in the track's file: names the file, to be read elsewhere.
class EmbeddedPicture final : public players::ScriptObject {
public:
    explicit EmbeddedPicture(std::string trackUrl) : trackUrl_(std::move(trackUrl)) {}
    ScriptValue valueForKey(const std::string& name) override {
        return name == "file" ? ScriptValue{trackUrl_} : ScriptValue{};
    }
    ScriptValue get() override { return {}; }

private:
    std::string trackUrl_;
};

// The picture behind a local artwork address, told from other bytes by its header.
players::ImageRef readLocalPicture(const std::string& url) {
    auto bytes = artwork::readLocal(url);
    if (!bytes) {
        return nullptr;
    }
    auto header = platform::sniffImageHeader(*bytes);
    if (!header) {
        return nullptr;
    }
    return std::make_shared<const players::ArtworkImage>(
        players::ArtworkImage{std::move(*bytes), header->width, header->height});
}

// The one artwork of a track: "data" is the picture behind a local artUrl, "rawData" the
// picture embedded in the local track file.
class Artwork final : public players::ScriptObject {
public:
    Artwork(std::optional<std::string> artUrl, std::optional<std::string> trackUrl,
            std::shared_ptr<LocalArtworkCache> cache)
        : artUrl_(std::move(artUrl)), trackUrl_(std::move(trackUrl)), cache_(std::move(cache)) {}
    ScriptValue valueForKey(const std::string& name) override {
        if (name == "data" && artUrl_) {
            // Without a cache the file is read again at every request. A picture that cannot be
            // had falls through to the empty value at the end.
            auto image = cache_ ? cache_->get(*artUrl_, readLocalPicture)
                                : readLocalPicture(*artUrl_);
            if (image) {
                return image;
            }
        }
        if (name == "rawData" && trackUrl_) {
            return std::shared_ptr<players::ScriptObject>(
                std::make_shared<EmbeddedPicture>(*trackUrl_));
        }
        return {};
    }
    ScriptValue get() override { return {}; }

private:
    std::optional<std::string> artUrl_;
    std::optional<std::string> trackUrl_;
    std::shared_ptr<LocalArtworkCache> cache_;
};

// Holds one object or none. A null object makes the count 0, and an index out of range gives an
// empty value.
class ArtworkList final : public players::ElementArray {
public:
    explicit ArtworkList(std::shared_ptr<players::ScriptObject> only) : only_(std::move(only)) {}
    std::size_t count() override { return only_ ? 1 : 0; }
    ScriptValue objectAtIndex(std::size_t index) override {
        return index == 0 && only_ ? ScriptValue{only_} : ScriptValue{};
    }

private:
    std::shared_ptr<players::ScriptObject> only_;
};

}  // namespace

// Handles given the same scriptable flag share what respondsTo learned. A null flag is replaced by
// a fresh, unset one, because respondsTo dereferences it without a test.
MprisHandle::MprisHandle(QDBusConnection bus, QString owner,
                         std::shared_ptr<std::optional<bool>> scriptable,
                         std::shared_ptr<LocalArtworkCache> artwork)
    : bus_(std::move(bus)),
      owner_(std::move(owner)),
      scriptable_(scriptable ? std::move(scriptable) : std::make_shared<std::optional<bool>>()),
      artwork_(std::move(artwork)),
      timeoutMs_(mpris::kTimeoutMs) {}

void MprisHandle::setDelegate(std::shared_ptr<const players::SilentErrors> delegate) {
    delegate_ = std::move(delegate);
}

void MprisHandle::setTimeout(int ticks) {
    // Ticks are sixtieths of a second: 120 gives 2000 ms and 30 gives 500. The floor of 1 keeps
    // zero and negative values from QtDBus, which takes -1 as its own default time-out.
    timeoutMs_ = std::max(1, ticks * 1000 / 60);
}

std::optional<std::string> MprisHandle::lastError() {
    return lastError_;
}

// The delegate chooses what a failed read gives; without one it is an empty value.
ScriptValue MprisHandle::failed() const {
    return delegate_ ? delegate_->eventDidFail() : ScriptValue{};
}

std::optional<QList<QVariant>> MprisHandle::call(const QString& interface, const QString& method,
                                                 const QList<QVariant>& arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(owner_, mpris::kObjectPath, interface, method);
    message.setArguments(arguments);
    // Blocks the calling thread until the reply or the time-out. A time-out comes back as an error
    // message, so the type test below covers it as well as a player's own error.
    QDBusMessage reply = bus_.call(message, QDBus::Block, timeoutMs_);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        QString name = reply.errorName();
        lastError_ = name.isEmpty() ? std::string("no reply") : name.toStdString();
        return std::nullopt;
    }
    // Cleared on success, so lastError speaks of the latest call and not of an earlier one.
    lastError_.reset();
    return reply.arguments();
}

// Has three outcomes that callers tell apart: nothing when the call failed or its reply was empty,
// an invalid QVariant when the reply held something else, and otherwise the value taken out of its
// D-Bus wrapper. Only the first leads valueForKey to failed().
std::optional<QVariant> MprisHandle::property(const char* name) {
    auto reply = call("org.freedesktop.DBus.Properties", "Get",
                      {QString(mpris::kPlayerInterface), QString(name)});
    if (!reply || reply->isEmpty()) {
        return std::nullopt;
    }
    const QVariant& first = reply->front();
    if (first.metaType() != QMetaType::fromType<QDBusVariant>()) {
        return QVariant();  // answered, but not with a property value
    }
    return first.value<QDBusVariant>().variant();
}

bool MprisHandle::respondsTo(const std::string& selector) {
    if (selector != "playerState") {
        return false;
    }
    // A remembered yes makes no call, so lastError_ keeps what the previous call left there.
    if (scriptable_->value_or(false)) {
        return true;
    }
    auto reply = call("org.freedesktop.DBus.Introspectable", "Introspect", {});
    if (!reply || reply->isEmpty()) {
        return false;
    }
    // The search text ends with the closing quote, so an interface whose name merely begins with
    // the player interface's name does not count.
    QString xml = reply->front().toString();
    // Only a yes is remembered: a player may take its name before it exports its objects.
    bool answers =
        xml.contains(QStringLiteral("<interface name=\"%1\"").arg(mpris::kPlayerInterface));
    if (answers) {
        *scriptable_ = true;
    }
    return answers;
}

// The match is exact, including case. The codes for playing and paused differ only in the case of
// their last letter, "kPSP" and "kPSp", so their spelling must be kept.
std::optional<std::uint32_t> MprisHandle::stateCode(const QString& status) {
    if (status == "Playing") {
        return fourCC("kPSP");
    }
    if (status == "Paused") {
        return fourCC("kPSp");
    }
    if (status == "Stopped") {
        return fourCC("kPSS");
    }
    return std::nullopt;
}

ScriptValue MprisHandle::valueForKey(const std::string& name) {
    if (name == "playerState") {
        auto value = property("PlaybackStatus");
        if (!value) {
            return failed();
        }
        auto status = text(*value);
        // A status that is not text, or is none of the three known words, gives an empty value and
        // not the delegate's failure answer, because the player did reply.
        auto code = status ? stateCode(QString::fromStdString(*status)) : std::nullopt;
        return code ? ScriptValue{*code} : ScriptValue{};
    }
    if (name == "currentTrack") {
        auto value = property("Metadata");
        if (!value) {
            return failed();
        }
        // Metadata must be a marshalled map of names to variants; any other shape reads as no
        // track, again without counting as a failure.
        if (value->metaType() != QMetaType::fromType<QDBusArgument>()) {
            return {};
        }
        auto arg = value->value<QDBusArgument>();
        if (arg.currentSignature() != "a{sv}") {
            return {};
        }
        QVariantMap metadata;
        arg >> metadata;
        return std::shared_ptr<players::ScriptObject>(
            std::make_shared<MprisTrack>(metadata, artwork_));
    }
    return {};
}

MprisTrack::MprisTrack(const QVariantMap& metadata, std::shared_ptr<LocalArtworkCache> artwork)
    : title_(field(metadata, "xesam:title")),
      album_(field(metadata, "xesam:album")),
      url_(field(metadata, "xesam:url")),
      artwork_(std::move(artwork)) {
    auto artist = metadata.find("xesam:artist");
    if (artist != metadata.end()) {
        // The list MPRIS defines; a bare string, which some players send, is taken as is.
        if (auto names = textList(*artist)) {
            // Artists "A" and "B" become "A, B". An empty list gives empty text, which counts as
            // present, unlike a missing artist.
            artist_ = names->join(", ").toStdString();
        } else {
            artist_ = text(*artist);
        }
    }
    auto trackId = metadata.find("mpris:trackid");
    if (trackId != metadata.end()) {
        // The id is taken as an object path or as plain text, and both are normalised alike:
        // "/com/spotify/track/4x" becomes "spotify:track:4x" either way.
        if (trackId->metaType() == QMetaType::fromType<QDBusObjectPath>()) {
            trackId_ = trackId->value<QDBusObjectPath>().path().toStdString();
        } else {
            trackId_ = text(*trackId);
        }
        if (trackId_) {
            trackId_ = mpris::normaliseTrackId(*trackId_);
        }
    }
    if (auto art = field(metadata, "mpris:artUrl")) {
        artUrl_ = mpris::normaliseArtUrl(*art);
    }
}

// Answers from the fields copied at construction, so a track keeps describing the same song after
// the player moves on. An absent field and an unknown key both give an empty value.
ScriptValue MprisTrack::valueForKey(const std::string& name) {
    auto give = [](const std::optional<std::string>& v) {
        return v ? ScriptValue{*v} : ScriptValue{};
    };
    if (name == "name") {
        return give(title_);
    }
    if (name == "artist") {
        return give(artist_);
    }
    if (name == "album") {
        return give(album_);
    }
    if (name == "id") {
        return give(trackId_);
    }
    if (name == "artworkUrl") {
        return give(artUrl_);
    }
    if (name == "location") {
        return give(url_);
    }
    if (name == "artworks") {
        // Only local artwork can be served as bytes from here; a web address is still given under
        // "artworkUrl".
        bool usableArt = artUrl_ && artwork::isLocal(*artUrl_);
        bool localTrack = url_ && artwork::localPath(*url_);
        std::shared_ptr<players::ScriptObject> only;
        if (usableArt || localTrack) {
            // Each source is passed on only when it is local: a local track with web artwork
            // offers "rawData" but no "data". When neither is local, the list is still returned,
            // with a count of 0.
            only = std::make_shared<Artwork>(usableArt ? artUrl_ : std::nullopt,
                                             localTrack ? url_ : std::nullopt, artwork_);
        }
        return std::shared_ptr<players::ElementArray>(std::make_shared<ArtworkList>(only));
    }
    return {};
}

}  // namespace sleevora::linux_qt
